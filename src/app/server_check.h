// Checking the server a pass's connection reached against the installation
// discovery found: a pass that would rewrite one server's pg_hba.conf and reload
// it on the word of another server's table must write nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hba/hba_includes.h"
#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "server/discovery.h"
#include "server/installation.h"
#include "common/platform.h"

namespace pgdynip {

/// Nothing when the server's own settings agree with what discovery found (its
/// data directory, pg_hba.conf and port): each setting the server gave is
/// compared, an absent one is not, nor a port when discovery found none (0).
/// Otherwise the one line a pass writes instead of rewriting:
/// "pg_hba.conf left alone: the server reached has ..." and each setting that
/// differs, with what discovery found beside it.
std::optional<std::string> settingsDisagreement(const ServerSettings& server, const InstallationPaths& paths,
                                                const ServerFacts& facts, bool ignoreCase = kPathDelimiter == '\\');

/// What the catalog says of the table a pass reads and of the login's rights on it.
struct TableSetUp {
  bool schemaFound = false;
  bool tableFound = false;
  std::vector<std::string> columns;           ///< the table's columns
  bool maySelect = false;
  std::vector<std::string> notUpdatable;      ///< of the columns a pass writes that exist
  bool mayAskAboutHbaFile = false;            ///< the pass's read finds it (ServerSettings)
};

/// The set-up's problems, one line each, for a pass of `table` by `login`
/// (loginName), current_ip6 a column the table must have with ipv6: a missing
/// schema, table or column, a missing select or update grant, no execute on
/// pg_hba_file_rules(). Empty when the set-up is complete.
std::vector<std::string> setUpProblems(const TableSetUp& found, const TableName& table, const std::string& login,
                                       bool ipv6);

/// The catalog's answers for TableSetUp, on the pass's connection (its
/// search_path is pg_catalog: everything of public is named in full), all but
/// mayAskAboutHbaFile, which the pass's read has found already.
TableSetUp readTableSetUp(PgConnection& connection, const TableName& table, bool ipv6);

/// The line that says the OS user the program runs as may not replace
/// `hbaFile` (it may not create files in its folder, or may not write the
/// file); nothing when it may.
std::optional<std::string> replaceProblem(const std::string& hbaFile);

}  // namespace pgdynip
