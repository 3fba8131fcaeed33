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

#include "system/owned.h"

namespace pgdynip {

inline void freeAddresses(addrinfo* list) { freeaddrinfo(list); }

/// getaddrinfo's answer: receive() for the place it stores it in, get() for the
/// first entry (null when there is none).
using AddressList = Owned<addrinfo*, freeAddresses>;

}  // namespace pgdynip
