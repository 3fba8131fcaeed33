/*
 * Places the IPv6 rules of the client authentication file between a begin marker line and an end
 * marker line. locateIPv6Block counts the markers and accepts them only as one ordered pair behind
 * the start of the IPv4 block. Without markers, it picks an insertion line behind the IPv6
 * section, or else at the end of the IPv4 block. ipv6RuleLines builds a rule for each entry whose
 * database passes databaseNameFault and whose address is a usable IPv6 address. spliceIPv6Block
 * then copies the text byte for byte around the marked lines or the new markers, and a refusal
 * returns the text unchanged together with its reason.
 */
#include "hba/ipv6_block.h"

#include "hba/hba_file.h"
#include "common/ipv6_address.h"
#include "common/text.h"

namespace pgdynip {
namespace {

const std::string_view kIPv6SectionKeyword = "# ipv6 local connections";

bool isCommentedRule(std::string_view trimmedLine) {
  // The caller passes only a trimmed line that starts with '#', and substr(1) skips that
  // character.
  std::string_view rest = trimmedLine.substr(1);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  const size_t wordEnd = rest.find_first_of(" \t");
  const std::string_view word = rest.substr(0, wordEnd);
  for (std::string_view keyword : {"local", "host", "hostssl", "hostnossl", "hostgssenc", "hostnogssenc"})
    if (asciiLower(word) == keyword) return wordEnd != std::string_view::npos;
  return false;
}

// A line that belongs to the section in front of it: a rule, or a rule that is
// commented out. A blank line or any other comment starts something else.
bool continuesSection(std::string_view line) {
  const std::string_view trimmedLine = trimmedView(line);
  if (trimmedLine.empty()) return false;
  return trimmedLine[0] != '#' || isCommentedRule(trimmedLine);
}

// The line the new markers go in front of, or nothing when there is no place.
std::optional<size_t> insertionLine(const std::vector<std::string_view>& lines, const BlockRange& ipv4) {
  if (!ipv4.found()) return std::nullopt;
  for (size_t i = ipv4.begin; i < lines.size(); ++i) {
    // Each line is lowered here, so the lower-case keyword matches in any case. The search starts
    // at the IPv4 block, so an IPv6 header in front of it is never used.
    if (!contains(asciiLower(lines[i]), kIPv6SectionKeyword)) continue;
    size_t after = i + 1;
    while (after < lines.size() && continuesSection(lines[after])) ++after;
    return after;
  }
  // Without an IPv6 header, the markers go directly behind the IPv4 block.
  return ipv4.end;
}

IPv6BlockPlace refusedPlace(IPv6BlockPlace::Kind kind, std::string why) {
  IPv6BlockPlace place;
  place.kind = kind;
  place.refusal = std::move(why);
  return place;
}

// Where line i starts in the text its view was cut from (i may be one past the
// last line: the end of the text).
size_t offsetOf(std::string_view text, const std::vector<std::string_view>& lines, size_t i) {
  // This relies on every view pointing into text, which holds because the lines come from
  // splitLineViews(text).
  return i < lines.size() ? static_cast<size_t>(lines[i].data() - text.data()) : text.size();
}

void appendRules(std::string& out, const std::vector<std::string>& rules, std::string_view lineEnd) {
  for (const std::string& rule : rules) {
    out += rule;
    out += lineEnd;
  }
}

}  // namespace

bool isIPv6BeginMarker(std::string_view line) { return trimmedView(line) == kIPv6BeginMarker; }

bool isIPv6EndMarker(std::string_view line) { return trimmedView(line) == kIPv6EndMarker; }

IPv6BlockPlace locateIPv6Block(const std::vector<std::string_view>& lines) {
  size_t begins = 0;
  size_t ends = 0;
  IPv6BlockPlace place;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only a line of the marker's length may be one: most lines are passed by.
    if (lines[i].size() < kIPv6EndMarker.size()) continue;
    if (isIPv6BeginMarker(lines[i])) {
      ++begins;
      // Only the last position of each marker is kept; a second marker of either kind is refused
      // below through its count.
      place.begin = i;
    } else if (isIPv6EndMarker(lines[i])) {
      ++ends;
      place.end = i;
    }
  }
  const BlockRange ipv4 = locateIPv4Block(lines);
  if (begins == 0 && ends == 0) {
    const std::optional<size_t> at = insertionLine(lines, ipv4);
    if (!at)
      return refusedPlace(IPv6BlockPlace::Kind::NoPlace, "pg_hba.conf has no IPv4 block for the IPv6 rules to follow");
    place.kind = IPv6BlockPlace::Kind::Insert;
    place.begin = place.end = *at;
    return place;
  }
  if (begins != 1 || ends != 1 || place.end < place.begin)
    return refusedPlace(IPv6BlockPlace::Kind::Broken,
                      "the IPv6 rule markers of pg_hba.conf are not one begin line followed by one end line");
  // Markers in front of the IPv4 block are not where this program puts them.
  if (!ipv4.found() || ipv4.begin > place.begin)
    return refusedPlace(IPv6BlockPlace::Kind::Broken,
                      "the IPv6 rule markers of pg_hba.conf do not follow the line that opens the IPv4 block");
  place.kind = IPv6BlockPlace::Kind::Marked;
  return place;
}

