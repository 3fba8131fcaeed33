/*
 * Connects the platform's findInstallation to the caller's output parameters, and gives the
 * configuration reader and the this-machine test their system sources: file bytes through
 * readFile, directory listings through filesIn, and the machine's name and addresses from
 * thisMachine.
 */
#include "server/installation.h"

#include "system/file_read.h"
#include "system/machine_addresses.h"

namespace pgdynip {

ConfigFiles systemConfigFiles() {
  const auto read = [](const std::string& path) -> std::optional<std::string> {
    FileRead file = readFile(path, WhileRead::writersLetIn);
    if (file.status != ReadStatus::ok) return std::nullopt;
    return std::move(file.bytes);
  };
  return ConfigFiles{read, filesIn};
}

bool reachesThisMachine(const std::string& host) {
  const ThisMachine machine = thisMachine();
  // The resolver is asked only for a name that needs a look-up; any other host is judged from the
  // machine alone, so an address or socket folder costs no look-up.
  return isThisMachine(host, machine, needsLookUp(host, machine) ? addressesOfName(host) : std::vector<std::string>());
}

void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, ServerFacts& facts,
                             const ConnectionTarget& target) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  facts = ServerFacts();
  FoundInstallation found = findInstallation(target);
  PAPPDIR = std::move(found.programDirectory);
  PDATAFILEDIR = std::move(found.dataDirectory);
  facts = std::move(found.facts);
}

}  // namespace pgdynip
