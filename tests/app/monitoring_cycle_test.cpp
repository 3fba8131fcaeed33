#include "app/monitoring_cycle.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include <vector>

namespace pgdynip {
namespace {

constexpr double kSecond = 1.0 / 86400;

// A clock that moves only when the cycle sleeps or a pass takes time; it counts
// whole milliseconds, so that thousands of looks add no rounding of their own.
class DrivenClock : public Clock {
 public:
  explicit DrivenClock(double start) : start_(start) {}
  double now() override { return start_ + static_cast<double>(elapsedMs) / 86400000.0; }
  void sleepMilliseconds(int milliseconds) override {
    elapsedMs += milliseconds;
    ++sleeps;
  }
  void advanceSeconds(double seconds) { elapsedMs += static_cast<long long>(std::llround(seconds * 1000)); }
  long long elapsedMs = 0;
  long sleeps = 0;

 private:
  double start_;
};

double at(int hour, int minute, double second) { return toDays({2026, 12, 15, hour, minute, 0, 0}) + second * kSecond; }

struct Pass {
  double duration;  ///< seconds the pass takes
  double jump;      ///< seconds the clock is set forward (negative: back) after it
};

struct ScheduleCase {
  const char* name;
  std::vector<Pass> passes;
  /// The latest moment each pass may start, the one after the last given pass
  /// included; it starts at most one look (100 ms) earlier.
  std::vector<double> expectedStarts;
};

TEST(MonitoringCycle, FollowsTheLocalWallClock) {
  const ScheduleCase cases[] = {
      {"the first pass at once", {}, {at(10, 0, 0)}},
      {"due five minutes after the start of the pass before", {{20, 0}}, {at(10, 0, 0), at(10, 5, 0.1)}},
      {"a pass longer than five minutes is followed at once", {{360, 0}}, {at(10, 0, 0), at(10, 6, 0.1)}},
      {"the clock set back an hour waits for the stored time", {{1, -3600}}, {at(10, 0, 0), at(10, 5, 0.1)}},
      {"the clock set forward an hour runs at once", {{1, 3600}}, {at(10, 0, 0), at(11, 0, 1.1)}},
      {"each pass sets the next", {{20, 0}, {30, 0}}, {at(10, 0, 0), at(10, 5, 0.1), at(10, 10, 0.2)}},
  };
  for (const ScheduleCase& c : cases) {
    DrivenClock clock(at(10, 0, 0));
    std::vector<double> starts;
    runMonitoringCycle(clock, [&] {
      starts.push_back(clock.now());
      if (starts.size() > c.passes.size()) return false;
      const Pass& pass = c.passes[starts.size() - 1];
      clock.advanceSeconds(pass.duration + pass.jump);
      return true;
    });
    ASSERT_EQ(starts.size(), c.expectedStarts.size()) << c.name;
    for (size_t i = 0; i < starts.size(); ++i) {
      double early = (c.expectedStarts[i] - starts[i]) / kSecond;
      EXPECT_GE(early, -0.001) << c.name << ", pass " << i;
      EXPECT_LE(early, i == 0 ? 0.001 : 0.101) << c.name << ", pass " << i;
    }
  }
}

TEST(MonitoringCycle, LooksAtTheClockTenTimesASecondBetweenPasses) {
  DrivenClock clock(at(10, 0, 0));
  int passes = 0;
  runMonitoringCycle(clock, [&] { return ++passes < 2; });
  // 300 s of 100 ms looks, and at most one more to be strictly past the due time.
  EXPECT_GE(clock.sleeps, 3000);
  EXPECT_LE(clock.sleeps, 3001);
}

// Requests made at given moments (milliseconds since the cycle began), while it
// waits between looks or while a pass runs; each pass takes its given time.
struct Request {
  long long atMs;
  bool notification;  ///< from the table; else the operator's
};

struct DemandCase {
  const char* name;
  std::vector<Request> requests;
  long long passMs;  ///< how long each pass takes
  std::vector<long long> expectedStartsMs;
};

// Runs the cycle until it has made as many passes as the case expects, and
// returns their starts.
std::vector<long long> startsOf(const DemandCase& c, long* waits = nullptr) {
  DrivenClock clock(at(10, 0, 0));
  PassRequests requests;
  size_t made = 0;
  auto makeRequestsUpTo = [&](long long ms) {
    for (; made < c.requests.size() && c.requests[made].atMs <= ms; ++made)
      c.requests[made].notification ? requests.notify() : requests.ask();
  };
  CycleOptions options;
  options.requests = &requests;
  long waited = 0;
  // The listening connection's wait: it ends as soon as a request comes in.
  options.wait = [&](int milliseconds) {
    ++waited;
    const long long until = clock.elapsedMs + milliseconds;
    if (made < c.requests.size() && c.requests[made].atMs < until) {
      clock.elapsedMs = std::max(clock.elapsedMs, c.requests[made].atMs);
    } else {
      clock.elapsedMs = until;
    }
    makeRequestsUpTo(clock.elapsedMs);
  };
  std::vector<long long> starts;
  runMonitoringCycle(
      clock,
      [&] {
        starts.push_back(clock.elapsedMs);
        clock.elapsedMs += c.passMs;
        makeRequestsUpTo(clock.elapsedMs);
        return starts.size() < c.expectedStartsMs.size();
      },
      options);
  if (waits != nullptr) *waits = waited;
  return starts;
}

TEST(MonitoringCycle, StartsAPassOnDemand) {
  constexpr long long kFive = 300000;  // five minutes
  const DemandCase cases[] = {
      {"the operator's request at the next look", {{120050, false}}, 200, {0, 120100, 120100 + kFive + 100}},
      {"a notification at once", {{120050, true}}, 200, {0, 120050, 120050 + kFive + 100}},
      {"a request during a pass gives one more pass after it", {{100, false}, {150, true}}, 500, {0, 500, 500 + kFive + 100}},
      {"the operator's request within the second after a pass's start", {{120300, false}}, 200, {0, 120300}},
      {"notifications within the second after a pass's start give one pass after it",
       {{120000, true}, {120200, true}, {120300, true}, {120900, true}},
       200,
       {0, 120000, 121000, 121000 + kFive + 100}},
      {"a notification after that second at once", {{120000, true}, {121500, true}}, 200, {0, 120000, 121500}},
      {"a pass longer than the second: one more after it", {{120000, true}, {120300, true}, {121200, true}}, 2000,
       {0, 120000, 122000, 124000 + kFive - 2000 + 100}},
  };
  for (const DemandCase& c : cases) {
    const std::vector<long long> starts = startsOf(c);
    ASSERT_EQ(starts.size(), c.expectedStartsMs.size()) << c.name;
    for (size_t i = 0; i < starts.size(); ++i)
      EXPECT_NEAR(starts[i], c.expectedStartsMs[i], 100) << c.name << ", pass " << i;
  }
}

// A clock that sets the stop flag at its given sleep, as the service's control
// handler does from its own thread.
class StoppingClock : public DrivenClock {
 public:
  StoppingClock(std::atomic<bool>& stop, long atSleep) : DrivenClock(at(10, 0, 0)), stop_(stop), atSleep_(atSleep) {}
  void sleepMilliseconds(int milliseconds) override {
    DrivenClock::sleepMilliseconds(milliseconds);
    if (sleeps == atSleep_) stop_ = true;
  }

 private:
  std::atomic<bool>& stop_;
  long atSleep_;
};

TEST(MonitoringCycle, EndsAtTheNextLookAfterAStop) {
  // Stopped while waiting, at the look that finds the second pass due, and after it.
  for (long atSleep : {1L, 3001L, 3002L}) {
    std::atomic<bool> stop = false;
    StoppingClock clock(stop, atSleep);
    int passes = 0;
    runMonitoringCycle(
        clock, [&] { return ++passes < 100; }, &stop);
    EXPECT_EQ(passes, atSleep > 3001 ? 2 : 1) << "stopped at look " << atSleep;
    EXPECT_EQ(clock.sleeps, atSleep) << "stopped at look " << atSleep;
  }
}

TEST(MonitoringCycle, FinishesThePassUnderWayWhenStopped) {
  std::atomic<bool> stop = false;
  DrivenClock clock(at(10, 0, 0));
  int passes = 0;
  runMonitoringCycle(
      clock,
      [&] {
        ++passes;
        stop = true;
        clock.advanceSeconds(600);  // the next pass is due at once
        return true;
      },
      &stop);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(clock.sleeps, 1);
}

}  // namespace
}  // namespace pgdynip
