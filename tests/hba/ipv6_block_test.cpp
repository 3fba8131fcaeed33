/*
 * Checks where spliceIPv6Block puts the block of IPv6 rules in pg_hba.conf text, between a begin
 * and an end marker line, and when it refuses. Each case in the table is spliced once and its
 * lines are compared with the expected ones. Each accepted case is then spliced again to show the
 * same entries give the same bytes. The IPv4 splice is also run on the text before and after, to
 * show that the two splices leave each other's lines alone. Smaller tests cover the bytes kept
 * outside the markers, the line ends written, how a RuleShape forms a rule line, and which lines
 * count as markers.
 */
#include "hba/ipv6_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hba/hba_file.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {
namespace {

using Lines = std::vector<std::string>;

// The section lines of the server's own layout, which the cases arrange in different orders and
// leave out to move the splice point.
const std::string kHeader4 = "# IPv4 local connections:";
const std::string kLoopback4 = "host    all         all         127.0.0.1/32          md5";
const std::string kHeader6 = "# IPv6 local connections:";
const std::string kLoopback6 = "host    all         all         ::1/128               md5";
const std::string kReplication = "# Allow replication connections from localhost, by a user with the";
const std::string kBegin(kIPv6BeginMarker);
const std::string kEnd(kIPv6EndMarker);
// The refusal texts, compared whole with the splice's refusal field.
const std::string kNoIPv4Block = "pg_hba.conf has no IPv4 block for the IPv6 rules to follow";
const std::string kNotOnePair = "the IPv6 rule markers of pg_hba.conf are not one begin line followed by one end line";
const std::string kInFront = "the IPv6 rule markers of pg_hba.conf do not follow the line that opens the IPv4 block";

// The line the cases expect under a default RuleShape, with prefix /64 and method md5; for example
// rule6("sales", "2001:db8::5") gives "host    sales       all         2001:db8::5/64        md5",
// and type "hostssl" is passed for an "ssl:" entry.
std::string rule6(const std::string& db, const std::string& address, const std::string& type = "host") {
  return type + "    " + db + "       all         " + address + "/64        md5";
}

// Joins with the platform's line end, so the splice input and the refusal comparisons use the same
// bytes.
std::string text(const Lines& lines) { return joinLines(lines, kLineEnd); }

// The lines with the marked block (the markers and what lies between) taken out.
Lines withoutMarkedBlock(const Lines& lines) {
  // inside is set before the push and cleared after it, so both marker lines are dropped too; {a,
  // begin, r, end, b} gives {a, b}, and a begin with no end drops everything after it.
  Lines out;
  bool inside = false;
  for (const std::string& line : lines) {
    if (isIPv6BeginMarker(line)) inside = true;
    if (!inside) out.push_back(line);
    if (isIPv6EndMarker(line)) inside = false;
  }
  return out;
}

TEST(IPv6Block, SpliceCases) {
  // An entry is an address, "@@@", then a database; an "ssl:" prefix on the database makes a
  // hostssl rule, and an empty or missing database falls back to the default, as the entry-filter
  // case shows.
  const Lines oneEntry = {"2001:db8::5@@@sales"};
  const std::string oneRule = rule6("sales", "2001:db8::5");
  struct Case {
    const char* name;
    Lines lines;
    Lines entries;
    Lines expected;  ///< the lines of the result
    // Empty means the splice must succeed; otherwise this is the refusal text expected, and the
    // input must come back unchanged.
    std::string fault = "";
  } cases[] = {
      {"the server's own layout: behind the IPv6 loopback line, in front of the next section's comment",
       {"# top", "local all all trust", kHeader4, kLoopback4, kHeader6, kLoopback6, kReplication, "# privilege.",
        "local replication all peer", "host replication all ::1/128 md5"},
       oneEntry,
       {"# top", "local all all trust", kHeader4, kLoopback4, kHeader6, kLoopback6, kBegin, oneRule, kEnd, kReplication,
        "# privilege.", "local replication all peer", "host replication all ::1/128 md5"}},
      {"the section ends at a blank line; its other rules stay in front",
       {"x", kHeader4, kLoopback4, "", kHeader6, kLoopback6, "host all all fd00::/8 md5", "", "# tail"},
       oneEntry,
       {"x", kHeader4, kLoopback4, "", kHeader6, kLoopback6, "host all all fd00::/8 md5", kBegin, oneRule, kEnd, "",
        "# tail"}},
      {"commented-out rules belong to the section, other comments end it",
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, "#host all all ::1/128 trust", "  # Local b all peer",
        "# hostx is no rule", "host all all fd00::1/128 md5"},
       oneEntry,
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, "#host all all ::1/128 trust", "  # Local b all peer", kBegin,
        oneRule, kEnd, "# hostx is no rule", "host all all fd00::1/128 md5"}},
      {"a header in another case, without rules: right behind it",
       {"x", kHeader4, kLoopback4, "  # IPV6 LOCAL CONNECTIONS", "", "# tail"},
       oneEntry,
       {"x", kHeader4, kLoopback4, "  # IPV6 LOCAL CONNECTIONS", kBegin, oneRule, kEnd, "", "# tail"}},
      {"the IPv6 header as the last line",
       {"x", kHeader4, kLoopback4, kHeader6},
       oneEntry,
       {"x", kHeader4, kLoopback4, kHeader6, kBegin, oneRule, kEnd}},
      {"no IPv6 section: right behind the IPv4 block's last rule",
       {"x", kHeader4, kLoopback4, "", "# trailing"},
       oneEntry,
       {"x", kHeader4, kLoopback4, kBegin, oneRule, kEnd, "", "# trailing"}},
      {"no IPv6 header; a line with ipv6 ends the IPv4 block, the markers go in front of it",
       {"x", kHeader4, kLoopback4, "", "# no ipv6 here", kLoopback6},
       oneEntry,
       {"x", kHeader4, kLoopback4, "", kBegin, oneRule, kEnd, "# no ipv6 here", kLoopback6}},
      {"an IPv6 header in front of the IPv4 block is passed by",
       {"x", kHeader6, kLoopback6, kHeader4, kLoopback4},
       oneEntry,
       {"x", kHeader6, kLoopback6, kHeader4, kLoopback4, kBegin, oneRule, kEnd}},
      {"an empty IPv4 block: right behind its opening line",
       {"x", kHeader4, "# ipv6 is off"},
       oneEntry,
       {"x", kHeader4, kBegin, oneRule, kEnd, "# ipv6 is off"}},
      {"markers: what lies between them is replaced, in list order, whatever it was",
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, kBegin, "host old all 2001:db8::99/64 md5", "# an edit", "",
        kEnd, "# tail"},
       {"2001:db8::5@@@a", "2001:db8::6@@@ssl:b", "2001:db8::5@@@a"},
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, kBegin, rule6("a", "2001:db8::5"),
        rule6("b", "2001:db8::6", "hostssl"), rule6("a", "2001:db8::5"), kEnd, "# tail"}},
      {"markers stay where they are, indented ones too",
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, "local replication all peer", " " + kBegin, kEnd + "\t"},
       oneEntry,
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, "local replication all peer", " " + kBegin, oneRule,
        kEnd + "\t"}},
      {"markers and no rule: emptied, the markers stay",
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, kBegin, oneRule, kEnd},
       {"192.0.2.1@@@a"},
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6, kBegin, kEnd}},
      {"no markers and no rule: nothing changes",
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6},
       {"192.0.2.1@@@a", "::1@@@a"},
       {"x", kHeader4, kLoopback4, kHeader6, kLoopback6}},
      {"which entries give a rule: strict usable addresses, canonical form, the database test of IPv4",
       {"x", kHeader4, kLoopback4, kHeader6},
       {"2001:DB8:0:0::5@@@a",
        "::1@@@a",
        "::@@@a",
        "::ffff:192.0.2.1@@@a",
        "fe80::1@@@a",
        "ff02::1@@@a",
        "192.0.2.1@@@a",
        "six.dyn.test@@@a",
        "2001:db8::5/64@@@a",
        "2001:db8::5%1@@@a",
        " 2001:db8::7@@@a",
        "2001:db8::8@@@",
        "2001:db8::9@@@two words",
        "2001:db8::a@@@ipv6db",
        "2001:db8::b@@@a,,b",
        "2001:db8::c@@@ssl:ssl:x",
        "2001:db8::d@@@@file",
        "2001:db8::e@@@ a,b ",
        "2001:db8::f@@@#x",
        "2001:db8::10"},
       {"x", kHeader4, kLoopback4, kHeader6, kBegin, rule6("a", "2001:db8::5"), rule6("corva", "2001:db8::8"),
        rule6("a,b", "2001:db8::e"), rule6("corva", "2001:db8::10"), kEnd}},
      {"a begin marker alone",
       {"x", kHeader4, kLoopback4, kHeader6, kBegin},
       oneEntry,
       {"x", kHeader4, kLoopback4, kHeader6, kBegin},
       kNotOnePair},
      {"an end marker alone, even without a rule",
       {"x", kHeader4, kLoopback4, kHeader6, kEnd},
       {},
       {"x", kHeader4, kLoopback4, kHeader6, kEnd},
       kNotOnePair},
      {"the end marker in front of the begin marker",
       {"x", kHeader4, kLoopback4, kHeader6, kEnd, kBegin},
       oneEntry,
       {"x", kHeader4, kLoopback4, kHeader6, kEnd, kBegin},
       kNotOnePair},
      {"two pairs",
       {"x", kHeader4, kLoopback4, kBegin, kEnd, kHeader6, kBegin, kEnd},
       oneEntry,
       {"x", kHeader4, kLoopback4, kBegin, kEnd, kHeader6, kBegin, kEnd},
       kNotOnePair},
      {"markers in front of the IPv4 block are refused",
       {"x", kBegin, oneRule, kEnd, kHeader4, kLoopback4},
       oneEntry,
       {"x", kBegin, oneRule, kEnd, kHeader4, kLoopback4},
       kInFront},
      {"markers and no IPv4 block at all", {"x", kBegin, kEnd}, oneEntry, {"x", kBegin, kEnd}, kInFront},
      {"no markers and no IPv4 block",
       {"x", "local all all trust"},
       oneEntry,
       {"x", "local all all trust"},
       kNoIPv4Block},
      {"no markers, no IPv4 block and no rule: nothing to say",
       {"x", "local all all trust"},
       {},
       {"x", "local all all trust"}},
  };
  // IPv4 entries, used only to show that the marked IPv6 block does not move or absorb the IPv4
  // rules.
  const Lines ipv4Entries = {"192.0.2.10@@@salesdb", "203.0.113.7@@@ssl:hr"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "corva" is the default database, used for entries such as "2001:db8::10" that name none.
    const IPv6Splice splice = spliceIPv6Block(text(c.lines), "corva", c.entries, RuleShape());
    EXPECT_EQ(splitLines(splice.text), c.expected);
    // A missing refusal reads as "", so a successful case matches its empty fault.
    EXPECT_EQ(splice.refusal.value_or(""), c.fault);
    if (!c.fault.empty()) {
      // Both the missing-marker and the misplaced-marker refusals must return the input bytes.
      EXPECT_EQ(splice.text, text(c.lines)) << "a refused splice changes nothing";
      continue;
    }
    // The same entries again: the same bytes.
    const IPv6Splice again = spliceIPv6Block(splice.text, "corva", c.entries, RuleShape());
    EXPECT_EQ(again.text, splice.text);
    EXPECT_EQ(again.refusal.value_or(""), "");
    // The IPv4 splice finds the same block with and without the marked block.
    std::string ipv4Before;
    std::string ipv4After;
    // Whether the IPv4 block is found must not depend on the IPv6 block, and once both marked
    // blocks are cut out the two IPv4 results must have the same lines.
    const bool foundBefore = spliceIPv4Block(text(c.lines), "corva", ipv4Entries, ipv4Before);
    EXPECT_EQ(spliceIPv4Block(splice.text, "corva", ipv4Entries, ipv4After), foundBefore);
    EXPECT_EQ(withoutMarkedBlock(splitLines(ipv4After)), withoutMarkedBlock(splitLines(ipv4Before)));
    if (foundBefore) {
      // ... and leaves the marked block as it was.
      EXPECT_EQ(spliceIPv6Block(ipv4After, "corva", c.entries, RuleShape()).text, ipv4After);
    }
  }
}

