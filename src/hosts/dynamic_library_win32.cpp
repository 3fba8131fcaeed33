#include "hosts/dynamic_library.h"

#include <windows.h>

namespace pgdynip {

// "X:\..." or "\\server\...": LOAD_WITH_ALTERED_SEARCH_PATH is defined for
// absolute paths only.
static bool isAbsolutePath(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.starts_with("\\\\");
}

DynamicLibrary openLibrary(const std::string& name) {
  // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the
  // library's own DLLs (OpenSSL, zlib, ...) in its directory first. It takes that
  // directory from the last backslash: forward slashes would hide it.
  std::string path = name;
  for (char& c : path)
    if (c == '/') c = '\\';
  HMODULE module = isAbsolutePath(path) ? LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                        : LoadLibraryA(path.c_str());
  return DynamicLibrary(module);
}

bool unloadLibrary(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) != 0; }

LibrarySymbol librarySymbol(const DynamicLibrary& library, const char* name) {
  return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library.get()), name));
}

std::vector<std::string> clientLibraryCandidates(const std::string& serverBinDir) {
  // The server's own library by its full path first: a bare name is searched for
  // beside the program and along PATH, where an ordinary user may put a DLL.
  std::vector<std::string> names;
  std::string dir = serverBinDir;
  for (char& c : dir)
    if (c == '/') c = '\\';
  if (isAbsolutePath(dir)) {
    if (dir.back() != '\\') dir += '\\';
    names.push_back(dir + "libpq.dll");
  }
  names.push_back("libpq81.dll");
  names.push_back("libpq.dll");
  return names;
}

}  // namespace pgdynip
