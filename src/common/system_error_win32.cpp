/*
 * Fetches the system's message for a code with FormatMessageA.
 */
#include "common/system_error.h"

#include <windows.h>

namespace pgdynip {

std::string systemErrorText(unsigned long code) {
  char buffer[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof(buffer) - 1, nullptr);
  // A failed lookup returns a length of zero, which gives an empty string.
  return std::string(buffer, length);
}

}  // namespace pgdynip
