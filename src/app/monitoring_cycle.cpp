#include "app/monitoring_cycle.h"

#include "system/service_notify.h"

namespace pgdynip {

namespace {

constexpr double kMillisecond = 1.0 / 86400000;

enum class Due { nothing, pass, notifiedPass };

// True when at least the interval has passed since `since`, or the clock was
// set back to before it.
bool intervalOver(double now, double since, int intervalMilliseconds) {
  // Half a millisecond short of the interval: the days' fractions round.
  const double elapsed = now - since;
  return elapsed < 0 || elapsed >= (intervalMilliseconds - 0.5) * kMillisecond;
}

}  // namespace

void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const CycleOptions& options) {
  double nextCheck = clock.now() - 1;
  // A day before the first look: the first notification is served at once.
  double lastNotifiedStart = nextCheck;
  PassRequests* requests = options.requests;
  while (options.stop == nullptr || !options.stop->load()) {
    const double now = clock.now();
    Due due = Due::nothing;
    if (now > nextCheck || (requests != nullptr && requests->asked())) {
      due = Due::pass;
    } else if (requests != nullptr && requests->notified() &&
               intervalOver(now, lastNotifiedStart, options.listenIntervalMilliseconds)) {
      due = Due::notifiedPass;
    }
    if (due != Due::nothing) {
      // Every request made so far is served by this pass: it reads the table after.
      if (requests != nullptr) requests->clear();
      bool goOn = true;
      if (due == Due::pass) {
        nextCheck = now + kCheckInterval;
        goOn = pass();
      } else {
        lastNotifiedStart = now;
        goOn = options.notifiedPass ? options.notifiedPass() : pass();
      }
      if (!goOn) return;
    }
    // The service manager's watchdog restarts a run whose cycle stopped looking.
    notifyServiceAlive();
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
