/*
 * Windows half of the reader. CreateFileA opens the file with a share mode chosen by WhileRead,
 * and GetFileSizeEx gives the size hint. ReadFile then reads 64 KiB chunks until a read returns no
 * bytes.
 */
#include "system/file_read.h"

#include <windows.h>

#include "system/handle_win32.h"
#include "system/os_error.h"

namespace pgdynip {

FileRead readFile(const std::string& path, WhileRead sharing) {
  // With read sharing only, the open fails while another handle holds the file for writing.
  // writersLetIn adds write sharing so that the file is read as it stands.
  const DWORD share = sharing == WhileRead::writersLetIn ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  const Handle file(
      CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) {
    const DWORD error = GetLastError();
    // Only a missing file or a missing folder counts as notFound; access denied or a sharing
    // violation is other.
    return failedRead(error, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  }
  LARGE_INTEGER size = {};
  const bool sized = GetFileSizeEx(file.get(), &size) && size.QuadPart > 0;
  return readOpenFile(file.get(), sized ? static_cast<size_t>(size.QuadPart) : 0);
}

bool readChunks(NativeFile file, const std::function<bool(std::string_view)>& take) {
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &done, nullptr)) throwIoError(GetLastError());
    // For this synchronous handle, a successful read of zero bytes marks the end of the file.
    if (done == 0) return true;
    if (!take(std::string_view(buffer, done))) return false;
  }
}

}  // namespace pgdynip
