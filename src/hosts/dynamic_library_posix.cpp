/*
 * POSIX half of run-time library loading: dlopen's handle goes into the owner DynamicLibrary,
 * dlsym finds functions, and dlclose unloads.
 */
#include "hosts/dynamic_library.h"

#include <dlfcn.h>

namespace pgdynip {

DynamicLibrary openLibrary(const std::string& name) {
  // RTLD_NOW binds every symbol at load, so a library with unresolved symbols fails here rather
  // than on a later call.
  return DynamicLibrary(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

bool unloadLibrary(void* handle) { return dlclose(handle) == 0; }

LibrarySymbol librarySymbol(const DynamicLibrary& library, const char* name) {
  return reinterpret_cast<LibrarySymbol>(dlsym(library.get(), name));
}

std::vector<std::string> clientLibraryCandidates(const std::string& /*serverBinDir*/) {
  return {"libpq.so.5", "libpq.so"};
}

}  // namespace pgdynip
