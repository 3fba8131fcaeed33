#include "hosts/host_table.h"

#include <exception>
#include <memory>
#include <optional>

#include <stdio.h>

#include "hosts/hba_rules.h"
#include "hosts/name_batch.h"
#include "hosts/pg_client.h"
#include "hosts/rule_columns.h"
#include "system/clock.h"
#include "system/console.h"
#include "common/allowed_address.h"
#include "common/error.h"
#include "common/ipv6_address.h"
#include "common/text.h"

namespace pgdynip {

namespace {

// The rows in one order pass after pass: the watchdog's own updates move rows on
// disk, and a quiet table must give the same file. The read of the rule columns
// takes the same rows in the same order, so that it compares with the select.
const char* const kActiveRowsInOrder = " where active='t' order by id,dynhostname,databasename";

std::string selectStatement(const std::string& table) { return "select * from " + table + kActiveRowsInOrder; }

// Limits on the pass's connection. The connect (TCP, TLS, authentication) of a
// server that does not answer fails after connect_timeout. A row locked by another
// transaction fails its update after lock_timeout, and the pass goes on; so every
// locked row costs the pass that long. statement_timeout, well above lock_timeout
// and above any healthy select of the table, ends a statement that hangs on the
// server. A server that answers nothing at all is caught by the client's own
// limit (kAnswerWaitLimit in pg_client.h).
const char* const kConnectTimeoutSeconds = "10";
// search_path: every statement names the table in full and the catalog's objects
// plainly; nothing of another schema may stand in for them (see TableName).
const char* const kSessionLimits = "-c lock_timeout=5s -c statement_timeout=30s -c search_path=pg_catalog";

// The connection's values where the options leave them out: what the
// connection string sends, and so what lines about the login must name.
std::string hostOrDefault(const std::string& PHOSTNAME) { return isBlank(PHOSTNAME) ? "127.0.0.1" : PHOSTNAME; }
std::string userOrDefault(const std::string& PUSERNAME) { return isBlank(PUSERNAME) ? "postgres" : PUSERNAME; }
int portOrDefault(int PPORT) { return PPORT < 1 ? 5432 : PPORT; }

std::string quotedValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// A column the table lacks fails the row as an update that cannot be made, a
// fault of the set-up like a column the update statement finds missing.
RowFailure missingColumn(const RowContext& context, const char* name) {
  return {"Can't update the row: ", "the table " + context.table + " has no column " + name, true};
}

const char* const kLookUpFailureStart = "Can't resolve host IP ";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// An identifier the server takes as it stands, unquoted: 1 to 63 bytes of
// lower-case ASCII letters, digits and '_', the first no digit.
bool isPlainIdentifier(std::string_view part) {
  if (part.empty() || part.size() > 63 || (part[0] >= '0' && part[0] <= '9')) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A row's addresses (with IPv6 rules either may be empty, not both), or why it
// has none. lookUpFailed: the resolver gave no usable address, and the row may
// keep its last good one.
struct Addresses {
  std::string ipv4, ipv6;
  std::optional<std::string> failure;
  bool lookUpFailed = false;
};

Addresses refused(std::string why, bool lookUpFailed) { return {{}, {}, std::move(why), lookUpFailed}; }

// A host text that goes to the resolver: neither empty, nor a dotted address,
// nor a numeric text that the resolver would read as another address.
bool needsLookUp(const std::string& PDYNHOSTNAME) {
  return !PDYNHOSTNAME.empty() && !isDottedIPv4(PDYNHOSTNAME) && !readsAsNumericAddress(PDYNHOSTNAME);
}

// The row's address: the host text when it is a dotted address, else lookUp,
// the resolver's answer for it, looked up before the rows are handled. Numeric
// texts that are no strict dotted address never reach the resolver, which would
// read 010.1.2.3 as 8.1.2.3 and 10.1 as 10.0.0.1.
Addresses addressOf(const std::string& PDYNHOSTNAME, const NameAnswer& lookUp) {
  if (PDYNHOSTNAME.empty()) return refused("The host name is empty", false);
  // Only a real dotted address is taken as it stands; names such as
  // 123.example.com go to the resolver.
  if (isDottedIPv4(PDYNHOSTNAME)) {
    if (isLoopbackOrUnspecified(PDYNHOSTNAME))
      return refused("The address " + escapedControls(PDYNHOSTNAME) + " is a loopback or unspecified address", false);
    return {PDYNHOSTNAME, {}, {}, false};
  }
  if (readsAsNumericAddress(PDYNHOSTNAME))
    return refused("The host text " + escapedControls(PDYNHOSTNAME) + " is a numeric address but no dotted IPv4 address",
                   false);
  if (!lookUp.failure.empty()) return refused(lookUp.failure, true);
  if (isLoopbackOrUnspecified(lookUp.address))
    return refused("The address " + escapedControls(lookUp.address) + " of " + escapedControls(PDYNHOSTNAME) +
                       " is a loopback or unspecified address",
                   true);
  return {lookUp.address, {}, {}, false};
}

// With IPv6 rules a host text holding ':' is an IPv6 address or nothing: it never
// goes to the resolver.
bool needsLookUp(const std::string& PDYNHOSTNAME, bool ipv6) {
  return needsLookUp(PDYNHOSTNAME) && !(ipv6 && contains(PDYNHOSTNAME, ":"));
}

// addressOf for both families. A host text with ':' is taken as an IPv6 address
// when it is one in the strict form, and fails the row otherwise. A name counts
// when either family gave a usable address; a refused address of either family
// fails the row, as a loopback IPv4 address does.
Addresses addressesOf(const std::string& PDYNHOSTNAME, const BothFamiliesAnswer& lookUp) {
  if (contains(PDYNHOSTNAME, ":")) {
    const std::optional<IPv6Bytes> literal = parseIPv6(PDYNHOSTNAME);
    if (!literal) return refused("The host text " + escapedControls(PDYNHOSTNAME) + " holds ':' but is no IPv6 address", false);
    const IPv6Kind kind = ipv6Kind(*literal);
    if (kind != IPv6Kind::Usable)
      return refused("The address " + formatIPv6(*literal) + " is " + std::string(ipv6KindName(kind)), false);
    return {{}, formatIPv6(*literal), {}, false};
  }
  if (!needsLookUp(PDYNHOSTNAME)) return addressOf(PDYNHOSTNAME, lookUp.ipv4);
  Addresses addresses;
  const std::string source = " of " + escapedControls(PDYNHOSTNAME);
  if (lookUp.ipv6.failure.empty()) {
    const std::optional<IPv6Bytes> found = parseIPv6(lookUp.ipv6.address);
    if (!found)
      return refused("The resolver's IPv6 answer " + escapedControls(lookUp.ipv6.address) + source +
                         " is no IPv6 address",
                     true);
    const IPv6Kind kind = ipv6Kind(*found);
    if (kind != IPv6Kind::Usable)
      return refused("The address " + formatIPv6(*found) + source + " is " + std::string(ipv6KindName(kind)), true);
    addresses.ipv6 = formatIPv6(*found);
  }
  if (lookUp.ipv4.failure.empty() || addresses.ipv6.empty()) {
    const Addresses ipv4 = addressOf(PDYNHOSTNAME, lookUp.ipv4);
    if (ipv4.failure) return ipv4;
    addresses.ipv4 = ipv4.ipv4;
  }
  return addresses;
}

void appendEntry(AllowedEntries& entries, const std::string& PIPADDR, const std::string& databasePart,
                 RowOutcome& outcome) {
  AllowedEntry entry(makeAllowedAddress(PIPADDR, databasePart));
  const AllowedAddress& parsed = entry.parts;
  if (!parsed.databasePart.empty() && !outcome.noRule) {
    if (const std::optional<std::string> fault = databaseNameFault(parsed.databasePart))
      outcome.noRule = "No rule for " + escapedControls(PIPADDR) + ": " + *fault;
  }
  entries.push_back(std::move(entry));
}

// A dynamic-DNS provider may be down for a while: the row keeps an entry for
// the address it last had while its last successful pass is at most a day old.
// Nothing, or the column the table lacks.
std::optional<RowFailure> keepLastGoodAddress(const HostRow& row, const RowContext& context, RowOutcome& outcome) {
  if (!row.currentIp) return missingColumn(context, "current_ip");
  const std::string& stored = *row.currentIp;
  const std::string stored6 = context.ipv6 && row.currentIp6 ? *row.currentIp6 : std::string();
  const bool usable4 = isDottedIPv4(stored) && !isLoopbackOrUnspecified(stored);
  const bool usable6 = isUsableIPv6(stored6);
  if (!usable4 && !usable6) return std::nullopt;
  if (!row.recChanged) return missingColumn(context, "rec_changed");
  const std::optional<LocalTime> changed = parseTimestampText(*row.recChanged);
  if (!changed || context.now - toDays(*changed) > 1.0) return std::nullopt;
  if (!row.databasename) return missingColumn(context, "databasename");
  if (usable4) appendEntry(outcome.ipv4Entries, stored, *row.databasename, outcome);
  if (usable6) appendEntry(outcome.ipv6Entries, *canonicalIPv6(stored6), *row.databasename, outcome);
  outcome.keptLastGood = true;
  return std::nullopt;
}

// The id the update names; NULL reads as 0, and any other value that is no
// 32-bit integer would name the wrong row, so it fails the row.
std::optional<RowFailure> idOf(const HostRow& row, const RowContext& context, std::string& id) {
  if (!row.id) return missingColumn(context, "id");
  if (row.idIsNull) {
    id = "0";
    return std::nullopt;
  }
  const int number = toInt32OrZero(*row.id);
  if (number == 0 && trimmed(*row.id) != "0")
    return RowFailure{kLookUpFailureStart, "Field id holds no 32-bit integer: " + escapedControls(*row.id)};
  id = std::to_string(number);
  return std::nullopt;
}

// The update of a row beside a primary, counted when its IPv4 address differs
// from previous_ip; current_ip becomes previous_ip. A dual-stack row's id is
// read first, an IPv4 row's last.
std::optional<RowFailure> updateOf(const HostRow& row, const RowContext& context, const Addresses& addresses,
                                   RowOutcome& outcome) {
  std::string id;
  if (context.ipv6) {
    if (std::optional<RowFailure> failure = idOf(row, context, id)) return failure;
    if (addresses.ipv4.empty()) {
      // Without the column such a row has nothing to write.
      if (context.hasIPv6Column) outcome.update = {RowUpdate::Shape::ipv6Only, {context.timestamp, addresses.ipv6, id}};
      return std::nullopt;
    }
  }
  if (!row.previousIp) return missingColumn(context, "previous_ip");
  outcome.counted = *row.previousIp != addresses.ipv4;
  if (!row.currentIp) return missingColumn(context, "current_ip");
  if (!context.ipv6)
    if (std::optional<RowFailure> failure = idOf(row, context, id)) return failure;
  if (context.ipv6 && context.hasIPv6Column)
    outcome.update = {RowUpdate::Shape::ipv4AndIPv6,
                      {*row.currentIp, addresses.ipv4, context.timestamp, id, addresses.ipv6}};
  else
    outcome.update = {RowUpdate::Shape::ipv4, {*row.currentIp, addresses.ipv4, context.timestamp, id}};
  return std::nullopt;
}

RowOutcome failedRow(RowOutcome outcome, RowFailure failure) {
  outcome.failure = std::move(failure);
  return outcome;
}

// A row's lines, written once every row's update has been answered: why its
// rule is left out, why it failed (before its update went out or in it).
struct RowReport {
  bool updateSent = false;
  std::optional<std::string> noRule;
  std::optional<RowFailure> failure;
};

// "  (row ID: HOSTTEXT)": which row a line is about, as the table holds it (a
// column the table lacks gives an empty text).
std::string rowLine(const HostRow& row) {
  return "  (row " + escapedControls(row.id.value_or("")) + ": " +
         escapedControls(hostText(row.dynhostname.value_or(""))) + ")";
}

// The rows of the select as texts, each column found once.
std::vector<HostRow> hostRowsOf(const PgResult& rows) {
  const int id = rows.column("id"), dynhostname = rows.column("dynhostname"),
            databasename = rows.column("databasename"), previousIp = rows.column("previous_ip"),
            currentIp = rows.column("current_ip"), recChanged = rows.column("rec_changed"),
            currentIp6 = rows.column("current_ip6");
  std::vector<HostRow> hostRows(static_cast<size_t>(rows.rowCount()));
  for (int row = 0; row < rows.rowCount(); ++row) {
    auto text = [&](int column) -> std::optional<std::string> {
      if (column < 0) return std::nullopt;
      return rows.text(row, column);
    };
    HostRow& hostRow = hostRows[static_cast<size_t>(row)];
    hostRow = {text(id),         text(dynhostname), text(databasename), text(previousIp),
               text(currentIp), text(recChanged),  text(currentIp6),   id >= 0 && rows.isNull(row, id)};
  }
  return hostRows;
}

// The answers for the rows' names, by row, several look-ups in flight at once
// (each name for both families when ipv6 is set); a row that needs no look-up
// (or cannot name its host) gets an empty answer and fails or passes in its own
// step.
std::vector<BothFamiliesAnswer> lookUpRowNames(const std::vector<HostRow>& rows, size_t inFlight, bool ipv6) {
  std::vector<std::string> names;
  std::vector<size_t> askingRows;
  for (size_t row = 0; row < rows.size(); ++row) {
    if (!rows[row].dynhostname) continue;
    std::string name = hostText(*rows[row].dynhostname);
    if (!needsLookUp(name, ipv6)) continue;
    names.push_back(std::move(name));
    askingRows.push_back(row);
  }
  std::vector<BothFamiliesAnswer> answers;
  if (ipv6) {
    answers = resolveNamesBothFamilies(names, inFlight);
  } else {
    for (NameAnswer& answer : resolveNames(names, inFlight)) answers.push_back({std::move(answer), {}});
  }
  std::vector<BothFamiliesAnswer> byRow(rows.size());
  for (size_t i = 0; i < askingRows.size(); ++i) byRow[askingRows[i]] = std::move(answers[i]);
  return byRow;
}

// The update statements of the table, made once per pass. The values travel as
// parameters, never inside the statement text.
struct UpdateStatements {
  explicit UpdateStatements(const std::string& table)
      : ipv4("update " + table + " set previous_ip=$1,current_ip=$2,rec_changed=$3::timestamp where id=$4"),
        // With IPv6 rules and a current_ip6 column: the row's IPv6 address beside
        // it (NULL when the name has none), or alone for a name with no IPv4 address.
        ipv4AndIPv6("update " + table +
                    " set previous_ip=$1,current_ip=$2,rec_changed=$3::timestamp,current_ip6=nullif($5,'') where id=$4"),
        ipv6Only("update " + table + " set rec_changed=$1::timestamp,current_ip6=$2 where id=$3") {}
  const std::string& of(RowUpdate::Shape shape) const {
    return shape == RowUpdate::Shape::ipv4 ? ipv4 : shape == RowUpdate::Shape::ipv4AndIPv6 ? ipv4AndIPv6 : ipv6Only;
  }
  std::string ipv4, ipv4AndIPv6, ipv6Only;
};

// A failed update as the row's line says it, the server's message escaped as
// the row's texts are (it may quote the row's values: a check constraint's
// "Failing row contains (...)"). One refused for a missing grant or column is no
// look-up failure: the line names what the table or the login lacks.
RowFailure updateFailure(const Error& e, const std::string& table, const std::string& grant) {
  RowFailure failure{kLookUpFailureStart, escapedControls(e.what())};
  const SqlError* sql = dynamic_cast<const SqlError*>(&e);
  if (!sql) return failure;
  if (sql->sqlState() == "42501") {
    failure.start = "Can't update the row: ";
    failure.text += " (" + grant + ")";
    failure.setUp = true;
  } else if (sql->sqlState() == "42703") {
    failure.start = "Can't update the row: ";
    failure.text += " (the table " + table + " needs the columns " + kTableColumns + ")";
    failure.setUp = true;
  }
  return failure;
}

// The server leaves out of pg_settings the rows the login may not read: the
// paths, but for a superuser and a login with pg_read_all_settings' rights
// (a NOINHERIT member has none of them).
ServerSettings readServerSettings(PgConnection& PCONN) {
  ServerSettings settings;
  settings.mayAskAboutHbaFile = mayAskAboutHbaFile(PCONN);
  const PgResult rows = PCONN.exec(
      "select name,setting from pg_catalog.pg_settings "
      "where name in ('data_directory','hba_file','port','server_version_num')");
  for (int row = 0; row < rows.rowCount(); ++row) {
    const std::string name = rows.text(row, 0);
    if (name == "data_directory") settings.dataDirectory = rows.text(row, 1);
    if (name == "hba_file") settings.hbaFile = rows.text(row, 1);
    if (name == "port") settings.port = rows.text(row, 1);
    if (name == "server_version_num") settings.serverVersion = toInt32OrZero(rows.text(row, 1));
  }
  return settings;
}

// The rule columns of the rows a statement read; nothing when it lacks one.
std::optional<RuleColumns> ruleColumnsOf(const PgResult& rows) {
  const int columns[] = {rows.column("id"), rows.column("dynhostname"), rows.column("databasename"),
                         rows.column("active")};
  for (int column : columns)
    if (column < 0) return std::nullopt;
  auto value = [&](int row, int column) -> std::optional<std::string> {
    if (rows.isNull(row, column)) return std::nullopt;
    return rows.text(row, column);
  };
  RuleColumns read;
  for (int row = 0; row < rows.rowCount(); ++row)
    read.rows.push_back(
        {value(row, columns[0]), value(row, columns[1]), value(row, columns[2]), value(row, columns[3])});
  return read;
}

// What would let the select read the table, for the SQLSTATEs that name the
// table, a column or a grant; nothing for any other failure.
std::optional<std::string> tableMend(const std::string& sqlState, const TableName& table, const std::string& PUSERNAME) {
  if (sqlState == "42P01" || sqlState == "3F000")
    return "create it in the database -d names, or name yours with --table=SCHEMA.NAME";
  if (sqlState == "42703") return std::string("the table needs the columns ") + kTableColumns;
  if (sqlState == "42501") return "grant select on " + fullTableName(table) + " to " + loginName(PUSERNAME);
  return std::nullopt;
}

// libpq finds no password when no line of the password file matches all four
// values the connection asks with; a blank database is the login's name.
std::string passwordFileHint(const std::string& PUSERNAME, const std::string& PDATABASE, const std::string& PHOSTNAME,
                             int PPORT) {
  const std::string user = userOrDefault(PUSERNAME);
  const std::string host = hostOrDefault(PHOSTNAME);
  const std::string port = std::to_string(portOrDefault(PPORT));
  const std::string database = isBlank(PDATABASE) ? user : PDATABASE;
  return escapedControls("  No password given by -p or found in the password file: its line must name host " + host +
                         ", port " + port + ", database " + database + " and user " + user + " (" + host + ":" +
                         port + ":" + database + ":" + user + ":PASSWORD, or * for any of the four)");
}

// The select of the active rows, or nothing after the line that says why the
// table cannot be read (end says whether for now or for its set-up); any other
// failure throws.
std::optional<PgResult> selectActiveRows(PgConnection& connection, const TableRequest& request, LineSink& output,
                                         TableReadEnd& end) {
  try {
    return connection.exec(selectStatement(quotedTableName(request.table)));
  } catch (const SqlError& e) {
    if (const std::optional<std::string> mend = tableMend(e.sqlState(), request.table, request.login.user)) {
      output.writeLine("The table " + fullTableName(request.table) +
                       " cannot be read: " + escapedControls(firstLine(e.what())) + " (" + *mend + ")");
      end = TableReadEnd::tableRefused;
      return std::nullopt;
    }
    if (!e.isTimeOut()) throw;
    // Whoever may lock the table must not stop the watchdog: this pass alone fails.
    // The first line: the server's pointer into the statement says nothing here.
    output.writeLine("Can't read " + tableNameText(request.table) + ": " + escapedControls(firstLine(e.what())) +
                     "; the next pass tries again");
    end = TableReadEnd::timedOut;
    return std::nullopt;
  }
}

}  // namespace

std::string loginName(const std::string& PUSERNAME) {
  const std::string login = userOrDefault(PUSERNAME);
  return isPlainIdentifier(login) ? login : quotedIdentifier(login);
}

std::string updateGrant(const TableName& table, const std::string& login, bool withIPv6) {
  return std::string("grant update (previous_ip, current_ip, rec_changed") + (withIPv6 ? ", current_ip6" : "") +
         ") on " + fullTableName(table) + " to " + login;
}

RowOutcome resolveRow(const HostRow& row, const BothFamiliesAnswer& answer, const RowContext& context) {
  RowOutcome outcome;
  if (!row.dynhostname) return failedRow(std::move(outcome), missingColumn(context, "dynhostname"));
  const std::string name = hostText(*row.dynhostname);
  const Addresses addresses = context.ipv6 ? addressesOf(name, answer) : addressOf(name, answer.ipv4);
  if (addresses.failure) {
    if (addresses.lookUpFailed)
      if (std::optional<RowFailure> missing = keepLastGoodAddress(row, context, outcome))
        return failedRow(std::move(outcome), std::move(*missing));
    return failedRow(std::move(outcome), {kLookUpFailureStart, *addresses.failure});
  }
  if (!row.databasename) return failedRow(std::move(outcome), missingColumn(context, "databasename"));
  if (!addresses.ipv4.empty()) appendEntry(outcome.ipv4Entries, addresses.ipv4, *row.databasename, outcome);
  if (!addresses.ipv6.empty()) appendEntry(outcome.ipv6Entries, addresses.ipv6, *row.databasename, outcome);
  // Beside a standby the table is the primary's: nothing is written or counted.
  if (context.standby) return outcome;
  if (std::optional<RowFailure> failure = updateOf(row, context, addresses, outcome))
    return failedRow(std::move(outcome), std::move(*failure));
  return outcome;
}

TableRead READHOSTFROMDB(const TableRequest& request, LineSink& output) {
  const Login& login = request.login;
  try {
    TableRead read;
    read.connection = std::make_unique<PgConnection>(
        connectionString(login.user, login.password, login.database, login.host, login.port), request.serverBinDir);
    PgConnection& connection = *read.connection;
    // Read-only from here on: the server itself refuses any write of the session.
    if (request.readOnly) connection.exec("set session characteristics as transaction read only");
    RowContext context;
    context.standby = request.readOnly || connection.exec("select pg_is_in_recovery()").text(0, 0) == "t";
    read.settings = readServerSettings(connection);
    // One time for the whole pass: the rows' rec_changed and the age of their last good address.
    const LocalTime passTime = localNow();
    context.now = toDays(passTime);
    context.timestamp = timestampText(passTime);
    const std::optional<PgResult> selected = selectActiveRows(connection, request, output, read.end);
    if (!selected) {
      read.connection.reset();
      return read;
    }
    const PgResult& rows = *selected;
    // Taken from this select itself: a change after it must not pass for read.
    read.ruleColumns = ruleColumnsOf(rows);
    context.ipv6 = request.ipv6;
    context.hasIPv6Column = rows.column("current_ip6") >= 0;
    context.table = fullTableName(request.table);
    const UpdateStatements statements(quotedTableName(request.table));
    const std::string grant = updateGrant(request.table, loginName(login.user), request.ipv6 && context.hasIPv6Column);
    const std::vector<HostRow> hostRows = hostRowsOf(rows);
    const std::vector<BothFamiliesAnswer> lookUps = lookUpRowNames(hostRows, request.lookUpsInFlight, request.ipv6);
    // Every update goes out before any answer is read, so the pass does not wait
    // for the server's commits one by one; each update still commits on its own.
    // The failed rows' lines follow in the table's order.
    std::vector<RowReport> reports(hostRows.size());
    for (size_t row = 0; row < hostRows.size(); ++row) {
      RowOutcome outcome = resolveRow(hostRows[row], lookUps[row], context);
      for (AllowedEntry& entry : outcome.ipv4Entries) read.ipv4Addresses.push_back(std::move(entry));
      for (AllowedEntry& entry : outcome.ipv6Entries) read.ipv6Addresses.push_back(std::move(entry));
      if (outcome.counted) ++read.changes;
      RowReport& report = reports[row];
      report.noRule = std::move(outcome.noRule);
      report.failure = std::move(outcome.failure);
      if (!outcome.update) continue;
      try {
        connection.send(statements.of(outcome.update->shape), outcome.update->values);
        report.updateSent = true;
      } catch (const Error& e) {
        report.failure = updateFailure(e, context.table, grant);
      }
    }
    for (size_t row = 0; row < reports.size(); ++row) {
      RowReport& report = reports[row];
      if (report.updateSent) {
        try {
          connection.takeAnswer();
        } catch (const Error& e) {
          report.failure = updateFailure(e, context.table, grant);
        }
      }
      // The line that names the row follows each of its lines; made only for a row that reports.
      if (report.noRule) {
        output.writeLine(*report.noRule);
        output.writeLine(rowLine(hostRows[row]));
      }
      if (report.failure) {
        output.writeLine(report.failure->start + report.failure->text);
        output.writeLine(rowLine(hostRows[row]));
      }
      if (report.noRule || report.failure) ++read.counts.failedRows;
      if (report.failure && report.failure->setUp) ++read.counts.refusedUpdates;
    }
    read.counts.rows = rows.rowCount();
    read.end = TableReadEnd::read;
    return read;
  } catch (const std::exception& e) {
    output.writeLine(std::string("Connection failed ") + e.what());
    if (contains(e.what(), "no password supplied"))
      output.writeLine(passwordFileHint(login.user, login.database, login.host, login.port));
    TableRead failed;
    failed.connectionFailure = e.what();
    return failed;
  }
}

std::string connectionString(const std::string& PUSERNAME, const std::string& PPASSWORD, const std::string& PDATABASE,
                             const std::string& PHOSTNAME, int PPORT) {
  const std::string host = hostOrDefault(PHOSTNAME);
  const std::string user = userOrDefault(PUSERNAME);
  const int port = portOrDefault(PPORT);
  return (isDottedIPv4(host) ? "hostaddr=" : "host=") + quotedValue(host) +
         " port=" + quotedValue(std::to_string(port)) + " dbname=" + quotedValue(PDATABASE) +
         " user=" + quotedValue(user) + " password=" + quotedValue(PPASSWORD) +
         " connect_timeout=" + quotedValue(kConnectTimeoutSeconds) + " options=" + quotedValue(kSessionLimits);
}

std::optional<TableName> parseTableName(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view schema = text.substr(0, dot), name = text.substr(dot + 1);
  if (!isPlainIdentifier(schema) || !isPlainIdentifier(name)) return std::nullopt;
  return TableName{std::string(schema), std::string(name)};
}

std::string quotedTableName(const TableName& table) {
  return quotedIdentifier(table.schema) + "." + quotedIdentifier(table.name);
}

std::string fullTableName(const TableName& table) { return table.schema + "." + table.name; }

std::string tableNameText(const TableName& table) { return table == TableName() ? table.name : fullTableName(table); }

std::string ruleColumnsStatement(const TableName& table) {
  return "select id,dynhostname,databasename,active from " + quotedTableName(table) + kActiveRowsInOrder;
}

std::optional<RuleColumns> readRuleColumns(const std::string& conninfo, const std::string& serverBinDir,
                                           const TableName& table) {
  try {
    PgConnection connection(conninfo, serverBinDir);
    return ruleColumnsOf(connection.exec(ruleColumnsStatement(table)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string hostText(std::string_view dynhostname) { return withoutFirst(trimmed(dynhostname), "http://"); }

std::optional<LocalTime> parseTimestampText(std::string_view text) {
  LocalTime time;
  int length = 0;
  const std::string copy(text);
  if (sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &time.year, &time.month, &time.day, &time.hour, &time.minute,
             &time.second, &length) != 6)
    return std::nullopt;
  // A fraction of a second may follow; nothing else.
  const std::string_view rest = text.substr(static_cast<size_t>(length));
  if (!rest.empty() &&
      (rest.size() < 2 || rest[0] != '.' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
    return std::nullopt;
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 ||
      time.second > 60)
    return std::nullopt;
  return time;
}

std::string timestampText(const LocalTime& time) {
  char text[80];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute,
           time.second);
  return text;
}

}  // namespace pgdynip
