#include "system/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "system/file_descriptor_posix.h"
#include "system/os_error.h"

namespace pgdynip {

bool appendToFile(const std::string& path, const std::string& bytes, std::string& reason) {
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  ssize_t written = -1;
  if (file.isOpen()) {
    do {
      written = write(file.get(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
  }
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  const unsigned long error = written < 0 || !file.isOpen() ? lastSystemError() : ENOSPC;
  reason = osErrorMessage(static_cast<long>(error), systemErrorText(error));
  return false;
}

void makeParentDirectory(const std::string& path) {
  const size_t end = path.rfind('/');
  if (end != std::string::npos && end > 0) mkdir(path.substr(0, end).c_str(), 0755);
}

}  // namespace pgdynip
