// The application object: the banner, the usage text and the monitoring branch.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/pass_requests.h"
#include "app/rule_policy.h"
#include "hosts/hba_rules.h"
#include "server/discovery.h"
#include "server/installation.h"
#include "system/clock.h"
#include "system/console.h"

namespace pgdynip {

/// The notice line of the banner, held as UTF-8.
inline constexpr const char* kNoticeUtf8 = "(c) 2026 the pgdynip developers, Z\xC3\xBCrich";
/// The database the rules name, and every read after the first, when -d is not given.
inline constexpr const char* kDefaultDatabase = "corva";
/// The line a run as root ends with, before it reads or writes anything.
inline constexpr const char* kSuperuserRefusal =
    "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)";

/// What a run does, from its first argument: "once" one pass, then the end;
/// "check" the dry run; anything else the monitoring cycle.
enum class RunMode { cycle, once, check };
RunMode runModeOf(const std::vector<std::string>& arguments);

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
  /// kSuperuserRefusal and exit code 1; the usage text is still given.
  void setRunsWithSuperuserRights(bool superuser) { superuser_ = superuser; }

 protected:
  void DORUN() override;

 private:
  /// What the monitoring branch works with for the whole run.
  struct Run {
    InstallationPaths paths;
    ServerFacts facts;
    std::string database, user, password, host, port;
    /// The channel of --listen; empty without.
    std::string channel;
    /// A reload failed and none has succeeded since: the time of its reload line.
    std::string reloadOwedSince;
    /// The last pass found the server refusing pg_hba.conf and did not reload.
    bool fileRefused = false;
    /// The last pass found pg_hba.conf changed by another writer and left it as it was, unloaded.
    bool fileChanged = false;
    /// The notice that the login may not ask about pg_hba.conf has been given.
    bool cannotAskSaid = false;
  };
  struct TableRead;
  /// What the server says of pg_hba.conf as it stands on disk.
  enum class ServerWord { takes, refuses, notAsked, questionFailed };

  void writeBanner();
  void writeUsage();
  void runMonitoringBranch();
  void runPasses(Run& run);
  /// The dry run's pass: reads the table read-only, writes and reloads nothing,
  /// prints the diff of the file against what a pass writes, sets the exit code.
  void checkPass(Run& run);
  /// One pass; returns false when the table could not be read.
  bool monitoringPass(Run& run);
  /// The pass's table read (READHOSTFROMDB), its connection kept for the
  /// server's word; false after the "Connection failed !" line. The first read
  /// gives the notice when the login may not ask about pg_hba.conf.
  bool readTable(Run& run, TableRead& read, bool readOnly);
  /// The server's word on pg_hba.conf as it stands, the lines it refuses in
  /// `refused`; a failed question is said in a line.
  ServerWord askServerAboutFile(TableRead& read, std::vector<RefusedHbaLine>& refused);
  /// The refusal lines of the text `written`, which the pass replaced by
  /// `putBack`: each by its number in putBack, or, for a line putBack lacks,
  /// by its number in written, said so.
  void writeRefusals(const std::vector<RefusedHbaLine>& refused, const std::string& putBack,
                     const std::string& written);
  /// Runs the server's pg_ctl reload and writes the reload line; a failure
  /// leaves the reload owed, a success pays it.
  void reloadServer(Run& run);
  /// Puts the IPv6 rules into the content the IPv4 splice gave; a fault gives
  /// one line and leaves the content as it is.
  void spliceIPv6Rules(const std::string& database, const AllowedAddresses& ipv6Addresses, std::string& content);

  Clock& clock_;
  const std::atomic<bool>* stop_ = nullptr;
  PassRequests* requests_ = nullptr;
  RunMode mode_;
  bool superuser_ = false;
  RulePolicy policy_;
};

}  // namespace pgdynip
