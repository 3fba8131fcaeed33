// Operating-system errors as text: osErrorText is the one function per platform
// that turns a system error code into text (Windows asks FormatMessageA, the
// POSIX port strerror); every seam builds its Error from it, in one of the
// frames below.
#pragma once

#include <string>

#include "common/error.h"

namespace pgdynip {

/// The calling thread's last system error: GetLastError() on Windows, errno on POSIX.
unsigned long lastSystemError();

/// The system's message for the code (FormatMessageA in the system's default
/// language with its trailing line break kept, or strerror); empty when the
/// system has none.
std::string osErrorText(unsigned long code);

/// The message of a failed system call: "System error, (OS Code <code>):", the
/// line end and systemText; for code 0 the fixed "An operating system call failed.".
std::string osErrorMessage(long code, const std::string& systemText);

/// osErrorMessage with the system's own text for the code (osErrorText).
std::string osErrorMessage(unsigned long code);

/// "WHAT: the system's reason (code)", the reason on one line.
std::string osFailureText(const std::string& what, unsigned long code);

/// Throws Error with osFailureText(what, code).
[[noreturn]] void throwOsFailure(const std::string& what, unsigned long code);

/// The run-time I/O error numbers that file errors are reported as.
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoPathNotFound = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
inline constexpr int kIoInvalidHandle = 6;
inline constexpr int kIoDiskFull = 101;

/// "File not found", "Invalid filename", "Too many open files", "Access denied",
/// "Invalid file handle", "Disk Full" for 2, 3, 4, 5, 6, 101; for any other
/// number "Unknown Run-Time error : " and the number with at least three digits.
std::string ioErrorMessage(int number);

/// The run-time I/O error number of a system error code of a file operation.
int ioErrorNumber(unsigned long code);

/// A file operation that failed: the run-time message, and the system's code
/// for a caller that names the system's own reason.
class IoError : public Error {
 public:
  IoError(const std::string& message, unsigned long code) : Error(message), code_(code) {}
  unsigned long systemCode() const { return code_; }
  /// The system's text for the code on one line ("No such file or directory");
  /// the run-time message when the system has none.
  std::string systemReason() const;

 private:
  unsigned long code_;
};

/// Throws IoError with ioErrorMessage(ioErrorNumber(code)).
[[noreturn]] void throwIoError(unsigned long code);

}  // namespace pgdynip
