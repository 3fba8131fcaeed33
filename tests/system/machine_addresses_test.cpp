// This machine's name and addresses as the system gives them, and the address texts.
#include "system/machine_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ipv6_address.h"
#include "common/text.h"

namespace pgdynip {
namespace {

// addressText takes raw bytes and their count. IPv6 is written in compressed form, and a mapped
// IPv4 address appears as hex groups, not dotted. Any length other than 4 or 16, such as 3, gives
// the empty text.
TEST(MachineAddresses, SpellsAddressBytesAsTheListsHoldThem) {
  const unsigned char v4[] = {192, 0, 2, 250};
  const unsigned char v6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  const unsigned char mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(addressText(v4, 4), "192.0.2.250");
  EXPECT_EQ(addressText(v6, 16), "2001:db8::10");
  EXPECT_EQ(addressText(mapped, 16), "::ffff:7f00:1");
  EXPECT_EQ(addressText(v4, 3), "");
}

// An IPv6 text passes only if it is already canonical, that is, if canonicalIPv6 returns it
// unchanged.
bool isAddressText(const std::string& text) { return isDottedIPv4(text) || canonicalIPv6(text) == text; }

TEST(MachineAddresses, TheSystemGivesTheLoopbackAndANameBesideIt) {
  const ThisMachine machine = thisMachine();
  EXPECT_FALSE(machine.name.empty());
  EXPECT_NE(std::find(machine.addresses.begin(), machine.addresses.end(), "127.0.0.1"), machine.addresses.end())
      << testing::PrintToString(machine.addresses);
  for (const std::string& address : machine.addresses) EXPECT_TRUE(isAddressText(address)) << address;
}

TEST(MachineAddresses, TheResolverGivesEveryAddressOfAName) {
  const std::vector<std::string> local = addressesOfName("localhost");
  ASSERT_FALSE(local.empty());
  // Every address of localhost must be a loopback: "::1" or anything in 127.x.
  for (const std::string& address : local)
    EXPECT_TRUE(address == "::1" || address.starts_with("127.")) << address;
  // A literal address resolves to itself and nothing more, while a name under .invalid resolves to
  // nothing.
  EXPECT_EQ(addressesOfName("192.0.2.250"), std::vector<std::string>{"192.0.2.250"});
  EXPECT_TRUE(addressesOfName("nowhere.invalid").empty());
}

}  // namespace
}  // namespace pgdynip
