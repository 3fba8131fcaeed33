/*
 * Tests for the pg_hba.conf pass: reading the file, finding its IPv4 block, splicing the program's
 * rules into it and writing the result back. PARSEPGHBA reads the file, locates the block with
 * locateIPv4Block and splices with spliceIPv4Rules, using the file's line end. It fills content,
 * which is left empty on failure, and can also return the bytes it read and a FileHold on the
 * file. REWRITECONFFILE writes content through withFinalLineEnd and a temporary file. Given the
 * bytes and the hold as well, it leaves alone a file saved since the read and reports fileChanged.
 * bytesHold and ExpectedBytes compare bytes read against what the writer would write, so a pass
 * can tell whether the file is already in step.
 */
#include "hba/hba_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hba/file_replace.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "hba_test_support.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

using Lines = std::vector<std::string>;
using testing_support::readBytes;
using testing_support::writeBytes;

// A sample file whose IPv4 block holds the loopback line and one old rule of the program's own, at
// 198.51.100.23.
const Lines kBefore = {
    "# Client access rules (a comment line)",
    "",
    "# IPv4 local connections:",
    "host    all         all         127.0.0.1/32          md5",
    "host    salesdb       all         198.51.100.23/24        md5",
    "",
    "# IPv6 local connections:",
    "host    all         all         ::1/128               md5",
};
// kBefore after one pass with kEntries: the old salesdb rule is replaced in its place by three
// rules, and the IPv6 section is untouched.
const Lines kAfter = {
    "# Client access rules (a comment line)",
    "",
    "# IPv4 local connections:",
    "host    all         all         127.0.0.1/32          md5",
    "host    salesdb       all         192.0.2.10/24        md5",
    "hostssl    hrdb       all         203.0.113.7/24        md5",
    "host    corva       all         198.51.100.99/24        md5",
    "",
    "# IPv6 local connections:",
    "host    all         all         ::1/128               md5",
};
// The second entry gives hostssl for hrdb; the third, with an empty database part, takes the name
// "corva".
const Lines kEntries = {"192.0.2.10@@@salesdb", "203.0.113.7@@@ssl:hrdb", "198.51.100.99@@@"};

// Each test works in a scratch directory, reached through path(), dir_ and entries().
class HbaFile : public testing_support::ScratchDir {};

// The line end a pass writes for a file whose first line ends in firstEnd: the
// file's own on the POSIX port, CR LF on Windows.
std::string writtenLineEnd(const std::string& firstEnd) {
  // When kHbaFileKeepsItsLineEnd is false, every pass writes kLineEnd. Otherwise only CR LF is
  // kept, and a bare CR or a first line with no end gives "\n"; for example, "\r" maps to "\n".
  if (!kHbaFileKeepsItsLineEnd) return kLineEnd;
  return firstEnd == "\r\n" ? "\r\n" : "\n";
}

TEST_F(HbaFile, WorkedExampleWithEveryLineEndAndItsSecondRewrite) {
  // The same file is tried with each line end, and each round starts by writing kBefore afresh.
  for (std::string end : {"\r\n", "\n", "\r"}) {
    const std::string expected = joinLines(kAfter, writtenLineEnd(end));
    const std::string file = path("pg_hba.conf");
    writeBytes(file, joinLines(kBefore, end));
    // content starts as "stale" so the test shows that the pass overwrites it.
    std::string content = "stale";
    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content)) << testing::PrintToString(end);
    EXPECT_EQ(content, expected);
    REWRITECONFFILE(file, content);
    // The written file holds exactly the expected bytes, so the writer adds no line end of its own
    // here.
    EXPECT_EQ(readBytes(file), expected) << "no empty line is added";

    // A second pass over the rewritten file must give the same content: the rules it wrote are
    // claimed and replaced by the same lines.
    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content));
    EXPECT_EQ(content, expected);
    REWRITECONFFILE(file, content);
    EXPECT_EQ(readBytes(file), expected) << "the second rewrite gives the same bytes";
    EXPECT_EQ(entries(), Lines{"pg_hba.conf"}) << "no temporary file is left";
  }
}

