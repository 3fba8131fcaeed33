#include "server/installation.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "server/discovery.h"
#include "system/codepage.h"
#include "common/error.h"

namespace pgdynip {

namespace {

// The services key, as a path from HKEY_LOCAL_MACHINE; every service key is this
// prefix followed by the service name.
const char* const CROOTKEY = "\\SYSTEM\\CurrentControlSet\\Services\\";

class RegistryKey {
 public:
  explicit RegistryKey(const std::string& pathFromRoot) {
    // The leading backslash marks a path from the root key; the registry wants it off.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pathFromRoot.c_str() + 1, 0, KEY_READ, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool isOpen() const { return key_ != nullptr; }

  std::vector<std::string> subKeyNames() const {
    DWORD count = 0, longest = 0;
    if (RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
      return {};
    std::vector<std::string> names;
    // The longest name is counted in wide characters; on a double-byte code page
    // its ANSI form can take two bytes for each. A name that still does not fit
    // fails the walk: a skipped key could be the server's.
    std::vector<char> buffer(2 * longest + 1);
    for (DWORD index = 0; index < count; ++index) {
      DWORD length = static_cast<DWORD>(buffer.size());
      LONG status = RegEnumKeyExA(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;  // keys removed meanwhile
      if (status != ERROR_SUCCESS) throw Error("Failed to read the name of a service key");
      names.emplace_back(buffer.data(), length);
    }
    return names;
  }

  /// The text of a REG_SZ or REG_EXPAND_SZ value, unexpanded and without its
  /// terminating NUL; empty when the value is missing or has no data.
  std::string text(const std::string& name) const {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw Error("Invalid registry data type: \"" + name + "\"");
    std::string data(size, '\0');
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
      throw Error("Failed to get data for value \"" + name + "\"");
    data.resize(size);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
  }

 private:
  HKEY key_ = nullptr;
};

std::vector<std::string> serviceNames() {
  RegistryKey services(CROOTKEY);
  return services.isOpen() ? services.subKeyNames() : std::vector<std::string>();
}

// Reads the service's entry into PAPPDIR and PDATAFILEDIR; both stay empty when it has none.
void readService(const std::string& service, std::string& PAPPDIR, std::string& PDATAFILEDIR) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  RegistryKey key(CROOTKEY + service);
  if (!key.isOpen()) return;
  std::string imagePath = key.text("ImagePath");
  if (!imagePath.empty()) parseServiceCommandLine(ansiLower(imagePath), PAPPDIR, PDATAFILEDIR);
}

// The text of the service's postmaster.pid; empty when its entry or the file cannot be read.
std::string postmasterPidOf(const std::string& service) {
  std::string appDir, dataDir;
  try {
    readService(service, appDir, dataDir);
  } catch (const Error&) {
    return {};
  }
  if (dataDir.empty()) return {};
  std::ifstream in(deriveInstallationPaths(appDir, dataDir).dataDirectory + "postmaster.pid", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string machineName() {
  char name[256] = {};
  DWORD size = sizeof(name);
  return GetComputerNameExA(ComputerNameDnsHostname, name, &size) ? std::string(name, size) : std::string();
}

}  // namespace

void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, std::string& hbaFile,
                             const ConnectionTarget& target) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  hbaFile.clear();
  std::vector<std::string> services = postgresServices(serviceNames());
  if (services.empty()) return;
  std::vector<std::string> pidFiles;
  for (const std::string& service : services) pidFiles.push_back(postmasterPidOf(service));
  readService(services[chooseServer(pidFiles, target, machineName())], PAPPDIR, PDATAFILEDIR);
}

}  // namespace pgdynip
