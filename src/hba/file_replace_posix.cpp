#include "hba/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.h"
#include "hba/io_error.h"

namespace pgdynip {
namespace {

// The one place where errno becomes a run-time I/O error.
[[noreturn]] void raiseIoError(int error) {
  switch (error) {
    case EACCES: case EPERM: case EROFS: case ETXTBSY:
      throw Error(ioErrorMessage(kIoAccessDenied));
    case ENOENT: case ENOTDIR:
      throw Error(ioErrorMessage(kIoPathNotFound));
    case EMFILE: case ENFILE:
      throw Error(ioErrorMessage(kIoTooManyOpenFiles));
    case EBADF:
      throw Error(ioErrorMessage(kIoInvalidHandle));
    case ENOSPC: case EDQUOT:
      throw Error(ioErrorMessage(kIoDiskFull));
  }
  throw Error(ioErrorMessage(error));
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { if (fd_ >= 0) ::close(fd_); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  /// Closes now, raising what close reports (a late write error on some systems).
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) raiseIoError(errno);
  }

 private:
  int fd_;
};

// The file the path names, through any symbolic links, so that the rename
// replaces the file and keeps the link.
std::string resolvedTarget(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) raiseIoError(errno);
  return resolved;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void writeAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseIoError(errno);
    if (n == 0) throw Error(ioErrorMessage(kIoDiskFull));
    written += static_cast<size_t>(n);
  }
}

// The rename is durable only once the directory entry is on disk.
void syncDirectory(const std::string& directory) {
  ScopedFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) raiseIoError(errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) raiseIoError(errno);
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) raiseIoError(errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseIoError(errno);
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

void replaceFileAtomically(const std::string& path, const std::string& content) {
  const std::string target = resolvedTarget(path);
  struct stat original {};
  bool exists = ::stat(target.c_str(), &original) == 0;
  if (!exists && errno != ENOENT) raiseIoError(errno);
  // A rename would replace even a read-only file; the user must be allowed to write it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) raiseIoError(errno);

  TemporaryFile temporary(target);
  if (::unlink(temporary.path().c_str()) != 0 && errno != ENOENT) raiseIoError(errno);
  ScopedFd fd(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     exists ? 0600 : 0666));
  if (fd.get() < 0) {
    int error = errno;
    temporary.release();  // not ours: O_EXCL refused it, or it was never made
    raiseIoError(error);
  }
  if (exists) {
    if (::fchown(fd.get(), original.st_uid, original.st_gid) != 0) raiseIoError(errno);
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) raiseIoError(errno);
  }
  writeAll(fd.get(), content);
  if (::fsync(fd.get()) != 0) raiseIoError(errno);
  fd.close();
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) raiseIoError(errno);
  temporary.release();
  syncDirectory(directoryOf(target));
}

}  // namespace pgdynip
