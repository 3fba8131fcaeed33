// The writer on Windows under Wine: refusals that leave the old file and no
// temporary file, the DACL kept, and a process terminated at random moments
// while it rewrites the file, which must then hold the old or the new text.
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include <sddl.h>

#include <string>

#include "hba/file_replace.h"
#include "hba/hba_file.h"
#include "system/file_read.h"
#include "common/error.h"
#include "hba_test_support.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

using testing_support::exists;
using testing_support::readBytes;
using testing_support::writeBytes;

const std::string kOld = "#\r\n# IPv4 local connections:\r\nhost all all 127.0.0.1/32 md5\r\n";

// The helper program, built beside this test.
std::string helperPath() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path = self;
  return path.substr(0, path.find_last_of("\\/") + 1) + "hba_helper.exe";
}

class ScopedProcess {
 public:
  ScopedProcess(const std::string& commandLine, const std::string& eventName) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string line = commandLine;
    started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_);
  }
  ~ScopedProcess() {
    if (started_) {
      terminate();
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
    if (event_ != nullptr) CloseHandle(event_);
  }
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;

  /// True once the child has signalled that it is ready.
  bool ready() { return started_ && WaitForSingleObject(event_, 20000) == WAIT_OBJECT_0; }
  void terminate() {
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, 20000);
  }

 private:
  HANDLE event_ = nullptr;
  PROCESS_INFORMATION info_ = {};
  bool started_ = false;
};

// Runs the helper to its end; its exit code, or -1 when it did not start or end.
int runHelper(const std::string& arguments) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::string line = "\"" + helperPath() + "\" " + arguments;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

std::string daclText(const std::string& path) {
  DWORD needed = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::string descriptor(needed, '\0');
  if (needed == 0 || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
    return "no DACL";
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                       &text, nullptr);
  std::string out = text != nullptr ? text : "";
  LocalFree(text);
  return out;
}

class Writer : public testing_support::ScratchDir {
 protected:
  void expectRefused(const std::string& file, const std::string& message) {
    EXPECT_TRUE(throwsError([&] { REWRITECONFFILE(file, "new"); }, message)) << file;
    EXPECT_FALSE(exists(temporaryFileFor(file))) << "no temporary file is left";
  }
};

TEST_F(Writer, AReadOnlyFileIsRefusedAndStaysReadOnly) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  expectRefused(file, "Access denied");
  EXPECT_TRUE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(readBytes(file), kOld);
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Writer, AFileHeldOpenByAnotherProcessIsRefused) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  {
    ScopedProcess holder("\"" + helperPath() + "\" hold \"" + file + "\" pgdynip-hba-hold", "pgdynip-hba-hold");
    ASSERT_TRUE(holder.ready());
    expectRefused(file, "Access denied");
  }
  EXPECT_EQ(readBytes(file), kOld) << "the old file is untouched";
}

TEST_F(Writer, AFileHeldForAMomentIsReplacedOnceItIsFree) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  ScopedProcess holder("\"" + helperPath() + "\" hold \"" + file + "\" pgdynip-hba-moment 1500", "pgdynip-hba-moment");
  ASSERT_TRUE(holder.ready());
  const DWORD start = GetTickCount();
  REWRITECONFFILE(file, "new");
  EXPECT_GE(GetTickCount() - start, 1000u) << "it waited for the holder";
  EXPECT_EQ(readBytes(file), "new\r\n");
  EXPECT_FALSE(exists(temporaryFileFor(file)));
}

TEST_F(Writer, APathTooLongForTheTemporaryFileIsRefusedBeforeWriting) {
  // Fits MAX_PATH on its own, not with the temporary file's suffix.
  const std::string dir = path("");
  const std::string file = dir + std::string(MAX_PATH - 4 - dir.size(), 'x');
  EXPECT_TRUE(throwsError([&] { REWRITECONFFILE(file, "new"); }, "Path too long to replace the file safely: " + file));
  EXPECT_TRUE(entries().empty());
}

void setDacl(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  ASSERT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor));
  LocalFree(descriptor);
}

TEST_F(Writer, TheDaclIsKept) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  setDacl(file, "D:P(A;;FA;;;WD)(A;;FR;;;BU)");
  const std::string before = daclText(file);
  REWRITECONFFILE(file, "new");
  EXPECT_EQ(daclText(file), before);
  EXPECT_EQ(readBytes(file), "new\r\n");
}

