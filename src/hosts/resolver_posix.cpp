/*
 * POSIX side of the resolver: there is no socket library to start, glibc uses one malloc arena
 * while look-ups run together, the look-up limit comes from the descriptor limit, and messages
 * come from gai_strerror or, for EAI_SYSTEM, the last system error.
 */
#include "hosts/resolver.h"

#include <netdb.h>
#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "system/os_error.h"

namespace pgdynip {

ResolverSession::ResolverSession(SocketVersion) : started_(true) {}

ResolverSession::~ResolverSession() = default;

void beforeLookUpsTogether() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

void afterLookUpsTogether() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

size_t lookUpsAtOnceLimit() {
  // The connection, the log, the lock file, the libraries' own and a margin.
  constexpr rlim_t kReserved = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  // A limit of 1024 gives (1024 - 64) / 2 = 480, and a limit of 66 or fewer gives 1.
  return limit.rlim_cur > kReserved + 2 ? static_cast<size_t>((limit.rlim_cur - kReserved) / 2) : 1;
}

std::string lookUpFailure(int code) {
  if (code != EAI_SYSTEM) return osErrorMessage(code, gai_strerror(code));
  const unsigned long error = lastSystemError();
  return osErrorMessage(error);
}

}  // namespace pgdynip
