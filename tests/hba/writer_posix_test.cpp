// The writer on POSIX: what it keeps (owner, mode, links), how it fails (each
// failure leaving the old file and no temporary file), and that a kill at any
// moment leaves the old or the new file. writer_posix.sh runs the WriterFaults
// cases as an unprivileged user, with a small full file system in
// PGDYNIP_FULL_DIR, and the others as root.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include <iostream>

#include <pwd.h>

#include <random>

#include <signal.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include <unistd.h>

#include "hba/file_replace.h"
#include "hba/hba_file.h"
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
  // Rewrites the file, expects the message, and checks that nothing changed.
  void expectRefused(const std::string& file, const std::string& content, const std::string& message) {
    const bool existed = exists(file);
    const std::string before = existed ? readBytes(file) : "";
    EXPECT_TRUE(throwsError([&] { REWRITECONFFILE(file, content); }, message)) << file;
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

TEST_F(WriterAsRoot, OwnerAndModeAreKept) {
  const passwd* postgres = getpwnam("postgres");
  ASSERT_NE(postgres, nullptr);
  const std::string file = path("pg_hba.conf");
  for (mode_t mode : {0640, 0604, 0600}) {
    writeBytes(file, kOld);
    ASSERT_EQ(chown(file.c_str(), postgres->pw_uid, postgres->pw_gid), 0);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    REWRITECONFFILE(file, "new");
    struct stat st = statOf(file);
    EXPECT_EQ(st.st_uid, postgres->pw_uid);
    EXPECT_EQ(st.st_gid, postgres->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(readBytes(file), "new\n");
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
