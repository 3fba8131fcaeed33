// The Windows registry as the program reads it: one owner for an open key under
// HKEY_LOCAL_MACHINE, with the few reads discovery and the service code need.
// Windows only; the POSIX port has no registry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pgdynip {

/// The services key, as a path from HKEY_LOCAL_MACHINE; every service key is this
/// prefix followed by the service name.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

class RegistryKey {
 public:
  /// Opens HKEY_LOCAL_MACHINE\path with `access`; isOpen() tells whether it opened,
  /// openError() why not.
  explicit RegistryKey(const std::string& path, REGSAM access = KEY_READ);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool isOpen() const { return key_ != nullptr; }
  LONG openError() const { return openError_; }
  HKEY get() const { return key_; }

  /// The names of the key's sub-keys, in the registry's order. Throws Error "Failed
  /// to read the name of a service key" when a name cannot be read: a skipped key
  /// could be the one looked for.
  std::vector<std::string> subKeyNames() const;

  /// The text of a REG_SZ or REG_EXPAND_SZ value, unexpanded and without its
  /// terminating NUL; empty when the value is missing or has no data. Throws Error
  /// "Invalid registry data type: \"NAME\"" for a value that is not text and
  /// "Failed to get data for value \"NAME\"" when its data cannot be read.
  std::string text(const std::string& name) const;

 private:
  HKEY key_ = nullptr;
  LONG openError_ = ERROR_SUCCESS;
};

/// The names of the service keys; empty when the services key cannot be opened.
std::vector<std::string> serviceKeyNames();

}  // namespace pgdynip
