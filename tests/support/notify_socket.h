// A service manager's notification socket of a test's own (POSIX): while the
// object lives, NOTIFY_SOCKET names it, so the program's sd_notify calls land
// here, and pings() counts the WATCHDOG=1 that came.
#pragma once

#include <string>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pgdynip {

class NotifySocket {
 public:
  NotifySocket() : path_("/tmp/pgdynip-notify-" + std::to_string(getpid())) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    unlink(path_.c_str());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }

  /// The WATCHDOG=1 messages that came since the last call.
  int pings() {
    int count = 0;
    char message[256];
    for (ssize_t got; (got = recv(fd_, message, sizeof(message), 0)) >= 0;)
      count += std::string(message, static_cast<size_t>(got)) == "WATCHDOG=1" ? 1 : 0;
    return count;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace pgdynip
