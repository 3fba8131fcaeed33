// The writer on POSIX: what it keeps (owner, mode, links), how it fails (each
// failure leaving the old file and no temporary file), and that a kill at any
// moment leaves the old or the new file. writer_posix.sh runs the WriterFaults
// cases as an unprivileged user, with a small full file system in
// PGDYNIP_FULL_DIR, and the others as root.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include <pwd.h>

#include <random>

#include <signal.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include <unistd.h>

#include "hba/file_replace.h"
#include "hba/file_swap_posix.h"
#include "hba/hba_file.h"
#include "system/file_read.h"
#include "common/error.h"
#include "common/platform.h"
#include "hba_test_support.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

using testing_support::exists;
using testing_support::readBytes;
using testing_support::writeBytes;

const std::string kOld = "#\n# IPv4 local connections:\nhost all all 127.0.0.1/32 md5\n";

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class Writer : public testing_support::ScratchDir {
 protected:
  // Rewrites the file, expects the message, and checks that nothing changed; a
  // file that is there is also refused to the rewrite that expects its bytes.
  void expectRefused(const std::string& file, const std::string& content, const std::string& message) {
    const bool existed = exists(file);
    const std::string before = existed ? readBytes(file) : "";
    EXPECT_TRUE(throwsError([&] { REWRITECONFFILE(file, content); }, message)) << file;
    if (existed) {
      for (SwapWay way : {SwapWay::exchangeThenCompare, SwapWay::compareThenRename})
        EXPECT_TRUE(throwsError([&] { replaceFileIfUnchangedBy(way, file, content, before); }, message)) << file;
    }
    EXPECT_EQ(exists(file), existed) << file;
    if (existed) {
      EXPECT_EQ(readBytes(file), before) << "the old file is untouched";
    }
    EXPECT_FALSE(exists(temporaryFileFor(file))) << "no temporary file is left";
  }
};

class WriterAsRoot : public Writer {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    Writer::SetUp();
  }
};

class WriterFaults : public Writer {
 protected:
  void SetUp() override {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything; run as an unprivileged user";
    Writer::SetUp();
  }
};

// Each way of writing: the plain rewrite, and the rewrite that expects the bytes
// it read, by exchange and by the rename after a comparison.
const std::function<void(const std::string&)> kRewrites[] = {
    [](const std::string& file) { REWRITECONFFILE(file, "new"); },
    [](const std::string& file) {
      EXPECT_EQ(replaceFileIfUnchangedBy(SwapWay::exchangeThenCompare, file, "new\n", kOld), ReplaceOutcome::replaced);
    },
    [](const std::string& file) {
      EXPECT_EQ(replaceFileIfUnchangedBy(SwapWay::compareThenRename, file, "new\n", kOld), ReplaceOutcome::replaced);
    },
};

TEST_F(WriterAsRoot, OwnerAndModeAreKept) {
  const passwd* postgres = getpwnam("postgres");
  ASSERT_NE(postgres, nullptr);
  const std::string file = path("pg_hba.conf");
  for (const auto& rewrite : kRewrites) {
    for (mode_t mode : {0640, 0604, 0600}) {
      writeBytes(file, kOld);
      ASSERT_EQ(chown(file.c_str(), postgres->pw_uid, postgres->pw_gid), 0);
      ASSERT_EQ(chmod(file.c_str(), mode), 0);
      rewrite(file);
      struct stat st = statOf(file);
      EXPECT_EQ(st.st_uid, postgres->pw_uid);
      EXPECT_EQ(st.st_gid, postgres->pw_gid);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(readBytes(file), "new\n");
      EXPECT_EQ(entries(), std::vector<std::string>{"pg_hba.conf"});
    }
  }
}

TEST_F(WriterAsRoot, ALinkStaysAndTheFileItNamesIsReplaced) {
  std::filesystem::create_directories(path("etc"));
  const std::string real = path("etc/pg_hba.conf");
  const std::string link = path("pg_hba.conf");
  writeBytes(real, kOld);
  std::filesystem::create_symlink("etc/pg_hba.conf", link);
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(link, "corva", {"192.0.2.1@@@db"}, content));
  REWRITECONFFILE(link, content);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readBytes(real), content);
  EXPECT_EQ(entries(), (std::vector<std::string>{"etc", "pg_hba.conf"}));
  EXPECT_FALSE(exists(temporaryFileFor(real)));
}

