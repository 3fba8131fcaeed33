// One watchdog per pg_hba.conf: an operating-system lock on a small file beside
// it, held for as long as a run may write the file. The system lets it go when
// the holder ends, however it ends, so a killed run leaves nothing to clean up;
// the lock file itself may stay, and means nothing without its lock.
#pragma once

#include <memory>
#include <string>

namespace pgdynip {

/// The lock file beside path: path + ".pgdynip-lock".
std::string lockFileFor(const std::string& path);

/// The held lock; released when the owner goes.
class HbaFileLock {
 public:
  virtual ~HbaFileLock() = default;
};

/// What an attempt at the lock gave: the lock, or the process id of the run
/// that holds it (0 when the system cannot tell).
struct LockAttempt {
  std::unique_ptr<HbaFileLock> lock;
  long holder = 0;
};

/// Takes the lock of path's lock file without waiting, creating the file (mode
/// 0600 on POSIX) when it is missing. POSIX: a record lock (fcntl F_SETLK) on
/// the whole file, whose holder F_GETLK names. Windows: LockFileEx on a byte
/// far beyond the file's end, the holder's process id written at its start for
/// the next one to read. Throws IoError when the lock file cannot be opened.
LockAttempt lockHbaFile(const std::string& path);

}  // namespace pgdynip
