// SIGHUP asks the running watchdog for a pass (POSIX only).
#include "app/pass_requests.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "app/monitoring_cycle.h"

namespace pgdynip {
namespace {

TEST(HangUp, AsksForAPass) {
  PassRequests requests;
  askForPassOnHangUp(requests);
  EXPECT_FALSE(requests.asked());
  // Without the handler the signal would end this program.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(requests.asked()) << "round " << round;
    EXPECT_FALSE(requests.notified());
    requests.clear();
  }
}

// The cycle's clock sends the signal while the cycle waits between passes.
class HangingUpClock : public Clock {
 public:
  double now() override { return 46000.5 + static_cast<double>(elapsedMs) / 86400000.0; }
  void sleepMilliseconds(int milliseconds) override {
    elapsedMs += milliseconds;
    if (elapsedMs == 5000) raise(SIGHUP);
  }
  long long elapsedMs = 0;
};

TEST(HangUp, StartsAPassAtTheNextLook) {
  PassRequests requests;
  askForPassOnHangUp(requests);
  HangingUpClock clock;
  std::vector<long long> starts;
  CycleOptions options;
  options.requests = &requests;
  runMonitoringCycle(
      clock,
      [&] {
        starts.push_back(clock.elapsedMs);
        return starts.size() < 2;
      },
      options);
  EXPECT_EQ(starts, (std::vector<long long>{0, 5000}));
}

}  // namespace
}  // namespace pgdynip
