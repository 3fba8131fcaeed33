#include "hba/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "system/handle_win32.h"
#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {
namespace {

// A reader (the server, an editor, a virus scanner, a backup agent) may hold
// the file for a moment; the swap waits for it for 10 s, as the server's own
// rename does. Some agents answer a lock violation instead of a sharing one.
const int kShareRetries = 100;
const DWORD kShareRetryMillis = 100;

bool isHeldError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }
bool isTransientShareError(DWORD error) { return isHeldError(error) || error == ERROR_ACCESS_DENIED; }

// Runs attempt until it succeeds or fails for another reason than a reader
// holding the file; answers the last error (0 on success).
template <typename Attempt>
DWORD retryWhileHeld(Attempt attempt, bool retryAccessDenied) {
  for (int i = 0;; ++i) {
    if (attempt()) return 0;
    DWORD error = GetLastError();
    bool transient = retryAccessDenied ? isTransientShareError(error) : isHeldError(error);
    if (!transient || i + 1 >= kShareRetries) return error;
    Sleep(kShareRetryMillis);
  }
}

// The file the path names, through any symbolic link, so that the swap replaces
// the file and keeps the link. A path that names no file is used as it is.
std::string resolvedTarget(const std::string& path) {
  Handle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) return path;
  char buffer[MAX_PATH + 8];
  DWORD length = GetFinalPathNameByHandleA(file.get(), buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof buffer) return path;
  std::string resolved(buffer, length);
  if (resolved.starts_with("\\\\?\\UNC\\")) return "\\\\" + resolved.substr(8);
  if (resolved.starts_with("\\\\?\\")) return resolved.substr(4);
  return resolved;
}

// True when the file exists; throws when the user may not write it: read-only,
// denied by its DACL, or held by another process that shares no writing.
bool checkWritable(const std::string& target) {
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return false;
    throwIoError(error);
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throwIoError(ERROR_ACCESS_DENIED);
  DWORD error = retryWhileHeld(
      [&] {
        Handle probe(CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return probe.isOpen();
      },
      false);
  if (error != 0) throwIoError(error);
  return true;
}

// The original's DACL, so that the new file admits exactly whom the old one did.
std::vector<char> daclOf(const std::string& target) {
  DWORD needed = 0;
  GetFileSecurityA(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) throwIoError(GetLastError());
  std::vector<char> descriptor(needed);
  if (!GetFileSecurityA(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
    throwIoError(GetLastError());
  return descriptor;
}

// Setting another owner than oneself takes the restore right (an administrator's,
// or the service account's); without it the new file stays the writer's own.
void tryToKeepOwner(const std::string& target, const std::string& temporary) {
  DWORD needed = 0;
  GetFileSecurityA(target.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<char> owner(needed);
  if (GetFileSecurityA(target.c_str(), OWNER_SECURITY_INFORMATION, owner.data(), needed, &needed))
    SetFileSecurityA(temporary.c_str(), OWNER_SECURITY_INFORMATION, owner.data());
}

// The ANSI calls take at most MAX_PATH characters, the temporary name included.
void checkPathLength(const std::string& path) {
  if (temporaryFileFor(path).size() >= MAX_PATH) throw Error("Path too long to replace the file safely: " + path);
}

void writeAll(HANDLE file, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 20));
    DWORD done = 0;
    if (!WriteFile(file, content.data() + written, chunk, &done, nullptr)) throwIoError(GetLastError());
    if (done == 0) throwIoError(ERROR_DISK_FULL);
    written += done;
  }
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  Handle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) throwIoError(GetLastError());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr)) throwIoError(GetLastError());
    if (done == 0) return content;
    content.append(buffer, done);
  }
}

void replaceFileAtomically(const std::string& path, const std::string& content) {
  checkPathLength(path);
  const std::string target = resolvedTarget(path);
  checkPathLength(target);
  bool exists = checkWritable(target);
  std::vector<char> dacl;
  if (exists) dacl = daclOf(target);

  TemporaryFile temporary(target);
  Handle file(
      CreateFileA(temporary.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) {
    DWORD error = GetLastError();
    temporary.release();  // it was never made, or another process holds it
    throwIoError(error);
  }
  writeAll(file.get(), content);
  if (!FlushFileBuffers(file.get())) throwIoError(GetLastError());
  if (!file.close()) throwIoError(GetLastError());
  if (exists && !SetFileSecurityA(temporary.path().c_str(), DACL_SECURITY_INFORMATION, dacl.data()))
    throwIoError(GetLastError());
  if (exists) tryToKeepOwner(target, temporary.path());
  DWORD error = retryWhileHeld(
      [&] {
        return MoveFileExA(temporary.path().c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      },
      true);
  if (error != 0) throwIoError(error);
  temporary.release();
}

std::optional<double> modificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  constexpr unsigned long long kTicksFrom1601To1970 = 116444736000000000ULL;
  return (static_cast<double>(ticks) - static_cast<double>(kTicksFrom1601To1970)) / 1e7;
}

}  // namespace pgdynip
