#include "hosts/dynamic_library.h"

#include <dlfcn.h>

namespace pgdynip {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

LibrarySymbol DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<LibrarySymbol>(dlsym(handle_, name));
}

std::vector<std::string> clientLibraryCandidates(const std::string& /*serverBinDir*/) {
  return {"libpq.so.5", "libpq.so"};
}

}  // namespace pgdynip
