/*
 * Turns system address structures into address texts. addressText formats raw bytes, and
 * socketAddressText takes them from an IPv4 or IPv6 sockaddr. addressTexts walks a getaddrinfo
 * list and resolvedAddresses runs the look-up. Entries of other families give empty text and are
 * dropped.
 */
#include "system/machine_addresses.h"

#include <algorithm>
#include <cstdio>

#include "system/address_list.h"
#include "common/ipv6_address.h"

namespace pgdynip {

std::string addressText(const unsigned char* bytes, size_t size) {
  if (size == 4) {
    char text[16];
    // Each byte is at most three digits, so 15 characters and the terminator fit the 16 bytes.
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  if (size != 16) return {};
  IPv6Bytes address;
  std::copy(bytes, bytes + size, address.begin());
  return formatIPv6(address);
}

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

std::vector<std::string> addressTexts(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const std::string text = socketAddressText(entry->ai_addr);
    if (!text.empty()) addresses.push_back(text);
  }
  return addresses;
}

std::vector<std::string> resolvedAddresses(const std::string& name) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, as the client library asks
  AddressList list;
  // Any getaddrinfo failure, an unknown name included, gives an empty list rather than an error.
  if (getaddrinfo(name.c_str(), nullptr, &hints, list.receive()) != 0) return {};
  return addressTexts(list.get());
}

}  // namespace pgdynip
