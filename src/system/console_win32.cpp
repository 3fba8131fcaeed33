#include "system/console.h"

#include <windows.h>

#include <string>

#include "system/os_error.h"
#include "common/error.h"
#include "common/platform.h"

namespace pgdynip {

void writeLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* data = line.data();
  DWORD left = static_cast<DWORD>(line.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(out, data, left, &written, nullptr))
      throw Error("Console write failed: " + osErrorText(GetLastError()));
    // A write that succeeds without writing sets no error code of its own.
    if (written == 0) throw Error("Console write failed: nothing was written");
    data += written;
    left -= written;
  }
}

}  // namespace pgdynip
