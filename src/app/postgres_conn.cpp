#include "app/postgres_conn.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/monitoring_cycle.h"
#include "app/rule_policy.h"
#include "app/server_check.h"
#include "app/service.h"
#include "app/table_listener.h"
#include "app/unified_diff.h"
#include "hba/file_replace.h"
#include "hba/hba_file.h"
#include "hba/ipv6_block.h"
#include "hosts/hba_rules.h"
#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "server/installation.h"
#include "server/reload.h"
#include "system/codepage.h"
#include "system/console.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

RunMode runModeOf(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return RunMode::cycle;
  if (arguments[0] == "once") return RunMode::once;
  if (arguments[0] == "check") return RunMode::check;
  return RunMode::cycle;
}

TPostgresConn::TPostgresConn(std::vector<std::string> arguments, Clock& clock, LineSink& output)
    : CustomApplication(std::move(arguments), output), clock_(clock), mode_(runModeOf(this->arguments())) {
  stopOnException = true;
}

void TPostgresConn::DORUN() {
  writeBanner();
  if (paramCount() < 1) {
    writeUsage();
    terminate();
    return;
  }
  if (superuser_) {
    // As root the watchdog would rewrite whatever file a planted "postgres"
    // names, and run that one's pg_ctl.
    output().writeLine(kSuperuserRefusal);
    setExitCode(1);
    terminate();
    return;
  }
  // A bad rule option ends the start before anything is read or written.
  try {
    policy_ = readRulePolicy(arguments());
  } catch (const Error& e) {
    output().writeLine(e.what());
    setExitCode(1);
    terminate();
    return;
  }
  runMonitoringBranch();
  terminate();
}

void TPostgresConn::writeBanner() {
  const std::string stars(55, '*');
  output().writeLine(stars);
  output().writeLine("Postgres / dynamic IP address support ver 0.27");
  output().writeLine(STRTOOEM(utf8ToAnsi(kNoticeUtf8)));
  output().writeLine(stars);
}

void TPostgresConn::writeUsage() {
  output().writeLine(" Usage:");
  output().writeLine("      -d database name");
  output().writeLine("      -u username");
  output().writeLine("      -p password");
  output().writeLine("      -h hostname");
  output().writeLine("      -t port");
  for (const std::string& line : serviceUsageLines()) output().writeLine(line);
  output().writeLine("      --ipv6[=PREFIX]  IPv6 rules too, each client's /PREFIX network (1-128, default 64)");
  output().writeLine("      --mask=N         the IPv4 rules' prefix length (8-32, default 24)");
  output().writeLine("      --method=NAME    the rules' method: md5 (default) or scram-sha-256");
  output().writeLine(
      "      check [options]  dry run: the diff of pg_hba.conf a pass would make (exit 0 in step, 1 changes, 2 cannot "
      "tell)");
  output().writeLine("      once [options]   one pass, then exit (0 in step, 1 failed)");
}

void TPostgresConn::runMonitoringBranch() {
  try {
    if (mode_ == RunMode::cycle) {
      output().writeLine("Ctrl + Break to terminate !");
      output().writeLine("");
      output().writeLine("");
    }
    const std::optional<std::string> channel = longOptionValue(arguments(), "listen");
    if (channel && !isChannelName(*channel)) {
      setExitCode(1);
      output().writeLine("--listen needs a channel name (letters, digits and _, not starting with a digit, at most 63 "
                         "bytes): " + escapedControls(*channel));
      return;
    }
    Run run;
    run.channel = channel.value_or("");
    run.host = getOptionValue('h');
    run.port = getOptionValue('t');
    std::string appDir, dataDir;
    POSTGREDATAFILELOCATION(appDir, dataDir, run.facts, {run.host, toInt32OrZero(run.port)});
    run.paths = deriveInstallationPaths(appDir, dataDir);
    if (run.paths.programDirectory.size() < 3 || run.paths.dataDirectory.size() < 3)
      throw Error("Can't detect PostgreSQL datafiles");
    run.database = getOptionValue('d');
    run.user = getOptionValue('u');
    run.password = getOptionValue('p');
    runPasses(run);
  } catch (const std::exception& e) {
    setExitCode(mode_ == RunMode::check ? kCheckCannotTell : 1);
    output().writeLine(std::string("Unknown error : ") + e.what());
  }
}

