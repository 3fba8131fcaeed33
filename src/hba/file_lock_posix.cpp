#include "hba/file_lock.h"

#include <errno.h>
#include <fcntl.h>

#include "system/file_descriptor_posix.h"
#include "system/os_error.h"

namespace pgdynip {
namespace {

// A record lock belongs to the process: closing any descriptor of the file in
// it would let the lock go, so nothing else in the program opens this file.
class RecordLock : public HbaFileLock {
 public:
  explicit RecordLock(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  bool isOpen() const { return fd_.isOpen(); }

 private:
  FileDescriptor fd_;
};

struct flock wholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

}  // namespace

LockAttempt lockHbaFile(const std::string& path) {
  auto lock = std::make_unique<RecordLock>(
      ::open(lockFileFor(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock->isOpen()) throwIoError(lastSystemError());
  struct flock range = wholeFile(F_WRLCK);
  LockAttempt attempt;
  if (::fcntl(lock->fd(), F_SETLK, &range) == 0) {
    attempt.lock = std::move(lock);
    return attempt;
  }
  if (errno != EACCES && errno != EAGAIN) throwIoError(lastSystemError());
  struct flock holder = wholeFile(F_WRLCK);
  if (::fcntl(lock->fd(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) attempt.holder = holder.l_pid;
  return attempt;
}

}  // namespace pgdynip
