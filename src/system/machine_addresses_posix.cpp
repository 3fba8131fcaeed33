#include "system/machine_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!(entry->ifa_flags & IFF_UP)) continue;
    const std::string text = socketAddressText(entry->ifa_addr);
    if (!text.empty()) addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace

ThisMachine thisMachine() {
  ThisMachine machine;
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) == 0) machine.name = name;
  machine.addresses = interfaceAddresses();
  return machine;
}

std::vector<std::string> addressesOfName(const std::string& name) {
  std::vector<std::string> addresses;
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
