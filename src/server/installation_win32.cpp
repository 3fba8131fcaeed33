#include "server/installation.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "server/discovery.h"
#include "system/codepage.h"
#include "system/file_read.h"
#include "system/handle_win32.h"
#include "system/registry_win32.h"
#include "common/error.h"

namespace pgdynip {

std::optional<std::vector<std::string>> filesIn(const std::string& directory) {
  WIN32_FIND_DATAA found;
  const FileSearch search(FindFirstFileA((directory + "\\*").c_str(), &found));
  if (!search.isOpen()) return std::nullopt;
  std::vector<std::string> names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(search.get(), &found));
  return names;
}

namespace {

// The services key, as a path from HKEY_LOCAL_MACHINE; every service key is this
// prefix followed by the service name.
const char* const CROOTKEY = "\\SYSTEM\\CurrentControlSet\\Services\\";

// Reads the service's entry into PAPPDIR and PDATAFILEDIR; both stay empty when it has none.
void readService(const std::string& service, std::string& PAPPDIR, std::string& PDATAFILEDIR) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  // The leading backslash marks a path from the root key; the registry wants it off.
  const RegistryKey key = openRegistryKey(std::string(CROOTKEY + 1) + service);
  if (!key.isOpen()) return;
  std::string imagePath = registryText(key, "ImagePath");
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
  return readFile(deriveInstallationPaths(appDir, dataDir).dataDirectory + "postmaster.pid", WhileRead::writersLetIn)
      .bytes;
}

// The index of the service discovery takes among `services` for `target`.
size_t chosenIndex(const std::vector<std::string>& services, const ConnectionTarget& target) {
  std::vector<std::string> pidFiles;
  for (const std::string& service : services) pidFiles.push_back(postmasterPidOf(service));
  return chooseServer(pidFiles, target, reachesThisMachine(target.host));
}

}  // namespace

FoundInstallation findInstallation(const ConnectionTarget& target) {
  FoundInstallation found;
  ServerFacts& facts = found.facts;
  std::vector<std::string> services = postgresServices(serviceKeyNames());
  if (services.empty()) {
    facts.notFound = "no service entry named postgresql-... under HKLM\\SYSTEM\\CurrentControlSet\\Services";
    return found;
  }
  const std::string& service = services[chosenIndex(services, target)];
  std::string appDir, dataDir;
  readService(service, appDir, dataDir);
  if (dataDir.empty()) {
    facts.notFound = "the service entry " + service + " gives no data directory (-D) in its ImagePath";
    return found;
  }
  // The service's -D is the server's configuration directory; a service's start
  // directory is the system's, so a relative path in its files cannot be followed.
  ServerStart start;
  start.arguments = {"-D", dataDir};
  facts.hbaFile = serverConfig(start, systemConfigFiles()).hbaFile;
  facts.port = portFromPostmasterPid(postmasterPidOf(service));
  if (appDir.empty()) facts.notFound = "the service entry " + service + " gives no program (.exe) in its ImagePath";
  found.programDirectory = appDir;
  found.dataDirectory = dataDir;
  return found;
}

std::string chosenServerService(const ConnectionTarget& target) {
  std::vector<std::string> services = postgresServices(serviceKeyNames());
  return services.empty() ? std::string() : services[chosenIndex(services, target)];
}

}  // namespace pgdynip
