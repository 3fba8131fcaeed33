/*
 * Tests how readRulePolicy reads the rules' options from the arguments: whether IPv6 rules are
 * written, the IPv6 and IPv4 prefix lengths, and the method, which default to off, 64, 24 and md5.
 * It also tests that a bad value is refused with an error that quotes the option as given and
 * states its allowed range.
 */
#include "app/rule_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_error.h"

namespace pgdynip {
namespace {

using Arguments = std::vector<std::string>;

// The arguments come without the program name. A later option overrides an earlier one, and a bare
// --ipv6 turns IPv6 on with prefix 64 even after --ipv6=48.
TEST(RulePolicy, ValuesAndDefaults) {
  struct Case {
    Arguments arguments;
    bool ipv6;
    int ipv6Prefix, ipv4Prefix;
    const char* method;
  } cases[] = {
      {{}, false, 64, 24, "md5"},
      {{"-d", "mydb", "-u", "watchdog"}, false, 64, 24, "md5"},
      {{"--ipv6"}, true, 64, 24, "md5"},
      {{"--ipv6=1"}, true, 1, 24, "md5"},
      {{"--ipv6=128"}, true, 128, 24, "md5"},
      {{"--ipv6=48", "--ipv6"}, true, 64, 24, "md5"},  // the last one wins
      {{"--mask=8"}, false, 64, 8, "md5"},
      {{"--mask=32", "--method=scram-sha-256"}, false, 64, 32, "scram-sha-256"},
      {{"--method=scram-sha-256", "--method=md5"}, false, 64, 24, "md5"},
      {{"-d", "db", "--ipv6=56", "-h", "127.0.0.1", "--mask=16", "--d=x"}, true, 56, 16, "md5"},
      // The value of a short option is its own, whatever it holds.
      {{"-p", "--mask=7", "-d", "--ipv6=0"}, false, 64, 24, "md5"},
      // Other long options are the command line's.
      {{"--ipv6x=9", "--masks=3", "--methods=x", "--", "ipv6"}, false, 64, 24, "md5"},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the trace prints each case's arguments beside any failure.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RulePolicy policy = readRulePolicy(c.arguments);
    EXPECT_EQ(policy.ipv6, c.ipv6);
    EXPECT_EQ(policy.shape.ipv6Prefix, c.ipv6Prefix);
    EXPECT_EQ(policy.shape.ipv4Prefix, c.ipv4Prefix);
    EXPECT_EQ(policy.shape.method, c.method);
  }
}

// A value must be a plain decimal within range, with no sign, leading zero or trailing text.
// 4294967320 is 2^32 + 24, so a read that wrapped at 32 bits would take it for 24. The method
// matches case-sensitively. A bare --mask or --method is refused, though a bare --ipv6 is
// accepted.
TEST(RulePolicy, BadValuesNameTheOption) {
  const std::string ipv6Range = ": the IPv6 rules' prefix length is a whole number from 1 to 128";
  const std::string ipv4Range = ": the IPv4 rules' prefix length is a whole number from 8 to 32";
  const std::string methods = ": the rules' method is md5 or scram-sha-256";
  struct Case {
    Arguments arguments;
    std::string message;
  } cases[] = {
      {{"--ipv6=0"}, "Invalid option --ipv6=0" + ipv6Range},
      {{"--ipv6=129"}, "Invalid option --ipv6=129" + ipv6Range},
      {{"--ipv6="}, "Invalid option --ipv6=" + ipv6Range},
      {{"--ipv6=064"}, "Invalid option --ipv6=064" + ipv6Range},
      {{"--ipv6=+64"}, "Invalid option --ipv6=+64" + ipv6Range},
      {{"--ipv6=64 "}, "Invalid option --ipv6=64 " + ipv6Range},
      {{"--mask"}, "Invalid option --mask" + ipv4Range},
      {{"--mask=7"}, "Invalid option --mask=7" + ipv4Range},
      {{"--mask=33"}, "Invalid option --mask=33" + ipv4Range},
      {{"--mask=24x"}, "Invalid option --mask=24x" + ipv4Range},
      {{"--mask=4294967320"}, "Invalid option --mask=4294967320" + ipv4Range},
      {{"--method"}, "Invalid option --method" + methods},
      {{"--method="}, "Invalid option --method=" + methods},
      {{"--method=trust"}, "Invalid option --method=trust" + methods},
      {{"--method=MD5"}, "Invalid option --method=MD5" + methods},
      {{"--method=scram-sha-256 "}, "Invalid option --method=scram-sha-256 " + methods},
      // A bad value is refused even when a good one follows.
      {{"--mask=99", "--mask=24"}, "Invalid option --mask=99" + ipv4Range},
  };
  // Each case must make readRulePolicy fail with its case's message, and the arguments are printed
  // when it does not.
  for (const Case& c : cases)
    EXPECT_TRUE(throwsError([&] { readRulePolicy(c.arguments); }, c.message)) << testing::PrintToString(c.arguments);
}

}  // namespace
}  // namespace pgdynip