TEST_F(HbaFile, BlockScanCases) {
  const std::string header = "# IPv4 local connections:";
  const std::string ours = accessRuleLine(false, "app", "192.0.2.10");
  using O = BlockOpening;
  struct Case {
    const char* name;
    Lines lines;
    O opening;
    // In the own-rules case below, own lines sit at indexes 2, 4 and 7, so the range is 2 to 8.
    // The lines between them count as part of the block, even "# IPv6" at index 6.
    size_t begin, end;
  } cases[] = {
      {"the header on the first line opens the block", {header, "host a", "# IPv6"}, O::header, 1, 2},
      {"the first header opens; the second is a line of the block", {header, header, "host a", "# IPv6"}, O::header, 1, 3},
      {"a rule before the header opens nothing",
       {"# top", "host all all 10.0.0.1/32 md5", "local all all trust", header, "host b", "# IPv6"},
       O::header,
       4,
       5},
      {"header in other cases, anywhere, no colon",
       {"x", "  see # IPV4 LOCAL CONNECTIONS here", "host a", "#ipv6"},
       O::header,
       2,
       3},
      {"the header of older samples", {"x", "# IPv4-style local connections:", "host a", "# IPv6"}, O::header, 2, 3},
      {"... in any case", {"# ipv4-STYLE local connections", "host a"}, O::header, 1, 2},
      {"#IPv4 without the blank is no header", {"x", "#IPv4 local connections:", "#host a", "#IPv6"}, O::none, 0, 0},
      {"header directly followed by IPv6", {"x", header, "# IPv6 local connections:", "host ::1"}, O::header, 2, 2},
      {"header as the last line", {"x", header}, O::header, 2, 2},
      {"no IPv6 section: ends at the last rule line",
       {"x", header, "host a", "", "# c", "local b", "# trailing", ""},
       O::header,
       2,
       6},
      {"a tab after the type word is as good as a blank; hostnossl extends nothing",
       {"x", header, "host a", "host\tb", "hostnossl c", "HOST d", "hostnossl e", "local\tf", "#host\tg", "z"},
       O::header,
       2,
       9},
      {"lines with bytes beyond ASCII open and extend",
       {"\xe9", "# ipv4 LOCAL connections \xc4", "x", "  HOST \xe9", "\xe9"},
       O::header,
       2,
       4},
      {"a line with bytes beyond ASCII ends the block", {"x", header, "host a", "\xd6 # IPv6", "host b"}, O::header, 2, 3},
      {"indented rules extend", {"x", header, "   host a", "\thostssl b", "x", "  local c", "y"}, O::header, 2, 6},
      {"ipv6 inside a plain comment ends the block", {"x", header, "host a", "# no Ipv6 here", "host b"}, O::header, 2, 3},
      {"blank lines and comments before IPv6 belong to the block",
       {"x", header, "host a", "", "# c", "# IPv6"},
       O::header,
       2,
       5},
      {"no header: an administrator's rules open nothing",
       {"# a", "local all all trust", "host all all 10.0.0.0/8 md5", "host\tall\tall\t0.0.0.0/0\tmd5", ""},
       O::none,
       0,
       0},
      {"no header: the run from the program's first rule to its last, whatever lies between",
       {"local all all trust", "host all all 10.0.0.0/8 md5", ours, "host all all all cert", ours, "", "# IPv6", ours,
        "host all all ::1/128 md5"},
       O::ownRules,
       2,
       8},
      {"no header, one rule of the program's own", {"host all all ::1/128 md5", ours}, O::ownRules, 1, 2},
  };
  for (const Case& c : cases) {
    // With a header, begin is the line just after it. end is the index of the IPv6 line that
    // closes the block, so the range is empty when that line follows at once or the header is
    // last.
    const BlockRange range = locateIPv4Block(c.lines);
    EXPECT_EQ(range.opening, c.opening) << c.name;
    EXPECT_EQ(range.begin, c.begin) << c.name;
    EXPECT_EQ(range.end, c.end) << c.name;
    // In every case here, found() is true exactly when an opening was recognised.
    EXPECT_EQ(range.found(), c.opening != O::none) << c.name;
  }
}