// The head mixes "\r\n", "\n" and a lone "\r" after the IPv4 loopback line, and the tail ends
// without a line end; none of these bytes may change.
TEST(IPv6Block, BytesOutsideTheMarkersStay) {
  // Every kind of line end, and a last line without one; the lines the splice
  // writes end as it is told.
  for (const std::string le : {"\r\n", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(le));
    const std::string head = "x\r\n" + kHeader4 + "\n" + kLoopback4 + "\r" + kHeader6 + "\r\n" + kLoopback6 + "\n";
    const std::string tail = "# Allow\r\nlocal replication all peer";
    // The last argument gives the line end for the lines the splice writes.
    const IPv6Splice first = spliceIPv6Block(head + tail, "corva", {"2001:db8::5@@@a"}, RuleShape(), le);
    // The new block goes between head and tail, each of its three lines ending with le.
    const std::string block = kBegin + le + rule6("a", "2001:db8::5") + le + kEnd + le;
    EXPECT_EQ(first.text, head + block + tail);
    const IPv6Splice second =
        spliceIPv6Block(first.text, "corva", AllowedAddresses{"2001:db8::6@@@b", "2001:db8::7@@@c"}, RuleShape(), le);
    // The second splice replaces only the rules between the markers; the markers and the bytes
    // around them stay.
    EXPECT_EQ(second.text, head + kBegin + le + rule6("b", "2001:db8::6") + le + rule6("c", "2001:db8::7") + le + kEnd +
                               le + tail);

    // Markers that end the text, the end marker without a line end.
    const std::string marked = "x\n" + kHeader4 + "\n" + kLoopback4 + "\n" + kBegin + "\r\n" + kEnd;
    // The begin marker keeps its own "\r\n"; the inserted rule ends with le, and the end marker
    // still ends the text with no line end.
    EXPECT_EQ(spliceIPv6Block(marked, "corva", {"2001:db8::5@@@a"}, RuleShape(), le).text,
              "x\n" + kHeader4 + "\n" + kLoopback4 + "\n" + kBegin + "\r\n" + rule6("a", "2001:db8::5") + le + kEnd);
    // New markers behind a last line without a line end.
    EXPECT_EQ(spliceIPv6Block("x\n" + kHeader4 + "\n" + kLoopback4, "corva", {"2001:db8::5@@@a"}, RuleShape(), le).text,
              "x\n" + kHeader4 + "\n" + kLoopback4 + le + block);
  }
}

