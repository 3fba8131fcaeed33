// The listening connection against the real cluster (the hosts_cluster fixture):
// a notification from another connection ends the wait, a terminated listener is
// reported as broken, a standby refuses LISTEN.
#include <gtest/gtest.h>

#include <string>

#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "common/error.h"
#include "support/expect_error.h"
#include "support/test_cluster.h"

namespace pgdynip {
namespace {

using std::chrono::milliseconds;

std::string connectionTo(const TestCluster& cluster) {
  return connectionString("postgres", cluster.password, "postgres", "127.0.0.1", cluster.port);
}

class Listening : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(testCluster().port, 0) << "no cluster: PGDYNIP_CLUSTER=" << environment("PGDYNIP_CLUSTER");
    listener_ = std::make_unique<PgConnection>(connectionTo(testCluster()), testCluster().serverBinDir);
    other_ = std::make_unique<PgConnection>(connectionTo(testCluster()), testCluster().serverBinDir);
  }

  std::unique_ptr<PgConnection> listener_, other_;
};

TEST_F(Listening, ANotificationEndsTheWait) {
  listener_->listen("Pgdynip_hosts");
  EXPECT_EQ(listener_->waitForNotification(milliseconds(50)), ListenWait::timedOut);
  // The channel keeps its case; another channel is not heard.
  other_->exec("select pg_notify('pgdynip_hosts', 'x'), pg_notify('other', 'x')");
  EXPECT_EQ(listener_->waitForNotification(milliseconds(200)), ListenWait::timedOut);
  // Several notifications, one wake-up: all are taken at once.
  other_->exec("select pg_notify('Pgdynip_hosts', 'a'); select pg_notify('Pgdynip_hosts', 'b')");
  EXPECT_EQ(listener_->waitForNotification(milliseconds(30000)), ListenWait::notified);
  EXPECT_EQ(listener_->waitForNotification(milliseconds(50)), ListenWait::timedOut);
  // One that came while nobody waited is taken at the next wait.
  other_->exec("notify \"Pgdynip_hosts\"");
  other_->exec("select pg_sleep(0.2)");
  EXPECT_EQ(listener_->waitForNotification(milliseconds(0)), ListenWait::notified);
}

TEST_F(Listening, ATerminatedListenerIsBroken) {
  listener_->listen("pgdynip");
  const std::string pid = listener_->exec("select pg_backend_pid()").text(0, 0);
  EXPECT_EQ(other_->exec("select pg_terminate_backend(" + pid + ")").text(0, 0), "t");
  ListenWait wait = ListenWait::timedOut;
  // The server's message, then its close; each wakes the wait once.
  for (int i = 0; i < 3 && wait == ListenWait::timedOut; ++i) wait = listener_->waitForNotification(milliseconds(30000));
  EXPECT_EQ(wait, ListenWait::broken);
  EXPECT_EQ(listener_->waitForNotification(milliseconds(0)), ListenWait::broken);
  EXPECT_TRUE(listener_->connectionFailure().starts_with("SQL Error: ")) << listener_->connectionFailure();
}

TEST_F(Listening, NoChannelNameIsSent) {
  EXPECT_TRUE(throwsError([&] { listener_->listen("x; drop table t"); }, "SQL Error: no channel name: x; drop table t"));
  EXPECT_TRUE(throwsError([&] { listener_->listen("a\nb"); }, "SQL Error: no channel name: a\\x0ab"));
}

TEST(ListeningBesideAStandby, IsRefused) {
  ASSERT_GT(testStandby().port, 0) << "no standby: PGDYNIP_STANDBY=" << environment("PGDYNIP_STANDBY");
  PgConnection listener(connectionTo(testStandby()), testStandby().serverBinDir);
  EXPECT_TRUE(throwsError([&] { listener.listen("pgdynip"); }, "SQL Error: ERROR:  cannot execute LISTEN during recovery"));
}

}  // namespace
}  // namespace pgdynip
