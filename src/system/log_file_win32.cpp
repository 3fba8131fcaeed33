#include "system/log_file.h"

#include <windows.h>

#include "system/handle_win32.h"
#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {

namespace {

std::string lastName(const std::string& path) {
  const size_t end = path.find_last_of("\\/");
  return end == std::string::npos ? path : path.substr(end + 1);
}

// Throws Error with the reason when the opened file is not one the log may append to.
void checkAppendable(HANDLE file, const std::string& path) {
  if (GetFileType(file) != FILE_TYPE_DISK) throw Error("it is not a file on disk");
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) throw Error(osErrorMessage(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw Error("it is a link, not a plain file");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw Error("it is a folder");
  if (info.nNumberOfLinks > 1) throw Error("it has " + std::to_string(info.nNumberOfLinks) + " hard links, not one");
  // Wine follows a Unix symbolic link before we see it; the name it ends at tells.
  char final[MAX_PATH * 2];
  const DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
  if (length > 0 && length < sizeof final && lstrcmpiA(lastName(final).c_str(), lastName(path).c_str()) != 0)
    throw Error("it is a link, not a plain file (it leads to " + std::string(final, length) + ")");
}

}  // namespace

void appendToFile(const std::string& path, const std::string& bytes) {
  // FILE_APPEND_DATA alone: every write goes to the end of the file, also when
  // another process appends between two of ours. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, not what it leads to.
  Handle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.isOpen()) throw Error(osErrorMessage(GetLastError()));
  checkAppendable(file.get(), path);
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    throw Error(osErrorMessage(GetLastError()));
}

}  // namespace pgdynip
