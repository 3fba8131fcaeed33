// The columns of dynamicdnshost that decide the rules, as one read found them:
// id, dynhostname, databasename and active of each active row, in the order of
// the pass's select. Two reads with equal columns give the same rules from the
// same look-ups, whatever the watchdog's own columns hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pgdynip {

struct RuleColumnsRow {
  /// Each value as text; nothing for NULL.
  std::optional<std::string> id, dynhostname, databasename, active;

  bool operator==(const RuleColumnsRow&) const = default;
};

struct RuleColumns {
  std::vector<RuleColumnsRow> rows;

  bool operator==(const RuleColumns&) const = default;
};

}  // namespace pgdynip
