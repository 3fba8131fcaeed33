#include "system/machine_addresses.h"

#include <algorithm>
#include <cstdio>

#include "common/ipv6_address.h"

namespace pgdynip {

std::string addressText(const unsigned char* bytes, size_t size) {
  if (size == 4) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  if (size != 16) return {};
  IPv6Bytes address;
  std::copy(bytes, bytes + size, address.begin());
  return formatIPv6(address);
}

}  // namespace pgdynip
