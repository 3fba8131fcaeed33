/*
 * Tests the IPv6 text functions. parseIPv6 reads only strict textual forms into 16 bytes and
 * refuses zones, prefixes, brackets, blanks, embedded NULs and loose dotted tails. canonicalIPv6
 * rewrites an address as lowercase text with one zero run compressed. ipv6Kind sorts parsed bytes
 * into kinds, ipv6KindName names each refused kind, and isUsableIPv6 is true exactly for the
 * Usable kind.
 */
#include "common/ipv6_address.h"

#include <gtest/gtest.h>

#include <string>

namespace pgdynip {
namespace {

// Writes each group high byte first, so 0x2001 becomes 0x20 then 0x01. Bytes for groups not listed
// stay zero.
IPv6Bytes bytesOf(std::initializer_list<unsigned> groups) {
  IPv6Bytes bytes = {};
  size_t i = 0;
  for (unsigned group : groups) {
    bytes[i++] = static_cast<unsigned char>(group >> 8);
    bytes[i++] = static_cast<unsigned char>(group & 0xff);
  }
  return bytes;
}

TEST(IPv6Text, StrictFormsAreRead) {
  struct Case {
    const char* text;
    IPv6Bytes bytes;
  } cases[] = {
      {"::", bytesOf({0, 0, 0, 0, 0, 0, 0, 0})},
      {"::1", bytesOf({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", bytesOf({1, 0, 0, 0, 0, 0, 0, 0})},
      {"2001:db8::5", bytesOf({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5})},
      {"2001:DB8:0:0:0:0:0:5", bytesOf({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5})},
      {"2001:0db8:0000:0000:0000:0000:0000:0005", bytesOf({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5})},
      {"1:2:3:4:5:6:7::", bytesOf({1, 2, 3, 4, 5, 6, 7, 0})},  // "::" for one group
      {"::2:3:4:5:6:7:8", bytesOf({0, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2:3:4:5:6:7:8", bytesOf({1, 2, 3, 4, 5, 6, 7, 8})},
      {"::ffff:192.0.2.1", bytesOf({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201})},
      {"::1.2.3.4", bytesOf({0, 0, 0, 0, 0, 0, 0x0102, 0x0304})},
      {"1:2:3:4:5:6:0.0.0.0", bytesOf({1, 2, 3, 4, 5, 6, 0, 0})},
      {"64:ff9b::255.255.255.255", bytesOf({0x64, 0xff9b, 0, 0, 0, 0, 0xffff, 0xffff})},
  };
  for (const Case& c : cases) {
    const std::optional<IPv6Bytes> parsed = parseIPv6(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.bytes) << c.text;
  }
}

// Among the refusals: more than eight groups, "::" beside eight groups, a group of five hex
// digits, a dotted tail after seven groups (which would make nine), and octets with a leading zero
// or above 255.
TEST(IPv6Text, EverythingElseIsRefused) {
  for (const char* text : {"",
                           ":",
                           ":::",
                           "1",
                           "1:",
                           ":1",
                           "1:2",
                           ":1::",
                           "1::2:",
                           "1:::2",
                           "1::2::3",
                           "12345::",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7:8::",
                           "::1:2:3:4:5:6:7:8",
                           "1:2:3:4::5:6:7:8",
                           "g::",
                           "2001:db8::5 ",
                           " 2001:db8::5",
                           "[2001:db8::5]",
                           "2001:db8::5%eth0",
                           "2001:db8::5/64",
                           "fe80::1%1",
                           "1.2.3.4",
                           "::1.2.3",
                           "::1.2.3.4.5",
                           "::01.2.3.4",
                           "::256.1.1.1",
                           "::1.2.3.4:5",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "::ffff:1.2.3.4.",
                           "::0x1",
                           "2001:db8::-5",
                           "::+1",
                           "six.dyn.test",
                           "1::2:3:4:5:6:7:8"}) {
    EXPECT_FALSE(parseIPv6(text)) << text;
  }
  // A valid text followed by a NUL is refused, so the whole std::string is read and not only up to
  // the NUL.
  EXPECT_FALSE(parseIPv6(std::string("::1\0", 4)));
}

// The longest zero run is compressed, and a tie goes to the first run. A lone zero group stays
// "0", and a dotted tail comes back as hex groups.
TEST(IPv6Text, CanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0005", "2001:db8::5"},
      {"2001:db8:0:1:0:0:0:5", "2001:db8:0:1::5"},       // the longer run
      {"2001:db8:0:0:1:0:0:5", "2001:db8::1:0:0:5"},     // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays "0"
      {"1:0:0:0:0:0:0:0", "1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalIPv6(c.text).value_or("(refused)"), c.canonical) << c.text;
  EXPECT_FALSE(canonicalIPv6("2001:db8::5/64"));
}

// Link-local spans fe80 to febf, and multicast is any address starting ff. Any other address with
// a zero first byte is ZeroPrefix. That includes 64:ff9b:2::1, while the 64:ff9b:: and
// 64:ff9b:1:... cases count as NAT64. 100::1, with first byte 0x01, is Usable.
TEST(IPv6Text, RefusedKindsAreNamed) {
  struct Case {
    const char* text;
    IPv6Kind kind;
    const char* name;
  } cases[] = {
      {"::", IPv6Kind::Unspecified, "an unspecified address"},
      {"::1", IPv6Kind::Loopback, "a loopback address"},
      {"::ffff:127.0.0.1", IPv6Kind::IPv4Mapped, "an IPv4-mapped address"},
      {"::ffff:0:0", IPv6Kind::IPv4Mapped, "an IPv4-mapped address"},
      {"::ffff:ffff:ffff", IPv6Kind::IPv4Mapped, "an IPv4-mapped address"},
      {"fe80::1", IPv6Kind::LinkLocal, "a link-local address"},
      {"febf:ffff::1", IPv6Kind::LinkLocal, "a link-local address"},
      {"ff00::", IPv6Kind::Multicast, "a multicast address"},
      {"ff02::1", IPv6Kind::Multicast, "a multicast address"},
      {"2001:db8::5", IPv6Kind::Usable, ""},
      // Every other address of ::/8 stands for no single client: a /64 around
      // ::2 holds ::1.
      {"::2", IPv6Kind::ZeroPrefix, "an address of ::/8"},
      {"::c000:20a", IPv6Kind::ZeroPrefix, "an address of ::/8"},         // IPv4-compatible
      {"::ffff:0:c000:20a", IPv6Kind::ZeroPrefix, "an address of ::/8"},  // IPv4-translated
      {"::fffe:0:0", IPv6Kind::ZeroPrefix, "an address of ::/8"},
      {"0:0:0:0:1:ffff:0:0", IPv6Kind::ZeroPrefix, "an address of ::/8"},
      {"ff:ffff::1", IPv6Kind::ZeroPrefix, "an address of ::/8"},
      {"100::1", IPv6Kind::Usable, ""},  // just above ::/8 (discard-only, but one address)
      {"64:ff9b::c000:20a", IPv6Kind::Nat64, "a NAT64 address"},
      {"64:ff9b::", IPv6Kind::Nat64, "a NAT64 address"},
      {"64:ff9b:1:ffff::1", IPv6Kind::Nat64, "a NAT64 address"},
      {"64:ff9b:2::1", IPv6Kind::ZeroPrefix, "an address of ::/8"},
      {"fe7f:ffff::1", IPv6Kind::Usable, ""},  // just below link-local
      {"fec0::1", IPv6Kind::Usable, ""},       // just above it
      {"feff::1", IPv6Kind::Usable, ""},
      {"fd00::1", IPv6Kind::Usable, ""},
  };
  for (const Case& c : cases) {
    const std::optional<IPv6Bytes> parsed = parseIPv6(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(ipv6Kind(*parsed), c.kind) << c.text;
    EXPECT_EQ(ipv6KindName(ipv6Kind(*parsed)), c.name) << c.text;
    // isUsableIPv6 takes text, not bytes, and agrees with the kind on every case.
    EXPECT_EQ(isUsableIPv6(c.text), c.kind == IPv6Kind::Usable) << c.text;
  }
  // A zone suffix stops the text from parsing at all, so it is not usable.
  EXPECT_FALSE(isUsableIPv6("2001:db8::5%1"));
}

}  // namespace
}  // namespace pgdynip