// Files of the shapes real servers ship and administrators keep, spliced with
// two clients: every line that is not one of the program's rules keeps its bytes
// and its place; the rules stand where the old ones stood.
TEST_F(HbaFile, SpliceCases) {
  // a and b are the lines these two entries should give; old1 and old2 stand for earlier passes,
  // old2 in a /32 scram-sha-256 shape, and both must be claimed.
  const Lines entries = {"192.0.2.10@@@app", "203.0.113.7@@@ssl:hr"};
  const std::string a = accessRuleLine(false, "app", "192.0.2.10");
  const std::string b = accessRuleLine(true, "hr", "203.0.113.7");
  const std::string old1 = accessRuleLine(false, "app", "198.51.100.23");
  const std::string old2 = accessRuleLine(false, "gone", "198.51.100.24", 32, "scram-sha-256");
  using O = BlockOpening;
  struct Case {
    const char* name;
    Lines before;
    O opening;
    Lines after;
  } cases[] = {
      {"an administrator's rules in the block stay where they are",
       {"local   all             all                                     trust", "# IPv4 local connections:",
        "host    all             all             127.0.0.1/32            scram-sha-256",
        "host all all 0.0.0.0/0 md5", "", old1, "host all app 10.0.0.0/8 md5 # Application access", old2,
        "local replication standby trust", "hostssl replication standby all md5", "", "# IPv6 local connections:",
        "host    all             all             ::1/128                 scram-sha-256"},
       O::header,
       {"local   all             all                                     trust", "# IPv4 local connections:",
        "host    all             all             127.0.0.1/32            scram-sha-256",
        "host all all 0.0.0.0/0 md5", "", a, b, "host all app 10.0.0.0/8 md5 # Application access",
        "local replication standby trust", "hostssl replication standby all md5", "", "# IPv6 local connections:",
        "host    all             all             ::1/128                 scram-sha-256"}},
      {"a block of the program's rules alone",
       {"# IPv4 local connections:", old1, old2, "# IPv6 local connections:"},
       O::header,
       {"# IPv4 local connections:", a, b, "# IPv6 local connections:"}},
      {"a block with none of the program's rules gets them at its end",
       {"# x", "# IPv4 local connections:", "host all all 10.0.0.0/8 md5 # ssl: kept", "",
        "# IPv6 local connections:"},
       O::header,
       {"# x", "# IPv4 local connections:", "host all all 10.0.0.0/8 md5 # ssl: kept", "", a, b,
        "# IPv6 local connections:"}},
      {"the header on the first line, followed by IPv6 at once",
       {"# IPv4 local connections:", "# IPv6 local connections:", "host all all ::1/128 md5"},
       O::header,
       {"# IPv4 local connections:", a, b, "# IPv6 local connections:", "host all all ::1/128 md5"}},
      {"a host line before the header, and local between them",
       {"host all all 192.168.0.0/16 md5", "local all all trust", "# IPv4 local connections:",
        "host all all 127.0.0.1/32 md5", "# IPv6 local connections:"},
       O::header,
       {"host all all 192.168.0.0/16 md5", "local all all trust", "# IPv4 local connections:",
        "host all all 127.0.0.1/32 md5", a, b, "# IPv6 local connections:"}},
      {"the older samples' header",
       {"# IPv4-style local connections:", "host all all 127.0.0.1 255.255.255.255 trust"},
       O::header,
       {"# IPv4-style local connections:", "host all all 127.0.0.1 255.255.255.255 trust", a, b}},
      {"no header: the old guessed block kept up, its other lines in place",
       {"local all all peer", "hostssl all replica 192.0.2.0/24 cert", old1,
        "host all all all scram-sha-256", "", old2, "# IPv6", "host all all ::1/128 md5"},
       O::ownRules,
       {"local all all peer", "hostssl all replica 192.0.2.0/24 cert", a, b, "host all all all scram-sha-256", "",
        "# IPv6", "host all all ::1/128 md5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The splice is given the text, the default name, the entries, a shape and the line end to
    // write.
    const IPv4Splice splice = spliceIPv4Rules(joinLines(c.before, "\n"), "corva", entries, RuleShape(), "\n");
    EXPECT_EQ(splice.opening, c.opening);
    EXPECT_EQ(splice.text, joinLines(c.after, "\n"));
    // In these cases wantsHeader is set only when the block was guessed from the program's own
    // rules because no header was found.
    EXPECT_EQ(splice.wantsHeader(), c.opening == O::ownRules);
    // Splicing the result again must leave it byte for byte unchanged.
    const IPv4Splice again = spliceIPv4Rules(splice.text, "corva", entries, RuleShape(), "\n");
    EXPECT_EQ(again.text, splice.text) << "a second pass changes nothing";
    // With no clients left, the program's rules go and nothing else.
    Lines without;
    for (const std::string& line : c.after)
      if (line != a && line != b) without.push_back(line);
    // Only header blocks are emptied here: a guessed block with no own rules left has nothing to
    // open it, as the next test shows.
    if (c.opening == O::header) {
      EXPECT_EQ(spliceIPv4Rules(splice.text, "corva", AllowedAddresses{}, RuleShape(), "\n").text, joinLines(without, "\n"));
    }
  }
}

TEST_F(HbaFile, WithoutAHeaderOrRulesOfItsOwnNothingIsWritten) {
  const Lines texts[] = {
      {},
      {"# TYPE  DATABASE        USER            ADDRESS                 METHOD", "local all all trust",
       "host all all 0.0.0.0/0 md5", "host all app 10.0.0.0/8 md5 # Application access"},
      {"local\tall\tall\ttrust", "host\tall\tall\t127.0.0.1/32\ttrust", "host\tall\tall\t::1/128\ttrust"},
      {"# IPv4 local connections", "#"},
  };
  // The first three texts have neither a header nor an own rule; texts[3] is checked separately
  // below.
  for (size_t i = 0; i < 3; ++i) {
    // With no block found, the splice text is empty, so there is nothing to write.
    const IPv4Splice splice = spliceIPv4Rules(joinLines(texts[i], "\n"), "corva", kEntries, RuleShape(), "\n");
    EXPECT_FALSE(splice.found()) << i;
    EXPECT_EQ(splice.text, "") << i;
    // The newline in the path is shown as \x0a, so the message stays on one line.
    EXPECT_EQ(blockTroubleLine(splice, "/etc/pg\nhba.conf").value_or(""),
              "No rules written to /etc/pg\\x0ahba.conf: it has no \"# IPv4 local connections:\" line; add one where "
              "the rules should go");
  }
  // value_or("") is empty here, which means either no trouble line or an empty one; either way the
  // colon-less header opened a block.
  EXPECT_EQ(blockTroubleLine(spliceIPv4Rules(joinLines(texts[3], "\n"), "corva", kEntries, RuleShape(), "\n"), "x")
                .value_or(""),
            "") << "a header without a colon is a header";
  // Without a header the program's rules are the block: once the last one has
  // gone, the next pass finds none and asks for the header.
  const IPv4Splice emptied = spliceIPv4Rules("local all all md5\n" + accessRuleLine(false, "a", "192.0.2.1"), "corva",
                                             AllowedAddresses{}, RuleShape(), "\n");
  EXPECT_EQ(emptied.text, "local all all md5\n");
  EXPECT_TRUE(emptied.wantsHeader());
  EXPECT_FALSE(spliceIPv4Rules(emptied.text, "corva", kEntries, RuleShape(), "\n").found());
  // A file of own rules alone is spliced, but the trouble line asks for a header above them.
  const IPv4Splice own = spliceIPv4Rules(accessRuleLine(false, "a", "192.0.2.1"), "corva", kEntries, RuleShape(), "\n");
  EXPECT_EQ(blockTroubleLine(own, "x").value_or(""),
            "pg_hba.conf has no \"# IPv4 local connections:\" line: add it above the rules kept by pgdynip");
}

TEST_F(HbaFile, LineEndsAreTheFirstLinesOwn) {
  struct Case {
    std::string text, lineEnd;
  } cases[] = {
      {"a\r\nb\nc", "\r\n"}, {"a\nb\r\n", "\n"}, {"a\rb\r\n", "\n"}, {"a", "\n"}, {"", "\n"}, {"\r\n", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineEndOf(c.text), c.lineEnd) << testing::PrintToString(c.text);

  // Each line written, the block's and the others', with the line end given.
  const std::string rule = accessRuleLine(false, "corva", "192.0.2.1");
  for (std::string end : {"\r\n", "\n"}) {
    const IPv4Splice splice =
        spliceIPv4Rules("# x\r\n# IPv4 local connections:\nlocal all all trust\r\n# IPv6\rlast", "corva",
                        {"192.0.2.1"}, RuleShape(), end);
    EXPECT_EQ(splice.text, joinLines({"# x", "# IPv4 local connections:", "local all all trust", rule, "# IPv6", "last"},
                                     end));
  }
  // A file of one line without an end.
  writeBytes(path("pg_hba.conf"), "# IPv4 local connections:");
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", {"192.0.2.1"}, content));
  // A one-line file with no end counts as "no end" and gets the pass's default line end.
  EXPECT_EQ(content, joinLines({"# IPv4 local connections:", rule}, writtenLineEnd("")));
  // A CR LF file stays CR LF on the POSIX port.
  writeBytes(path("pg_hba.conf"), "# c\r\n# IPv4 local connections:\r\n");
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", {"192.0.2.1"}, content));
  // The first line's CR LF is kept, so the new rule and the content's end both use CR LF.
  EXPECT_EQ(content, "# c\r\n# IPv4 local connections:\r\n" + rule + "\r\n");
}

TEST_F(HbaFile, NoBlockMeansFalseAndEmptyContent) {
  std::string content = "stale";
  // For a missing file, content is cleared rather than left stale.
  EXPECT_FALSE(PARSEPGHBA(path("missing.conf"), "corva", kEntries, content));
  EXPECT_EQ(content, "");
  EXPECT_FALSE(testing_support::exists(path("missing.conf"))) << "the loader creates nothing";
  // An empty file, and a file with neither a header nor an own rule, give no block.
  for (std::string text : {"", "# x\nhost all all 10.0.0.0/8 md5\n# IPv6 local connections:\n"}) {
    writeBytes(path("pg_hba.conf"), text);
    content = "stale";
    EXPECT_FALSE(PARSEPGHBA(path("pg_hba.conf"), "corva", kEntries, content)) << text;
    EXPECT_EQ(content, "");
  }
  content = "stale";
  // A directory fails like a missing file.
  EXPECT_FALSE(PARSEPGHBA(dir_.string(), "corva", kEntries, content)) << "a directory";
  EXPECT_EQ(content, "");
}

TEST_F(HbaFile, LinesOutsideTheBlockPassThroughByteForByte) {
  const char kNulLine[] = "# a NUL \0 and \xe9\xc4 stay";
  // sizeof counts the terminating NUL, so subtracting one keeps the embedded NUL and every byte
  // before the end.
  const std::string nulLine(kNulLine, sizeof kNulLine - 1);
  const std::string text = nulLine + "\n  Mixed CASE  \t\r\n# IPv4 local connections:\r127.0.0.1 x\n" +
                           "# keep ssl: once, ssl: twice\nhost a all 10.1.1.1/24 md5\n# IPv6\nlast without end";
  writeBytes(path("pg_hba.conf"), text);
  std::string content;
  // Only the line ends change; each line's bytes, including the NUL, the case and the trailing
  // blank and tab, pass through unchanged.
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", {"192.0.2.1@@@ssl:d"}, content));
  EXPECT_EQ(content, joinLines({nulLine, "  Mixed CASE  \t", "# IPv4 local connections:", "127.0.0.1 x",
                                "# keep ssl: once, ssl: twice", "host a all 10.1.1.1/24 md5",
                                "hostssl    d       all         192.0.2.1/24        md5", "# IPv6", "last without end"},
                               writtenLineEnd("\n")));
}

TEST_F(HbaFile, AHeaderOnTheFirstLineOpensTheBlock) {
  // The header opens the block even on line one. The rules go after the blank line and just before
  // the IPv6 header.
  writeBytes(path("pg_hba.conf"),
             "# IPv4 local connections:\nhost x all 10.0.0.1/24 md5\n\n# IPv6 local connections:\n");
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", kEntries, content));
  EXPECT_EQ(content, joinLines({"# IPv4 local connections:", "host x all 10.0.0.1/24 md5", "",
                                "host    salesdb       all         192.0.2.10/24        md5",
                                "hostssl    hrdb       all         203.0.113.7/24        md5",
                                "host    corva       all         198.51.100.99/24        md5", "# IPv6 local connections:"},
                               writtenLineEnd("\n")));
}

TEST_F(HbaFile, WriterAddsALineEndOnlyWhereNoneIs) {
  const std::string le = kLineEnd;
  struct Case {
    std::string content, bytes;
  } cases[] = {{"abc", "abc" + le},
               {"abc" + le, "abc" + le},
               {"a\n", "a\n"},
               {"a\r", "a\r"},
               {"", le},
               {std::string("a\0b", 3), std::string("a\0b", 3) + le}};
  for (const Case& c : cases) {
    REWRITECONFFILE(path("pg_hba.conf"), c.content);
    EXPECT_EQ(readBytes(path("pg_hba.conf")), c.bytes) << testing::PrintToString(c.content);
    // Rewriting what was read back must be a fixed point.
    REWRITECONFFILE(path("pg_hba.conf"), readBytes(path("pg_hba.conf")));
    EXPECT_EQ(readBytes(path("pg_hba.conf")), c.bytes) << "rewriting what was written changes nothing";
  }
}

// The pass splices and compares one reading of the file: a writer that changes
// the file in between must not make the pass take its new content for in step.
TEST_F(HbaFile, ThePassComparesTheBytesItSplicedFrom) {
  const std::string file = path("pg_hba.conf");
  const std::string before = joinLines(kBefore, "\r");
  writeBytes(file, before);
  std::string content, bytes = "stale";
  // The extra argument receives the exact bytes the pass read, which here use bare CR ends.
  ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes));
  EXPECT_EQ(bytes, before);
  // The splice changed the block, so the bytes read do not hold the content.
  EXPECT_FALSE(bytesHold(bytes, content));
  // This write stands for another writer producing the same result between the read and the
  // compare.
  writeBytes(file, withFinalLineEnd(content));
  // bytesHold looks only at the bytes passed to it, so the pass still sees the file as out of
  // step.
  EXPECT_FALSE(bytesHold(bytes, content)) << "the bytes read, not the file as it is now";

  REWRITECONFFILE(file, content);
  ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes));
  EXPECT_TRUE(bytesHold(bytes, content)) << "a second pass finds the file in step";

  for (const std::string& unreadable : {path("missing.conf"), dir_.string()}) {
    bytes = "stale";
    // A failed read clears the bytes as well as the content.
    EXPECT_FALSE(PARSEPGHBA(unreadable, "corva", kEntries, content, &bytes));
    EXPECT_EQ(bytes, "");
  }
}

