#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "hosts/resolver.h"

namespace pgdynip {

namespace {

// The one place that turns a resolver failure into our message: the resolver's
// own code and text, or errno's when the resolver reports a system error.
std::string resolverError(int code) {
  if (code == EAI_SYSTEM) return osErrorMessage(errno, strerror(errno));
  return osErrorMessage(code, gai_strerror(code));
}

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
  const std::string BUFFER = resolverName(PHOSTNAME);
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  AddressList REMOTEHOST;
  const int code = getaddrinfo(BUFFER.c_str(), nullptr, &hints, REMOTEHOST.out());
  if (code != 0 || REMOTEHOST.first() == nullptr) {
    WSAERR = resolverError(code);
    return 0;
  }
  const auto* address = reinterpret_cast<const sockaddr_in*>(REMOTEHOST.first()->ai_addr);
  return static_cast<int>(ntohl(address->sin_addr.s_addr));
}

}  // namespace pgdynip