std::optional<std::string> ipv6RuleLine(const AllowedEntry& entry, const std::string& PDBNAME, const RuleShape& shape) {
  const AllowedAddress& parsed = entry.parts;
  const std::string database = parsed.databasePart.empty() ? PDBNAME : parsed.databasePart;
  // An entry without its own database takes PDBNAME; a faulty database drops the entry.
  if (databaseNameFault(database)) return std::nullopt;
  const std::optional<IPv6Bytes> address = parseIPv6(parsed.address);
  // Addresses that fail to parse, or whose kind is anything other than Usable, give no rule and
  // are dropped without a message.
  if (!address || ipv6Kind(*address) != IPv6Kind::Usable) return std::nullopt;
  return accessRuleLine(parsed.ssl, database, formatIPv6(*address), shape.ipv6Prefix, shape.method);
}

std::optional<std::string> ipv6RuleLine(const std::string& entry, const std::string& PDBNAME, const RuleShape& shape) {
  return ipv6RuleLine(AllowedEntry(entry), PDBNAME, shape);
}

std::vector<std::string> ipv6RuleLines(const std::string& PDBNAME, const AllowedAddresses& entries,
                                       const RuleShape& shape) {
  return ipv6RuleLines(PDBNAME, entriesOf(entries), shape);
}

std::vector<std::string> ipv6RuleLines(const std::string& PDBNAME, const AllowedEntries& entries,
                                       const RuleShape& shape) {
  std::vector<std::string> rules;
  for (const AllowedEntry& entry : entries)
    if (std::optional<std::string> rule = ipv6RuleLine(entry, PDBNAME, shape)) rules.push_back(std::move(*rule));
  return rules;
}

IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& entries,
                           const RuleShape& shape) {
  return spliceIPv6Block(text, PDBNAME, entriesOf(entries), shape, hbaLineEnd(text));
}

IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& entries,
                           const RuleShape& shape, std::string_view lineEnd) {
  return spliceIPv6Block(text, PDBNAME, entriesOf(entries), shape, lineEnd);
}

IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedEntries& entries,
                           const RuleShape& shape) {
  return spliceIPv6Block(text, PDBNAME, entries, shape, hbaLineEnd(text));
}

IPv6Splice spliceIPv6Block(std::string_view text, const std::string& PDBNAME, const AllowedEntries& entries,
                           const RuleShape& shape, std::string_view lineEnd) {
  IPv6Splice splice;
  const std::vector<std::string_view> lines = splitLineViews(text);
  const IPv6BlockPlace place = locateIPv6Block(lines);
  const std::vector<std::string> rules = ipv6RuleLines(PDBNAME, entries, shape);
  // Without a rule to keep, a file without markers needs none.
  const bool noMarkers = place.kind == IPv6BlockPlace::Kind::Insert || place.kind == IPv6BlockPlace::Kind::NoPlace;
  // With no rules and no markers, the text comes back unchanged and without a refusal, even when
  // there is no place to put markers.
  if (noMarkers && rules.empty()) {
    splice.text = text;
    return splice;
  }
  if (place.kind == IPv6BlockPlace::Kind::NoPlace || place.kind == IPv6BlockPlace::Kind::Broken) {
    splice.text = text;
    splice.refusal = place.refusal;
    return splice;
  }
  std::string& out = splice.text;
  // The reserve assumes both marker lines are as long as the end marker, each counted with two
  // line ends.
  size_t size = text.size() + 2 * (kIPv6EndMarker.size() + 2 * lineEnd.size());
  for (const std::string& rule : rules) size += rule.size() + lineEnd.size();
  out.reserve(size);
  if (place.kind == IPv6BlockPlace::Kind::Marked) {
    out.append(text.substr(0, offsetOf(text, lines, place.begin + 1)));
    appendRules(out, rules, lineEnd);
    out.append(text.substr(offsetOf(text, lines, place.end)));
    return splice;
  }
  out.append(text.substr(0, offsetOf(text, lines, place.begin)));
  // Inserting behind a last line that has no line end would join the marker to it, so a line end
  // is added first.
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += lineEnd;
  out += kIPv6BeginMarker;
  out += lineEnd;
  appendRules(out, rules, lineEnd);
  out += kIPv6EndMarker;
  out += lineEnd;
  out.append(text.substr(offsetOf(text, lines, place.begin)));
  return splice;
}

}  // namespace pgdynip
