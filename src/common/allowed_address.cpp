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
  parsed.databasePart = trimmed(std::string_view(text).substr(separator + kDatabaseSeparator.size(), kMaxDatabasePart));
  return parsed;
}

}  // namespace pgdynip
