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
const Lines kAfter = {
    "# Client access rules (a comment line)",
    "",
    "# IPv4 local connections:",
    "host    all         all         127.0.0.1/32          md5",
    "host    salesdb       all         192.0.2.10/24        md5",
    "hostssl    hrdb       all         203.0.113.7/24        md5",
    "host    corva       all         198.51.100.99/24        md5",
    "# IPv6 local connections:",
    "host    all         all         ::1/128               md5",
};
const Lines kEntries = {"192.0.2.10@@@salesdb", "203.0.113.7@@@ssl:hrdb", "198.51.100.99@@@"};

class HbaFile : public testing_support::ScratchDir {};

TEST_F(HbaFile, WorkedExampleWithEveryLineEndAndItsSecondRewrite) {
  const std::string expected = joinLines(kAfter, kLineEnd);
  for (std::string end : {"\r\n", "\n", "\r"}) {
    const std::string file = path("pg_hba.conf");
    writeBytes(file, joinLines(kBefore, end));
    std::string content = "stale";
    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content)) << testing::PrintToString(end);
    EXPECT_EQ(content, expected);
    REWRITECONFFILE(file, content);
    EXPECT_EQ(readBytes(file), expected) << "no empty line is added";

    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content));
    EXPECT_EQ(content, expected);
    REWRITECONFFILE(file, content);
    EXPECT_EQ(readBytes(file), expected) << "the second rewrite gives the same bytes";
    EXPECT_EQ(entries(), Lines{"pg_hba.conf"}) << "no temporary file is left";
  }
}

TEST_F(HbaFile, BlockScanCases) {
  const std::string header = "# IPv4 local connections:";
  struct Case {
    const char* name;
    Lines lines;
    size_t start, end;
  } cases[] = {
      {"header on line 0 does not open; the next one does", {header, header, "host a", "# IPv6"}, 1, 2},
      {"header on line 0, then a rule opens", {header, "host a", "x", "host b"}, 1, 3},
      {"a rule before any header opens the block",
       {"# top", "host all all 10.0.0.1/32 md5", header, "host b", "# IPv6"},
       1,
       3},
      {"header in other cases, anywhere, no colon",
       {"x", "  see # IPV4 LOCAL CONNECTIONS here", "host a", "#ipv6"},
       1,
       2},
      {"#IPv4 without the blank is no header", {"x", "#IPv4 local connections:", "#host a", "#IPv6"}, 0, 0},
      {"header directly followed by IPv6", {"x", header, "# IPv6 local connections:", "host ::1"}, 1, 1},
      {"header as the last line", {"x", header}, 1, 0},
      {"no IPv6 section: ends at the last rule line",
       {"x", header, "host a", "", "# c", "local b", "# trailing", ""},
       1,
       5},
      {"tab after the type word and hostnossl neither open nor extend",
       {"x", header, "host a", "host\tb", "hostnossl c", "HOST d", "hostnossl e", "host\tf"},
       1,
       5},
      {"a tab-separated rule opens nothing", {"x", "host\ta", "hostnossl b", "z"}, 0, 0},
      {"lines with bytes beyond ASCII open and extend",
       {"\xe9", "# ipv4 LOCAL connections \xc4", "x", "  HOST \xe9", "\xe9"},
       1,
       3},
      {"a line with bytes beyond ASCII ends the block", {"x", header, "host a", "\xd6 # IPv6", "host b"}, 1, 2},
      {"hostnossl does not open; host does", {"x", "hostnossl a", "host b", "host c"}, 2, 3},
      {"indented rules extend", {"x", header, "   host a", "\thostssl b", "x", "  local c", "y"}, 1, 5},
      {"#host extends", {"x", header, "#host a", "z"}, 1, 2},
      {"ipv6 inside a plain comment ends the block", {"x", header, "host a", "# no Ipv6 here", "host b"}, 1, 2},
      {"a rule line with ipv6 ends the block before it", {"x", header, "host a", "host ::1 # IPV6"}, 1, 2},
      {"blank lines and comments before IPv6 belong to the block", {"x", header, "host a", "", "# c", "# IPv6"}, 1, 4},
      {"the header is not sought again", {"x", header, "host a", header, "q"}, 1, 2},
      {"no header and no rule", {"# a", "local all all trust", ""}, 0, 0},
  };
  for (const Case& c : cases) {
    BlockRange range = locateIPv4Block(c.lines);
    EXPECT_EQ(range.start, c.start) << c.name;
    EXPECT_EQ(range.end, c.end) << c.name;
  }
}

TEST_F(HbaFile, NoBlockMeansFalseAndEmptyContent) {
  std::string content = "stale";
  EXPECT_FALSE(PARSEPGHBA(path("missing.conf"), "corva", kEntries, content));
  EXPECT_EQ(content, "");
  EXPECT_FALSE(testing_support::exists(path("missing.conf"))) << "the loader creates nothing";
  for (std::string text :
       {"", "# x\n# IPv4 local connections:\n# IPv6 local connections:\n", "# IPv4 local connections:"}) {
    writeBytes(path("pg_hba.conf"), text);
    content = "stale";
    EXPECT_FALSE(PARSEPGHBA(path("pg_hba.conf"), "corva", kEntries, content)) << text;
    EXPECT_EQ(content, "");
  }
  content = "stale";
  EXPECT_FALSE(PARSEPGHBA(dir_.string(), "corva", kEntries, content)) << "a directory";
  EXPECT_EQ(content, "");
}

