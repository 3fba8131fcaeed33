// The service manager's datagrams: they reach its socket, named by a path or
// by an abstract name, and a status of several lines stays one variable.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "system/service_notify.h"
#include "support/notify_socket.h"

namespace pgdynip {
namespace {

TEST(ServiceNotify, DatagramsReachAPathAndAnAbstractName) {
  const std::string pid = std::to_string(getpid());
  for (const std::string& name : {"/tmp/pgdynip-manager-" + pid, "@pgdynip-manager-" + pid}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound());
    notifyServiceReady("3 hosts\nin step");
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=3 hosts in step");
    notifyServiceStatus("a pass failed\r");
    EXPECT_EQ(manager.next(), "STATUS=a pass failed ");
    EXPECT_EQ(manager.next(), "");
  }
}

}  // namespace
}  // namespace pgdynip
