#include "hosts/resolver.h"

#include <winsock2.h>

#include "system/os_error.h"

namespace pgdynip {

ResolverSession::ResolverSession() {
  WSADATA data = {};
  started_ = WSAStartup(257, &data) == 0;
}

// Only a successful start is balanced: a cleanup after a failed one would take
// the reference that the client library holds.
ResolverSession::~ResolverSession() {
  if (started_) WSACleanup();
}

// getaddrinfo returns the WinSock error code itself (WSAHOST_NOT_FOUND, ...).
std::string lookUpFailure(int code) {
  const long error = code != 0 ? code : static_cast<long>(WSAGetLastError());
  return osErrorMessage(error, systemErrorText(static_cast<unsigned long>(error)));
}

}  // namespace pgdynip
