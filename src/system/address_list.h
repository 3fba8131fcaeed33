// The owner of a resolver answer (getaddrinfo's list, with the socket headers of
// the platform): freeaddrinfo runs when the owner goes; and the texts of the
// addresses such a list or an interface holds.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>
#include <vector>

#include "system/owned.h"

namespace pgdynip {

inline void freeAddresses(addrinfo* list) { freeaddrinfo(list); }

/// getaddrinfo's answer: receive() for the place it stores it in, get() for the
/// first entry (null when there is none).
using AddressList = Owned<addrinfo*, freeAddresses>;

/// The address text (addressText) of an IPv4 or IPv6 socket address; empty for
/// another family or none.
std::string socketAddressText(const sockaddr* address);

/// The address texts of a resolver answer's IPv4 and IPv6 entries, in its order.
std::vector<std::string> addressTexts(const addrinfo* list);

/// addressTexts of getaddrinfo's answer for the name, both families, one entry
/// per address; empty when the look-up fails. On Windows WinSock must be started.
std::vector<std::string> resolvedAddresses(const std::string& name);

}  // namespace pgdynip
