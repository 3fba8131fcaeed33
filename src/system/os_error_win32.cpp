#include "system/os_error.h"

#include <windows.h>

namespace pgdynip {

unsigned long lastSystemError() { return GetLastError(); }

std::string osErrorText(unsigned long code) {
  char buffer[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                sizeof(buffer) - 1, nullptr);
  return std::string(buffer, length);
}

int ioErrorNumber(unsigned long code) {
  if (code == ERROR_SHARING_VIOLATION) return kIoAccessDenied;
  // The critical errors from "write protected" to "general failure" follow the
  // run-time library's numbering, 150 to 162.
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_GEN_FAILURE) return static_cast<int>(code) + 131;
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return kIoDiskFull;
  return static_cast<int>(code);
}

}  // namespace pgdynip
