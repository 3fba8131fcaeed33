// The writer's error messages: one fixed text per run-time I/O error number, the
// numbers the platform halves of the file replace map their system errors onto.
#pragma once

#include <string>

namespace pgdynip {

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

}  // namespace pgdynip
