// The database half of a monitoring pass: reads the active client hosts from the
// table dynamicdnshost, takes or resolves each host's IPv4 address, writes the
// previous and current address and the time back into the row, counts the rows
// whose address differs from their stored previous address and builds the
// allowed-address list ("address@@@database" per host) that the access rules are
// made from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/name_batch.h"
#include "hosts/pg_client.h"
#include "hosts/rule_columns.h"
#include "system/clock.h"
#include "system/console.h"
#include "common/allowed_address.h"

namespace pgdynip {

/// The table a pass reads and writes, by its full name: every statement names it
/// so, and the session's search_path is pg_catalog alone, so that no schema a
/// database user may create (one named after the watchdog's login, found first
/// through "$user") can put a table, view or function of hers in its place.
struct TableName {
  std::string schema = "public";
  std::string name = "dynamicdnshost";
  bool operator==(const TableName&) const = default;
};

/// "SCHEMA.NAME", each part of 1 to 63 bytes of lower-case ASCII letters, digits
/// and '_', the first no digit; nothing for any other text.
std::optional<TableName> parseTableName(std::string_view text);

/// The name as the statements send it: "schema"."name", each part quoted.
std::string quotedTableName(const TableName& table);

/// SCHEMA.NAME, as lines and grants name the table in full.
std::string fullTableName(const TableName& table);

/// How lines name the table: dynamicdnshost for the usual one, else SCHEMA.NAME.
std::string tableNameText(const TableName& table);

/// Where the server the pass's connection reached says it lives: its own
/// data_directory, hba_file and port settings, each as the server gives it to the
/// login; one the login may not read (data_directory and hba_file, but for a
/// superuser and a login that has pg_read_all_settings' rights) is absent.
/// mayAskAboutHbaFile: the login may ask the server about its pg_hba.conf
/// (hba_rules.h).
struct ServerSettings {
  std::optional<std::string> dataDirectory;
  std::optional<std::string> hbaFile;
  std::optional<std::string> port;
  bool mayAskAboutHbaFile = false;
  /// server_version_num (160000 for 16.0); 0 when it could not be read.
  int serverVersion = 0;
};

/// What a pass over the table counted, beside the addresses.
struct RowCounts {
  int rows = 0;        ///< the active rows the select gave
  int failedRows = 0;  ///< the rows with a failure or "No rule for " line
  /// The rows whose update the table or the login refused: a missing grant or
  /// column, which no later pass mends by itself.
  int refusedUpdates = 0;
};

/// The columns a pass reads and writes, in the order a line lists them.
inline constexpr const char* kTableColumns = "id, dynhostname, databasename, previous_ip, current_ip, rec_changed, active";

/// The login as a grant names it: plain when it is a lower-case identifier,
/// else in double quotes; a blank login is the connection's postgres.
std::string loginName(const std::string& PUSERNAME);

/// The grant that lets `login` update a pass's columns of `table`
/// (current_ip6 too with withIPv6).
std::string updateGrant(const TableName& table, const std::string& login, bool withIPv6);

/// The login a pass connects with, as the options give it (connectionString
/// fills in what they leave out).
struct Login {
  std::string user, password, database, host;
  int port = 0;
};

/// What one pass asks of the table.
struct TableRequest {
  Login login;
  /// The server's program directory: the last place the client library is
  /// looked for on Windows.
  std::string serverBinDir;
  /// At most this many look-ups at once (1: one after the other).
  size_t lookUpsInFlight = kLookUpsInFlight;
  /// The session is read-only before anything is read, and the pass goes as
  /// beside a standby: no update.
  bool readOnly = false;
  /// IPv6 rules too: each name is looked up for both families.
  bool ipv6 = false;
  TableName table;
};

/// How a pass's table read ended.
enum class TableReadEnd {
  read,              ///< the rows were read; the connection is kept
  connectionFailed,  ///< after a "Connection failed " line
  tableRefused,      ///< after a line naming the table, a column or the grant it lacks
  timedOut,          ///< after "Can't read TABLE: ...; the next pass tries again"
};

/// What a pass read from the table.
struct TableRead {
  TableReadEnd end = TableReadEnd::connectionFailed;
  /// With connectionFailed: the text its line gave after "Connection failed ".
  std::string connectionFailure;
  /// One "address@@@database" entry per row that yields an address of the
  /// family, in the table's order.
  AllowedEntries ipv4Addresses, ipv6Addresses;
  /// The rows whose address differs from their previous_ip.
  int changes = 0;
  RowCounts counts;
  /// The server's own settings, read on the pass's connection before the table.
  ServerSettings settings;
  /// The rule columns of the pass's own select; nothing unless read, or when the
  /// table lacks one of them.
  std::optional<RuleColumns> ruleColumns;
  /// The pass's connection, still open when read, for questions after the
  /// table (the server's word on pg_hba.conf).
  std::unique_ptr<PgConnection> connection;
  bool ok() const { return end == TableReadEnd::read; }
};

/// One pass over the active rows, in the order of id, dynhostname and
/// databasename. The rows' names are looked up first; each row then gets its
/// outcome from resolveRow, and its update is sent (none beside a standby or
/// with readOnly); a failed row's lines (and each "No rule for " line) come in
/// the table's order once every update has been answered, each followed by
/// "  (row ID: HOSTTEXT)". A row locked by another transaction fails alone,
/// after the lock_timeout. A select the server refuses for the table or ends by
/// a time-out is said in one line (tableRefused, timedOut); any other failure
/// to load the client library, connect or read gives "Connection failed " and
/// its cause. The connection, the lists and the output stay on the calling thread.
TableRead READHOSTFROMDB(const TableRequest& request, LineSink& output);

/// One row of the select, as texts (NULL reads as the empty text); nothing for
/// a column the table lacks.
struct HostRow {
  std::optional<std::string> id, dynhostname, databasename, previousIp, currentIp, recChanged, currentIp6;
  bool idIsNull = false;
};

/// What every row of a pass shares.
struct RowContext {
  bool ipv6 = false;           ///< IPv6 rules too
  bool hasIPv6Column = false;  ///< the table has current_ip6
  bool standby = false;        ///< nothing is written or counted
  double now = 0;              ///< the pass's local time, in days (toDays)
  std::string timestamp;       ///< the pass's local time as rec_changed gets it (timestampText)
  std::string table;           ///< SCHEMA.NAME, as lines name it
};

/// The update of one row, its values in the order of its statement.
struct RowUpdate {
  enum class Shape {
    ipv4,         ///< previous_ip, current_ip, rec_changed, id
    ipv4AndIPv6,  ///< the same, then current_ip6 (NULL for the empty text)
    ipv6Only,     ///< rec_changed, current_ip6, id
  };
  Shape shape = Shape::ipv4;
  std::vector<std::string> values;
  bool operator==(const RowUpdate&) const = default;
};

/// Why a row failed, as its line says it: start, then text.
struct RowFailure {
  std::string start;
  std::string text;
  /// The update was refused for a grant or a column the set-up lacks.
  bool setUp = false;
  bool operator==(const RowFailure&) const = default;
};

/// The outcome of one row: its entries, whether it counts as changed, the
/// update to send, and its lines.
struct RowOutcome {
  AllowedEntries ipv4Entries, ipv6Entries;
  bool counted = false;
  /// The look-up gave no usable address and the entries are the row's stored
  /// ones, rec_changed being at most a day old.
  bool keptLastGood = false;
  std::optional<RowUpdate> update;
  /// "No rule for ADDRESS: WHY" when the database part can give no rule.
  std::optional<std::string> noRule;
  std::optional<RowFailure> failure;
};

/// The row step, without I/O. The host text (hostText) is the row's address
/// when it is a dotted IPv4 address, with IPv6 rules an IPv6 address when it
/// holds ':'; otherwise `answer` is the resolver's for it. A host text that is
/// empty, reads as a numeric address but is no dotted IPv4 address, or gives a
/// loopback, unspecified or refused IPv6 address fails the row. A failed look-up
/// (or one that gives such an address) keeps the stored addresses while
/// rec_changed is at most a day old; the row still fails, with no update. A
/// column the row needs and the table lacks fails it as an update that cannot
/// be made. The texts from the table and the resolver's answers show their
/// control characters escaped; the system's own message of a failed look-up
/// is shown as it is.
RowOutcome resolveRow(const HostRow& row, const BothFamiliesAnswer& answer, const RowContext& context);

/// The statement that reads the rule columns of `table`, in the order of the
/// pass's select.
std::string ruleColumnsStatement(const TableName& table);

/// The rule columns of `table` as they stand, read on a connection of its own
/// (conninfo and serverBinDir as PgConnection takes them); nothing when they
/// cannot be read.
std::optional<RuleColumns> readRuleColumns(const std::string& conninfo, const std::string& serverBinDir,
                                           const TableName& table);

/// The connection string: hostaddr (for a dotted IPv4 host) or host, port, dbname,
/// user, password, connect_timeout (10 s) and options (lock_timeout 5 s,
/// statement_timeout 30 s and search_path pg_catalog for the session), in that order, each value in single
/// quotes with a backslash before every backslash and single quote. A blank host gives 127.0.0.1, a blank
/// user postgres, a port below 1 gives 5432; database and password go unchanged.
std::string connectionString(const std::string& PUSERNAME, const std::string& PPASSWORD, const std::string& PDATABASE,
                             const std::string& PHOSTNAME, int PPORT);

/// A row's host text: dynhostname trimmed, then its first "http://" removed.
std::string hostText(std::string_view dynhostname);

/// The broken-down time of "YYYY-MM-DD HH:MM:SS" with an optional fraction of a
/// second (the server's ISO output of a timestamp); nothing for any other text.
std::optional<LocalTime> parseTimestampText(std::string_view text);

/// "YYYY-MM-DD HH:MM:SS" of a broken-down time.
std::string timestampText(const LocalTime& time);

}  // namespace pgdynip