TEST_F(HbaFile, BytesHoldWhatTheWriterWrites) {
  const std::string le = kLineEnd;
  const std::string other = le == "\n" ? "\r\n" : "\n";
  struct Case {
    std::string bytes, content;
    bool holds;
  } cases[] = {{"abc" + le, "abc", true},        {"abc" + le, "abc" + le, true}, {"a\r", "a\r", true},
               {le, "", true},                   {"abc", "abc", false},          {"abc" + other, "abc", false},
               {"abc" + le + le, "abc", false},  {"abd" + le, "abc", false},     {"", "", false},
               {"xabc" + le, "abc", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(bytesHold(c.bytes, c.content), c.holds) << testing::PrintToString(c.bytes) << " "
                                                      << testing::PrintToString(c.content);
    if (c.holds) {
      EXPECT_EQ(withFinalLineEnd(c.content), c.bytes) << "the writer's own rule";
    }
  }
}

TEST_F(HbaFile, WriterCreatesAMissingFileAndReusesAStaleTemporaryFile) {
  const std::string file = path("pg_hba.conf");
  // Plants debris where the writer's temporary file goes, as a killed run would leave it.
  writeBytes(temporaryFileFor(file), "debris of a killed run");
  REWRITECONFFILE(file, "new");
  // The stale temporary file is overwritten and moved into place, leaving only the target.
  EXPECT_EQ(readBytes(file), "new" + std::string(kLineEnd));
  EXPECT_EQ(entries(), Lines{"pg_hba.conf"});
}

TEST_F(HbaFile, WriterFailsClearlyForAMissingDirectory) {
  // A missing directory raises an error naming the file and creates nothing.
  EXPECT_TRUE(throwsError([&] { REWRITECONFFILE(path("no-such-dir") + "/pg_hba.conf", "x"); }, "Invalid filename"));
  EXPECT_TRUE(entries().empty());
}

// A pass's read and rewrite around an administrator's save that keeps the old
// file as a backup and writes the new one in its place (possible on Windows too
// while the pass holds the file: the hold shares deleting): the save is kept byte
// for byte; without it the rewrite goes in as before.
TEST_F(HbaFile, ARewriteLeavesAFileSavedSinceThePassReadItAsItIs) {
  const std::string file = path("pg_hba.conf");
  const std::string before = joinLines(kBefore, kLineEnd);
  const std::string saved = before + "host    all    all    192.0.2.77/32    md5" + kLineEnd;
  for (bool edited : {false, true}) {
    writeBytes(file, before);
    std::string content, bytes;
    FileHold hold;
    // The hold is opened by the read and is handed to the rewrite along with the bytes read.
    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes, &hold));
    EXPECT_EQ(bytes, before);
    if (edited) {
      // Renaming and rewriting stands for an editor's save with a backup, done while the hold is
      // open.
      std::filesystem::rename(file, path("pg_hba.conf.bak"));
      writeBytes(file, saved);
    }
    // With the bytes and the hold, the rewrite checks the file against the bytes read. It reports
    // fileChanged and keeps the save when the file has been replaced, and replaced when it has
    // written content.
    const ReplaceOutcome outcome = REWRITECONFFILE(file, content, bytes, hold);
    EXPECT_EQ(outcome, edited ? ReplaceOutcome::fileChanged : ReplaceOutcome::replaced) << edited;
    EXPECT_EQ(readBytes(file), edited ? saved : withFinalLineEnd(content)) << edited;
    // The hold is closed after either outcome.
    EXPECT_FALSE(hold.isOpen());
    std::filesystem::remove(path("pg_hba.conf.bak"));
    EXPECT_EQ(entries(), Lines{"pg_hba.conf"}) << "no temporary file is left";
  }
  std::string content, bytes;
  FileHold hold;
  writeBytes(file, "# no block here" + std::string(kLineEnd));
  // A file with no block is not held.
  EXPECT_FALSE(PARSEPGHBA(file, "corva", kEntries, content, &bytes, &hold));
  EXPECT_FALSE(hold.isOpen()) << "a file the pass will not write is not held";
}