TEST_F(Writer, AnInheritedDaclStaysInherited) {
  const std::string dir = path("inheriting");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  setDacl(dir, "D:P(A;OICI;FA;;;WD)(A;OICI;FR;;;BU)");
  const std::string file = dir + "\\pg_hba.conf";
  writeBytes(file, kOld);
  const std::string before = daclText(file);
  ASSERT_EQ(before.rfind("D:P", 0), std::string::npos) << "the file's DACL is inherited: " << before;
  REWRITECONFFILE(file, "new");
  EXPECT_EQ(daclText(file), before);
  EXPECT_EQ(readBytes(file), "new\r\n");
}

TEST_F(Writer, AFileWhoseDaclDeniesWritingIsRefused) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  setDacl(file, "D:P(A;;FA;;;SY)(A;;FR;;;WD)");
  expectRefused(file, "Access denied");
  EXPECT_EQ(readBytes(file), kOld);
  setDacl(file, "D:P(A;;FA;;;WD)");
}

const std::string kAdded = "host all all 192.0.2.77/32 md5\r\n";

// From the pass's read to just before its swap an editor's save fails visibly
// (a sharing violation) instead of being lost; after the swap it goes into the
// new text.
TEST_F(Writer, WhileThePassHoldsTheFileAnotherWriterIsRefusedAndNothingIsLost) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  HeldFile read = readAndHoldFile(file);
  EXPECT_EQ(read.bytes, kOld);
  EXPECT_EQ(runHelper("append \"" + file + "\" \"" + kAdded + "\""), ERROR_SHARING_VIOLATION);
  const std::string readers = readBytes(file);
  EXPECT_EQ(readers, kOld) << "readers are not kept out";
  EXPECT_EQ(replaceFileIfUnchanged(file, "new\r\n", read.bytes, &read.hold), ReplaceOutcome::replaced);
  EXPECT_FALSE(read.hold.isOpen());
  EXPECT_EQ(runHelper("append \"" + file + "\" \"" + kAdded + "\""), 0);
  EXPECT_EQ(readBytes(file), "new\r\n" + kAdded);
}

// What an administrator may do to the file between a pass's read (or write) and
// its swap, when no hold keeps it out.
struct Edit {
  const char* name;
  void (*make)(const std::string& file);
  /// The file afterwards; nothing for a file removed.
  std::optional<std::string> result;
};

const Edit kEdits[] = {
    {"a line appended", [](const std::string& f) { writeBytes(f, kOld + kAdded); }, kOld + kAdded},
    {"emptied", [](const std::string& f) { writeBytes(f, ""); }, ""},
    {"saved by a rename, as editors do",
     [](const std::string& f) {
       writeBytes(f + ".swp", kOld + kAdded);
       ASSERT_TRUE(MoveFileExA((f + ".swp").c_str(), f.c_str(), MOVEFILE_REPLACE_EXISTING));
     },
     kOld + kAdded},
    {"removed", [](const std::string& f) { ASSERT_TRUE(DeleteFileA(f.c_str())); }, std::nullopt},
};

// The edit is kept byte for byte, and nothing else is left in the directory.
void expectKept(const Edit& edit, const std::string& file, const std::vector<std::string>& entries) {
  if (edit.result) {
    EXPECT_EQ(readBytes(file), *edit.result) << edit.name;
  } else {
    EXPECT_FALSE(exists(file)) << edit.name << ": not made again";
  }
  EXPECT_EQ(entries.size(), edit.result ? 1u : 0u) << edit.name << ": no temporary file is left";
}

TEST_F(Writer, AFileChangedAfterThePassReadItIsLeftAsItIs) {
  const std::string file = path("pg_hba.conf");
  for (const Edit& edit : kEdits) {
    writeBytes(file, kOld);
    const std::string bytes = readFile(file).orThrow();
    edit.make(file);
    EXPECT_EQ(replaceFileIfUnchanged(file, "new\r\n", bytes), ReplaceOutcome::fileChanged) << edit.name;
    expectKept(edit, file, entries());
  }
}

