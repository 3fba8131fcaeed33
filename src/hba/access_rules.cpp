#include "hba/access_rules.h"

#include <iterator>
#include <optional>
#include <utility>

#include "common/allowed_address.h"
#include "common/text.h"

namespace pgdynip {
namespace {

constexpr std::string_view kUserColumns = "       all         ";
constexpr std::string_view kMethodColumns = "        ";

// Drops prefix from the front of text when text starts with it.
bool takePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// 8 to 32, written as accessRuleLine writes a number.
bool isIPv4Prefix(std::string_view text) {
  if (text.empty() || text.size() > 2 || text[0] == '0') return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 8 && value <= 32;
}

// The rule line of one allowed-address entry, or nothing when the entry is unusable.
std::optional<std::string> ruleForEntry(const AllowedEntry& entry, const std::string& PDBNAME, const RuleShape& shape) {
  const AllowedAddress& parsed = entry.parts;
  const std::string PALLOWDB = parsed.databasePart.empty() ? PDBNAME : parsed.databasePart;
  // The name goes into the line unquoted, and the line must read the same on the
  // next pass: the default name is held to the same test.
  if (databaseNameFault(PALLOWDB)) return std::nullopt;
  // A loopback rule would not be known as ours on the next pass, and never leave.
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
  line += kUserColumns;
  line += address;
  line += '/';
  line += std::to_string(prefix);
  line += kMethodColumns;
  line += method;
  return line;
}

bool isGeneratedRuleLine(std::string_view line) {
  if (!takePrefix(line, "hostssl    ") && !takePrefix(line, "host    ")) return false;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos || databaseNameFault(line.substr(0, blank))) return false;
  line.remove_prefix(blank);
  if (!takePrefix(line, kUserColumns)) return false;
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view address = line.substr(0, slash);
  if (!isDottedIPv4(address) || isLoopbackOrUnspecified(address)) return false;
  line.remove_prefix(slash + 1);
  const size_t prefixEnd = line.find(' ');
  if (prefixEnd == std::string_view::npos || !isIPv4Prefix(line.substr(0, prefixEnd))) return false;
  line.remove_prefix(prefixEnd);
  if (!takePrefix(line, kMethodColumns)) return false;
  return line == "md5" || line == "scram-sha-256";
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR) {
  REVALIDATEIPADDR(PCURRENTIPADDR, PDBNAME, PLIVEADDR, RuleShape());
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR, const RuleShape& shape) {
  REVALIDATEIPADDR(PCURRENTIPADDR, PDBNAME, entriesOf(PLIVEADDR), shape);
}

void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedEntries& PLIVEADDR, const RuleShape& shape) {
  std::vector<std::string> rules;
  for (const AllowedEntry& entry : PLIVEADDR)
    if (std::optional<std::string> rule = ruleForEntry(entry, PDBNAME, shape)) rules.push_back(std::move(*rule));
  std::vector<std::string> PCPY;
  PCPY.reserve(PCURRENTIPADDR.size() + rules.size());
  bool placed = false;
  const auto placeRules = [&] {
    PCPY.insert(PCPY.end(), std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()));
    placed = true;
  };
  for (std::string& line : PCURRENTIPADDR) {
    if (!isGeneratedRuleLine(line))
      PCPY.push_back(std::move(line));
    else if (!placed)
      placeRules();  // where the first of the old rules stood
  }
  if (!placed) placeRules();
  PCURRENTIPADDR = std::move(PCPY);
}

}  // namespace pgdynip
