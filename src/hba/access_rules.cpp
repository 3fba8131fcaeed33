#include "hba/access_rules.h"

#include <optional>

#include "common/allowed_address.h"
#include "common/text.h"

namespace pgdynip {
namespace {

// The rule line of one allowed-address entry, or nothing when the entry is unusable.
std::optional<std::string> ruleForEntry(const std::string& entry, const std::string& PDBNAME, const RuleShape& shape) {
  const AllowedAddress parsed = parseAllowedAddress(entry);
  const std::string PALLOWDB = parsed.databasePart.empty() ? PDBNAME : parsed.databasePart;
  // The name goes into the line unquoted, and the line must read the same on the
  // next pass: the default name is held to the same test.
  if (!databaseNameFault(PALLOWDB).empty()) return std::nullopt;
  // A loopback line would survive every regeneration and never leave.
  if (!isDottedIPv4(parsed.address) || isLoopbackOrUnspecified(parsed.address)) return std::nullopt;
  return accessRuleLine(parsed.ssl, PALLOWDB, parsed.address, shape.ipv4Prefix, shape.method);
}

}  // namespace

std::string accessRuleLine(bool ssl, const std::string& database, const std::string& address) {
  return accessRuleLine(ssl, database, address, 24, "md5");
}

std::string accessRuleLine(bool ssl, const std::string& database, const std::string& address, int prefix,
                           std::string_view method) {
  std::string line = ssl ? "hostssl    " : "host    ";
  line += database;
  line += "       all         ";
  line += address;
  line += '/';
  line += std::to_string(prefix);
  line += "        ";
  line += method;
  return line;
}

bool survivesRegeneration(const std::string& line) {
  return contains(line, "::1/128") || contains(line, "127.0.0.1") || contains(line, "# IPv4 local connections:") ||
         (!line.empty() && line[0] == '#');
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR) {
  REVALIDATEIPADDR(PCURRENTIPADDR, PDBNAME, PLIVEADDR, RuleShape());
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR, const RuleShape& shape) {
  std::vector<std::string> PCPY;
  for (const std::string& line : PCURRENTIPADDR)
    if (survivesRegeneration(line)) PCPY.push_back(line);
  bool BITEMSADDED = !PCPY.empty();
  if (BITEMSADDED) {
    for (const std::string& entry : PLIVEADDR)
      if (std::optional<std::string> rule = ruleForEntry(entry, PDBNAME, shape)) PCPY.push_back(std::move(*rule));
  }
  PCURRENTIPADDR = std::move(PCPY);
}

}  // namespace pgdynip
