// RELOADPOSTGRECONF through the real child-process seam, with a child of our own
// copied in the place of the control tool, into a program directory with a blank.
#include <filesystem>

#include <gtest/gtest.h>

#include <random>

#include <stdlib.h>

#include "server/child_process.h"
#include "server/reload.h"
#include "system/console.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "support/expect_error.h"
#ifndef _WIN32
#include "support/notify_socket.h"
#endif

namespace pgdynip {
namespace {

namespace fs = std::filesystem;

void setChildMode(const char* mode) {
#ifdef _WIN32
  _putenv_s("PGDYNIP_CHILD_MODE", mode);
#else
  setenv("PGDYNIP_CHILD_MODE", mode, 1);
#endif
}

// The build passes a Linux path; a Windows build running under Wine reaches it on Z:.
fs::path childProgram() {
  std::string path = PGDYNIP_CHILD_EXE;
  if (kPathDelimiter == '\\') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

class ReloadChild : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A name of its own: each case runs in a process of its own, maybe beside another.
    root_ = new fs::path(fs::temp_directory_path() / ("pgdynip-reload-" + std::to_string(std::random_device()())));
    fs::create_directories(*root_ / "program dir");
    fs::create_directories(*root_ / "empty");
    fs::copy_file(childProgram(), *root_ / "program dir" / (std::string("pg_ctl") + kExecutableSuffix));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }
  static std::string directory(const std::string& name) { return (*root_ / name).string() + kPathDelimiter; }
  static std::string reload(const char* mode, const std::string& dataPath = "data") {
    setChildMode(mode);
    return RELOADPOSTGRECONF(directory("program dir"), dataPath);
  }

  static fs::path* root_;
};
fs::path* ReloadChild::root_ = nullptr;

std::string withLineEnds(const std::vector<std::string>& lines) { return joinLines(lines, kLineEnd); }

TEST_F(ReloadChild, ResultIsTheOutputLinesWithThePlatformsLineEnd) {
  EXPECT_EQ(reload("crlf"), withLineEnds({"one line"}));
  EXPECT_EQ(reload("noend"), withLineEnds({"no line end"}));
  EXPECT_EQ(reload("lf"), withLineEnds({"first", "second"}));
  EXPECT_EQ(reload("nothing"), "");
}

TEST_F(ReloadChild, AMebibyteOnEachStreamDoesNotStallTheChild) {
  std::string line = std::string(63, 'o') + kLineEnd;
  std::string expected;
  for (int i = 0; i < 16384; ++i) expected += line;
  std::string result = reload("big");
  EXPECT_EQ(result.size(), expected.size());
  EXPECT_TRUE(result == expected);
}

TEST_F(ReloadChild, AFailedChildShowsItsErrorsAndExitCode) {
  EXPECT_EQ(reload("fail"), withLineEnds({"partial", "it failed", "exit code 3"}));
}

TEST_F(ReloadChild, DirectoriesWithBlanksArriveAsOneArgumentEach) {
  std::string dataPath = directory("my data");
  EXPECT_EQ(reload("args", dataPath), withLineEnds({"reload", "-D", dataPath}));
  EXPECT_EQ(reload("args", "\"" + dataPath + "\""), withLineEnds({"reload", "-D", dataPath}));
}

TEST_F(ReloadChild, TheChildStartsWithSigpipeAtItsDefault) {
  writeLine("");  // the watchdog's console ignores SIGPIPE from its first line on
  EXPECT_EQ(reload("sigpipe"), withLineEnds({"default"}));
}

TEST_F(ReloadChild, AMissingToolThrowsWithTheCommandLineAndTheSystemCode) {
  std::string programDirectory = directory("empty");
  ASSERT_EQ(programDirectory.find(' '), std::string::npos);
  EXPECT_TRUE(throwsError([&] { RELOADPOSTGRECONF(programDirectory, "data" + std::string(1, kPathDelimiter)); },
                          "Failed to execute " + programDirectory + "pg_ctl" + kExecutableSuffix + " reload -D data" +
                              kPathDelimiter + " : 2"));
}

#ifndef _WIN32
// A child that takes seconds: the wait for it says the run is alive every few
// seconds, also once it has closed its streams and runs on.
TEST(ChildWait, SaysTheRunIsAlive) {
  for (const char* script : {"sleep 4.5", "exec >&- 2>&-; sleep 4.5"}) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    EXPECT_EQ(runChildProcess({"/bin/sh", "-c", script}).exitCode, 0u) << script;
    EXPECT_GE(manager.pings(), 2) << script;
  }
}
#endif

}  // namespace
}  // namespace pgdynip
