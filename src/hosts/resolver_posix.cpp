#include "hosts/resolver.h"

#include <netdb.h>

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

std::string lookUpFailure(int code) {
  if (code != EAI_SYSTEM) return osErrorMessage(code, gai_strerror(code));
  const unsigned long error = lastSystemError();
  return osErrorMessage(error);
}

}  // namespace pgdynip
