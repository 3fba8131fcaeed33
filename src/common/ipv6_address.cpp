/*
 * Reads IPv6 text into 16 bytes by walking its characters, writes bytes back as one canonical
 * text, and sorts addresses into the kinds that get no rule. canonicalIPv6 and isUsableIPv6 are
 * parseIPv6 followed by formatIPv6 or ipv6Kind. Dotted IPv4 tails are vetted by isDottedIPv4
 * before their bytes are stored.
 */
#include "common/ipv6_address.h"

#include <cstring>

#include "common/text.h"

namespace pgdynip {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four bytes of a dotted IPv4 text that isDottedIPv4 accepts.
void storeDotted(std::string_view dotted, unsigned char* to) {
  // There are no digit checks here because isDottedIPv4 has already accepted the text, so each
  // part up to the next dot or the end is one to three decimal digits.
  for (int i = 0; i < 4; ++i) {
    int value = 0;
    while (!dotted.empty() && dotted[0] != '.') {
      value = value * 10 + (dotted[0] - '0');
      dotted.remove_prefix(1);
    }
    if (!dotted.empty()) dotted.remove_prefix(1);
    to[i] = static_cast<unsigned char>(value);
  }
}

}  // namespace

// The same walk as glibc's inet_pton6: groups are stored as they come, the place
// of "::" is remembered, and the groups behind it are moved to the end.
std::optional<IPv6Bytes> parseIPv6(std::string_view text) {
  IPv6Bytes bytes = {};
  size_t stored = 0;          // bytes written so far
  std::optional<size_t> gap;  // where "::" stands
  size_t at = 0;
  if (text.empty()) return std::nullopt;
  // A leading colon must open "::". Setting at to 1 makes the loop read the second colon with no
  // digits before it, which marks the gap; ":1" is refused.
  if (text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    at = 1;
  }
  size_t groupStart = at;
  int digits = 0;
  unsigned value = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (const int digit = hexValue(c); digit >= 0) {
      if (digits == 4) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(digit);
      ++digits;
      continue;
    }
    if (c == ':') {
      groupStart = at;
      // A colon right after a colon is the second half of "::". A second "::" anywhere is refused,
      // and so is ":::".
      if (digits == 0) {
        if (gap) return std::nullopt;
        gap = stored;
        continue;
      }
      // A single colon that ends the text ("1:") is refused, and so is a group when all 16 bytes
      // are already full.
      if (at == text.size() || stored + 2 > bytes.size()) return std::nullopt;
      bytes[stored++] = static_cast<unsigned char>(value >> 8);
      bytes[stored++] = static_cast<unsigned char>(value & 0xff);
      digits = 0;
      value = 0;
      continue;
    }
    // A dotted tail: it runs to the end of the text and fills the last 32 bits.
    if (c == '.' && stored + 4 <= bytes.size() && isDottedIPv4(text.substr(groupStart))) {
      storeDotted(text.substr(groupStart), bytes.data() + stored);
      stored += 4;
      digits = 0;
      break;
    }
    return std::nullopt;
  }
  if (digits > 0) {
    if (stored + 2 > bytes.size()) return std::nullopt;
    bytes[stored++] = static_cast<unsigned char>(value >> 8);
    bytes[stored++] = static_cast<unsigned char>(value & 0xff);
  }
  if (gap) {
    // "::" stands for at least one group.
    if (stored == bytes.size()) return std::nullopt;
    // For "1::2", stored is 4 and gap is 2: the two bytes of group 2 move to bytes 14 and 15, and
    // bytes 2 to 13 are zeroed. memmove is used because the ranges may overlap.
    const size_t behind = stored - *gap;
    std::memmove(bytes.data() + bytes.size() - behind, bytes.data() + *gap, behind);
    std::memset(bytes.data() + *gap, 0, bytes.size() - behind - *gap);
    stored = bytes.size();
  }
  if (stored != bytes.size()) return std::nullopt;
  return bytes;
}

std::string formatIPv6(const IPv6Bytes& address) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
  int bestStart = -1;
  // The strict comparison below keeps the first of equal runs, so 1:0:0:2:0:0:3:4 is written as
  // "1::2:0:0:3:4".
  int bestLength = 1;  // a single zero group is written as "0"
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = groups[i] >> shift & 0xf;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero group
      // prints as "0".
      if (leading && nibble == 0 && shift > 0) continue;
      leading = false;
      out += kHex[nibble];
    }
  }
  return out;
}

std::optional<std::string> canonicalIPv6(std::string_view text) {
  const std::optional<IPv6Bytes> bytes = parseIPv6(text);
  if (!bytes) return std::nullopt;
  return formatIPv6(*bytes);
}

// The order of the tests matters: unspecified, loopback, mapped and NAT64 addresses all begin with
// a zero byte, so they must be caught before the ZeroPrefix test.
IPv6Kind ipv6Kind(const IPv6Bytes& a) {
  bool zeroTo14 = true;
  for (int i = 0; i < 15; ++i) zeroTo14 = zeroTo14 && a[i] == 0;
  if (zeroTo14 && a[15] == 0) return IPv6Kind::Unspecified;
  if (zeroTo14 && a[15] == 1) return IPv6Kind::Loopback;
  bool zeroTo10 = true;
  for (int i = 0; i < 10; ++i) zeroTo10 = zeroTo10 && a[i] == 0;
  if (zeroTo10 && a[10] == 0xff && a[11] == 0xff) return IPv6Kind::IPv4Mapped;
  // A rule for a /64 around such an answer would hold ::1, or stand for every
  // IPv4 host behind a translator, not for one client.
  const bool nat64Prefix = a[0] == 0 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b;
  bool zero4To11 = true;
  for (int i = 4; i < 12; ++i) zero4To11 = zero4To11 && a[i] == 0;
  // Zero bytes 4 to 11 match 64:ff9b::/96, and bytes 4 and 5 equal to 0 and 1 match
  // 64:ff9b:1::/48.
  if (nat64Prefix && (zero4To11 || (a[4] == 0 && a[5] == 1))) return IPv6Kind::Nat64;
  if (a[0] == 0) return IPv6Kind::ZeroPrefix;
  // This tests the top ten bits, so fe80 through febf count as link-local and fec0 does not.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return IPv6Kind::LinkLocal;
  if (a[0] == 0xff) return IPv6Kind::Multicast;
  return IPv6Kind::Usable;
}

std::string_view ipv6KindName(IPv6Kind kind) {
  switch (kind) {
    case IPv6Kind::Usable:
      return "";
    case IPv6Kind::Unspecified:
      return "an unspecified address";
    case IPv6Kind::Loopback:
      return "a loopback address";
    case IPv6Kind::IPv4Mapped:
      return "an IPv4-mapped address";
    case IPv6Kind::Nat64:
      return "a NAT64 address";
    case IPv6Kind::ZeroPrefix:
      return "an address of ::/8";
    case IPv6Kind::LinkLocal:
      return "a link-local address";
    case IPv6Kind::Multicast:
      return "a multicast address";
  }
  return "";
}

bool isUsableIPv6(std::string_view text) {
  const std::optional<IPv6Bytes> bytes = parseIPv6(text);
  return bytes && ipv6Kind(*bytes) == IPv6Kind::Usable;
}

}  // namespace pgdynip
