// IPv6 addresses as text: the strict form that inet_pton reads, the one canonical
// form that rules and the table hold, and the kinds of address no client gets a
// rule for. Pure logic, the same on both targets (WinSock's and the C library's
// parsers differ at the edges, so neither is used).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pgdynip {

/// The 16 bytes of an IPv6 address, network order.
using IPv6Bytes = std::array<unsigned char, 16>;

/// The address that the text spells in the strict form that glibc's inet_pton
/// reads: eight groups of one to four hex digits (either case) separated by
/// single colons, or fewer with one "::" standing for at least one group of
/// zeros; the last 32 bits may be a dotted IPv4 address with no leading zeros.
/// Nothing before or after it: no blank, brackets, zone ("%eth0") or prefix.
/// Nothing for any other text.
std::optional<IPv6Bytes> parseIPv6(std::string_view text);

/// True when parseIPv6 reads the text.
inline bool isIPv6Text(std::string_view text) { return parseIPv6(text).has_value(); }

/// The canonical text of the address: lower-case hex groups without leading
/// zeros, the longest run of two or more zero groups (the first of equal runs)
/// written "::", every group in hex (no dotted tail).
std::string formatIPv6(const IPv6Bytes& address);

/// The canonical text of an address text that parseIPv6 reads; nothing otherwise.
std::optional<std::string> canonicalIPv6(std::string_view text);

/// The kinds of IPv6 address that get no rule.
enum class IPv6Kind {
  Usable,
  Unspecified,  ///< ::
  Loopback,     ///< ::1
  IPv4Mapped,   ///< ::ffff:0:0/96, an IPv4 client seen through an IPv6 socket
  Nat64,        ///< 64:ff9b::/96 and 64:ff9b:1::/48: every IPv4 host behind a translator
  ZeroPrefix,   ///< the rest of ::/8: IPv4-compatible, IPv4-translated, reserved
  LinkLocal,    ///< fe80::/10, meaningful only on one link
  Multicast,    ///< ff00::/8, never a client's source address
};

IPv6Kind ipv6Kind(const IPv6Bytes& address);

/// How a message names a refused kind: "an unspecified address", "a loopback
/// address", "an IPv4-mapped address", "a NAT64 address", "an address of ::/8",
/// "a link-local address", "a multicast address"; empty for Usable.
std::string_view ipv6KindName(IPv6Kind kind);

/// True for an address text that parseIPv6 reads and whose kind is Usable.
bool isUsableIPv6(std::string_view text);

}  // namespace pgdynip