TEST_F(WriterAsRoot, TheSamePathIsReadAndWrittenBeyond255Characters) {
  std::string deep = dir_.string();
  while (deep.size() < 300) deep += "/" + std::string(40, 'p');
  std::filesystem::create_directories(deep);
  const std::string file = deep + "/pg_hba.conf";
  writeBytes(file, kOld);
  std::string content;
  ASSERT_TRUE(PARSEPGHBA(file, "corva", {"192.0.2.1"}, content));
  REWRITECONFFILE(file, content);
  EXPECT_EQ(readBytes(file), kOld + "host    corva       all         192.0.2.1/24        md5\n");
}

TEST_F(WriterFaults, AReadOnlyFileIsRefusedAndStaysReadOnly) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  expectRefused(file, "new", "Access denied");
  EXPECT_EQ(statOf(file).st_mode & 07777, 0444u);
}

TEST_F(WriterFaults, ADirectoryWithoutWritePermissionIsRefused) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  expectRefused(file, "new", "Access denied");
  expectRefused(path("new.conf"), "new", "Access denied");
}

TEST_F(WriterFaults, AMissingDirectoryIsAnInvalidFilename) {
  expectRefused(path("gone/pg_hba.conf"), "new", "Invalid filename");
  writeBytes(path("plain"), "x");
  expectRefused(path("plain/pg_hba.conf"), "new", "Invalid filename");
}

TEST_F(WriterFaults, AFullDiskIsReportedAndTheOldFileKept) {
  const char* full = std::getenv("PGDYNIP_FULL_DIR");
  if (full == nullptr) GTEST_SKIP() << "PGDYNIP_FULL_DIR names no small file system";
  const std::string file = std::string(full) + "/pg_hba.conf";
  writeBytes(file, kOld);
  expectRefused(file, std::string(1 << 20, '#'), "Disk Full");
  REWRITECONFFILE(file, "small");
  EXPECT_EQ(readBytes(file), "small\n") << "the space is free again";
  std::filesystem::remove(file);
}

// What an administrator may do to the file between a pass's read and its swap.
struct Edit {
  const char* name;
  std::function<void(const std::string& file)> make;
  /// The file afterwards; nothing for a file removed.
  std::optional<std::string> result;
};

const std::string kAppended = kOld + "host all all 192.0.2.77/32 md5\n";
const Edit kEdits[] = {
    {"a line appended", [](const std::string& f) { writeBytes(f, kAppended); }, kAppended},
    {"one byte changed, the size kept",
     [](const std::string& f) { writeBytes(f, "#\n# IPv4 local connections:\nhost all all 127.0.0.1/32 md6\n"); },
     "#\n# IPv4 local connections:\nhost all all 127.0.0.1/32 md6\n"},
    {"emptied", [](const std::string& f) { writeBytes(f, ""); }, ""},
    {"saved by a rename, as editors do",
     [](const std::string& f) {
       writeBytes(f + ".swp", kAppended);
       std::filesystem::rename(f + ".swp", f);
     },
     kAppended},
    {"removed", [](const std::string& f) { std::filesystem::remove(f); }, std::nullopt},
};

const SwapWay kWays[] = {SwapWay::exchangeThenCompare, SwapWay::compareThenRename};
const char* nameOf(SwapWay way) { return way == SwapWay::exchangeThenCompare ? "exchange" : "compare, rename"; }

// The edit is kept byte for byte, and nothing else is left in the directory.
void expectKept(const Edit& edit, const std::string& file, const std::vector<std::string>& entries) {
  if (edit.result) {
    EXPECT_EQ(readBytes(file), *edit.result) << edit.name;
  } else {
    EXPECT_FALSE(exists(file)) << edit.name << ": not made again";
  }
  EXPECT_FALSE(exists(temporaryFileFor(file))) << edit.name;
  EXPECT_EQ(entries.size(), edit.result ? 1u : 0u) << edit.name;
}

TEST_F(Writer, AFileChangedAfterThePassReadItIsLeftAsItIs) {
  const std::string file = path("pg_hba.conf");
  for (SwapWay way : kWays) {
    for (const Edit& edit : kEdits) {
      writeBytes(file, kOld);
      const std::string bytes = readFile(file).orThrow();
      edit.make(file);
      EXPECT_EQ(replaceFileIfUnchangedBy(way, file, "new\n", bytes), ReplaceOutcome::fileChanged)
          << nameOf(way) << ", " << edit.name;
      expectKept(edit, file, entries());
    }
  }
}

