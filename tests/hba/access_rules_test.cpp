/*
 * Tests for building client access rule lines, for telling the program's own lines from everyone
 * else's, and for regenerating a block of lines from a list of "address@@@database" entries. The
 * cases show how REVALIDATEIPADDR works on a block. It drops every line that isGeneratedRuleLine
 * claims, then writes one line per usable entry where the first dropped line stood, or at the end
 * of the block if none was dropped. All other lines stay in their order. Most regenerations are
 * run twice, and the second run must give the same lines. That holds only because
 * isGeneratedRuleLine accepts exactly what accessRuleLine writes. databaseNameFault names why a
 * database part is refused.
 */
#include "hba/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pgdynip {
namespace {

using Lines = std::vector<std::string>;

// An administrator's loopback line. Its /32 and its column widths differ from the generated
// layout, so it is never taken for the program's own and survives every pass.
const std::string kLoopback = "host    all         all         127.0.0.1/32          md5";

// Spells the default-shaped rule out by hand, so a change to accessRuleLine's column layout shows
// up as a test failure.
std::string rule(const std::string& type, const std::string& db, const std::string& address) {
  // The layout is type, four blanks, database, seven blanks, "all", nine blanks, address with /24,
  // eight blanks, md5.
  return type + "    " + db + "       all         " + address + "/24        md5";
}

TEST(AccessRules, RuleLineLayout) {
  // Without a shape the prefix is 24 and the method md5; true as the first argument gives hostssl.
  EXPECT_EQ(accessRuleLine(false, "salesdb", "192.0.2.10"),
            "host    salesdb       all         192.0.2.10/24        md5");
  EXPECT_EQ(accessRuleLine(true, "hrdb", "203.0.113.7"), "hostssl    hrdb       all         203.0.113.7/24        md5");
}

TEST(AccessRules, ShapedRuleLineKeepsTheColumns) {
  // Passing 24 and "md5" explicitly gives the same bytes as the defaulted call.
  EXPECT_EQ(accessRuleLine(false, "salesdb", "192.0.2.10", 24, "md5"), accessRuleLine(false, "salesdb", "192.0.2.10"));
  EXPECT_EQ(accessRuleLine(true, "hr", "192.0.2.10", 8, "scram-sha-256"),
            "hostssl    hr       all         192.0.2.10/8        scram-sha-256");
  // An IPv6 address takes the same columns with the prefix it is given.
  EXPECT_EQ(accessRuleLine(false, "a", "2001:db8::5", 128, "md5"), "host    a       all         2001:db8::5/128        md5");

  // The regeneration with a shape: the rules in its form, in the old rule's place.
  RuleShape shape;
  // A shape changes only the IPv4 prefix and the method written.
  shape.ipv4Prefix = 32;
  shape.method = "scram-sha-256";
  Lines block = {kLoopback, "host    old       all         198.51.100.23/24        md5", "# after"};
  REVALIDATEIPADDR(block, "corva", {"192.0.2.10@@@ssl:hr", "::1@@@x", "2001:db8::5@@@x", "127.0.0.2@@@x"}, shape);
  EXPECT_EQ(block, (Lines{kLoopback, "hostssl    hr       all         192.0.2.10/32        scram-sha-256", "# after"}));
  // ... and known as the program's own on the next pass, with the default shape too.
  REVALIDATEIPADDR(block, "corva", {"192.0.2.11@@@a"});
  EXPECT_EQ(block, (Lines{kLoopback, rule("host", "a", "192.0.2.11"), "# after"}));
  Lines same = {kLoopback};
  Lines byDefault = same;
  REVALIDATEIPADDR(same, "corva", AllowedAddresses{"192.0.2.10@@@a", "192.0.2.11@@@"}, RuleShape());
  REVALIDATEIPADDR(byDefault, "corva", {"192.0.2.10@@@a", "192.0.2.11@@@"});
  EXPECT_EQ(same, byDefault);
}

// What the program takes for its own line: exactly what accessRuleLine writes
// for an IPv4 client; anything else, however close, is someone else's.
TEST(AccessRules, GeneratedRuleLinesAreKnownByTheirExactLayout) {
  // Built by hand and not by accessRuleLine, so the recognition does not rest on the writer alone.
  const std::string ssl = "hostssl    hr       all         192.0.2.10/24        md5";
  // /8, /17, /24 and /32 prefixes, comma lists, the keywords all and replication, and a byte
  // beyond ASCII in the name are all claimed.
  const Lines ours = {
      rule("host", "salesdb", "192.0.2.10"),
      ssl,
      accessRuleLine(false, "a,b", "10.0.0.1", 8, "md5"),
      accessRuleLine(false, "all", "203.0.113.7", 32, "scram-sha-256"),
      accessRuleLine(false, "replication", "198.51.100.1", 17, "md5"),
      accessRuleLine(false, "d\xC4", "1.2.3.4", 24, "md5"),
  };
  // Each line is one step from the layout: a trailing comment, blank or CR, a leading blank, a
  // tab, one blank too few or too many in a column, a foreign method, an out-of-range or
  // zero-padded prefix, a zero-padded octet, a loopback, 0.x or IPv6 address, hostnossl, upper
  // case, or a refused database part.
  const Lines theirs = {
      "",
      kLoopback,
      "host all all 0.0.0.0/0 md5",
      "host    all         all         0.0.0.0/0        md5",
      "host    app       all         10.0.0.0/8        md5 # Application access",
      "host    app       all         10.0.0.0/8        md5 ",
      " host    app       all         10.0.0.0/8        md5",
      "#host    app       all         10.0.0.0/8        md5",
      "local   replication     standby                                 trust",
      "hostssl    replication       standby         192.0.2.0/24        md5",
      "hostssl replication standby all md5",
      "host\tapp       all         10.0.0.0/8        md5",
      "host    app       all         10.0.0.0/8        trust",
      "host    app       all         10.0.0.0/8        cert",
      "host    app       all         10.0.0.0/7        md5",
      "host    app       all         10.0.0.0/33        md5",
      "host    app       all         10.0.0.0/08        md5",
      "host    app       all         10.0.0.0        md5",
      "host    app       all         010.0.0.0/8        md5",
      "host    app       all         127.0.0.1/32        md5",
      "host    app       all         0.1.2.3/24        md5",
      "host    app       all         2001:db8::5/64        md5",
      "hostnossl    app       all         10.0.0.0/8        md5",
      "host    @admins       all         10.0.0.0/8        md5",
      "host    a,       all         10.0.0.0/8        md5",
      "host    ipv6db       all         10.0.0.0/8        md5",
      "host           all         10.0.0.0/8        md5",
      "HOST    app       all         10.0.0.0/8        md5",
      "host    app      all         10.0.0.0/8        md5",
      "host    app       all          10.0.0.0/8        md5",
      "host    app       all         10.0.0.0/8       md5",
      ssl + "\r",
  };
  for (const std::string& line : ours) EXPECT_TRUE(isGeneratedRuleLine(line)) << line;
  // PrintToString makes the empty string and the trailing CR readable in a failure message.
  for (const std::string& line : theirs) EXPECT_FALSE(isGeneratedRuleLine(line)) << testing::PrintToString(line);
}

TEST(AccessRules, RegenerationCases) {
  // This name is 254 + 13 + 33 = 300 characters long. Cutting it at 255 leaves 254 'd's and a
  // blank, and trimming then leaves the 254 'd's.
  const std::string db300 = std::string(254, 'd') + " tail-cut-off" + std::string(33, 'x');
  // block is the input, entries the address list, and expected the block after one pass.
  struct Case {
    const char* name;
    Lines block;
    Lines entries;
    Lines expected;
  } cases[] = {
      {"loopback stays, old client rule replaced in its place, one rule per entry",
       {kLoopback, "host    old       all         198.51.100.23/24        md5"},
       {"192.0.2.10@@@salesdb", "198.51.100.99@@@"},
       {kLoopback, rule("host", "salesdb", "192.0.2.10"), rule("host", "corva", "198.51.100.99")}},
      {"an administrator's rules stay where they are; the rules stand at the first old one",
       {"host all all 0.0.0.0/0 md5", "", rule("host", "old", "198.51.100.23"),
        "host all app 10.0.0.0/8 md5 # Application access", rule("hostssl", "old", "198.51.100.24"),
        "local replication standby trust", "hostssl replication standby all md5", "  "},
       {"192.0.2.10@@@a", "192.0.2.11@@@ssl:b"},
       {"host all all 0.0.0.0/0 md5", "", rule("host", "a", "192.0.2.10"), rule("hostssl", "b", "192.0.2.11"),
        "host all app 10.0.0.0/8 md5 # Application access", "local replication standby trust",
        "hostssl replication standby all md5", "  "}},
      {"every kind of line stays, in its order; without old rules the new ones close the block",
       {"local all all trust # ::1/128", "x # IPv4 local connections:", "#host all", "# note", " # indented", "\t#tab",
        "", "  ", "local   all   all   trust", "hostssl all all all cert # ssl: kept"},
       {"192.0.2.1@@@a"},
       {"local all all trust # ::1/128", "x # IPv4 local connections:", "#host all", "# note", " # indented", "\t#tab",
        "", "  ", "local   all   all   trust", "hostssl all all all cert # ssl: kept", rule("host", "a", "192.0.2.1")}},
      {"a block of nothing but old rules holds the new ones alone",
       {rule("host", "old", "198.51.100.23"), rule("host", "old", "198.51.100.24")},
       {"192.0.2.1@@@a"},
       {rule("host", "a", "192.0.2.1")}},
      {"an empty block gets the rules", {}, {"192.0.2.1@@@a"}, {rule("host", "a", "192.0.2.1")}},
      {"an empty list takes the old rules away, and nothing else",
       {"host all all 10.0.0.0/8 md5", rule("host", "old", "198.51.100.23"), ""},
       {},
       {"host all all 10.0.0.0/8 md5", ""}},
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
      {"empty list: the other lines alone", {kLoopback, "host x all 1.2.3.4/24 md5"}, {}, {kLoopback, "host x all 1.2.3.4/24 md5"}},
  };
  // Each case is run on a copy so the table stays unchanged, and then run again to check that the
  // result is a fixed point.
  for (Case& c : cases) {
    Lines block = c.block;
    REVALIDATEIPADDR(block, "corva", c.entries);
    EXPECT_EQ(block, c.expected) << c.name;
    // Every rule written is known as the program's own: the next pass gives the same lines.
    Lines again = block;
    // A line the first pass wrote but the second did not claim would be kept and then duplicated,
    // so this equality depends on exact recognition.
    REVALIDATEIPADDR(again, "corva", c.entries);
    EXPECT_EQ(again, block) << c.name;
  }
}

// A rule line must read as the same rule line on the next pass, and the server
// must accept it: the names that would not give no line, whatever their source.
TEST(AccessRules, DatabaseNamesThatWouldBeMisreadGiveNoLine) {
  // Each of these must give a line that the next pass claims, and databaseNameFault must find
  // nothing wrong with it.
  const std::vector<std::string> usable = {"all",       "sameuser", "samerole", "replication", "a,b",
                                           "sales,all", "a@b",      "x/y",      "IPv4db",      "d\xC4"};
  // Each of these is refused: stray or doubled commas, an @ file reference, a leading "/" pattern,
  // "ipv6" in any case, an address, a blank, or a name still holding "ssl:" after the marker is
  // removed. The entry after it must still give its line.
  const std::vector<std::string> refused = {"postgres,",   ",postgres", "a,,b",     "@missing", "a,@list",
                                            "/^db$",       "a,/x",      "myipv6db", "MyIPV6",   "127.0.0.1",
                                            "db127.0.0.1", "::1/128",   "a b",      "ssl:ssl:x"};
  for (const std::string& name : usable) {
    Lines block = {"#"};
    REVALIDATEIPADDR(block, "corva", {"192.0.2.1@@@" + name});
    EXPECT_EQ(block, (Lines{"#", rule("host", name, "192.0.2.1")})) << name;
    EXPECT_EQ(databaseNameFault(name), std::nullopt) << name;
  }
  for (const std::string& name : refused) {
    Lines block = {"#"};
    REVALIDATEIPADDR(block, "corva", {"192.0.2.1@@@" + name, "192.0.2.2@@@ok"});
    EXPECT_EQ(block, (Lines{"#", rule("host", "ok", "192.0.2.2")})) << name;
    EXPECT_NE(databaseNameFault(name), std::nullopt) << name;
    // The default name is held to the same test.
    block = {"#"};
    // The refused name is passed here as the default, so the entry with an empty database part
    // gives no line, and "ok" still does.
    REVALIDATEIPADDR(block, name, {"192.0.2.1@@@", "192.0.2.2@@@ok"});
    EXPECT_EQ(block, (Lines{"#", rule("host", "ok", "192.0.2.2")})) << name;
  }
}

// A loopback rule would not be known as the program's own, and never leave.
TEST(AccessRules, LoopbackAndUnspecifiedAddressesGiveNoLine) {
  Lines block = {kLoopback};
  REVALIDATEIPADDR(block, "corva", {"127.0.0.1@@@a", "127.0.0.10@@@a", "0.0.0.0@@@a", "0.1.2.3@@@a", "128.0.0.1@@@a"});
  EXPECT_EQ(block, (Lines{kLoopback, rule("host", "a", "128.0.0.1")}));
  Lines again = block;
  // The kLoopback line is not claimed, so it stays, and the loopback entry adds nothing on this
  // pass either.
  REVALIDATEIPADDR(again, "corva", {"127.0.0.1@@@a", "128.0.0.1@@@a"});
  EXPECT_EQ(again, block);
}

}  // namespace
}  // namespace pgdynip
