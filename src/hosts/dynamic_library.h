// Loading a shared library at run time (LoadLibraryA / dlopen) and finding its
// functions, for the PostgreSQL client library, which nothing links at build time.
#pragma once

#include <string>
#include <vector>

#include "system/owned.h"

namespace pgdynip {

/// A function of a loaded library, to be cast to its real type by the caller.
using LibrarySymbol = void (*)();

/// Unloads a library (FreeLibrary / dlclose); false when the system refuses.
bool unloadLibrary(void* handle);

/// An open shared library (an HMODULE, or dlopen's handle); unloaded when the owner goes.
using DynamicLibrary = Owned<void*, unloadLibrary>;

/// Loads a library by file name through the system's search (never the current
/// directory on Windows), or by path; from an absolute path, Windows finds the
/// DLLs beside it first. Holds nothing when it does not load.
DynamicLibrary openLibrary(const std::string& name);

/// The exported function of that name; null when the library has none.
LibrarySymbol librarySymbol(const DynamicLibrary& library, const char* name);

/// The PostgreSQL client library's file names in the order they are tried.
/// Windows: libpq.dll by full path in the server's program directory when that is
/// an absolute path ("X:\..." or "\\server\...", "/" read as "\"), then the bare
/// names "libpq81.dll" and "libpq.dll", which the system searches for beside the
/// program, in the system folders and along PATH. POSIX: "libpq.so.5", then
/// "libpq.so".
std::vector<std::string> clientLibraryCandidates(const std::string& serverBinDir);

}  // namespace pgdynip
