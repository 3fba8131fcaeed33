// The Windows registry as the program reads it: an open key under HKEY_LOCAL_MACHINE, with the few reads discovery and
// the service code need. Windows only; the POSIX port has no registry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "system/owned.h"

namespace pgdynip {

/// The services key, as a path from HKEY_LOCAL_MACHINE; every service key is this
/// prefix followed by the service name.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

inline bool closeKey(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }

/// An open registry key.
using RegistryKey = Owned<HKEY, closeKey>;

/// Opens HKEY_LOCAL_MACHINE\path with `access`; holds nothing when it does not
/// open, and then *status (when given) is the registry's code for why.
RegistryKey openRegistryKey(const std::string& path, REGSAM access = KEY_READ, LONG* status = nullptr);

/// The names of the key's sub-keys, in the registry's order. Throws Error "Failed
/// to read the name of a service key" when a name cannot be read: a skipped key
/// could be the one looked for.
std::vector<std::string> subKeyNames(const RegistryKey& key);

/// The text of a REG_SZ or REG_EXPAND_SZ value, unexpanded and without its
/// terminating NUL; empty when the value is missing or has no data. Throws Error
/// "Invalid registry data type: \"NAME\"" for a value that is not text and
/// "Failed to get data for value \"NAME\"" when its data cannot be read.
std::string registryText(const RegistryKey& key, const std::string& name);

/// The names of the service keys; empty when the services key cannot be opened.
std::vector<std::string> serviceKeyNames();

}  // namespace pgdynip
