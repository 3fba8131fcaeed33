#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/system_error.h"
#include "hosts/resolver.h"

namespace pgdynip {

namespace {

// WinSock 1.1 for the span of one look-up. WSACleanup runs on every way out,
// also when the start-up failed (it then just reports that nothing was started).
class WinSockSession {
 public:
  WinSockSession() : started_(WSAStartup(257, &WSADATA_) == 0) {}
  ~WinSockSession() { WSACleanup(); }
  WinSockSession(const WinSockSession&) = delete;
  WinSockSession& operator=(const WinSockSession&) = delete;
  bool started() const { return started_; }

 private:
  WSADATA WSADATA_ = {};
  bool started_;
};

class AddressList {
 public:
  AddressList() = default;
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  addrinfo** out() { return &list_; }
  const addrinfo* first() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

}  // namespace

int GETIPADDRESS(const std::string& PHOSTNAME, std::string& WSAERR) {
  WSAERR.clear();
  WinSockSession session;
  if (!session.started()) return 0;
  const std::string BUFFER = resolverName(PHOSTNAME);
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  AddressList REMOTEHOST;
  // getaddrinfo answers the WinSock error code itself (WSAHOST_NOT_FOUND, ...).
  const int code = getaddrinfo(BUFFER.c_str(), nullptr, &hints, REMOTEHOST.out());
  if (code != 0 || REMOTEHOST.first() == nullptr) {
    const long error = code != 0 ? code : static_cast<long>(WSAGetLastError());
    WSAERR = osErrorMessage(error, systemErrorText(static_cast<unsigned long>(error)));
    return 0;
  }
  const auto* address = reinterpret_cast<const sockaddr_in*>(REMOTEHOST.first()->ai_addr);
  return static_cast<int>(ntohl(address->sin_addr.s_addr));
}

}  // namespace pgdynip
