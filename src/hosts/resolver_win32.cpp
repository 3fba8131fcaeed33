#include "hosts/resolver.h"

#include <winsock2.h>

#include <limits>

#include "system/os_error.h"

namespace pgdynip {

ResolverSession::ResolverSession(SocketVersion version) {
  WSADATA data = {};
  started_ = WSAStartup(version == SocketVersion::WinSock22 ? MAKEWORD(2, 2) : 257, &data) == 0;
}

// Only a start-up that succeeded is cleaned up: WinSock counts start-ups per
// process, and a clean-up without one would end the session of a look-up that
// runs on another thread at the same time.
ResolverSession::~ResolverSession() {
  if (started_) WSACleanup();
}

void beforeLookUpsTogether() {}

void afterLookUpsTogether() {}

size_t lookUpsAtOnceLimit() { return std::numeric_limits<size_t>::max(); }

// getaddrinfo returns the WinSock error code itself (WSAHOST_NOT_FOUND, ...).
std::string lookUpFailure(int code) {
  const long error = code != 0 ? code : static_cast<long>(WSAGetLastError());
  return osErrorMessage(static_cast<unsigned long>(error));
}

}  // namespace pgdynip
