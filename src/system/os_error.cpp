/*
 * Builds the program's texts for failed system calls and file operations from the platform's
 * osErrorText and ioErrorNumber, and throws them as Error or IoError. throwIoError maps a system
 * code to a run-time number and that number to a message. It keeps the system code in the IoError,
 * so that systemReason can still name the system's own text.
 */
#include "system/os_error.h"

#include <cstdio>

#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {

std::string osErrorMessage(long code, const std::string& systemText) {
  // Code 0 gives the fixed sentence without any system text.
  if (code == 0) return "An operating system call failed.";
  return "System error, (OS Code " + std::to_string(code) + "):" + kLineEnd + systemText;
}

std::string osErrorMessage(unsigned long code) { return osErrorMessage(static_cast<long>(code), osErrorText(code)); }

std::string osFailureText(const std::string& what, unsigned long code) {
  // Example: what "Open" with code 2 gives "Open: ", then the trimmed system text, then " (2)".
  return what + ": " + trimmed(osErrorText(code)) + " (" + std::to_string(code) + ")";
}

void throwOsFailure(const std::string& what, unsigned long code) { throw Error(osFailureText(what, code)); }

std::string ioErrorMessage(int number) {
  switch (number) {
    case kIoFileNotFound:
      return "File not found";
    case kIoPathNotFound:
      return "Invalid filename";
    case kIoTooManyOpenFiles:
      return "Too many open files";
    case kIoAccessDenied:
      return "Access denied";
    case kIoInvalidHandle:
      return "Invalid file handle";
    case kIoDiskFull:
      return "Disk Full";
  }
  char text[48];
  // %3.3d pads to at least three digits: 7 gives "Unknown Run-Time error : 007", while 1234 keeps
  // all four.
  std::snprintf(text, sizeof text, "Unknown Run-Time error : %3.3d", number);
  return text;
}

void throwIoError(unsigned long code) { throw IoError(ioErrorMessage(ioErrorNumber(code)), code); }

std::string IoError::systemReason() const {
  std::string text = trimmed(osErrorText(code_));
  // FormatMessageA ends its sentences with a full stop; the line goes on after it.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // When the system has no text, the run-time message stands in.
  return text.empty() ? what() : text;
}

}  // namespace pgdynip
