/*
 * Windows counterpart: the machine's DNS host name, the unicast addresses of adapters that are
 * operationally up, and name resolution. adapterList fetches the adapter list into a byte buffer,
 * and interfaceAddresses walks that buffer as linked IP_ADAPTER_ADDRESSES records. The records
 * point into the buffer, so it must outlive the walk. addressesOfName keeps WinSock started for
 * the span of resolvedAddresses and answers an empty list when it cannot start.
 */
#include "system/machine_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "system/address_list.h"

namespace pgdynip {

namespace {

// The adapters' list; empty when the system gives none. The size it asks for
// may grow between two calls (an adapter coming up), so it asks a few times.
std::vector<unsigned char> adapterList() {
  // Anycast, multicast and DNS-server entries are not asked for, since only the unicast list is
  // read.
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Four attempts at most; after them, or after any other error, an empty buffer stands for no
  // adapters.
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.resize(size);
    const ULONG result =
        GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_SUCCESS) return buffer;
    // On ERROR_BUFFER_OVERFLOW the call has written the size it needs into size, so the next
    // attempt resizes to it.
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
    // Adapters that are not operationally up are skipped, whatever addresses they hold.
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
    // started_ records whether WSAStartup succeeded, so the destructor calls WSACleanup only to
    // balance a successful start.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinSock() {
    if (started_) WSACleanup();
  }
  // Copying is deleted because a copy would call WSACleanup a second time.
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
  // On success size holds the length written without the NUL, so the name takes exactly that many
  // characters; on failure it stays empty.
  if (GetComputerNameExA(ComputerNameDnsHostname, name, &size)) machine.name.assign(name, size);
  machine.addresses = interfaceAddresses();
  return machine;
}

std::vector<std::string> addressesOfName(const std::string& name) {
  WinSock session;
  if (!session.started()) return {};
  return resolvedAddresses(name);
}

}  // namespace pgdynip
