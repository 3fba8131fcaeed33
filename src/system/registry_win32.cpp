/*
 * Reads the registry under HKEY_LOCAL_MACHINE for the rest of the program. openRegistryKey yields
 * an owning RegistryKey that subKeyNames and registryText then read, and serviceKeyNames combines
 * the two for the services key. A key that cannot be opened gives an empty owner, while failures
 * in reading an open key throw Error.
 */
#include "system/registry_win32.h"

#include "common/error.h"

namespace pgdynip {

RegistryKey openRegistryKey(const std::string& path, REGSAM access, LONG* status) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (status != nullptr) *status = opened;
  // A failed open leaves the owner holding null, so nothing is closed later.
  return RegistryKey(opened == ERROR_SUCCESS ? key : nullptr);
}

std::vector<std::string> subKeyNames(const RegistryKey& key) {
  DWORD count = 0, longest = 0;
  // Only the sub-key count and the longest name's length are asked for; if that query fails the
  // list is empty.
  if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return {};
  std::vector<std::string> names;
  // The longest name is counted in wide characters; on a double-byte code page
  // its ANSI form can take two bytes for each.
  std::vector<char> buffer(2 * longest + 1);
  for (DWORD index = 0; index < count; ++index) {
    // length must be reset on each pass, because the call overwrites it with the name's length
    // without the NUL.
    DWORD length = static_cast<DWORD>(buffer.size());
    LONG status = RegEnumKeyExA(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;  // keys removed meanwhile
    if (status != ERROR_SUCCESS) throw Error("Failed to read the name of a service key");
    names.emplace_back(buffer.data(), length);
  }
  return names;
}

std::string registryText(const RegistryKey& key, const std::string& name) {
  DWORD type = 0, size = 0;
  // The first call asks only for the type and size; a missing value or zero-size data gives empty
  // text before the type is checked.
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw Error("Invalid registry data type: \"" + name + "\"");
  // size counts bytes, including any terminating NULs, which are stripped after the resize.
  std::string data(size, '\0');
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    throw Error("Failed to get data for value \"" + name + "\"");
  // The string is cut to the size the second read reports, which can differ from the first.
  data.resize(size);
  while (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::vector<std::string> serviceKeyNames() {
  const RegistryKey services = openRegistryKey(kServicesKey);
  // A services key that cannot be opened gives an empty list, not an error.
  return services.isOpen() ? subKeyNames(services) : std::vector<std::string>();
}

}  // namespace pgdynip