// The pass splices the IPv6 rules into the text the IPv4 splice made: both write
// the same line end, the file's own on the POSIX port.
TEST(IPv6Block, LineEndsAgreeWithTheIPv4Splice) {
  for (const std::string le : {"\r\n", "\n"}) {
    std::string ipv4;
    ASSERT_TRUE(spliceIPv4Block(joinLines({"x", kHeader4, kLoopback4, kHeader6, kLoopback6}, le), "corva",
                                {"192.0.2.1@@@a"}, ipv4));
    const IPv6Splice splice = spliceIPv6Block(ipv4, "corva", {"2001:db8::5@@@a"}, RuleShape());
    // Where the hba file keeps its line end, the splice writes the line end the IPv4 splice left;
    // otherwise it writes the platform's kLineEnd, whatever the input used.
    const std::string written = kHbaFileKeepsItsLineEnd ? le : std::string(kLineEnd);
    // The IPv4 rule that spliceIPv4Block put behind the loopback line, followed by the IPv6 block
    // after the IPv6 section.
    EXPECT_EQ(splice.text, joinLines({"x", kHeader4, kLoopback4, accessRuleLine(false, "a", "192.0.2.1"), kHeader6,
                                      kLoopback6, kBegin, rule6("a", "2001:db8::5"), kEnd},
                                     written));
  }
}

