#include "app/monitoring_cycle.h"

namespace pgdynip {

void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const std::atomic<bool>* stop) {
  double nextCheck = clock.now() - 1;
  while (stop == nullptr || !stop->load()) {
    double now = clock.now();
    if (now > nextCheck) {
      nextCheck = now + kCheckInterval;
      if (!pass()) return;
    }
    clock.sleepMilliseconds(kClockLookMilliseconds);
  }
}

}  // namespace pgdynip
