#include "hba/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/file_descriptor_posix.h"
#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {
namespace {

[[noreturn]] void throwLastIoError() { throwIoError(lastSystemError()); }

// The file the path names, through any symbolic links, so that the rename
// replaces the file and keeps the link.
std::string resolvedTarget(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) throwLastIoError();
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
    if (n < 0) throwLastIoError();
    if (n == 0) throw Error(ioErrorMessage(kIoDiskFull));
    written += static_cast<size_t>(n);
  }
}

// The rename is durable only once the directory entry is on disk.
void syncDirectory(const std::string& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isOpen()) throwLastIoError();
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throwLastIoError();
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) throwLastIoError();
  std::string content;
  // Sized once for what the file holds now; a file that grows meanwhile is still read whole.
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) content.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwLastIoError();
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

void replaceFileAtomically(const std::string& path, const std::string& content) {
  const std::string target = resolvedTarget(path);
  struct stat original {};
  bool exists = ::stat(target.c_str(), &original) == 0;
  if (!exists && errno != ENOENT) throwLastIoError();
  // A rename would replace even a read-only file; the user must be allowed to write it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throwLastIoError();

  TemporaryFile temporary(target);
  if (::unlink(temporary.path().c_str()) != 0 && errno != ENOENT) throwLastIoError();
  FileDescriptor fd(
      ::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));
  if (!fd.isOpen()) {
    const unsigned long error = lastSystemError();
    temporary.release();  // not ours: O_EXCL refused it, or it was never made
    throwIoError(error);
  }
  if (exists) {
    if (::fchown(fd.get(), original.st_uid, original.st_gid) != 0) throwLastIoError();
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) throwLastIoError();
  }
  writeAll(fd.get(), content);
  if (::fsync(fd.get()) != 0) throwLastIoError();
  if (!fd.close()) throwLastIoError();
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) throwLastIoError();
  temporary.release();
  syncDirectory(directoryOf(target));
}

std::optional<double> modificationTime(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

}  // namespace pgdynip
