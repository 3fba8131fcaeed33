#include "hba/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "system/file_read.h"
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

// True when the file exists; throws when it is read-only or a directory. Whether
// its DACL lets the user write it, and whether another process holds it, the
// probe before the swap tells.
bool checkAttributes(const std::string& target) {
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return false;
    throwIoError(error);
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throwIoError(ERROR_ACCESS_DENIED);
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

// True when the open file holds exactly expected.
bool fileHolds(HANDLE file, std::string_view expected) {
  ExpectedBytes bytes(expected);
  return readChunks(file, [&](std::string_view chunk) { return bytes.take(chunk); }) && bytes.matched();
}

// The rename of the open temporary file to target, replacing what is there: a
// FILE_RENAME_INFO, whose name is wide only.
std::vector<char> renameTo(const std::string& target) {
  const int length = MultiByteToWideChar(CP_ACP, 0, target.data(), static_cast<int>(target.size()), nullptr, 0);
  std::vector<char> info(offsetof(FILE_RENAME_INFO, FileName) + (static_cast<size_t>(length) + 1) * sizeof(WCHAR));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length) * sizeof(WCHAR);
  MultiByteToWideChar(CP_ACP, 0, target.data(), static_cast<int>(target.size()), rename->FileName, length);
  return info;
}

// What one attempt at the swap gave: the outcome, or the system's error and
// whether another process holding the target may be the cause.
struct SwapAttempt {
  std::optional<ReplaceOutcome> outcome;
  DWORD error = 0;
  bool transient = false;
};

SwapAttempt failedAttempt(DWORD error, bool transient) { return SwapAttempt{std::nullopt, error, transient}; }

// One attempt at the swap: the probe that the user may write the target (and,
// given expected, that it still holds those bytes), closed just before the
// rename, since a target held open makes the rename fail. The temporary file is
// renamed by the handle it was opened with beforehand, so that nothing but the
// rename itself follows the comparison.
SwapAttempt trySwap(HANDLE temporary, const std::vector<char>& rename, const std::string& target, bool exists,
                    const std::string_view* expected) {
  if (exists) {
    Handle probe(CreateFileA(target.c_str(), expected ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.isOpen()) {
      const DWORD error = GetLastError();
      if (expected && error == ERROR_FILE_NOT_FOUND) return {ReplaceOutcome::fileChanged};
      return failedAttempt(error, isHeldError(error));
    }
    if (expected && !fileHolds(probe.get(), *expected)) return {ReplaceOutcome::fileChanged};
  } else if (expected) {
    return {ReplaceOutcome::fileChanged};
  }
  if (SetFileInformationByHandle(temporary, FileRenameInfo, const_cast<char*>(rename.data()),
                                 static_cast<DWORD>(rename.size())))
    return {ReplaceOutcome::replaced};
  const DWORD error = GetLastError();
  return failedAttempt(error, isTransientShareError(error));
}

// The swap, retried while another process holds the target, each attempt
// comparing again.
ReplaceOutcome swapIn(const std::string& temporary, const std::string& target, bool exists,
                      const std::string_view* expected) {
  Handle source(CreateFileA(temporary.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.isOpen()) throwIoError(GetLastError());
  const std::vector<char> rename = renameTo(target);
  for (int i = 0;; ++i) {
    const SwapAttempt attempt = trySwap(source.get(), rename, target, exists, expected);
    if (attempt.outcome) return *attempt.outcome;
    if (!attempt.transient || i + 1 >= kShareRetries) throwIoError(attempt.error);
    Sleep(kShareRetryMillis);
  }
}

ReplaceOutcome replaceFile(const std::string& path, const std::string& content, const std::string_view* expected,
                           FileHold* hold) {
  checkPathLength(path);
  const std::string target = resolvedTarget(path);
  checkPathLength(target);
  const bool exists = checkAttributes(target);
  if (expected && !exists) return ReplaceOutcome::fileChanged;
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
  if (hold) hold->reset();
  const ReplaceOutcome outcome = swapIn(temporary.path(), target, exists, expected);
  if (outcome == ReplaceOutcome::replaced) temporary.release();
  return outcome;
}

}  // namespace

HeldFile readAndHoldFile(const std::string& path) {
  // Deleting stays shared, as in the server's own opens; a file renamed or
  // removed meanwhile is seen by the comparison before the swap.
  Handle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.isOpen()) throwIoError(GetLastError());
  HeldFile file;
  file.bytes = readOpenFile(handle.get()).orThrow();
  file.hold = FileHold(handle.release());
  return file;
}

void letWritersIn(void* handle) { CloseHandle(handle); }

void replaceFileAtomically(const std::string& path, const std::string& content) {
  replaceFile(path, content, nullptr, nullptr);
}

ReplaceOutcome replaceFileIfUnchanged(const std::string& path, const std::string& content, std::string_view expected,
                                      FileHold* hold) {
  return replaceFile(path, content, &expected, hold);
}

bool createFileIfMissing(const std::string& path, const std::string& content) {
  checkPathLength(path);
  TemporaryFile temporary(path);
  Handle file(
      CreateFileA(temporary.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) {
    DWORD error = GetLastError();
    temporary.release();
    throwIoError(error);
  }
  writeAll(file.get(), content);
  if (!FlushFileBuffers(file.get())) throwIoError(GetLastError());
  if (!file.close()) throwIoError(GetLastError());
  if (!MoveFileExA(temporary.path().c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throwIoError(error);
  }
  temporary.release();
  return true;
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