TEST(ExpectedBytes, ComparesChunkByChunk) {
  // differs: take answered false, so a read may stop there.
  struct Case {
    std::vector<std::string> chunks;
    bool matched, differs;
  } cases[] = {
      {{}, false, false},          {{"abc"}, true, false},
      {{"a", "bc"}, true, false},  {{"ab", "", "c"}, true, false},
      {{"ab"}, false, false},      {{"abcd"}, false, true},
      {{"abc", "d"}, false, true}, {{"abd"}, false, true},
      {{"x", "bc"}, false, true},  {{"b", "c"}, false, true},
  };
  for (const Case& c : cases) {
    ExpectedBytes expected("abc");
    bool differs = false;
    // Putting the take call first makes every chunk be taken even after a difference, so matched()
    // sees the whole input.
    for (const std::string& chunk : c.chunks) differs = !expected.take(chunk) || differs;
    EXPECT_EQ(expected.matched(), c.matched) << testing::PrintToString(c.chunks);
    EXPECT_EQ(differs, c.differs) << testing::PrintToString(c.chunks);
  }
  // The empty expectation is matched before any take, and any byte breaks the match.
  ExpectedBytes empty("");
  EXPECT_TRUE(empty.matched()) << "an empty file holds the empty text";
  EXPECT_FALSE(empty.take("x"));
  EXPECT_FALSE(empty.matched());
}

}  // namespace
}  // namespace pgdynip
