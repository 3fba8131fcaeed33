/*
 * POSIX side of system errors: errno serves as the last error, strerror gives its text, and errno
 * values are mapped onto the run-time I/O error numbers.
 */
#include "system/os_error.h"

#include <errno.h>
#include <string.h>

namespace pgdynip {

unsigned long lastSystemError() { return static_cast<unsigned long>(errno); }

std::string osErrorText(unsigned long code) { return strerror(static_cast<int>(code)); }

int ioErrorNumber(unsigned long code) {
  switch (static_cast<int>(code)) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kIoAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kIoPathNotFound;
    case EMFILE:
    case ENFILE:
      return kIoTooManyOpenFiles;
    case EBADF:
      return kIoInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return kIoDiskFull;
  }
  // An errno with no case above passes through as its own number, and ioErrorMessage reports it by
  // that number.
  return static_cast<int>(code);
}

}  // namespace pgdynip
