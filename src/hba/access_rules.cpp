#include "hba/access_rules.h"

#include <optional>
#include <string_view>

#include "common/allowed_address.h"
#include "common/text.h"

namespace pgdynip {
namespace {

// A database name goes into the rule line unquoted, so anything that would end
// the field or the line, or start a comment or a quoted name, is refused. So is a
// second "ssl:": the splice deletes the first "ssl:" of every block line, which
// would change the name or, for "ssl:" alone, empty the field and break the line.
bool isUsableDatabaseName(std::string_view name) {
  if (contains(name, kSslMarker)) return false;
  for (char c : name) {
    unsigned char code = static_cast<unsigned char>(c);
    if (code <= 32 || code == 127 || c == '#' || c == '"') return false;
  }
  return true;
}

// The rule line of one allowed-address entry, or nothing when the entry is unusable.
std::optional<std::string> ruleForEntry(const std::string& entry, const std::string& PDBNAME) {
  const AllowedAddress parsed = parseAllowedAddress(entry);
  std::string PALLOWDB = PDBNAME;
  if (!parsed.databasePart.empty()) {
    if (!isUsableDatabaseName(parsed.databasePart)) return std::nullopt;
    PALLOWDB = parsed.databasePart;
  }
  if (!isDottedIPv4(parsed.address)) return std::nullopt;
  return accessRuleLine(parsed.ssl, PALLOWDB, parsed.address);
}

}  // namespace

std::string accessRuleLine(bool ssl, const std::string& database, const std::string& address) {
  return (ssl ? "hostssl    " : "host    ") + database + "       all         " + address + "/24        md5";
}

bool survivesRegeneration(const std::string& line) {
  return contains(line, "::1/128") || contains(line, "127.0.0.1") || contains(line, "# IPv4 local connections:") ||
         (!line.empty() && line[0] == '#');
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR) {
  std::vector<std::string> PCPY;
  for (const std::string& line : PCURRENTIPADDR)
    if (survivesRegeneration(line)) PCPY.push_back(line);
  bool BITEMSADDED = !PCPY.empty();
  if (BITEMSADDED) {
    for (const std::string& entry : PLIVEADDR)
      if (std::optional<std::string> rule = ruleForEntry(entry, PDBNAME)) PCPY.push_back(std::move(*rule));
  }
  PCURRENTIPADDR = std::move(PCPY);
}

}  // namespace pgdynip
