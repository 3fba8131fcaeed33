// The schedule of the watchdog: a pass at once, then one five minutes after the
// start of the one before, by the local wall clock, looked at ten times a second;
// and a pass on demand at the next look.
#pragma once

#include <atomic>
#include <functional>

#include "app/pass_requests.h"
#include "system/clock.h"

namespace pgdynip {

/// Five minutes, in days.
inline constexpr double kCheckInterval = 1.0 / 288;
inline constexpr int kClockLookMilliseconds = 100;
/// The least time between the starts of two passes for notifications, unless
/// --listen-interval says otherwise.
inline constexpr int kDefaultListenIntervalSeconds = 10;
inline constexpr int kMaxListenIntervalSeconds = 3600;

/// What the cycle may be given beside its clock and its pass.
struct CycleOptions {
  /// Set from another thread: the cycle returns at its next look.
  const std::atomic<bool>* stop = nullptr;
  /// Passes on demand (see PassRequests); none when null.
  PassRequests* requests = nullptr;
  /// The wait between two looks, given the milliseconds: at most that long, and
  /// less when a request came in (the listening connection's wait). Empty: the
  /// clock's sleep.
  std::function<void(int milliseconds)> wait;
  /// The pass for notifications alone (no operator's request, no pass due on
  /// the timer). Empty: the pass.
  std::function<bool()> notifiedPass;
  /// The least time from the start of one pass for notifications to the next.
  int listenIntervalMilliseconds = kDefaultListenIntervalSeconds * 1000;
};

/// Runs `pass` whenever the clock is strictly later than the next-check time, which
/// each such pass sets to its own start plus kCheckInterval; the first pass runs at once.
/// A request starts a pass at the next look: one the operator asked for is
/// `pass`, at once; one the table notified is `notifiedPass`, no sooner than
/// listenIntervalMilliseconds after the start of the one before (or at once when
/// the clock was set back since), and it leaves the next-check time as it is,
/// so that notifications never hold off the timer's passes. A pass serves every
/// request made before it starts; one made while it runs gives one more pass
/// after it. Returns when a pass returns false, or at the next look after `stop`
/// (when given) is set; a pass under way is finished first. Exceptions from the
/// passes and the wait pass through.
void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const CycleOptions& options);

/// The cycle with a stop flag alone.
void runMonitoringCycle(Clock& clock, const std::function<bool()>& pass, const std::atomic<bool>* stop = nullptr);

}  // namespace pgdynip