void TPostgresConn::runPasses(Run& run) {
  if (mode_ == RunMode::check) return checkPass(run);
  output().writeLine("Monitoring...");
  output().writeLine("");
  if (mode_ == RunMode::once) {
    // A pass whose reload failed, whose file the server refused, or that left a
    // file changed meanwhile as it was, left the server behind its file.
    if (!monitoringPass(run) || !run.reloadOwedSince.empty() || run.fileRefused || run.fileChanged) setExitCode(1);
    return;
  }
  CycleOptions options;
  options.stop = stop_;
  PassRequests ownRequests;
  options.requests = requests_ != nullptr ? requests_ : &ownRequests;
  std::unique_ptr<TableListener> listener;
  if (!run.channel.empty()) {
    listener = std::make_unique<TableListener>(run.channel, output(), *options.requests);
    options.wait = [&](int milliseconds) { listener->wait(milliseconds, clock_); };
  }
  runMonitoringCycle(
      clock_,
      [&] {
        if (listener)
          listener->openUnlessOpen(
              connectionString(run.user, run.password, run.database, run.host, toInt32OrZero(run.port)),
              run.paths.programDirectory);
        return monitoringPass(run);
      },
      options);
}

// What a pass read from the table, on the connection it keeps for the server's
// word on pg_hba.conf.
struct TPostgresConn::TableRead {
  AllowedAddresses ipv4Addresses, ipv6Addresses;
  int changes = 0;
  ServerSettings settings;
  std::unique_ptr<PgConnection> connection;
};

bool TPostgresConn::readTable(Run& run, TableRead& read, bool readOnly) {
  if (!READHOSTFROMDB(read.ipv4Addresses, run.user, run.password, run.database, run.host, toInt32OrZero(run.port),
                      read.changes, run.paths.programDirectory, output(), kLookUpsInFlight, &read.settings,
                      policy_.ipv6 ? &read.ipv6Addresses : nullptr, readOnly, &read.connection)) {
    output().writeLine("Connection failed !");
    return false;
  }
  // The first read goes out with the database as given; the rules, and every later
  // read, use the default name when none was given.
  if (isBlank(run.database)) run.database = kDefaultDatabase;
  if (!read.settings.mayAskAboutHbaFile && !run.cannotAskSaid) {
    output().writeLine(kCannotAskAboutHbaFile);
    run.cannotAskSaid = true;
  }
  return true;
}

TPostgresConn::ServerWord TPostgresConn::askServerAboutFile(TableRead& read, std::vector<RefusedHbaLine>& refused) {
  if (!read.settings.mayAskAboutHbaFile) return ServerWord::notAsked;
  try {
    refused = refusedHbaLines(*read.connection);
  } catch (const Error& e) {
    output().writeLine(std::string("The server could not be asked about pg_hba.conf: ") + e.what());
    return ServerWord::questionFailed;
  }
  return refused.empty() ? ServerWord::takes : ServerWord::refuses;
}

void TPostgresConn::writeRefusals(const std::vector<RefusedHbaLine>& refused, const std::string& putBack,
                                  const std::string& written) {
  const std::vector<size_t> numbers = earlierLineNumbers(putBack, written);
  for (RefusedHbaLine line : refused) {
    const size_t at = static_cast<size_t>(line.lineNumber);
    const size_t before = at < numbers.size() ? numbers[at] : 0;
    if (before == 0) {
      output().writeLine(refusalLine(line, " as this pass wrote it"));
      continue;
    }
    line.lineNumber = static_cast<int>(before);
    output().writeLine(refusalLine(line));
  }
}

void TPostgresConn::checkPass(Run& run) {
  TableRead read;
  if (!readTable(run, read, true)) {
    setExitCode(kCheckCannotTell);
    return;
  }
  const std::string disagreement = settingsDisagreement(read.settings, run.paths, run.facts);
  if (!disagreement.empty()) {
    output().writeLine(disagreement);
    setExitCode(kCheckCannotTell);
    return;
  }
  std::string bytes;
  try {
    bytes = readWholeFile(run.facts.hbaFile);
  } catch (const std::exception& e) {
    output().writeLine("Can't read " + escapedControls(run.facts.hbaFile) + ": " + e.what());
    setExitCode(kCheckCannotTell);
    return;
  }
  // A file without a block, or a block that would end up empty, is left alone
  // by a pass: it is what a pass writes.
  std::string content;
  if (spliceIPv4Block(bytes, run.database, read.ipv4Addresses, policy_.shape, content) && !isBlank(content)) {
    if (policy_.ipv6) spliceIPv6Rules(run.database, read.ipv6Addresses, content);
    if (!bytesHold(bytes, content)) {
      for (const std::string& line : unifiedDiff(bytes, withFinalLineEnd(content), run.facts.hbaFile))
        output().writeLine(line);
      setExitCode(kCheckWouldChange);
    }
  }
  // The server's word is on the file as it stands: a pass would not get the
  // refused lines loaded either.
  std::vector<RefusedHbaLine> refused;
  const ServerWord word = askServerAboutFile(read, refused);
  for (const RefusedHbaLine& line : refused) output().writeLine(refusalLine(line));
  if (word == ServerWord::refuses) setExitCode(kCheckWouldChange);
  if (word == ServerWord::questionFailed) setExitCode(kCheckCannotTell);
}