TEST_F(HbaFile, LinesOutsideTheBlockPassThroughByteForByte) {
  const std::string nulLine = std::string("# a NUL \0 and \xe9\xc4 stay", 24);
  const std::string text = nulLine + "\n  Mixed CASE  \t\r\n# IPv4 local connections:\r127.0.0.1 x\n" +
                           "# keep ssl: once, ssl: twice\nhost a all 10.1.1.1/24 md5\n# IPv6\nlast without end";
  writeBytes(path("pg_hba.conf"), text);
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", {"192.0.2.1@@@ssl:d"}, content));
  EXPECT_EQ(content, joinLines({nulLine, "  Mixed CASE  \t", "# IPv4 local connections:", "127.0.0.1 x",
                                "# keep  once, ssl: twice", "hostssl    d       all         192.0.2.1/24        md5",
                                "# IPv6", "last without end"},
                               kLineEnd));
}

TEST_F(HbaFile, ABlockWithoutSurvivorsIsWrittenEmpty) {
  writeBytes(path("pg_hba.conf"),
             "# IPv4 local connections:\nhost x all 10.0.0.1/24 md5\n\n# IPv6 local connections:\n");
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", kEntries, content));
  // Line 0 cannot open the block, so the rule on line 1 does and survives in front of it.
  EXPECT_EQ(content, joinLines({"# IPv4 local connections:", "host x all 10.0.0.1/24 md5", "# IPv6 local connections:"},
                               kLineEnd));
  writeBytes(path("pg_hba.conf"), "#\n# IPv4 local connections:\nhost x all 10.0.0.1/24 md5\n\n# IPv6\n");
  ASSERT_TRUE(PARSEPGHBA(path("pg_hba.conf"), "corva", kEntries, content));
  EXPECT_EQ(content, joinLines({"#", "# IPv4 local connections:", "# IPv6"}, kLineEnd));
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
  ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes));
  EXPECT_EQ(bytes, before);
  EXPECT_FALSE(bytesHold(bytes, content));
  writeBytes(file, withFinalLineEnd(content));
  EXPECT_FALSE(bytesHold(bytes, content)) << "the bytes read, not the file as it is now";

  REWRITECONFFILE(file, content);
  ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes));
  EXPECT_TRUE(bytesHold(bytes, content)) << "a second pass finds the file in step";

  for (const std::string& unreadable : {path("missing.conf"), dir_.string()}) {
    bytes = "stale";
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
  writeBytes(temporaryFileFor(file), "debris of a killed run");
  REWRITECONFFILE(file, "new");
  EXPECT_EQ(readBytes(file), "new" + std::string(kLineEnd));
  EXPECT_EQ(entries(), Lines{"pg_hba.conf"});
}

TEST_F(HbaFile, WriterFailsClearlyForAMissingDirectory) {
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
    ASSERT_TRUE(PARSEPGHBA(file, "corva", kEntries, content, &bytes, &hold));
    EXPECT_EQ(bytes, before);
    if (edited) {
      std::filesystem::rename(file, path("pg_hba.conf.bak"));
      writeBytes(file, saved);
    }
    const ReplaceOutcome outcome = REWRITECONFFILE(file, content, bytes, hold);
    EXPECT_EQ(outcome, edited ? ReplaceOutcome::fileChanged : ReplaceOutcome::replaced) << edited;
    EXPECT_EQ(readBytes(file), edited ? saved : withFinalLineEnd(content)) << edited;
    EXPECT_FALSE(hold.holds());
    std::filesystem::remove(path("pg_hba.conf.bak"));
    EXPECT_EQ(entries(), Lines{"pg_hba.conf"}) << "no temporary file is left";
  }
  std::string content, bytes;
  FileHold hold;
  writeBytes(file, "# no block here" + std::string(kLineEnd));
  EXPECT_FALSE(PARSEPGHBA(file, "corva", kEntries, content, &bytes, &hold));
  EXPECT_FALSE(hold.holds()) << "a file the pass will not write is not held";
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
    for (const std::string& chunk : c.chunks) differs = !expected.take(chunk) || differs;
    EXPECT_EQ(expected.matched(), c.matched) << testing::PrintToString(c.chunks);
    EXPECT_EQ(differs, c.differs) << testing::PrintToString(c.chunks);
  }
  ExpectedBytes empty("");
  EXPECT_TRUE(empty.matched()) << "an empty file holds the empty text";
  EXPECT_FALSE(empty.take("x"));
  EXPECT_FALSE(empty.matched());
}

}  // namespace
}  // namespace pgdynip
