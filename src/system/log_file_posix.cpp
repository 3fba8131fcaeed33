#include "system/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "system/file_descriptor_posix.h"
#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {

namespace {

// Throws Error with the reason when the opened file is not one the log may append to.
void checkAppendable(int file) {
  struct stat info;
  if (fstat(file, &info) != 0) throw Error(osErrorMessage(lastSystemError()));
  if (!S_ISREG(info.st_mode)) throw Error("it is not a plain file");
  if (info.st_nlink > 1) throw Error("it has " + std::to_string(info.st_nlink) + " hard links, not one");
}

}  // namespace

void appendToFile(const std::string& path, const std::string& bytes) {
  // O_NONBLOCK: a FIFO by the log's name fails at once instead of waiting for a reader.
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640));
  if (!file.isOpen()) {
    const unsigned long error = lastSystemError();
    throw Error(error == ELOOP ? "it is a link, not a plain file" : osErrorMessage(error));
  }
  checkAppendable(file.get());
  ssize_t written = -1;
  do {
    written = write(file.get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(bytes.size()))
    throw Error(osErrorMessage(written < 0 ? lastSystemError() : ENOSPC));
}

}  // namespace pgdynip