// The hold shares deleting: a file renamed away during it and saved anew is seen.
TEST_F(Writer, AFileSavedAnewWhileHeldIsLeftAsItIs) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  HeldFile read = readAndHoldFile(file);
  ASSERT_TRUE(MoveFileExA(file.c_str(), path("pg_hba.conf.bak").c_str(), 0));
  writeBytes(file, kOld + kAdded);
  EXPECT_EQ(replaceFileIfUnchanged(file, "new\r\n", read.bytes, &read.hold), ReplaceOutcome::fileChanged);
  EXPECT_EQ(readBytes(file), kOld + kAdded);
  EXPECT_EQ(entries(), (std::vector<std::string>{"pg_hba.conf", "pg_hba.conf.bak"}));
}

// The put-back after the server refused what the pass wrote: a mend made
// meanwhile stays; unmended, the file goes back.
TEST_F(Writer, APutBackLeavesAFileMendedSinceThePassWroteItAsItIs) {
  const std::string file = path("pg_hba.conf");
  const std::string written = kOld + "host all all 1.2.3.4/99 md5\r\n";
  for (const Edit& edit : kEdits) {
    writeBytes(file, kOld);
    REWRITECONFFILE(file, written);
    edit.make(file);
    EXPECT_EQ(replaceFileIfUnchanged(file, kOld, written), ReplaceOutcome::fileChanged) << edit.name;
    expectKept(edit, file, entries());
  }
  REWRITECONFFILE(file, written);
  EXPECT_EQ(replaceFileIfUnchanged(file, kOld, written), ReplaceOutcome::replaced);
  EXPECT_EQ(readBytes(file), kOld) << "put back";
}

// The swap that expects the bytes keeps the DACL and waits for another process
// that holds the file for a moment, as the plain one does.
TEST_F(Writer, TheReplaceThatExpectsTheBytesKeepsTheDaclAndWaitsForAHolder) {
  const std::string file = path("pg_hba.conf");
  writeBytes(file, kOld);
  setDacl(file, "D:P(A;;FA;;;WD)(A;;FR;;;BU)");
  const std::string before = daclText(file);
  ScopedProcess holder("\"" + helperPath() + "\" hold \"" + file + "\" pgdynip-hba-expect 1500", "pgdynip-hba-expect");
  ASSERT_TRUE(holder.ready());
  const DWORD start = GetTickCount();
  EXPECT_EQ(replaceFileIfUnchanged(file, "new\r\n", kOld), ReplaceOutcome::replaced);
  EXPECT_GE(GetTickCount() - start, 1000u) << "it waited for the holder";
  EXPECT_EQ(readBytes(file), "new\r\n");
  EXPECT_EQ(daclText(file), before);
}

// Terminated at random moments while it rewrites the file, the helper must
// leave one of its two texts whole; the next rewrite clears what it left.
TEST_F(Writer, ATerminationAtAnyMomentLeavesTheOldOrTheNewFile) {
  const std::string file = path("pg_hba.conf");
  const std::string a = std::string(10000, 'a') + "\r\n", b = std::string(14000, 'b') + "\r\n";
  REWRITECONFFILE(file, a);
  std::mt19937 random(4242);
  int seenA = 0, seenB = 0;
  for (int kill = 0; kill < 100; ++kill) {
    ScopedProcess writer("\"" + helperPath() + "\" rewrite \"" + file + "\" a b pgdynip-hba-rewrite",
                         "pgdynip-hba-rewrite");
    ASSERT_TRUE(writer.ready());
    Sleep(random() % 40);
    writer.terminate();
    const std::string now = readBytes(file);
    if (now == a)
      ++seenA;
    else if (now == b)
      ++seenB;
    else
      FAIL() << "after kill " << kill << " the file holds " << now.size() << " bytes of neither text";
  }
  std::cout << "kills: file old/new " << seenA << "/" << seenB << "\n";
  // Both texts, so that kills landed on both sides of a swap.
  EXPECT_GT(seenA, 0);
  EXPECT_GT(seenB, 0);
  REWRITECONFFILE(file, a);
  EXPECT_EQ(entries(), std::vector<std::string>{"pg_hba.conf"}) << "no debris accumulates";
}

}  // namespace
}  // namespace pgdynip
