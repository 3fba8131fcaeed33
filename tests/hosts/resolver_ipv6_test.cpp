// IPv6 look-ups through the real resolver, answering from the private hosts file
// tests/hosts/hosts6 (with-hosts) in a network namespace whose loopback carries
// an IPv6 documentation address (with-ipv6-loopback).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/name_batch.h"
#include "hosts/resolver.h"

namespace pgdynip {
namespace {

bool framedFailure(const std::string& failure) { return failure.starts_with("System error, (OS Code "); }

TEST(ResolverIPv6, FirstAddressOfEachFamily) {
  struct Case {
    const char* name;
    const char* ipv4;  ///< "0.0.0.0": none
    const char* ipv6;  ///< "": none
  } cases[] = {
      {"six.dyn.test", "192.0.2.9", "2001:db8::5"},
      {"only6.dyn.test", "0.0.0.0", "2001:db8::7"},  // written in full in the hosts file
      {"only4.dyn.test", "192.0.2.11", ""},
      // The C library answers ::1 in the hosts file as 127.0.0.1 for IPv4;
      // refusing both is the table's work.
      {"loop6.dyn.test", "127.0.0.1", "::1"},
      {"no-such-host.invalid", "0.0.0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure4 = "left over";
    std::string failure6 = "left over";
    EXPECT_EQ(GETIPADDRESSASSTRING(c.name, failure4), c.ipv4);
    EXPECT_EQ(firstIPv6Address(c.name, failure6), c.ipv6);
    EXPECT_EQ(failure4.empty(), std::string(c.ipv4) != "0.0.0.0") << failure4;
    EXPECT_EQ(failure6.empty(), std::string(c.ipv6) != "") << failure6;
    EXPECT_TRUE(failure4.empty() || framedFailure(failure4)) << failure4;
    EXPECT_TRUE(failure6.empty() || framedFailure(failure6)) << failure6;
  }
}

TEST(ResolverIPv6, LiteralTextIsItsOwnAnswer) {
  std::string failure = "left over";
  EXPECT_EQ(firstIPv6Address("2001:DB8:0::42", failure), "2001:db8::42");
  EXPECT_EQ(failure, "");
}

TEST(ResolverIPv6, BatchGivesBothFamiliesInTheNamesOrder) {
  const std::vector<std::string> names = {"six.dyn.test", "only6.dyn.test", "only4.dyn.test", "nowhere.invalid",
                                          "six.dyn.test"};
  const std::vector<BothFamiliesAnswer> together = resolveNamesBothFamilies(names, 4);
  const std::vector<BothFamiliesAnswer> alone = resolveNamesBothFamilies(names, 1);
  const std::vector<NameAnswer> ipv4Only = resolveNames(names, 4);
  ASSERT_EQ(together.size(), names.size());
  ASSERT_EQ(alone.size(), names.size());
  const char* ipv6[] = {"2001:db8::5", "2001:db8::7", "", "", "2001:db8::5"};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(together[i].ipv6.address, ipv6[i]);
    EXPECT_EQ(together[i].ipv6.failure.empty(), std::string(ipv6[i]) != "") << together[i].ipv6.failure;
    // The IPv4 half is what the IPv4 batch answers.
    EXPECT_EQ(together[i].ipv4.address, ipv4Only[i].address);
    EXPECT_EQ(together[i].ipv4.failure, ipv4Only[i].failure);
    EXPECT_EQ(alone[i].ipv4.address, together[i].ipv4.address);
    EXPECT_EQ(alone[i].ipv4.failure, together[i].ipv4.failure);
    EXPECT_EQ(alone[i].ipv6.address, together[i].ipv6.address);
    EXPECT_EQ(alone[i].ipv6.failure, together[i].ipv6.failure);
  }
  EXPECT_EQ(together[0].ipv4.address, "192.0.2.9");
  EXPECT_TRUE(resolveNamesBothFamilies({}, 8).empty());
}

}  // namespace
}  // namespace pgdynip