bool TPostgresConn::monitoringPass(Run& run) {
  TableRead read;
  if (!readTable(run, read, false)) {
    setExitCode(1);
    return false;
  }
  // The table came from the server the connection reached; its rules must not go
  // into another server's file.
  const std::string disagreement = settingsDisagreement(read.settings, run.paths, run.facts);
  if (!disagreement.empty()) {
    output().writeLine(disagreement);
    return true;
  }
  std::string content, bytes;
  FileHold hold;
  if (!PARSEPGHBA(run.facts.hbaFile, run.database, read.ipv4Addresses, policy_.shape, content, &bytes, &hold) ||
      isBlank(content))
    return true;
  // Without --ipv6 the marked block, if any, stays as it is.
  if (policy_.ipv6) spliceIPv6Rules(run.database, read.ipv6Addresses, content);
  // A pass that counted nothing still mends a file that is not what the table
  // says: a row switched off or deleted, a client back at an earlier address.
  const bool inStep = read.changes <= 0 && bytesHold(bytes, content);
  // A file left to its editor by the last pass may hold this pass's rules unloaded.
  const bool lastLeftUnloaded = run.fileChanged;
  run.fileRefused = run.fileChanged = false;
  // A file in step may still hold rules the server has not loaded: an earlier
  // pass wrote it and its reload failed.
  if (inStep && run.reloadOwedSince.empty() && !lastLeftUnloaded) return true;
  if (inStep) {
    hold.release();
  } else if (REWRITECONFFILE(run.facts.hbaFile, content, bytes, hold) == ReplaceOutcome::fileChanged) {
    output().writeLine("pg_hba.conf changed while this pass ran: left as it is, the next pass starts from it");
    run.fileChanged = true;
    return true;
  }
  std::vector<RefusedHbaLine> refused;
  if (askServerAboutFile(read, refused) == ServerWord::refuses) {
    // The server keeps the rules it has loaded; the next pass tries again. An
    // edit made since the swap is not undone.
    const std::string written = withFinalLineEnd(content);
    const bool putBack =
        !inStep && replaceFileIfUnchanged(run.facts.hbaFile, bytes, written) == ReplaceOutcome::replaced;
    // Each line by its number in the file as it now stands.
    writeRefusals(refused, bytes, inStep ? bytes : written);
    if (inStep)
      output().writeLine("pg_hba.conf not reloaded");
    else if (putBack)
      output().writeLine("pg_hba.conf put back as it was, and not reloaded");
    else
      output().writeLine("pg_hba.conf changed after this pass wrote it: left as it is, and not reloaded");
    run.fileRefused = true;
    run.fileChanged = !inStep && !putBack;
    return true;
  }
  reloadServer(run);
  return true;
}

void TPostgresConn::spliceIPv6Rules(const std::string& database, const AllowedAddresses& ipv6Addresses,
                                    std::string& content) {
  IPv6Splice splice = spliceIPv6Block(content, database, ipv6Addresses, policy_.shape);
  if (!splice.fault.empty()) {
    output().writeLine("IPv6 rules left as they are: " + splice.fault);
    return;
  }
  content = std::move(splice.text);
}

void TPostgresConn::reloadServer(Run& run) {
  bool succeeded = false;
  const std::string result = RELOADPOSTGRECONF(run.paths.programDirectory, run.paths.dataDirectory, succeeded);
  const std::string now = localDateTimeStamp();
  const std::string owed =
      run.reloadOwedSince.empty() ? "" : ", owed since the reload of " + run.reloadOwedSince + " failed";
  output().writeLine("* Reloading conf " + now + owed + " (" + result + ")");
  if (succeeded)
    run.reloadOwedSince.clear();
  else if (run.reloadOwedSince.empty())
    run.reloadOwedSince = now;
}

}  // namespace pgdynip