TEST(IPv6Block, ShapeGivesPrefixAndMethod) {
  RuleShape shape;
  shape.ipv6Prefix = 128;
  shape.method = "scram-sha-256";
  // Prefix and method come from the shape; "ssl:hr" gives type hostssl and database hr.
  EXPECT_EQ(ipv6RuleLine("2001:db8::5@@@ssl:hr", "corva", shape),
            "hostssl    hr       all         2001:db8::5/128        scram-sha-256");
  shape.ipv6Prefix = 1;
  // A database left empty after "@@@" falls back to the default, here "corva".
  EXPECT_EQ(ipv6RuleLine("2001:db8::5@@@", "corva", shape),
            "host    corva       all         2001:db8::5/1        scram-sha-256");
  // The default database is held to the same test.
  EXPECT_EQ(ipv6RuleLine("2001:db8::5@@@", "my db", shape), std::nullopt);
  // "::1" gives no rule, as in the entry-filter case; an entry without "@@@" gets the default
  // database.
  EXPECT_EQ(ipv6RuleLines("corva", {"2001:db8::5", "::1", "2001:db8::6@@@x"}, RuleShape()),
            (Lines{rule6("corva", "2001:db8::5"), rule6("x", "2001:db8::6")}));
}

// A marker line may have only blanks or tabs around the marker text; any other text, a changed
// wording or a second "#" stops it matching.
TEST(IPv6Block, MarkerLinesAreKnownWithBlanksAroundOnly) {
  EXPECT_TRUE(isIPv6BeginMarker(kBegin));
  EXPECT_TRUE(isIPv6BeginMarker("\t " + kBegin + " "));
  EXPECT_FALSE(isIPv6BeginMarker(kBegin + " (edited)"));
  EXPECT_FALSE(isIPv6BeginMarker("# ipv6 rules kept by pgdynip from dynamicdnshost: begin"));
  EXPECT_FALSE(isIPv6BeginMarker(kEnd));
  EXPECT_TRUE(isIPv6EndMarker(kEnd));
  EXPECT_FALSE(isIPv6EndMarker("#" + kEnd));
}

}  // namespace
}  // namespace pgdynip
