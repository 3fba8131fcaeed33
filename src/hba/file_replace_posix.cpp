#include "hba/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hba/file_swap_posix.h"
#include "system/file_descriptor_posix.h"
#include "system/file_read.h"
#include "system/os_error.h"
#include "common/error.h"

// A C library older than the exchange's flag still gets it: the kernel's value.
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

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

// The file a replace swaps, and what it was like before.
struct Target {
  std::string path;
  bool exists = false;
  struct stat original {};
};

Target writableTarget(const std::string& path) {
  Target target;
  target.path = resolvedTarget(path);
  target.exists = ::stat(target.path.c_str(), &target.original) == 0;
  if (!target.exists && errno != ENOENT) throwLastIoError();
  // A rename would replace even a read-only file; the user must be allowed to write it.
  if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throwLastIoError();
  return target;
}

// The new text in the temporary file, on disk, with the original's owner and mode.
void writeTemporaryFile(TemporaryFile& temporary, const std::string& content, const Target& target) {
  if (::unlink(temporary.path().c_str()) != 0 && errno != ENOENT) throwLastIoError();
  FileDescriptor fd(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           target.exists ? 0600 : 0666));
  if (!fd.isOpen()) {
    const unsigned long error = lastSystemError();
    temporary.release();  // not ours: O_EXCL refused it, or it was never made
    throwIoError(error);
  }
  if (target.exists) {
    if (::fchown(fd.get(), target.original.st_uid, target.original.st_gid) != 0) throwLastIoError();
    if (::fchmod(fd.get(), target.original.st_mode & 07777) != 0) throwLastIoError();
  }
  writeAll(fd.get(), content);
  if (::fsync(fd.get()) != 0) throwLastIoError();
  if (!fd.close()) throwLastIoError();
}

// True when the file at path holds exactly expected; false when it differs or is gone.
bool fileHolds(const std::string& path, std::string_view expected) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen() && errno == ENOENT) return false;
  if (!fd.isOpen()) throwLastIoError();
  ExpectedBytes bytes(expected);
  return readChunks(fd.get(), [&](std::string_view chunk) { return bytes.take(chunk); }) && bytes.matched();
}

// Swaps the two names in one step; false, with errno set, when it cannot. The
// system call itself, for a C library without the wrapper.
bool exchangeNames(const std::string& a, const std::string& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

ReplaceOutcome compareThenRename(TemporaryFile& temporary, const std::string& target, std::string_view expected) {
  if (!fileHolds(target, expected)) return ReplaceOutcome::fileChanged;
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) throwLastIoError();
  temporary.release();
  return ReplaceOutcome::replaced;
}

// Puts the file that was swapped out back under its name.
void swapBack(TemporaryFile& temporary, const std::string& target) {
  if (exchangeNames(temporary.path(), target)) return;
  const unsigned long error = lastSystemError();
  temporary.release();  // it holds the file that was there: never removed here
  throwIoError(error);
}

// A writer that opened the file before the exchange and writes after the
// comparison is not seen; one that opens it after the exchange writes into the
// new text, which stays unless the swap back (an earlier edit found) drops it.
// So that swap back is rare, a file changed since the read is left before the
// exchange already.
ReplaceOutcome exchangeThenCompare(TemporaryFile& temporary, const std::string& target, std::string_view expected) {
  if (!fileHolds(target, expected)) return ReplaceOutcome::fileChanged;
  if (!exchangeNames(temporary.path(), target)) {
    if (errno == EINVAL || errno == ENOSYS) return compareThenRename(temporary, target, expected);
    if (errno == ENOENT) return ReplaceOutcome::fileChanged;
    throwLastIoError();
  }
  bool unchanged = false;
  try {
    unchanged = fileHolds(temporary.path(), expected);
  } catch (...) {
    swapBack(temporary, target);
    throw;
  }
  if (unchanged) return ReplaceOutcome::replaced;
  swapBack(temporary, target);
  return ReplaceOutcome::fileChanged;
}

}  // namespace

HeldFile readAndHoldFile(const std::string& path) { return HeldFile{readFile(path).orThrow(), FileHold()}; }

void letWritersIn(void*) {}

void replaceFileAtomically(const std::string& path, const std::string& content) {
  const Target target = writableTarget(path);
  TemporaryFile temporary(target.path);
  writeTemporaryFile(temporary, content, target);
  if (::rename(temporary.path().c_str(), target.path.c_str()) != 0) throwLastIoError();
  temporary.release();
  syncDirectory(directoryOf(target.path));
}

ReplaceOutcome replaceFileIfUnchanged(const std::string& path, const std::string& content, std::string_view expected,
                                      FileHold* hold) {
  if (hold) hold->reset();
  return replaceFileIfUnchangedBy(SwapWay::exchangeThenCompare, path, content, expected);
}

ReplaceOutcome replaceFileIfUnchangedBy(SwapWay way, const std::string& path, const std::string& content,
                                        std::string_view expected) {
  const Target target = writableTarget(path);
  if (!target.exists) return ReplaceOutcome::fileChanged;
  TemporaryFile temporary(target.path);
  writeTemporaryFile(temporary, content, target);
  const ReplaceOutcome outcome = way == SwapWay::exchangeThenCompare
                                     ? exchangeThenCompare(temporary, target.path, expected)
                                     : compareThenRename(temporary, target.path, expected);
  // After an exchange the temporary name holds the file that lost: the old one
  // or this replace's text.
  temporary.remove();
  syncDirectory(directoryOf(target.path));
  return outcome;
}

bool createFileIfMissing(const std::string& path, const std::string& content) {
  TemporaryFile temporary(path);
  Target privateFile;
  privateFile.exists = true;  // the temporary file gets the mode below, not the umask's
  privateFile.original.st_uid = ::geteuid();
  privateFile.original.st_gid = ::getegid();
  privateFile.original.st_mode = 0600;
  writeTemporaryFile(temporary, content, privateFile);
  if (::link(temporary.path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throwLastIoError();
  }
  temporary.remove();
  syncDirectory(directoryOf(path));
  return true;
}

std::optional<double> modificationTime(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

}  // namespace pgdynip
