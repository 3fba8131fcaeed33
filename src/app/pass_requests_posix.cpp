#include "app/pass_requests.h"

#include <signal.h>

#include <cstring>

#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {

namespace {

// Read by the handler, which may only touch lock-free atomics.
std::atomic<PassRequests*> hangUpRequests = nullptr;
static_assert(std::atomic<PassRequests*>::is_always_lock_free);

extern "C" void onHangUp(int /*signal*/) {
  PassRequests* requests = hangUpRequests.load();
  if (requests != nullptr) requests->ask();
}

}  // namespace

void askForPassOnHangUp(PassRequests& requests) {
  hangUpRequests.store(&requests);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onHangUp;
  sigemptyset(&action.sa_mask);
  // A read or a wait the signal interrupts goes on as if nothing happened; the
  // cycle sees the request at its next look.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGHUP, &action, nullptr) != 0)
    throw Error("Cannot handle SIGHUP: " + osErrorText(lastSystemError()));
}

}  // namespace pgdynip
