// The application object: the banner, the usage text and the monitoring branch.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/pass_requests.h"
#include "app/rule_policy.h"
#include "hba/file_lock.h"
#include "hba/file_replace.h"
#include "hba/hba_file.h"
#include "hosts/hba_rules.h"
#include "hosts/host_table.h"
#include "hosts/rule_columns.h"
#include "server/discovery.h"
#include "server/installation.h"
#include "system/clock.h"
#include "system/console.h"

namespace pgdynip {

/// The program's version, as the build gives it ("0.28").
extern const char* const kVersion;
/// The notice line of the banner, held as UTF-8.
inline constexpr const char* kNoticeUtf8 = "(c) 2026 the pgdynip developers, Z\xC3\xBCrich";
/// The database the rules name, and every read after the first, when -d is not given.
inline constexpr const char* kDefaultDatabase = "corva";
/// The first server major whose pg_hba.conf may include other files (server_version_num).
inline constexpr int kFirstVersionWithIncludes = 160000;
/// The line a run as root ends with, before it reads or writes anything.
inline constexpr const char* kSuperuserRefusal =
    "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)";

/// The table --table names (the last one wins), public.dynamicdnshost without.
/// Throws Error with a line that names the option when the value is no
/// SCHEMA.NAME (parseTableName).
TableName tableOption(const std::vector<std::string>& arguments);

/// The file --rules-file names (the last one wins), empty without. Throws Error
/// with a line that names the option when the value is no absolute path.
std::string rulesFileOption(const std::vector<std::string>& arguments);

/// What a run does, from its first argument: "once" one pass, then the end;
/// "check" the dry run; anything else the monitoring cycle.
enum class RunMode { cycle, once, check };
RunMode runModeOf(const std::vector<std::string>& arguments);

/// The monitoring cycle's exit code when its set-up is wrong (a bad option, a
/// refused login, a missing table, column or grant): a retry cannot mend it,
/// unlike a server down or out of reach (1).
inline constexpr int kSetUpFailed = 2;

/// True when a "Connection failed " line gives the server's word that the
/// set-up is wrong: the login or its password refused, no password for it, no
/// pg_hba.conf entry for it, the database missing or not open to it.
bool namesSetUpFailure(const std::string& connectionFailure);

/// The dry run's exit codes, as diff gives them.
inline constexpr int kCheckInStep = 0;
inline constexpr int kCheckWouldChange = 1;
inline constexpr int kCheckCannotTell = 2;

class TPostgresConn : public CustomApplication {
 public:
  /// `clock` drives the monitoring cycle and `output` takes every line; both
  /// must outlive the object.
  TPostgresConn(std::vector<std::string> arguments, Clock& clock, LineSink& output = console());

  /// Ends the monitoring cycle at its next look once `stop` is set (a service's
  /// stop); the run then ends with exit code 0. `stop` must outlive the run.
  void stopWhen(const std::atomic<bool>& stop) { stop_ = &stop; }

  /// The monitoring cycle serves the passes asked for in `requests` (SIGHUP, the
  /// service's paramchange control), which must outlive the run.
  void servePassRequests(PassRequests& requests) { requests_ = &requests; }

  /// With superuser set (POSIX: run as root) the run ends after the banner with
  /// kSuperuserRefusal and exit code 1 (check: 2, after its verdict line); the
  /// usage text is still given.
  void setRunsWithSuperuserRights(bool superuser) { superuser_ = superuser; }

 protected:
  void DORUN() override;

