// The IPv6 rules of pg_hba.conf: the lines between two marker comments that the
// program owns, in the IPv6 part of the file, behind the IPv4 block. Everything
// between the markers is regenerated on every pass that keeps IPv6 rules (one
// line per usable entry); no line outside them changes. Pure logic, in memory.
//
// Where a file without markers gets them (only once there is a rule to keep):
// - behind the section that a line containing "# IPv6 local connections" (any
//   case) opens, when that line comes after the opening line of the IPv4 block:
//   the section is the header and the lines right after it that are rules
//   (neither blank nor a comment) or commented-out rules ("#host ...", "# local
//   ..."); a blank line or any other comment ends it. So the server's own
//   loopback lines stay first, and the markers go in front of the comment that
//   opens the next section ("# Allow replication connections ...").
// - without such a section, right behind the IPv4 block (behind its opening line
//   when the block is empty).
// The marker lines mention IPv6, so the IPv4 locator's scan stops at the begin
// marker at the latest: the IPv4 block is the same with and without them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hba/access_rules.h"
#include "common/allowed_address.h"

namespace pgdynip {

inline constexpr std::string_view kIPv6BeginMarker = "# IPv6 rules kept by pgdynip from dynamicdnshost: begin";
inline constexpr std::string_view kIPv6EndMarker = "# IPv6 rules kept by pgdynip from dynamicdnshost: end";

/// Where the IPv6 rules are or go.
struct IPv6BlockPlace {
  enum class Kind {
    Marked,   ///< begin and end are the lines of the two markers
    Insert,   ///< no markers; they go in front of line begin (the number of lines: at the end)
    NoPlace,  ///< no markers and no place for them; refusal says why
    Broken,   ///< markers that cannot be used; refusal says why
  };
  Kind kind = Kind::NoPlace;
  size_t begin = 0;
  size_t end = 0;
  std::optional<std::string> refusal;
};

/// True for a line that is the begin (or end) marker, blanks around it aside.
bool isIPv6BeginMarker(std::string_view line);
bool isIPv6EndMarker(std::string_view line);

/// Finds the marked block, or the place for a new one (see the top of this
/// header). Broken when the lines hold other than one begin marker followed by
/// one end marker, or none of either, or when the begin marker does not come
/// after the line that opens the IPv4 block (they are then not where this
/// program puts them); NoPlace when, without markers, the lines have no IPv4 block.
IPv6BlockPlace locateIPv6Block(const std::vector<std::string_view>& lines);

/// The rule line of one allowed-address entry whose address is IPv6 text:
/// accessRuleLine with the address in its canonical form (formatIPv6), /prefix
/// and the method of shape. Nothing when the address is no strict IPv6 text or is
/// of a refused kind (ipv6Kind), or when the database (PDBNAME for an empty or
/// blank part) is refused by databaseNameFault, the same test the IPv4 rules get.
std::optional<std::string> ipv6RuleLine(const AllowedEntry& entry, const std::string& PDBNAME, const RuleShape& shape);
std::optional<std::string> ipv6RuleLine(const std::string& entry, const std::string& PDBNAME, const RuleShape& shape);

/// The rule lines of the usable entries, in list order (duplicates kept).
std::vector<std::string> ipv6RuleLines(const std::string& PDBNAME, const AllowedEntries& entries,
                                       const RuleShape& shape);
std::vector<std::string> ipv6RuleLines(const std::string& PDBNAME, const AllowedAddresses& entries,
                                       const RuleShape& shape);

/// What spliceIPv6Block gives.
struct IPv6Splice {
  std::string text;                    ///< the new text; the text as it was when refused
  std::optional<std::string> refusal;  ///< why the IPv6 rules were left alone
};

/// The text with the lines between its markers replaced by the rule lines of the
/// entries, each followed by lineEnd; without markers and with at least one
/// rule, the markers are put in their place with the rules between them; without
/// markers and without a rule, the text as it was (and no refusal). Every byte
/// outside the markers stays, the marker lines included; splicing the result
/// again with the same entries gives the same bytes. A Broken or NoPlace place
/// leaves the text as it was, with its refusal. Meant for the text the IPv4 splice
/// produced.
IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedEntries& entries,
                           const RuleShape& shape, std::string_view lineEnd);
IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& entries,
                           const RuleShape& shape, std::string_view lineEnd);

/// The same with the line end hbaLineEnd gives for the text, which agrees with
/// the IPv4 splice's on the text that splice made.
IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedEntries& entries,
                           const RuleShape& shape);
IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& entries,
                           const RuleShape& shape);

}  // namespace pgdynip
