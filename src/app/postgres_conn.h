// The application object: the banner, the usage text and the monitoring branch.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/pass_requests.h"
#include "app/rule_policy.h"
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
  };

  void writeBanner();
  void writeUsage();
  void runMonitoringBranch();
  void runPasses(Run& run);
  /// The dry run's pass: reads the table read-only, writes and reloads nothing,
  /// prints the diff of the file against what a pass writes, sets the exit code.
  void checkPass(Run& run);
  /// One pass; returns false when the table could not be read.
  bool monitoringPass(Run& run);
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
