#include "hosts/resolver.h"

#include <netdb.h>

#include "system/os_error.h"

namespace pgdynip {

ResolverSession::ResolverSession() : started_(true) {}

ResolverSession::~ResolverSession() = default;

std::string lookUpFailure(int code) {
  if (code != EAI_SYSTEM) return osErrorMessage(code, gai_strerror(code));
  const unsigned long error = lastSystemError();
  return osErrorMessage(static_cast<long>(error), systemErrorText(error));
}

}  // namespace pgdynip