 private:
  /// What the last pass came to, for once's summary line.
  struct PassOutcome {
    bool tableRead = false;
    int rows = 0, failedRows = 0;
    int refusedUpdates = 0;
    std::string file = "pg_hba.conf left alone";
    std::string reload = "server not reloaded";
  };
  /// What the monitoring branch works with for the whole run.
  struct Run {
    InstallationPaths paths;
    ServerFacts facts;
    std::string database, user, password, host, port;
    /// The file the passes write: pg_hba.conf, or on a server of 16 and later
    /// the file it includes that holds the IPv4 block's header.
    std::string rulesFile;
    /// The file of --rules-file, written whole; empty without.
    std::string ownRulesFile;
    /// The last line said about pg_hba.conf not including ownRulesFile.
    std::string includeTroubleSaid;
    /// The channel of --listen; empty without.
    std::string channel;
    /// The table of --table, public.dynamicdnshost without.
    TableName table;
    /// No pass has yet come as far as comparing the file with the table.
    bool firstPass = true;
    /// The last pass applied nothing, though the run goes on (the table locked,
    /// pg_hba.conf unreadable, the server reached not the one discovery found):
    /// once then exits with 1.
    bool passFailed = false;
    /// The line that said why pg_hba.conf could not be read, until it can be again.
    std::string fileFailureSaid;
    /// The least time between two passes for notifications (--listen-interval).
    int listenIntervalSeconds = 0;
    /// The rule columns the last pass's select read; nothing before the first
    /// or when the table lacks one of them.
    std::optional<RuleColumns> lastRead;
    /// The last line said about pg_hba.conf's IPv4 block (no header, no rules
    /// written), said again only when it changes; empty when all was well.
    std::string blockTroubleSaid;
    /// A reload failed and none has succeeded since: the time of its reload line.
    std::string reloadOwedSince;
    /// The last pass found the server refusing pg_hba.conf and did not reload.
    bool fileRefused = false;
    /// The last pass found pg_hba.conf changed by another writer and left it as it was, unloaded.
    bool fileChanged = false;
    /// The notice that the login may not ask about pg_hba.conf has been given.
    bool cannotAskSaid = false;
    /// Discovery has found the server's installation.
    bool discovered = false;
    /// This run's hold on the file it keeps, from the first pass that may write it.
    std::unique_ptr<HbaFileLock> fileLock;
    /// A pass has said that -h is not this machine, and none has found it here since.
    bool elsewhereSaid = false;
    PassOutcome lastPass;
  };
  /// What the server says of pg_hba.conf as it stands on disk, and the lines it refuses.
  struct ServerWord {
    enum class Kind { takes, refuses, notAsked, questionFailed };
    Kind kind = Kind::notAsked;
    std::vector<RefusedHbaLine> refused;
  };

