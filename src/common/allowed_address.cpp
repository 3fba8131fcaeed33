/*
 * Joins a client's address and database part into one entry text and splits such a text back,
 * finding and stripping the ssl marker first. It also converts whole lists between texts and
 * parsed entries, and vets database names that go into rule lines.
 */
#include "common/allowed_address.h"

#include "common/text.h"

namespace pgdynip {

std::string makeAllowedAddress(std::string_view address, std::string_view databasePart) {
  std::string entry(address);
  entry += kDatabaseSeparator;
  entry += databasePart;
  return entry;
}

AllowedAddress parseAllowedAddress(std::string_view entry) {
  AllowedAddress parsed;
  parsed.ssl = contains(entry, kSslMarker);
  const std::string text = withoutFirst(entry, kSslMarker);
  const size_t separator = text.find(kDatabaseSeparator);
  if (separator == std::string::npos) {
    parsed.address = text;
    return parsed;
  }
  parsed.address = text.substr(0, separator);
  // At most 255 characters after the separator are kept and then trimmed, so a blank-only part
  // ends up empty.
  parsed.databasePart = trimmed(std::string_view(text).substr(separator + kDatabaseSeparator.size(), kMaxDatabasePart));
  return parsed;
}

AllowedEntries entriesOf(const AllowedAddresses& texts) {
  return AllowedEntries(texts.begin(), texts.end());
}

AllowedAddresses entryTexts(const AllowedEntries& entries) {
  AllowedAddresses texts;
  texts.reserve(entries.size());
  for (const AllowedEntry& entry : entries) texts.push_back(entry.text);
  return texts;
}

std::optional<std::string> databaseNameFault(std::string_view name) {
  for (char c : name) {
    const unsigned char code = static_cast<unsigned char>(c);
    // Codes up to 32 cover the blank and every control character except DEL, which the test for
    // 127 catches.
    if (code <= 32 || code == 127 || c == '#' || c == '"')
      return "the database name holds a blank, a control character, # or a double quote";
  }
  if (contains(name, kSslMarker)) return "the database name holds a second ssl:";
  // A generated line must stay a rule line on the next pass: the locator ends
  // the block at "ipv6", and a loopback address would make it read as the
  // file's own loopback line.
  if (contains(asciiLower(name), "ipv6") || contains(name, "127.0.0.1") || contains(name, "::1/128"))
    return "the database name holds ipv6, 127.0.0.1 or ::1/128";
  // Each comma-separated item is checked, so "a,,b", a trailing comma and the empty name all fail
  // on an empty item.
  for (size_t start = 0;;) {
    const size_t comma = name.find(',', start);
    const std::string_view item = name.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (item.empty()) return "the database name has an empty item in its comma list";
    if (item[0] == '@') return "the database name has an item that names a file (@)";
    if (item[0] == '/') return "the database name has an item that is a regular expression (/)";
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

}  // namespace pgdynip
