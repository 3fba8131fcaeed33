/*
 * POSIX half of the reader. It opens the file, asks fstat for a size hint, then reads in 64 KiB
 * chunks. The sharing choice has no POSIX counterpart and is ignored.
 */
#include "system/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/file_descriptor_posix.h"
#include "system/os_error.h"

namespace pgdynip {

FileRead readFile(const std::string& path, WhileRead /*sharing*/) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // ENOTDIR, a folder part of the path that is a file, counts as not found together with ENOENT.
  if (!fd.isOpen()) return failedRead(lastSystemError(), errno == ENOENT || errno == ENOTDIR);
  struct stat status {};
  // A failed fstat or a size of 0 only gives no hint; the read still runs to the end of the file.
  const bool sized = ::fstat(fd.get(), &status) == 0 && status.st_size > 0;
  return readOpenFile(fd.get(), sized ? static_cast<size_t>(status.st_size) : 0);
}

bool readChunks(NativeFile file, const std::function<bool(std::string_view)>& take) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwIoError(lastSystemError());
    if (n == 0) return true;
    if (!take(std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

}  // namespace pgdynip
