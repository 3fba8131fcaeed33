// A service manager's notification socket of a test's own (POSIX): while the
// object lives, NOTIFY_SOCKET names it, so the program's notifications land
// here; pings() counts the WATCHDOG=1 that came, next() takes one message.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pgdynip {

class NotifySocket {
 public:
  /// name: a path, or "@" and an abstract name.
  explicit NotifySocket(std::string name = "/tmp/pgdynip-notify-" + std::to_string(getpid()))
      : name_(std::move(name)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (abstract()) address.sun_path[0] = '\0';
    else unlink(name_.c_str());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    setenv("NOTIFY_SOCKET", name_.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0) close(fd_);
    if (!abstract()) unlink(name_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }

  /// The WATCHDOG=1 messages that came since the last call.
  int pings() {
    int count = 0;
    for (std::string message; !(message = next()).empty();) count += message == "WATCHDOG=1" ? 1 : 0;
    return count;
  }

  /// The next message that came, or "" when none waits.
  std::string next() {
    char message[512];
    const ssize_t got = recv(fd_, message, sizeof(message), 0);
    return got <= 0 ? std::string() : std::string(message, static_cast<size_t>(got));
  }

 private:
  bool abstract() const { return name_.starts_with("@"); }

  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace pgdynip
