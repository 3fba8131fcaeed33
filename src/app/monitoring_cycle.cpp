#include "app/monitoring_cycle.h"

namespace pgdynip {

namespace {

constexpr double kMillisecond = 1.0 / 86400000;

// A request the cycle serves now, at a look at `now`; lastStart is the start of
// the pass before.
bool requestDue(const PassRequests& requests, double now, double lastStart) {
  if (requests.asked()) return true;
  if (!requests.notified()) return false;
  // Half a millisecond short of the window: the days' fractions round.
  const double since = now - lastStart;
  return since < 0 || since >= (kNotificationWindowMilliseconds - 0.5) * kMillisecond;
}

}  // namespace

void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const CycleOptions& options) {
  double nextCheck = clock.now() - 1;
  double lastStart = nextCheck;
  while (options.stop == nullptr || !options.stop->load()) {
    double now = clock.now();
    if (now > nextCheck || (options.requests != nullptr && requestDue(*options.requests, now, lastStart))) {
      // Every request made so far is served by this pass: it reads the table after.
      if (options.requests != nullptr) options.requests->clear();
      lastStart = now;
      nextCheck = now + kCheckInterval;
      if (!pass()) return;
    }
    if (options.wait) {
      options.wait(kClockLookMilliseconds);
    } else {
      clock.sleepMilliseconds(kClockLookMilliseconds);
    }
  }
}

void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const std::atomic<bool>* stop) {
  CycleOptions options;
  options.stop = stop;
  runMonitoringCycle(clock, pass, options);
}

}  // namespace pgdynip
