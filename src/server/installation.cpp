#include "server/installation.h"

#include "system/machine_addresses.h"

namespace pgdynip {

bool reachesThisMachine(const std::string& host) {
  const ThisMachine machine = thisMachine();
  return isThisMachine(host, machine, needsLookUp(host, machine) ? addressesOfName(host) : std::vector<std::string>());
}

}  // namespace pgdynip