  void writeBanner();
  void writeUsage();
  void runMonitoringBranch();
  /// Finds the installation of the server -h and -t reach; throws Error when none.
  void discover(Run& run);
  /// True, after the "pg_hba.conf left alone: HOST is not this machine" line (once
  /// until -h leads here again), when -h leads to another machine. Otherwise
  /// discovers the installation if that has not been done.
  bool hostIsElsewhere(Run& run);
  void runPasses(Run& run);
  /// The connection string of the run's options (connectionString).
  static std::string connectionStringOf(const Run& run);
  /// Writes line unless it is `said`, the last one said of its kind; an empty
  /// line says nothing and lets the next one be said again.
  void sayWhenChanged(std::string& said, const std::string& line);
  /// Takes the lock of the discovered pg_hba.conf for the rest of the run,
  /// unless it is held already or nothing is discovered yet; false after the
  /// line that names the run holding it.
  bool holdFileLock(Run& run);
  /// The dry run's pass: reads the table read-only, writes and reloads nothing,
  /// prints the diff of the file against what a pass writes, sets the exit code.
  void checkPass(Run& run);
  /// The dry run's set-up lines (the table, the login's grants, the OS user's
  /// right to replace the file); true when there was none.
  bool checkSetUp(const Run& run, TableRead& read);
  /// The dry run's last line, "cannot tell: " and why, and its exit code 2.
  void cannotTell(const std::string& why);
  /// once's last line: rows, failed rows, what became of the file and the reload.
  void writeOnceSummary(const Run& run);
  /// What the pass came to: "37 rows, 1 failed; pg_hba.conf in step, server not reloaded".
  static std::string passSummary(const PassOutcome& pass);
  /// The exit code of a failed set-up: kSetUpFailed in the cycle, 1 in once.
  int setUpFailureCode() const { return mode_ == RunMode::cycle ? kSetUpFailed : 1; }
  /// The exit code raised to `code`, never lowered.
  void raiseExitCode(int code);
  /// One pass; returns false when the table could not be read.
  bool monitoringPass(Run& run);
  /// True, with its line said and the exit code of a failed set-up, when the
  /// cycle's last pass had updates refused for a grant or a column the set-up
  /// lacks: the cycle then ends after that pass, as no later pass would mend it.
  bool updatesRefused(const Run& run);
  /// The pass for notifications alone: the whole pass only when the rule
  /// columns differ from the last pass's read, or cannot be read.
  bool notifiedPass(Run& run);
  /// The pass's table read (READHOSTFROMDB), its connection kept for the
  /// server's word; a connection that failed is followed by the "Connection
  /// failed !" line. The first read gives the notice when the login may not ask
  /// about pg_hba.conf.
  TableRead readTable(Run& run, bool readOnly);
  /// The file a pass writes, as it read it.
  struct PassFile {
    HeldFile held;
    /// A --rules-file not made yet: the pass makes it.
    bool notMadeYet = false;
  };
  /// Reads the file the pass writes whole; nothing after a line that names the
  /// file and why (said once, and again when the reason changes).
  std::optional<PassFile> readHbaFile(Run& run);
  /// True when pg_hba.conf was written after the server last loaded its
  /// configuration (or either time cannot be told): a run before this one may
  /// have written it and failed to reload.
  bool fileNewerThanServersLoad(const Run& run, TableRead& read);
  /// The server's word on pg_hba.conf as it stands; a failed question is said
  /// in a line.
  ServerWord askServerAboutFile(TableRead& read);
  /// The refusal lines of the text `written`, which the pass replaced by
  /// `putBack`: each by its number in putBack, or, for a line putBack lacks,
  /// by its number in written, said so.
  /// The text a pass writes, made alike for check and the pass.
  struct PassText {
    /// The IPv4 rules spliced, with --ipv6 the IPv6 rules too unless refused.
    IPv4Splice splice;
    std::optional<std::string> blockTrouble;  ///< blockTroubleLine
    std::optional<std::string> ipv6Trouble;   ///< why the IPv6 rules are left as they are
  };
  /// The IPv4 rules, with --ipv6 the IPv6 rules too (once the IPv4 splice gave
  /// a text), spliced into the file's bytes, or with --rules-file into the text
  /// of that file.
  PassText spliceRules(const Run& run, const TableRead& read, const std::string& bytes) const;
  /// False, after saying why, when the server cannot read a --rules-file: it is
  /// older than 16.
  bool serverReadsRulesFile(const Run& run, const TableRead& read);
  /// With --rules-file: the line that says pg_hba.conf does not include it, said
  /// once until it changes; false then.
  bool rulesFileIncluded(Run& run);
  /// Replaces the file the pass writes, as long as it holds the bytes read; a
  /// --rules-file not there yet is made.
  static ReplaceOutcome writeRulesFile(const Run& run, const std::string& content, PassFile& file);
  /// The name a refusal line gives the file of a refused line.
  static std::string refusedFileName(const Run& run, const RefusedHbaLine& line);
  void writeRefusals(const Run& run, const std::vector<RefusedHbaLine>& refused, const std::string& putBack,
                     const std::string& written);
  /// Runs the server's pg_ctl reload and writes the reload line; a failure
  /// leaves the reload owed, a success pays it.
  void reloadServer(Run& run, const std::string& why = "");

  Clock& clock_;
  const std::atomic<bool>* stop_ = nullptr;
  PassRequests* requests_ = nullptr;
  RunMode mode_;
  bool superuser_ = false;
  RulePolicy policy_;
};

}  // namespace pgdynip
