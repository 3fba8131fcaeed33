// Passes on demand: the operator's (SIGHUP on POSIX, the service's
// paramchange control on Windows) and the table's (a notification on the
// listening connection). Either side only sets a flag; the monitoring cycle takes
// it at its next look.
#pragma once

#include <atomic>

namespace pgdynip {

/// The requests for a pass that the monitoring cycle has not served yet. Every
/// call may come from any thread; ask and notify from a signal handler too
/// (they only store to lock-free atomics).
class PassRequests {
 public:
  /// The operator asks for a pass: the cycle starts one at its next look.
  void ask() noexcept { asked_.store(true); }
  /// The table may have changed: the cycle starts a pass for notifications at
  /// its next look, but no sooner than the listen interval after the start of
  /// the one before, so that a burst of notifications gives one more pass.
  void notify() noexcept { notified_.store(true); }

  bool asked() const noexcept { return asked_.load(); }
  bool notified() const noexcept { return notified_.load(); }
  /// Forgets every request: a pass that starts now serves them all.
  void clear() noexcept {
    asked_.store(false);
    notified_.store(false);
  }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> asked_ = false;
  std::atomic<bool> notified_ = false;
};

/// From now on SIGHUP asks requests for a pass (POSIX: a handler installed with
/// sigaction and SA_RESTART, for the rest of the run; requests must outlive it).
/// Throws Error when the handler cannot be installed. Nothing on Windows, where
/// the service's control handler asks instead.
void askForPassOnHangUp(PassRequests& requests);

}  // namespace pgdynip
