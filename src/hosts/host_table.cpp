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
// The values travel as parameters, never inside the statement text.
std::string updateStatement(const std::string& table) {
  return "update " + table + " set previous_ip=$1,current_ip=$2,rec_changed=$3::timestamp where id=$4";
}
// With IPv6 rules and a current_ip6 column: the row's IPv6 address beside it
// (NULL when the name has none), or alone for a name with no IPv4 address.
std::string updateWithIPv6Statement(const std::string& table) {
  return "update " + table +
         " set previous_ip=$1,current_ip=$2,rec_changed=$3::timestamp,current_ip6=nullif($5,'') where id=$4";
}
std::string updateIPv6OnlyStatement(const std::string& table) {
  return "update " + table + " set rec_changed=$1::timestamp,current_ip6=$2 where id=$3";
}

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

// Read through the clock seam: std::localtime looks at the time zone file again
// on every call (a file system call per row), the seam's reads do not.
std::string localTimestampText() { return timestampText(localNow()); }

// A column the table lacks, found where a row first reads it.
class MissingColumn : public Error {
 public:
  explicit MissingColumn(const std::string& name) : Error("Field " + name + " not found"), name_(name) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// One row of the select; a column the table lacks fails the row where it is
// first read.
class HostRow {
 public:
  HostRow(const PgResult& rows, int row) : rows_(rows), row_(row) {}

  std::string text(const char* name) const { return rows_.text(row_, columnOf(name)); }

  // NULL reads as 0; any other value that is no 32-bit integer would name the
  // wrong row in the update, so it fails the row.
  int id() const {
    const int column = columnOf("id");
    if (rows_.isNull(row_, column)) return 0;
    const std::string value = rows_.text(row_, column);
    const int number = toInt32OrZero(value);
    if (number == 0 && trimmed(value) != "0")
      throw Error("Field id holds no 32-bit integer: " + escapedControls(value));
    return number;
  }

 private:
  int columnOf(const char* name) const {
    const int column = rows_.column(name);
    if (column < 0) throw MissingColumn(name);
    return column;
  }

