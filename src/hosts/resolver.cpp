/*
 * Resolves a host name through getaddrinfo to its first IPv4 or IPv6 address. Each look-up holds a
 * ResolverSession for its span, cuts the name with resolverName, asks for one address family with
 * SOCK_STREAM and reads only the first entry. A failed look-up becomes a message from
 * lookUpFailure and an empty answer.
 */
#include "hosts/resolver.h"

#include <cstdint>
#include <cstring>

#include <stdio.h>

#include "system/address_list.h"
#include "common/ipv6_address.h"

namespace pgdynip {

int GETIPADDRESS(const std::string& PHOSTNAME, std::string& WSAERR) {
  WSAERR.clear();
  ResolverSession session;
  // Unlike the IPv6 look-up, a socket library that cannot start leaves WSAERR empty.
  if (!session.started()) return 0;
  const std::string BUFFER = resolverName(PHOSTNAME);
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  AddressList REMOTEHOST;
  const int code = getaddrinfo(BUFFER.c_str(), nullptr, &hints, REMOTEHOST.receive());
  // A zero code with no list still counts as a failure, and lookUpFailure then gets 0.
  if (code != 0 || REMOTEHOST.get() == nullptr) {
    WSAERR = lookUpFailure(code);
    return 0;
  }
  const auto* address = reinterpret_cast<const sockaddr_in*>(REMOTEHOST.get()->ai_addr);
  return static_cast<int>(ntohl(address->sin_addr.s_addr));
}

std::string firstIPv6Address(const std::string& PHOSTNAME, std::string& WSAERR) {
  WSAERR.clear();
  ResolverSession session(SocketVersion::WinSock22);
  if (!session.started()) {
    WSAERR = "The socket library (WinSock 2.2) could not be started";
    return "";
  }
  const std::string name = resolverName(PHOSTNAME);
  addrinfo hints = {};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  AddressList answer;
  const int code = getaddrinfo(name.c_str(), nullptr, &hints, answer.receive());
  if (code != 0 || answer.get() == nullptr) {
    WSAERR = lookUpFailure(code);
    return "";
  }
  const auto* address = reinterpret_cast<const sockaddr_in6*>(answer.get()->ai_addr);
  IPv6Bytes bytes;
  static_assert(sizeof(address->sin6_addr) == sizeof(bytes));
  std::memcpy(bytes.data(), &address->sin6_addr, bytes.size());
  return formatIPv6(bytes);
}

std::string GETIPADDRESSASSTRING(const std::string& PHOSTNAME, std::string& WSAERR) {
  const int TEMPADDRESS = GETIPADDRESS(PHOSTNAME, WSAERR);
  return dottedAddress(TEMPADDRESS);
}

std::string resolverName(const std::string& name) {
  // The resolver reads a zero-terminated name: it ends at an embedded zero byte.
  std::string cut = name.substr(0, kResolverNameMax);
  // A name with a zero byte after "db" resolves as "db".
  return cut.substr(0, cut.find('\0'));
}

std::string dottedAddress(int address) {
  const uint32_t bits = static_cast<uint32_t>(address);
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", (bits >> 24) & 255u, (bits >> 16) & 255u, (bits >> 8) & 255u,
           bits & 255u);
  return text;
}

}  // namespace pgdynip
