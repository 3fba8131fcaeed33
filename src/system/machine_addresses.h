// This machine's own name and addresses, against which a connection's host is
// told to lead here or to another machine. Each half asks the system: POSIX
// gethostname, getifaddrs and getaddrinfo; Windows GetComputerNameExA,
// GetAdaptersAddresses and WinSock's getaddrinfo.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pgdynip {

/// What this machine is known by.
struct ThisMachine {
  std::string name;                    ///< its host name; empty when unknown
  std::vector<std::string> addresses;  ///< address texts (see addressText), loopback included
};

/// The machine's host name and the addresses of its interfaces that are up,
/// both families; a list the system does not give is empty. Never throws but
/// std::bad_alloc.
ThisMachine thisMachine();

/// Every address the system's resolver gives the name (its hosts file, DNS),
/// both families, in the resolver's order, as address texts; empty when the
/// look-up fails. Never throws but std::bad_alloc.
std::vector<std::string> addressesOfName(const std::string& name);

/// The text of an address's bytes in network order: 4 bytes dotted decimal,
/// 16 the canonical IPv6 form (formatIPv6); empty for any other size.
std::string addressText(const unsigned char* bytes, size_t size);

}  // namespace pgdynip
