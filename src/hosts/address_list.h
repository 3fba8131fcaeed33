// The owner of a resolver answer (getaddrinfo's list, with the socket headers of
// the platform): freeaddrinfo runs when the owner goes.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace pgdynip {

class AddressList {
 public:
  AddressList() = default;
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  /// The place for getaddrinfo to store its answer in.
  addrinfo** receive() { return &list_; }
  /// The first entry; null when there is none.
  const addrinfo* first() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

}  // namespace pgdynip
