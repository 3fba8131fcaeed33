#include "hosts/resolver.h"

#include <winsock2.h>

#include "system/os_error.h"

namespace pgdynip {

// WSACleanup runs on every way out, also when the start-up failed (it then just
// reports that nothing was started).
ResolverSession::ResolverSession() {
  WSADATA data = {};
  started_ = WSAStartup(257, &data) == 0;
}

ResolverSession::~ResolverSession() { WSACleanup(); }

// getaddrinfo returns the WinSock error code itself (WSAHOST_NOT_FOUND, ...).
std::string lookUpFailure(int code) {
  const long error = code != 0 ? code : static_cast<long>(WSAGetLastError());
  return osErrorMessage(error, systemErrorText(static_cast<unsigned long>(error)));
}

}  // namespace pgdynip
