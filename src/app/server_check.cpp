/*
 * Decides whether a pass may go ahead. readTableSetUp asks the catalog, over the pass's
 * connection, about the table's schema and existence, its columns, and the login's select and
 * per-column update rights. setUpProblems turns that TableSetUp into one message per gap.
 * replaceProblem checks that the OS user may create files in pg_hba.conf's folder and write the
 * file. settingsDisagreement compares the server's own data directory, hba_file and port with
 * discovery's and joins every difference into one line; readTableSetUp leaves mayAskAboutHbaFile
 * for the caller to fill before setUpProblems reads it.
 */
#include "app/server_check.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "hba/hba_includes.h"
#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "system/process.h"
#include "common/text.h"

namespace pgdynip {

namespace {

void addDifference(std::string& line, const char* setting, const std::string& server, const std::string& found) {
  // The first difference opens the sentence and each later one follows after "; ", in the order
  // data_directory, hba_file, port.
  line += line.empty() ? "pg_hba.conf left alone: the server reached has " : "; ";
  line += std::string(setting) + " " + server + ", discovery found " + found;
}

// The columns a pass writes.
std::vector<std::string> writtenColumns(bool ipv6) {
  // Only the columns a pass updates; readTableSetUp asks for an update grant on each of these that
  // exists.
  std::vector<std::string> columns = {"previous_ip", "current_ip", "rec_changed"};
  if (ipv6) columns.push_back("current_ip6");
  return columns;
}

// Every column a pass reads or writes; current_ip6 is required only with ipv6.
std::vector<std::string> neededColumns(bool ipv6) {
  std::vector<std::string> columns = {"id", "dynhostname", "databasename", "previous_ip",
                                      "current_ip", "rec_changed", "active"};
  if (ipv6) columns.push_back("current_ip6");
  return columns;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& each : names)
    if (each == name) return true;
  return false;
}

std::string directoryOf(const std::string& path) {
  // A path without a separator lives in the current folder; a path whose only separator is at
  // position 0 keeps that separator, so a file in the root does not give an empty folder name.
  const size_t last = path.find_last_of(kPathSeparators);
  if (last == std::string::npos) return ".";
  return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

}  // namespace

std::vector<std::string> setUpProblems(const TableSetUp& found, const TableName& table, const std::string& login,
                                       bool ipv6) {
  const std::string name = fullTableName(table);
  // A missing schema or table ends the list at once: without the table there are no columns or
  // grants to check.
  if (!found.schemaFound) return {"The schema " + table.schema + " does not exist in the database -d names"};
  if (!found.tableFound) return {"The table " + name + " does not exist in the database -d names"};
  std::vector<std::string> lines;
  for (const std::string& column : neededColumns(ipv6))
    if (!holds(found.columns, column))
      lines.push_back("The table " + name + " has no column " + column + (column == "current_ip6" ? " (--ipv6 writes it)" : ""));
  if (!found.maySelect)
    lines.push_back("The login " + login + " may not read " + name + " (grant select on " + name + " to " + login + ")");
  if (!found.notUpdatable.empty()) {
    std::string columns;
    for (const std::string& column : found.notUpdatable) columns += (columns.empty() ? "" : ", ") + column;
    lines.push_back("The login " + login + " may not update " + columns + " of " + name + " (" +
                    updateGrant(table, login, ipv6 && holds(found.columns, "current_ip6")) + ")");
  }
  if (!found.mayAskAboutHbaFile)
    lines.push_back("The login " + login +
                    " may not ask the server about pg_hba.conf (grant execute on function pg_catalog.pg_hba_file_rules() "
                    "to " + login + ")");
  return lines;
}

TableSetUp readTableSetUp(PgConnection& connection, const TableName& table, bool ipv6) {
  TableSetUp found;
  // The privilege names travel as parameters, as every value does.
  found.schemaFound =
      connection.execParams("select pg_catalog.to_regnamespace($1) is not null", {quotedIdentifier(table.schema)})
          .text(0, 0) == "t";
  // to_regclass answers null rather than failing for an unknown name, and an empty answer counts
  // as no table; quotedTableName keeps the schema and table names as written.
  const std::string oid =
      connection.execParams("select pg_catalog.to_regclass($1)::pg_catalog.oid", {quotedTableName(table)}).text(0, 0);
  found.tableFound = found.schemaFound && !oid.empty();
  if (!found.tableFound) return found;
  // attnum > 0 leaves out system columns and attisdropped leaves out dropped ones, so only live
  // user columns are compared with neededColumns.
  const PgResult columns = connection.execParams(
      "select attname from pg_catalog.pg_attribute where attrelid = $1::pg_catalog.oid and attnum > 0 and not "
      "attisdropped",
      {oid});
  for (int row = 0; row < columns.rowCount(); ++row) found.columns.push_back(columns.text(row, 0));
  found.maySelect =
      connection.execParams("select pg_catalog.has_table_privilege($1::pg_catalog.oid, $2)", {oid, "SELECT"})
          .text(0, 0) == "t";
  for (const std::string& column : writtenColumns(ipv6)) {
    // A missing column is already reported by setUpProblems, so no grant is asked for it.
    if (!holds(found.columns, column)) continue;
    if (connection.execParams("select pg_catalog.has_column_privilege($1::pg_catalog.oid, $2, $3)",
                              {oid, column, "UPDATE"})
            .text(0, 0) != "t")
      found.notUpdatable.push_back(column);
  }
  return found;
}

std::optional<std::string> replaceProblem(const std::string& hbaFile) {
  const std::string directory = directoryOf(hbaFile);
  const std::string start = "The OS user " + osUserName() + " may not replace " + escapedControls(hbaFile);
  // The folder is checked before the file, and only the first failing check is reported.
  if (!mayCreateFilesIn(directory)) return start + ": it may not create files in " + escapedControls(directory);
  if (!mayWriteFile(hbaFile)) return start + ": it may not write the file";
  return std::nullopt;
}

std::optional<std::string> settingsDisagreement(const ServerSettings& server, const InstallationPaths& paths,
                                                const ServerFacts& facts, bool ignoreCase) {
  std::string line;
  // Only settings the server reported are compared; ignoreCase is passed to samePath for both
  // paths.
  if (server.dataDirectory && !samePath(*server.dataDirectory, paths.dataDirectory, ignoreCase))
    addDifference(line, "data_directory", *server.dataDirectory, paths.dataDirectory);
  if (server.hbaFile && !samePath(*server.hbaFile, facts.hbaFile, ignoreCase))
    addDifference(line, "hba_file", *server.hbaFile, facts.hbaFile);
  // A facts.port of 0 means discovery found no port, so the port is not compared.
  if (server.port && facts.port != 0 && toInt32OrZero(*server.port) != facts.port)
    addDifference(line, "port", *server.port, std::to_string(facts.port));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace pgdynip
