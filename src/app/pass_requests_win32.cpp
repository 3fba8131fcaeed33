#include "app/pass_requests.h"

namespace pgdynip {

// Windows has no SIGHUP: the service's control handler asks for the pass.
void askForPassOnHangUp(PassRequests& /*requests*/) {}

}  // namespace pgdynip
