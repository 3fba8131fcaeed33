/*
 * Reports this machine's host name and the addresses of its interfaces that are up, and resolves a
 * name to its addresses, on POSIX. thisMachine pairs gethostname with a walk of the getifaddrs
 * list. Each address is turned into text by socketAddressText, and the walk drops any address
 * whose text comes back empty.
 */
#include "system/machine_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/address_list.h"

namespace pgdynip {

namespace {

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  // A failing getifaddrs gives an empty list, not an error, and there is then nothing to free.
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only interfaces flagged up count, and an interface adds one entry for each address it
    // carries.
    if (!(entry->ifa_flags & IFF_UP)) continue;
    const std::string text = socketAddressText(entry->ifa_addr);
    if (!text.empty()) addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace

ThisMachine thisMachine() {
  ThisMachine machine;
  char name[256] = {};
  // One byte is held back so the zeroed array still ends in a NUL if the name is cut at the
  // buffer's size; on failure the name stays empty.
  if (gethostname(name, sizeof(name) - 1) == 0) machine.name = name;
  machine.addresses = interfaceAddresses();
  return machine;
}

std::vector<std::string> addressesOfName(const std::string& name) { return resolvedAddresses(name); }

}  // namespace pgdynip
