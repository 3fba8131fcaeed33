/*
 * Windows side of the pg_hba.conf lock: opens the lock file shared for reading and writing, then
 * locks one byte at offset 2^32 without waiting. A winner writes its process id at the file's
 * start; a loser reads that id back as the holder. RangeLock unlocks the byte when destroyed.
 */
#include "hba/file_lock.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "system/handle_win32.h"
#include "system/os_error.h"

namespace pgdynip {
namespace {

// The locked byte lies far beyond the end of the file, so that the next run may
// still read the holder's process id at its start.
constexpr DWORD kLockedByteHigh = 1;

class RangeLock : public HbaFileLock {
 public:
  explicit RangeLock(HANDLE file) : file_(file) {}
  // This body runs before file_ is destroyed, so the byte is unlocked while its handle is still
  // open.
  ~RangeLock() override {
    OVERLAPPED at = lockedByte();
    UnlockFileEx(file_.get(), 0, 1, 0, &at);
  }
  HANDLE get() const { return file_.get(); }
  bool isOpen() const { return file_.isOpen(); }
  static OVERLAPPED lockedByte() {
    OVERLAPPED at = {};
    at.OffsetHigh = kLockedByteHigh;
    return at;
  }

 private:
  Handle file_;
};

void writeProcessId(HANDLE file) {
  const std::string text = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  // SetEndOfFile cuts off a longer id from an earlier holder: "987" written over "12345" would
  // otherwise read as 98745.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || !SetEndOfFile(file))
    throwIoError(GetLastError());
}

long readProcessId(HANDLE file) {
  // At most 31 bytes are read, so the zeroed buffer always ends the text. Unreadable or
  // non-numeric text yields 0.
  char text[32] = {};
  DWORD read = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !ReadFile(file, text, sizeof text - 1, &read, nullptr))
    return 0;
  return std::strtol(text, nullptr, 10);
}

}  // namespace

LockAttempt lockHbaFile(const std::string& path) {
  auto lock = std::make_unique<RangeLock>(CreateFileA(lockFileFor(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!lock->isOpen()) throwIoError(GetLastError());
  OVERLAPPED at = RangeLock::lockedByte();
  LockAttempt attempt;
  if (LockFileEx(lock->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    writeProcessId(lock->get());
    attempt.lock = std::move(lock);
    return attempt;
  }
  const DWORD error = GetLastError();
  // Any other error means the lock could not be tried, not that another run holds it.
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) throwIoError(error);
  attempt.holder = readProcessId(lock->get());
  return attempt;
}

}  // namespace pgdynip
