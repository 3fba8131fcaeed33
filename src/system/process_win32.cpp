#include "system/process.h"

#include <windows.h>

#include <string>

namespace pgdynip {

void prepareProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS);
  // Any directory given here takes the current directory's place in the search.
  // The program's own is searched first anyway; the documented empty text does
  // the same on Windows, but Wine reads it as no directory and keeps the current one.
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string program(self, length < sizeof self ? length : 0);
  SetDllDirectoryA(program.substr(0, program.find_last_of("\\/") + 1).c_str());
}

bool runsWithSuperuserRights() { return false; }

std::string osUserName() {
  char name[257];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

// The rights on a folder are the ACL's word, read against the process's token;
// the honest question is to do what the replace does first: create a file there.
bool mayCreateFilesIn(const std::string& directory) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += "pgdynip-check-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool mayWriteFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return true;
}

}  // namespace pgdynip
