#include "system/log_file.h"

#include <windows.h>

#include "system/handle_win32.h"
#include "system/os_error.h"

namespace pgdynip {

bool appendToFile(const std::string& path, const std::string& bytes, std::string& reason) {
  // FILE_APPEND_DATA alone: every write goes to the end of the file, also when
  // another process appends between two of ours.
  Handle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.isOpen() && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size())
    return true;
  const DWORD error = GetLastError();
  reason = osErrorMessage(static_cast<long>(error), systemErrorText(error));
  return false;
}

void makeParentDirectory(const std::string& path) {
  const size_t end = path.find_last_of("\\/");
  if (end != std::string::npos && end > 0) CreateDirectoryA(path.substr(0, end).c_str(), nullptr);
}

}  // namespace pgdynip
