// The service manager's datagrams: they reach its socket, named by a path or
// by an abstract name, and a status of several lines stays one variable.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "system/file_descriptor_posix.h"
#include "system/service_notify.h"

namespace pgdynip {
namespace {

// A manager's socket bound to NOTIFY_SOCKET's name ("@..." abstract).
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) : name_(name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    if (name[0] == '@') address.sun_path[0] = '\0';
    else unlink(name.c_str());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = fd_.isOpen() && bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), size) == 0;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~ManagerSocket() {
    unsetenv("NOTIFY_SOCKET");
    if (name_[0] == '/') unlink(name_.c_str());
  }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  bool bound() const { return bound_; }
  std::string next() {
    char message[512];
    const ssize_t got = recv(fd_.get(), message, sizeof message, 0);
    return got < 0 ? "(none)" : std::string(message, static_cast<size_t>(got));
  }

 private:
  std::string name_;
  FileDescriptor fd_{socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  bool bound_ = false;
};

TEST(ServiceNotify, DatagramsReachAPathAndAnAbstractName) {
  const std::string pid = std::to_string(getpid());
  for (const std::string& name : {"/tmp/pgdynip-manager-" + pid, "@pgdynip-manager-" + pid}) {
    SCOPED_TRACE(name);
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.bound());
    notifyServiceReady("3 hosts\nin step");
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=3 hosts in step");
    notifyServiceStatus("a pass failed\r");
    EXPECT_EQ(manager.next(), "STATUS=a pass failed ");
    EXPECT_EQ(manager.next(), "(none)");
  }
}

}  // namespace
}  // namespace pgdynip
