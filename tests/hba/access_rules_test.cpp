#include "hba/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pgdynip {
namespace {

using Lines = std::vector<std::string>;

const std::string kLoopback = "host    all         all         127.0.0.1/32          md5";

std::string rule(const std::string& type, const std::string& db, const std::string& address) {
  return type + "    " + db + "       all         " + address + "/24        md5";
}

TEST(AccessRules, RuleLineLayout) {
  EXPECT_EQ(accessRuleLine(false, "salesdb", "192.0.2.10"),
            "host    salesdb       all         192.0.2.10/24        md5");
  EXPECT_EQ(accessRuleLine(true, "hrdb", "203.0.113.7"), "hostssl    hrdb       all         203.0.113.7/24        md5");
}

TEST(AccessRules, ShapedRuleLineKeepsTheColumns) {
  EXPECT_EQ(accessRuleLine(false, "salesdb", "192.0.2.10", 24, "md5"), accessRuleLine(false, "salesdb", "192.0.2.10"));
  EXPECT_EQ(accessRuleLine(true, "hr", "192.0.2.10", 8, "scram-sha-256"),
            "hostssl    hr       all         192.0.2.10/8        scram-sha-256");
  EXPECT_EQ(accessRuleLine(false, "a", "2001:db8::5", 128, "md5"), "host    a       all         2001:db8::5/128        md5");

  // The regeneration with a shape: survivors as ever, the rules in its form.
  RuleShape shape;
  shape.ipv4Prefix = 32;
  shape.method = "scram-sha-256";
  Lines block = {kLoopback, "host    old       all         198.51.100.23/24        md5"};
  REVALIDATEIPADDR(block, "corva", {"192.0.2.10@@@ssl:hr", "::1@@@x", "2001:db8::5@@@x", "127.0.0.2@@@x"}, shape);
  EXPECT_EQ(block, (Lines{kLoopback, "hostssl    hr       all         192.0.2.10/32        scram-sha-256"}));
  Lines same = {kLoopback};
  Lines byDefault = same;
  REVALIDATEIPADDR(same, "corva", {"192.0.2.10@@@a", "192.0.2.11@@@"}, RuleShape());
  REVALIDATEIPADDR(byDefault, "corva", {"192.0.2.10@@@a", "192.0.2.11@@@"});
  EXPECT_EQ(same, byDefault);
}

TEST(AccessRules, RegenerationCases) {
  const std::string db300 = std::string(254, 'd') + " tail-cut-off" + std::string(33, 'x');
  struct Case {
    const char* name;
    Lines block;
    Lines entries;
    Lines expected;
  } cases[] = {
      {"loopback survives, old client rule goes, one rule per entry",
       {kLoopback, "host    old       all         198.51.100.23/24        md5"},
       {"192.0.2.10@@@salesdb", "198.51.100.99@@@"},
       {kLoopback, rule("host", "salesdb", "192.0.2.10"), rule("host", "corva", "198.51.100.99")}},
      {"survivor kinds: ::1/128 anywhere, the header, a leading #",
       {"local all all trust # ::1/128", "x # IPv4 local connections:", "#host all", "# note", " # indented", "\t#tab",
        "", "  ", "local   all   all   trust", "x # ipv4 local connections:"},
       {},
       {"local all all trust # ::1/128", "x # IPv4 local connections:", "#host all", "# note"}},
      {"no survivor: empty block whatever the list holds", {"host all all 10.0.0.0/8 md5", ""}, {"192.0.2.1@@@a"}, {}},
      {"empty block", {}, {"192.0.2.1@@@a"}, {}},
      {"SSL marker: lower case only, first one deleted",
       {"#"},
       {"192.0.2.1@@@ssl:hrdb", "192.0.2.2@@@SSL:hrdb", "192.0.2.3@@@ssl:", "192.0.2.4ssl:@@@x"},
       {"#", rule("hostssl", "hrdb", "192.0.2.1"), rule("host", "SSL:hrdb", "192.0.2.2"),
        rule("hostssl", "corva", "192.0.2.3"), rule("hostssl", "x", "192.0.2.4")}},
      {"a name that still holds ssl: gives no line (the splice would cut it)",
       {"#"},
       {"192.0.2.5@@@ssl:ssl:", "192.0.2.6@@@ssl:ssl:y", "192.0.2.7@@@myssl:db", "192.0.2.8@@@ok"},
       {"#", rule("hostssl", "mydb", "192.0.2.7"), rule("host", "ok", "192.0.2.8")}},
      {"empty and blank database parts, no separator, trimmed name",
       {"#"},
       {"192.0.2.1@@@", "192.0.2.2@@@ \t ", "192.0.2.3", "192.0.2.4@@@  pad\t", "192.0.2.5@@@a@@@b"},
       {"#", rule("host", "corva", "192.0.2.1"), rule("host", "corva", "192.0.2.2"), rule("host", "corva", "192.0.2.3"),
        rule("host", "pad", "192.0.2.4"), rule("host", "a@@@b", "192.0.2.5")}},
      {"bad addresses give no line",
       {"#"},
       {"@@@db", "client.example.com@@@db", " 192.0.2.1@@@db", "192.0.2.1 @@@db", "192.0.2.0/24@@@db", "192.0.2.256",
        "010.0.2.1", "1.2.3", "1.2.3.4.5", "192.0.2.9@@@ok"},
       {"#", rule("host", "ok", "192.0.2.9")}},
      {"unusable database parts give no line, others still do",
       {"#"},
       {"192.0.2.1@@@two words", "192.0.2.2@@@db#x", "192.0.2.3@@@\"db\"",
        "192.0.2.4@@@d\x01"
        "b",
        "192.0.2.5@@@d\x7f"
        "b",
        "192.0.2.6@@@d\tb", "192.0.2.7@@@fine"},
       {"#", rule("host", "fine", "192.0.2.7")}},
      {"a database part is cut at 255 characters, then trimmed",
       {"#"},
       {"192.0.2.1@@@" + db300},
       {"#", rule("host", std::string(254, 'd'), "192.0.2.1")}},
      {"duplicates are kept, list order",
       {"#"},
       {"192.0.2.2@@@a", "192.0.2.1@@@a", "192.0.2.2@@@a"},
       {"#", rule("host", "a", "192.0.2.2"), rule("host", "a", "192.0.2.1"), rule("host", "a", "192.0.2.2")}},
      {"empty list: only survivors", {kLoopback, "host x all 1.2.3.4/24 md5"}, {}, {kLoopback}},
  };
  for (Case& c : cases) {
    Lines block = c.block;
    REVALIDATEIPADDR(block, "corva", c.entries);
    EXPECT_EQ(block, c.expected) << c.name;
  }
}

// A rule line must read as the same rule line on the next pass, and the server
// must accept it: the names that would not give no line, whatever their source.
TEST(AccessRules, DatabaseNamesThatWouldBeMisreadGiveNoLine) {
  const std::vector<std::string> usable = {"all",       "sameuser", "samerole", "replication", "a,b",
                                           "sales,all", "a@b",      "x/y",      "IPv4db",      "d\xC4"};
  const std::vector<std::string> refused = {"postgres,",   ",postgres", "a,,b",     "@missing", "a,@list",
                                            "/^db$",       "a,/x",      "myipv6db", "MyIPV6",   "127.0.0.1",
                                            "db127.0.0.1", "::1/128",   "a b",      "ssl:ssl:x"};
  for (const std::string& name : usable) {
    Lines block = {"#"};
    REVALIDATEIPADDR(block, "corva", {"192.0.2.1@@@" + name});
    EXPECT_EQ(block, (Lines{"#", rule("host", name, "192.0.2.1")})) << name;
    EXPECT_EQ(databaseNameFault(name), "") << name;
  }
  for (const std::string& name : refused) {
    Lines block = {"#"};
    REVALIDATEIPADDR(block, "corva", {"192.0.2.1@@@" + name, "192.0.2.2@@@ok"});
    EXPECT_EQ(block, (Lines{"#", rule("host", "ok", "192.0.2.2")})) << name;
    EXPECT_NE(databaseNameFault(name), "") << name;
    // The default name is held to the same test.
    block = {"#"};
    REVALIDATEIPADDR(block, name, {"192.0.2.1@@@", "192.0.2.2@@@ok"});
    EXPECT_EQ(block, (Lines{"#", rule("host", "ok", "192.0.2.2")})) << name;
  }
}

// A loopback rule would survive every regeneration as a loopback line.
TEST(AccessRules, LoopbackAndUnspecifiedAddressesGiveNoLine) {
  Lines block = {kLoopback};
  REVALIDATEIPADDR(block, "corva", {"127.0.0.1@@@a", "127.0.0.10@@@a", "0.0.0.0@@@a", "0.1.2.3@@@a", "128.0.0.1@@@a"});
  EXPECT_EQ(block, (Lines{kLoopback, rule("host", "a", "128.0.0.1")}));
  Lines again = block;
  REVALIDATEIPADDR(again, "corva", {"127.0.0.1@@@a", "128.0.0.1@@@a"});
  EXPECT_EQ(again, block);
}

}  // namespace
}  // namespace pgdynip
