// A second process for the Windows writer tests.
//   hold PATH EVENT [MILLISECONDS]: opens PATH sharing nothing, signals the
//     named EVENT, and keeps the file open that long (a minute by default).
//   rewrite PATH A B EVENT: signals EVENT, then rewrites PATH for ever,
//     alternating A and B repeated into texts of some ten thousand bytes.
//   rewrite-once PATH TEXT: rewrites PATH with TEXT; prints the error, if any.
//   append PATH TEXT: appends TEXT to PATH as an editor's save would open it
//     (sharing everything); exits 0, or with the error code of the open.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "hba/hba_file.h"

namespace {

void signal(const char* name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && (argc == 4 || argc == 5)) {
    HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    signal(argv[3]);
    Sleep(argc == 5 ? static_cast<DWORD>(std::atol(argv[4])) : 60000);
    CloseHandle(file);
    return 0;
  }
  if (mode == "rewrite" && argc == 6) {
    const std::string a(10000, argv[3][0]), b(14000, argv[4][0]);
    signal(argv[5]);
    try {
      for (unsigned i = 0;; ++i) pgdynip::REWRITECONFFILE(argv[2], i % 2 ? a : b);
    } catch (...) {
      return 3;
    }
  }
  if (mode == "rewrite-once" && argc == 4) {
    try {
      pgdynip::REWRITECONFFILE(argv[2], argv[3]);
      return 0;
    } catch (const std::exception& e) {
      std::printf("%s\n", e.what());
      return 3;
    }
  }
  if (mode == "append" && argc == 4) {
    HANDLE file = CreateFileA(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD done = 0;
    const bool written = WriteFile(file, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &done, nullptr);
    CloseHandle(file);
    return written ? 0 : 3;
  }
  return 1;
}