  const PgResult& rows_;
  int row_;
};

// The server's message, shown escaped as the row's texts are: it may quote the
// row's values (a check constraint's "Failing row contains (...)").
std::string serverFailure(const Error& e) { return escapedControls(e.what()); }

// A failed update's error as the row's line shows it, its SQLSTATE kept.
[[noreturn]] void throwEscaped(const Error& e) {
  if (const SqlError* sql = dynamic_cast<const SqlError*>(&e)) throw SqlError(serverFailure(e), sql->sqlState());
  throw Error(serverFailure(e));
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// An identifier the server takes as it stands, unquoted: 1 to 63 bytes of
// lower-case ASCII letters, digits and '_', the first no digit.
bool isPlainIdentifier(std::string_view part) {
  if (part.empty() || part.size() > 63 || (part[0] >= '0' && part[0] <= '9')) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A look-up that gave no usable address: the row may keep its last good one.
class LookUpFailed : public Error {
 public:
  using Error::Error;
};

void refuseLoopback(const std::string& address, const std::string& source) {
  if (isLoopbackOrUnspecified(address))
    throw LookUpFailed("The address " + escapedControls(address) + source + " is a loopback or unspecified address");
}

// A host text that goes to the resolver: neither empty, nor a dotted address,
// nor a numeric text that the resolver would read as another address.
bool needsLookUp(const std::string& PDYNHOSTNAME) {
  return !PDYNHOSTNAME.empty() && !isDottedIPv4(PDYNHOSTNAME) && !readsAsNumericAddress(PDYNHOSTNAME);
}

// The row's address: the host text when it is a dotted address, else lookUp,
// the resolver's answer for it, looked up before the rows are handled. Numeric
// texts that are no strict dotted address never reach the resolver, which would
// read 010.1.2.3 as 8.1.2.3 and 10.1 as 10.0.0.1.
std::string addressOf(const std::string& PDYNHOSTNAME, const NameAnswer& lookUp) {
  if (PDYNHOSTNAME.empty()) throw Error("The host name is empty");
  // Only a real dotted address is taken as it stands; names such as
  // 123.example.com go to the resolver.
  if (isDottedIPv4(PDYNHOSTNAME)) {
    if (isLoopbackOrUnspecified(PDYNHOSTNAME))
      throw Error("The address " + escapedControls(PDYNHOSTNAME) + " is a loopback or unspecified address");
    return PDYNHOSTNAME;
  }
  if (readsAsNumericAddress(PDYNHOSTNAME))
    throw Error("The host text " + escapedControls(PDYNHOSTNAME) + " is a numeric address but no dotted IPv4 address");
  if (!lookUp.failure.empty()) throw LookUpFailed(lookUp.failure);
  refuseLoopback(lookUp.address, " of " + escapedControls(PDYNHOSTNAME));
  return lookUp.address;
}

// With IPv6 rules a host text holding ':' is an IPv6 address or nothing: it never
// goes to the resolver.
bool needsLookUp(const std::string& PDYNHOSTNAME, bool ipv6) {
  return needsLookUp(PDYNHOSTNAME) && !(ipv6 && contains(PDYNHOSTNAME, ":"));
}

// The answers for the rows' names, by row, several look-ups in flight at once
// (each name for both families when ipv6 is set); a row that needs no look-up
// (or cannot name its host) gets an empty answer and fails or passes in its own
// handling.
std::vector<BothFamiliesAnswer> lookUpRowNames(const PgResult& rows, size_t inFlight, bool ipv6) {
  std::vector<std::string> names;
  std::vector<size_t> askingRows;
  for (int row = 0; row < rows.rowCount(); ++row) {
    try {
      std::string name = hostText(HostRow(rows, row).text("dynhostname"));
      if (!needsLookUp(name, ipv6)) continue;
      names.push_back(std::move(name));
      askingRows.push_back(static_cast<size_t>(row));
    } catch (const Error&) {
      // No dynhostname column: the row's own handling reports it.
    }
  }
  std::vector<BothFamiliesAnswer> answers;
  if (ipv6) {
    answers = resolveNamesBothFamilies(names, inFlight);
  } else {
    for (NameAnswer& answer : resolveNames(names, inFlight)) answers.push_back({std::move(answer), {}});
  }
  std::vector<BothFamiliesAnswer> byRow(static_cast<size_t>(rows.rowCount()));
  for (size_t i = 0; i < askingRows.size(); ++i) byRow[askingRows[i]] = std::move(answers[i]);
  return byRow;
}

// A row's addresses with IPv6 rules: either may be empty, not both.
struct RowAddresses {
  std::string ipv4;
  std::string ipv6;
};

void refuseIPv6Kind(const IPv6Bytes& address, const std::string& source) {
  const IPv6Kind kind = ipv6Kind(address);
  if (kind != IPv6Kind::Usable)
    throw LookUpFailed("The address " + formatIPv6(address) + source + " is " + std::string(ipv6KindName(kind)));
}

// addressOf for both families. A host text with ':' is taken as an IPv6 address
// when it is one in the strict form, and fails the row otherwise. A name counts
// when either family gave a usable address; a refused address of either family
// fails the row, as a loopback IPv4 address does.
RowAddresses addressesOf(const std::string& PDYNHOSTNAME, const BothFamiliesAnswer& lookUp) {
  if (contains(PDYNHOSTNAME, ":")) {
    const std::optional<IPv6Bytes> literal = parseIPv6(PDYNHOSTNAME);
    if (!literal) throw Error("The host text " + escapedControls(PDYNHOSTNAME) + " holds ':' but is no IPv6 address");
    const IPv6Kind kind = ipv6Kind(*literal);
    if (kind != IPv6Kind::Usable)
      throw Error("The address " + formatIPv6(*literal) + " is " + std::string(ipv6KindName(kind)));
    return {"", formatIPv6(*literal)};
  }
  if (!needsLookUp(PDYNHOSTNAME)) return {addressOf(PDYNHOSTNAME, lookUp.ipv4), ""};
  RowAddresses addresses;
  const std::string source = " of " + escapedControls(PDYNHOSTNAME);
  if (lookUp.ipv6.failure.empty()) {
    const std::optional<IPv6Bytes> found = parseIPv6(lookUp.ipv6.address);
    if (!found)
      throw LookUpFailed("The resolver's IPv6 answer " + escapedControls(lookUp.ipv6.address) + source +
                         " is no IPv6 address");
    refuseIPv6Kind(*found, source);
    addresses.ipv6 = formatIPv6(*found);
  }
  if (lookUp.ipv4.failure.empty() || addresses.ipv6.empty()) addresses.ipv4 = addressOf(PDYNHOSTNAME, lookUp.ipv4);
  return addresses;
}

// A row's lines, written once every row's update has been answered: why its
// rule is left out, why it failed (before its update went out or in it).
struct RowReport {
  bool updateSent = false;
  std::string noRule;
  std::string failureStart = "Can't resolve host IP ";
  std::string failure;
};

// "  (row ID: HOSTTEXT)": which row a line is about, as the table holds it (a
// column the table lacks gives an empty text).
std::string rowLine(const HostRow& row) {
  auto textOf = [&](const char* column, bool asHostText) {
    try {
      return escapedControls(asHostText ? hostText(row.text(column)) : row.text(column));
    } catch (const Error&) {
      return std::string();
    }
  };
  return "  (row " + textOf("id", false) + ": " + textOf("dynhostname", true) + ")";
}

// What every row of a pass shares.
struct PassState {
  bool standby = false;  ///< the server is in recovery: its table is read-only
  double now = 0;        ///< the pass's local time, in days
  AllowedAddresses* ipv6List = nullptr;  ///< set: names are looked up for IPv6 too
  bool hasIPv6Column = false;            ///< the table has current_ip6
  std::string update, updateWithIPv6, updateIPv6Only;  ///< the statements, for the table
  std::string table;  ///< SCHEMA.NAME, as lines name it
  std::string grant;  ///< the grant an update refused for want of it needs
};

// An update the server refused for a missing grant or column is no look-up
// failure: the row's line names what the table or the login lacks.
void reportUpdateFailure(const Error& e, const PassState& pass, RowReport& report) {
  report.failure = e.what();
  const SqlError* sql = dynamic_cast<const SqlError*>(&e);
  if (!sql) return;
  if (sql->sqlState() == "42501") {
    report.failureStart = "Can't update the row: ";
    report.failure += " (" + pass.grant + ")";
  } else if (sql->sqlState() == "42703") {
    report.failureStart = "Can't update the row: ";
    report.failure += " (the table " + pass.table + " needs the columns " + kTableColumns + ")";
  }
}

void appendEntry(AllowedAddresses& PIPLIST, const std::string& PIPADDR, const std::string& databasePart,
                 RowReport& report) {
  std::string entry = makeAllowedAddress(PIPADDR, databasePart);
  const AllowedAddress parsed = parseAllowedAddress(entry);
  if (!parsed.databasePart.empty() && report.noRule.empty()) {
    const std::string fault = databaseNameFault(parsed.databasePart);
    if (!fault.empty()) report.noRule = "No rule for " + escapedControls(PIPADDR) + ": " + fault;
  }
  PIPLIST.push_back(std::move(entry));
}

// A dynamic-DNS provider may be down for a while: the row keeps an entry for
// the address it last had while its last successful pass is at most a day old.
void keepLastGoodAddress(const HostRow& row, const PassState& pass, AllowedAddresses& PIPLIST, RowReport& report) {
  const std::string stored = row.text("current_ip");
  const std::string stored6 = pass.ipv6List && pass.hasIPv6Column ? row.text("current_ip6") : std::string();
  const bool usable4 = isDottedIPv4(stored) && !isLoopbackOrUnspecified(stored);
  const bool usable6 = isUsableIPv6(stored6);
  if (!usable4 && !usable6) return;
  const std::optional<LocalTime> changed = parseTimestampText(row.text("rec_changed"));
  if (!changed || pass.now - toDays(*changed) > 1.0) return;
  if (usable4) appendEntry(PIPLIST, stored, row.text("databasename"), report);
  if (usable6) appendEntry(*pass.ipv6List, *canonicalIPv6(stored6), row.text("databasename"), report);
}

void synchroniseDualStackRow(PgConnection& PCONN, const HostRow& row, const BothFamiliesAnswer& lookUp,
                             const PassState& pass, AllowedAddresses& PIPLIST, int& PREALCHANGECNT, RowReport& report) {
  RowAddresses addresses;
  try {
    addresses = addressesOf(hostText(row.text("dynhostname")), lookUp);
  } catch (const LookUpFailed&) {
    keepLastGoodAddress(row, pass, PIPLIST, report);
    throw;
  }
  const std::string databasePart = row.text("databasename");
  if (!addresses.ipv4.empty()) appendEntry(PIPLIST, addresses.ipv4, databasePart, report);
  if (!addresses.ipv6.empty()) appendEntry(*pass.ipv6List, addresses.ipv6, databasePart, report);
  if (pass.standby) return;
  const std::string id = std::to_string(row.id());
  try {
    if (addresses.ipv4.empty()) {
      // Without the column such a row has nothing to write.
      if (!pass.hasIPv6Column) return;
      PCONN.send(pass.updateIPv6Only, {localTimestampText(), addresses.ipv6, id});
    } else {
      if (row.text("previous_ip") != addresses.ipv4) ++PREALCHANGECNT;
      const std::string previousIp = row.text("current_ip");
      if (pass.hasIPv6Column)
        PCONN.send(pass.updateWithIPv6, {previousIp, addresses.ipv4, localTimestampText(), id, addresses.ipv6});
      else
        PCONN.send(pass.update, {previousIp, addresses.ipv4, localTimestampText(), id});
    }
  } catch (const Error& e) {
    throwEscaped(e);
  }
  report.updateSent = true;
}

void synchroniseRow(PgConnection& PCONN, const HostRow& row, const BothFamiliesAnswer& lookUps, const PassState& pass,
                    AllowedAddresses& PIPLIST, int& PREALCHANGECNT, RowReport& report) {
  if (pass.ipv6List) {
    synchroniseDualStackRow(PCONN, row, lookUps, pass, PIPLIST, PREALCHANGECNT, report);
    return;
  }
  const NameAnswer& lookUp = lookUps.ipv4;
  std::string PIPADDR;
  try {
    PIPADDR = addressOf(hostText(row.text("dynhostname")), lookUp);
  } catch (const LookUpFailed&) {
    keepLastGoodAddress(row, pass, PIPLIST, report);
    throw;
  }
  appendEntry(PIPLIST, PIPADDR, row.text("databasename"), report);
  // Beside a standby the table is the primary's: nothing is written or counted.
  if (pass.standby) return;
  if (row.text("previous_ip") != PIPADDR) ++PREALCHANGECNT;
  const std::string previousIp = row.text("current_ip");
  const std::string id = std::to_string(row.id());
  try {
    PCONN.send(pass.update, {previousIp, PIPADDR, localTimestampText(), id});
  } catch (const Error& e) {
    throwEscaped(e);
  }
  report.updateSent = true;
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
// table, a column or a grant; empty for any other failure.
std::string tableMend(const std::string& sqlState, const TableName& table, const std::string& PUSERNAME) {
  if (sqlState == "42P01" || sqlState == "3F000")
    return "create it in the database -d names, or name yours with --table=SCHEMA.NAME";
  if (sqlState == "42703") return std::string("the table needs the columns ") + kTableColumns;
  if (sqlState == "42501") return "grant select on " + fullTableName(table) + " to " + loginName(PUSERNAME);
  return {};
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

}  // namespace

std::string loginName(const std::string& PUSERNAME) {
  const std::string login = userOrDefault(PUSERNAME);
  return isPlainIdentifier(login) ? login : quotedIdentifier(login);
}

std::string updateGrant(const TableName& table, const std::string& login, bool withIPv6) {
  return std::string("grant update (previous_ip, current_ip, rec_changed") + (withIPv6 ? ", current_ip6" : "") +
         ") on " + fullTableName(table) + " to " + login;
}

bool READHOSTFROMDB(AllowedAddresses& PIPLIST, const std::string& PUSERNAME, const std::string& PPASSWORD,
                    const std::string& PDATABASE, const std::string& PHOSTNAME, int PPORT, int& PREALCHANGECNT,
                    const std::string& serverBinDir, LineSink& output, size_t lookUpsInFlight, ServerSettings* settings,
                    AllowedAddresses* ipv6List, bool readOnly, std::unique_ptr<PgConnection>* keptConnection,
                    const TableName& table, bool* timedOut, std::optional<RuleColumns>* ruleColumns,
                    RowCounts* counts) {
  PREALCHANGECNT = 0;
  if (counts) *counts = RowCounts();
  if (timedOut) *timedOut = false;
  if (ruleColumns) ruleColumns->reset();
  try {
    auto connection =
        std::make_unique<PgConnection>(connectionString(PUSERNAME, PPASSWORD, PDATABASE, PHOSTNAME, PPORT), serverBinDir);
    PgConnection& PCONN = *connection;
    // Read-only from here on: the server itself refuses any write of the session.
    if (readOnly) PCONN.exec("set session characteristics as transaction read only");
    PassState pass;
    pass.standby = readOnly || PCONN.exec("select pg_is_in_recovery()").text(0, 0) == "t";
    if (settings) *settings = readServerSettings(PCONN);
    pass.now = toDays(localNow());
    const std::string name = quotedTableName(table);
    std::optional<PgResult> selected;
    try {
      selected.emplace(PCONN.exec(selectStatement(name)));
    } catch (const SqlError& e) {
      const std::string mend = tableMend(e.sqlState(), table, PUSERNAME);
      if (!mend.empty()) {
        output.writeLine("The table " + fullTableName(table) + " cannot be read: " + escapedControls(firstLine(e.what())) +
                         " (" + mend + ")");
        if (counts) counts->tableRefused = true;
        return false;
      }
      if (!e.isTimeOut()) throw;
      // Whoever may lock the table must not stop the watchdog: this pass alone fails.
      // The first line: the server's pointer into the statement says nothing here.
      output.writeLine("Can't read " + tableNameText(table) + ": " + escapedControls(firstLine(e.what())) +
                       "; the next pass tries again");
      if (timedOut) *timedOut = true;
      return false;
    }
    const PgResult& PZQUERY = *selected;
    // Taken from this select itself: a change after it must not pass for read.
    std::optional<RuleColumns> columns = ruleColumnsOf(PZQUERY);
    pass.update = updateStatement(name);
    pass.updateWithIPv6 = updateWithIPv6Statement(name);
    pass.updateIPv6Only = updateIPv6OnlyStatement(name);
    pass.ipv6List = ipv6List;
    pass.hasIPv6Column = PZQUERY.column("current_ip6") >= 0;
    pass.table = fullTableName(table);
    pass.grant = updateGrant(table, loginName(PUSERNAME), ipv6List && pass.hasIPv6Column);
    const std::vector<BothFamiliesAnswer> lookUps = lookUpRowNames(PZQUERY, lookUpsInFlight, ipv6List != nullptr);
    // Every update goes out before any answer is read, so the pass does not wait
    // for the server's commits one by one; each update still commits on its own.
    // The failed rows' lines follow in the table's order.
    std::vector<RowReport> reports(static_cast<size_t>(PZQUERY.rowCount()));
    for (int row = 0; row < PZQUERY.rowCount(); ++row) {
      RowReport& report = reports[static_cast<size_t>(row)];
      try {
        synchroniseRow(PCONN, HostRow(PZQUERY, row), lookUps[static_cast<size_t>(row)], pass, PIPLIST, PREALCHANGECNT,
                       report);
      } catch (const MissingColumn& e) {
        report.failureStart = "Can't update the row: ";
        report.failure = "the table " + pass.table + " has no column " + e.name();
      } catch (const Error& e) {
        reportUpdateFailure(e, pass, report);
      }
    }
    for (size_t row = 0; row < reports.size(); ++row) {
      RowReport& report = reports[row];
      if (report.updateSent) {
        try {
          PCONN.takeAnswer();
        } catch (const SqlError& e) {
          reportUpdateFailure(SqlError(serverFailure(e), e.sqlState()), pass, report);
        } catch (const Error& e) {
          reportUpdateFailure(Error(serverFailure(e)), pass, report);
        }
      }
      // The line that names the row follows each of its lines; made only for a row that reports.
      if (!report.noRule.empty()) {
        output.writeLine(report.noRule);
        output.writeLine(rowLine(HostRow(PZQUERY, static_cast<int>(row))));
      }
      if (!report.failure.empty()) {
        output.writeLine(report.failureStart + report.failure);
        output.writeLine(rowLine(HostRow(PZQUERY, static_cast<int>(row))));
      }
      if (counts && (!report.noRule.empty() || !report.failure.empty())) ++counts->failedRows;
    }
    if (counts) counts->rows = PZQUERY.rowCount();
    if (keptConnection) *keptConnection = std::move(connection);
    if (ruleColumns) *ruleColumns = std::move(columns);
    return true;
  } catch (const std::exception& e) {
    output.writeLine(std::string("Connection failed ") + e.what());
    if (contains(e.what(), "no password supplied")) output.writeLine(passwordFileHint(PUSERNAME, PDATABASE, PHOSTNAME, PPORT));
    return false;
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
