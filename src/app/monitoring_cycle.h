// The schedule of the watchdog: a pass at once, then one five minutes after the
// start of the one before, by the local wall clock, looked at ten times a second.
#pragma once

#include <atomic>
#include <functional>

#include "system/clock.h"

namespace pgdynip {

/// Five minutes, in days.
inline constexpr double kCheckInterval = 1.0 / 288;
inline constexpr int kClockLookMilliseconds = 100;

/// Runs `pass` whenever the clock is strictly later than the next-check time, which
/// each pass sets to its own start plus kCheckInterval; the first pass runs at once.
/// Returns when a pass returns false, or at the next look after `stop` (when
/// given) is set; a pass under way is finished first. Exceptions from the pass
/// pass through.
void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const std::atomic<bool>* stop = nullptr);

}  // namespace pgdynip
