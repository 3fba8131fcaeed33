/*
 * Maps the run-time I/O error numbers onto the writer's fixed message texts.
 */
#include "hba/io_error.h"

#include <cstdio>

namespace pgdynip {

std::string ioErrorMessage(int number) {
  switch (number) {
    case kIoFileNotFound: return "File not found";
    case kIoPathNotFound: return "Invalid filename";
    case kIoTooManyOpenFiles: return "Too many open files";
    case kIoAccessDenied: return "Access denied";
    case kIoInvalidHandle: return "Invalid file handle";
    case kIoDiskFull: return "Disk Full";
  }
  char text[48];
  // %3.3d pads to at least three digits, so 7 gives "Unknown Run-Time error : 007". The 48 bytes
  // hold the prefix and any int.
  std::snprintf(text, sizeof text, "Unknown Run-Time error : %3.3d", number);
  return text;
}

}  // namespace pgdynip