// The put-back after the server refused what the pass wrote: the administrator
// mended the file meanwhile, and the mend stays; unmended, the file goes back.
TEST_F(Writer, APutBackLeavesAFileMendedSinceThePassWroteItAsItIs) {
  const std::string file = path("pg_hba.conf");
  const std::string written = kOld + "host all all 1.2.3.4/99 md5\n";
  for (SwapWay way : kWays) {
    for (const Edit& edit : kEdits) {
      writeBytes(file, kOld);
      REWRITECONFFILE(file, written);
      edit.make(file);
      EXPECT_EQ(replaceFileIfUnchangedBy(way, file, kOld, written), ReplaceOutcome::fileChanged)
          << nameOf(way) << ", " << edit.name;
      expectKept(edit, file, entries());
    }
    REWRITECONFFILE(file, written);
    EXPECT_EQ(replaceFileIfUnchangedBy(way, file, kOld, written), ReplaceOutcome::replaced) << nameOf(way);
    EXPECT_EQ(readBytes(file), kOld) << nameOf(way) << ": put back";
  }
}

// An edit made while the exchange is held at its entry (writer_posix.sh has
// strace delay every renameat2), after the comparison before it: the comparison
// of what was swapped out sees it, and the file is swapped back.
TEST_F(Writer, AnEditDuringTheExchangeIsSwappedBack) {
  if (std::getenv("PGDYNIP_EXCHANGE_HELD") == nullptr) GTEST_SKIP() << "needs the exchange held (writer_posix.sh)";
  const std::string file = path("pg_hba.conf");
  for (const Edit& edit : kEdits) {
    writeBytes(file, kOld);
    std::thread editor([&] {
      while (!exists(temporaryFileFor(file))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The temporary file is written and compared for a moment; the exchange is held far longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      edit.make(file);
    });
    const ReplaceOutcome outcome = replaceFileIfUnchangedBy(SwapWay::exchangeThenCompare, file, "new\n", kOld);
    editor.join();
    EXPECT_EQ(outcome, ReplaceOutcome::fileChanged) << edit.name;
    expectKept(edit, file, entries());
  }
}

TEST_F(Writer, ALinkStaysWhetherTheFileItNamesIsReplacedOrKept) {
  std::filesystem::create_directories(path("etc"));
  const std::string real = path("etc/pg_hba.conf");
  const std::string link = path("pg_hba.conf");
  std::filesystem::create_symlink("etc/pg_hba.conf", link);
  for (SwapWay way : kWays) {
    for (bool edited : {false, true}) {
      writeBytes(real, kOld);
      if (edited) writeBytes(real, kAppended);
      const ReplaceOutcome outcome = replaceFileIfUnchangedBy(way, link, "new\n", kOld);
      EXPECT_EQ(outcome, edited ? ReplaceOutcome::fileChanged : ReplaceOutcome::replaced) << nameOf(way);
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << nameOf(way);
      EXPECT_EQ(readBytes(real), edited ? kAppended : "new\n") << nameOf(way);
      EXPECT_FALSE(exists(temporaryFileFor(real))) << nameOf(way);
    }
  }
}

// A child rewrites the file in a loop, alternating two texts; it is killed at a
// random moment, again and again. After every kill the file holds one of the
// texts whole; a temporary file left by a kill is gone after the next rewrite.
TEST(WriterCrash, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
  const std::string dir = std::filesystem::temp_directory_path() / ("pgdynip-crash-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/pg_hba.conf";
  const std::string a = kOld + std::string(20000, 'a');
  const std::string b = kOld + std::string(30000, 'b');
  REWRITECONFFILE(file, a);
  std::mt19937 random(12345);
  int seenA = 0, seenB = 0, leftovers = 0;
  for (int kill = 0; kill < 300; ++kill) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        for (unsigned i = 0;; ++i) REWRITECONFFILE(file, i % 2 ? a : b);
      } catch (...) {
        _exit(1);
      }
    }
    // Now and then a longer run, so that rewrites also complete under load.
    std::this_thread::sleep_for(std::chrono::microseconds(kill % 10 == 9 ? 30000 : random() % 4000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed by itself";
    const std::string now = readBytes(file);
    if (now == a + "\n")
      ++seenA;
    else if (now == b + "\n")
      ++seenB;
    else
      FAIL() << "after kill " << kill << " the file holds " << now.size() << " bytes of neither text";
    leftovers += exists(temporaryFileFor(file));
  }
  std::cout << "kills: file old/new " << seenA << "/" << seenB << ", temporary file left " << leftovers << "\n";
  EXPECT_GT(seenA, 0);
  EXPECT_GT(seenB, 0);
  REWRITECONFFILE(file, a);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
      << "no debris accumulates";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgdynip
