#include "system/machine_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

namespace pgdynip {

namespace {

// The address text of an IPv4 or IPv6 socket address; empty for another family.
std::string socketAddressText(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return addressText(reinterpret_cast<const unsigned char*>(&v4->sin_addr), sizeof(v4->sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return addressText(reinterpret_cast<const unsigned char*>(&v6->sin6_addr), sizeof(v6->sin6_addr));
  }
  return {};
}

// The adapters' list; empty when the system gives none. The size it asks for
// may grow between two calls (an adapter coming up), so it asks a few times.
std::vector<unsigned char> adapterList() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.resize(size);
    const ULONG result =
        GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_SUCCESS) return buffer;
    if (result != ERROR_BUFFER_OVERFLOW) break;
  }
  return {};
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  std::vector<unsigned char> buffer = adapterList();
  if (buffer.empty()) return addresses;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const std::string text = socketAddressText(unicast->Address.lpSockaddr);
      if (!text.empty()) addresses.push_back(text);
    }
  }
  return addresses;
}

// WinSock 2.2, held for the span of one look-up.
class WinSock {
 public:
  WinSock() {
    WSADATA data = {};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinSock() {
    if (started_) WSACleanup();
  }
  WinSock(const WinSock&) = delete;
  WinSock& operator=(const WinSock&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace

ThisMachine thisMachine() {
  ThisMachine machine;
  char name[256] = {};
  DWORD size = sizeof(name);
  if (GetComputerNameExA(ComputerNameDnsHostname, name, &size)) machine.name.assign(name, size);
  machine.addresses = interfaceAddresses();
  return machine;
}

std::vector<std::string> addressesOfName(const std::string& name) {
  std::vector<std::string> addresses;
  WinSock session;
  if (!session.started()) return addresses;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, as the client library asks
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const std::string text = socketAddressText(entry->ai_addr);
    if (!text.empty()) addresses.push_back(text);
  }
  freeaddrinfo(list);
  return addresses;
}

}  // namespace pgdynip
