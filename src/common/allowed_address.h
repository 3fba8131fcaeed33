// The allowed-address entry: what a pass over the host table hands to the
// access rules for one client. It is the client's address, "@@@", and the
// database part as the table holds it; a database part marked "ssl:" asks for
// an SSL-only rule. Made on one side and taken apart on the other, only here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pgdynip {

inline constexpr std::string_view kDatabaseSeparator = "@@@";
inline constexpr std::string_view kSslMarker = "ssl:";
/// The longest database part that is read; the rest is cut.
inline constexpr size_t kMaxDatabasePart = 255;

/// The entry of one client: the address, "@@@" and the database part, unchanged.
std::string makeAllowedAddress(std::string_view address, std::string_view databasePart);

/// An entry taken apart.
struct AllowedAddress {
  std::string address;       ///< the text before the first "@@@"; the whole text without one
  std::string databasePart;  ///< the text after it: its first 255 characters, trimmed; may be empty
  bool ssl = false;          ///< the entry held "ssl:" anywhere
};

/// Takes an entry apart: ssl is set when it holds "ssl:", and its first "ssl:"
/// is removed before the text is split at the first "@@@".
AllowedAddress parseAllowedAddress(std::string_view entry);

/// One entry of the list: its text, as the pass made it and as it shows, and its
/// parts, taken apart once where it was made, so the rules need not parse it again.
struct AllowedEntry {
  explicit AllowedEntry(std::string entry) : text(std::move(entry)), parts(parseAllowedAddress(text)) {}
  AllowedEntry(std::string entry, AllowedAddress taken) : text(std::move(entry)), parts(std::move(taken)) {}
  bool operator==(const AllowedEntry& other) const { return text == other.text; }

  std::string text;
  AllowedAddress parts;
};

/// The allowed-address list: one entry per client with an address, in table
/// order, as texts (AllowedAddresses) or taken apart (AllowedEntries).
using AllowedAddresses = std::vector<std::string>;
using AllowedEntries = std::vector<AllowedEntry>;

/// The list's entries taken apart, in its order.
AllowedEntries entriesOf(const AllowedAddresses& texts);
/// The texts of the list's entries, in its order.
AllowedAddresses entryTexts(const AllowedEntries& entries);

/// Why a database name cannot go into a rule line; nothing when it can.
/// The name must be one name or a comma list of names with no empty item, none
/// beginning with "@" (a file of names) or "/" (a regular expression); it holds
/// no blank, control character, "#", double quote or "ssl:" (the entry's first
/// "ssl:" is its marker), and nothing that would read as something else once
/// written: "ipv6" in any case (the end of the block), "127.0.0.1" or "::1/128"
/// (a loopback line). "all", "sameuser", "samerole" and "replication" keep their meaning.
std::optional<std::string> databaseNameFault(std::string_view name);

}  // namespace pgdynip
