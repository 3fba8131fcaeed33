// The service's log file: stamped whole lines appended, and lines the file
// cannot take handed to the fallback instead of being lost.
#include "system/log_file.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/platform.h"
#include "support/line_collector.h"

namespace pgdynip {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gtest's random seed plus the test's name keeps each test's folder apart. Any folder left
    // behind by an earlier run is removed before it is created again.
    dir_ = fs::temp_directory_path() /
           ("pgdynip-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Binary mode keeps "\r\n" visible, so the line-end checks see the bytes exactly as written.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
};

TEST(LogLine, PutsTheLocalDateAndTimeInFront) {
  // The stamp is zero-padded as "YYYY-MM-DD HH:MM:SS " followed by a space. The 999 milliseconds
  // are dropped, not rounded: 07:03:09.999 still prints 07:03:09.
  EXPECT_EQ(stampedLine({2026, 1, 5, 7, 3, 9, 999}, "Monitoring..."), "2026-01-05 07:03:09 Monitoring...");
  // An empty text still gets the full stamp and its trailing space.
  EXPECT_EQ(stampedLine({2026, 12, 15, 23, 59, 59, 0}, ""), "2026-12-15 23:59:59 ");
}

TEST_F(LogFileTest, AppendsStampedLinesToWhatIsThere) {
  const std::string file = path("watchdog.log");
  std::ofstream(file, std::ios::binary) << "an earlier start" << kLineEnd;
  LineCollector fallback;
  LogFile log(file, fallback);
  log.writeLine("Monitoring...");
  log.writeLine("");
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
  // kLineEnd[1] is nonzero only for a two-character "\r\n", so the pattern matches whichever line
  // end the platform writes.
  const std::string end = kLineEnd[1] ? "\\r\\n" : "\\n";
  // The earlier line must survive unchanged ahead of the new ones. The empty line shows up as just
  // a stamp followed by a line end.
  EXPECT_TRUE(std::regex_match(
      contents(file), std::regex("an earlier start" + end + stamp + "Monitoring\\.\\.\\." + end + stamp + end)))
      << contents(file);
  EXPECT_TRUE(fallback.lines.empty());
}

TEST_F(LogFileTest, MakesAMissingFileButNotItsFolder) {
  const std::string file = path("watchdog.log");
  LineCollector fallback;
  LogFile(file, fallback).writeLine("x");
  // substr(20) skips the stamp: 19 characters of date and time, plus the space.
  EXPECT_EQ(contents(file).substr(20), std::string("x") + kLineEnd);
  EXPECT_TRUE(fallback.lines.empty());

  const std::string unmade = path("pgdynip") + kPathDelimiter + "NAME.log";
  LogFile(unmade, fallback).writeLine("y");
  EXPECT_FALSE(fs::exists(path("pgdynip")));
  // For each refused line, the fallback receives two lines: first the reason, then the line
  // itself.
  ASSERT_EQ(fallback.lines.size(), 2u);
  EXPECT_EQ(fallback.lines[1], "y");
}

// A name that leads elsewhere: the line goes to the fallback with the reason, and
// the file it leads to is left as it was.
TEST_F(LogFileTest, RefusesALinkOrASecondName) {
  const std::string target = path("target");
  struct Case {
    const char* what;
    std::function<void(const std::string& log, std::error_code& error)> make;
    const char* reason;
    bool symbolic;
  } cases[] = {
      {"hard link", [&](const std::string& log, std::error_code& error) { fs::create_hard_link(target, log, error); }, "it has 2 hard links, not one",
       false},
      {"symbolic link", [&](const std::string& log, std::error_code& error) { fs::create_symlink(target, log, error); },
       "it is a link, not a plain file", true},
      {"dangling symbolic link", [&](const std::string& log, std::error_code& error) { fs::create_symlink(path("nothing"), log, error); },
       "it is a link, not a plain file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is rewritten with "untouched" in each case, so the final check covers only that
    // case's write.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "untouched";
    const std::string log = path("NAME.log");
    // The previous case's link is removed before the next one is made under the same name.
    fs::remove(log);
    std::error_code error;
    c.make(log, error);
    // A failed hard link fails the test. A failed symbolic link is tolerated here and skipped just
    // below.
    ASSERT_TRUE(c.symbolic || !error) << error.message();
    if (c.symbolic && (error || !fs::is_symlink(log))) {
      // The Windows build's library makes none; the service suite shows a link made from Linux.
      std::cout << "no symbolic links on this system: " << c.what << " not shown" << std::endl;
      continue;
    }
    LineCollector fallback;
    LogFile(log, fallback).writeLine("* Reloading conf");
    ASSERT_EQ(fallback.lines.size(), 2u);
    EXPECT_TRUE(fallback.lines[0].starts_with("The log file " + log + " cannot be written: " + c.reason))
        << fallback.lines[0];
    EXPECT_EQ(fallback.lines[1], "* Reloading conf");
    EXPECT_EQ(contents(target), "untouched");
    // Writing through the dangling link must not create the file it points to.
    EXPECT_FALSE(fs::exists(path("nothing")));
  }
}

TEST_F(LogFileTest, HandsALineTheFileCannotTakeToTheFallback) {
  // A folder by the log's name: it cannot be opened for appending.
  const std::string file = path("taken");
  // A folder holding the log's name makes the append open fail, and the reason that reaches the
  // fallback starts with the framed system error.
  fs::create_directories(file);
  LineCollector fallback;
  LogFile log(file, fallback);
  log.writeLine("* Reloading conf");
  ASSERT_EQ(fallback.lines.size(), 2u);
  EXPECT_TRUE(fallback.lines[0].starts_with("The log file " + file + " cannot be written: System error, (OS Code "))
      << fallback.lines[0];
  EXPECT_EQ(fallback.lines[1], "* Reloading conf");
}

TEST_F(LogFileTest, FailsOnlyWhenTheFallbackFailsToo) {
  class FailingSink : public LineSink {
   public:
    void writeLine(std::string_view) override { throw std::runtime_error("no event log"); }
  };
  const std::string file = path("taken");
  fs::create_directories(file);
  FailingSink fallback;
  LogFile log(file, fallback);
  // When the fallback throws too, the exception passes out of writeLine.
  EXPECT_THROW(log.writeLine("x"), std::runtime_error);
}

}  // namespace
}  // namespace pgdynip
