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

// A pass's start and whether it was the pass for notifications alone.
struct Start {
  long long atMs;
  bool notified;
};

struct DemandCase {
  const char* name;
  std::vector<Request> requests;
  long long passMs;  ///< how long each pass takes
  int intervalMs;    ///< the least time between two passes for notifications
  std::vector<Start> expected;
};

// Runs the cycle until it has made as many passes as the case expects, and
// returns their starts.
std::vector<Start> startsOf(const DemandCase& c) {
  DrivenClock clock(at(10, 0, 0));
  PassRequests requests;
  size_t made = 0;
  auto makeRequestsUpTo = [&](long long ms) {
    for (; made < c.requests.size() && c.requests[made].atMs <= ms; ++made)
      c.requests[made].notification ? requests.notify() : requests.ask();
  };
  CycleOptions options;
  options.requests = &requests;
  options.listenIntervalMilliseconds = c.intervalMs;
  // The listening connection's wait: it ends as soon as a request comes in.
  options.wait = [&](int milliseconds) {
    const long long until = clock.elapsedMs + milliseconds;
    if (made < c.requests.size() && c.requests[made].atMs < until) {
      clock.elapsedMs = std::max(clock.elapsedMs, c.requests[made].atMs);
    } else {
      clock.elapsedMs = until;
    }
    makeRequestsUpTo(clock.elapsedMs);
  };
  std::vector<Start> starts;
  auto passOfKind = [&](bool notified) {
    starts.push_back({clock.elapsedMs, notified});
    clock.elapsedMs += c.passMs;
    makeRequestsUpTo(clock.elapsedMs);
    return starts.size() < c.expected.size();
  };
  options.notifiedPass = [&] { return passOfKind(true); };
  runMonitoringCycle(clock, [&] { return passOfKind(false); }, options);
  return starts;
}

// Notifications every 50 ms from fromMs to before untilMs.
std::vector<Request> flood(long long fromMs, long long untilMs) {
  std::vector<Request> requests;
  for (long long ms = fromMs; ms < untilMs; ms += 50) requests.push_back({ms, true});
  return requests;
}

TEST(MonitoringCycle, StartsAPassOnDemand) {
  constexpr long long kFive = 300000;  // five minutes
  // The timer's pass after the first: the look after five minutes.
  constexpr Start kTimer = {kFive + 100, false};
  const DemandCase cases[] = {
      {"the operator's request at the next look", {{120050, false}}, 200, 10000,
       {{0, false}, {120100, false}, {120100 + kFive + 100, false}}},
      {"a notification at once, the timer's pass where it was", {{120050, true}}, 200, 10000,
       {{0, false}, {120050, true}, kTimer}},
      {"requests during a pass give one more pass after it", {{100, false}, {150, true}}, 500, 10000,
       {{0, false}, {500, false}, {500 + kFive + 100, false}}},
      {"notifications during a pass give one after it", {{100, true}, {150, true}}, 500, 10000,
       {{0, false}, {500, true}, kTimer}},
      {"a burst: the first at once, one more at the interval's end",
       {{120000, true}, {120200, true}, {125000, true}, {129900, true}},
       200,
       10000,
       {{0, false}, {120000, true}, {130000, true}, kTimer}},
      {"a notification after a quiet interval at once", {{120000, true}, {131500, true}}, 200, 10000,
       {{0, false}, {120000, true}, {131500, true}}},
      {"the interval as given", {{120000, true}, {120300, true}}, 200, 3000,
       {{0, false}, {120000, true}, {123000, true}}},
      {"the operator's request during the interval at once, serving the notification",
       {{120000, true}, {120500, true}, {121000, false}},
       200,
       10000,
       {{0, false}, {120000, true}, {121000, false}, {121000 + kFive + 100, false}}},
      {"a pass longer than the interval: one more after it", {{120000, true}, {120300, true}, {121200, true}}, 2000,
       1000, {{0, false}, {120000, true}, {122000, true}, kTimer}},
      {"a flood: one pass per interval, the timer's pass where it was", flood(1000, 20000), 200, 10000,
       {{0, false}, {1000, true}, {11000, true}, {21000, true}, kTimer}},
  };
  for (const DemandCase& c : cases) {
    const std::vector<Start> starts = startsOf(c);
    ASSERT_EQ(starts.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_NEAR(starts[i].atMs, c.expected[i].atMs, 100) << c.name << ", pass " << i;
      EXPECT_EQ(starts[i].notified, c.expected[i].notified) << c.name << ", pass " << i;
    }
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
