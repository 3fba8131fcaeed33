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
  /// The select was refused for the table itself (missing, a column it orders by
  /// missing, no select grant): said in a line that names the cause, not as a
  /// failed connection.
  bool tableRefused = false;
};

/// The columns a pass reads and writes, in the order a line lists them.
inline constexpr const char* kTableColumns = "id, dynhostname, databasename, previous_ip, current_ip, rec_changed, active";

/// The login as a grant names it: plain when it is a lower-case identifier,
/// else in double quotes; a blank login is the connection's postgres.
std::string loginName(const std::string& PUSERNAME);

/// The grant that lets `login` update a pass's columns of `table`
/// (current_ip6 too with withIPv6).
std::string updateGrant(const TableName& table, const std::string& login, bool withIPv6);

/// One pass over the active rows. PIPLIST is appended to, one entry per row that
/// yields an address, in the server's order; PREALCHANGECNT is set to 0 and then
/// counts the rows whose address differs from their previous_ip. A failed row is
/// reported to `output` with "Can't resolve host IP " and its message and
/// skipped; the lines come in the table's order once every row's update has been
/// answered, and each of them, as each "No rule for " line, is followed by
/// "  (row ID: HOSTTEXT)" with the row's id and host text (see hostText). A host text that reads as a numeric address but is no dotted IPv4
/// address, and a loopback or unspecified address, fail the row. A row whose
/// look-up fails (or gives such an address) keeps an entry for its stored
/// current_ip while that is a usable address and rec_changed is at most a day
/// old; it is still reported and not updated. A row whose database part can give
/// no rule (databaseNameFault) is reported with "No rule for ". In these lines
/// the texts from the table, the resolver's answers and the server's messages
/// show their control characters escaped (escapedControls); the system's own
/// message of a failed look-up is shown as it is. A row locked by another
/// transaction fails alone, after the lock_timeout. When the server
/// is in recovery (a standby) no update is sent and nothing is counted. Returns
/// false, after a "Connection failed " line, when the client library cannot be
/// loaded, the connection cannot be made or the select fails; true otherwise.
/// A select that the server ends by its lock or statement time-out (another
/// session holds a lock on the table) is said as "Can't read TABLE: MESSAGE; the
/// next pass tries again" instead, and sets *timedOut when given; false is
/// returned as for any other failure. The rows come in the order of id,
/// dynhostname and databasename.
/// serverBinDir is the server's program directory, the last place the client
/// library is looked for on Windows. The rows' names are looked up before the
/// first row is handled, at most lookUpsInFlight at once (1: one after the
/// other); the connection, the list and the output stay on the calling thread.
/// When settings is given it receives the server's own settings, read on the
/// pass's connection before the table.
///
/// When ipv6List is given, the pass keeps IPv6 rules too: each name is looked
/// up for both families (resolveNamesBothFamilies) and the first IPv6 address of
/// a row is appended to ipv6List in the same entry format. A host text holding
/// ':' is taken as an IPv6 address in the strict form (parseIPv6) and fails the
/// row otherwise; a name with only an IPv6 address passes; an IPv6 address of a
/// refused kind (ipv6KindName) fails the row. When the table has a column
/// current_ip6 the update writes the row's IPv6 address there (NULL when it has
/// none), and a failed look-up keeps the stored one as it keeps current_ip.
/// Change counting stays on previous_ip.
/// With readOnly the session is read-only before anything is read, and the pass
/// goes as beside a standby: no update.
/// When keptConnection is given and the pass returns true, it receives the
/// pass's connection, still open, for questions after the table (the server's
/// word on pg_hba.conf); it is closed otherwise.
/// When ruleColumns is given it receives the rule columns of the pass's own
/// select (rule_columns.h), or nothing when the pass returns false or the table
/// lacks one of them.
/// When counts is given it receives the rows and the failed rows of the pass.
bool READHOSTFROMDB(AllowedAddresses& PIPLIST, const std::string& PUSERNAME, const std::string& PPASSWORD,
                    const std::string& PDATABASE, const std::string& PHOSTNAME, int PPORT, int& PREALCHANGECNT,
                    const std::string& serverBinDir = "", LineSink& output = console(),
                    size_t lookUpsInFlight = kLookUpsInFlight, ServerSettings* settings = nullptr,
                    AllowedAddresses* ipv6List = nullptr, bool readOnly = false,
                    std::unique_ptr<PgConnection>* keptConnection = nullptr, const TableName& table = {},
                    bool* timedOut = nullptr, std::optional<RuleColumns>* ruleColumns = nullptr,
                    RowCounts* counts = nullptr);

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
