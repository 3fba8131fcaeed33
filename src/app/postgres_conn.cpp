#include "app/postgres_conn.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/monitoring_cycle.h"
#include "app/rule_policy.h"
#include "app/server_check.h"
#include "app/service.h"
#include "app/table_listener.h"
#include "app/unified_diff.h"
#include "hba/file_lock.h"
#include "hba/file_replace.h"
#include "hba/hba_file.h"
#include "hba/hba_includes.h"
#include "hba/ipv6_block.h"
#include "hosts/hba_rules.h"
#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "server/installation.h"
#include "server/reload.h"
#include "system/codepage.h"
#include "system/console.h"
#include "system/memory.h"
#include "system/os_error.h"
#include "system/process.h"
#include "system/service_notify.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

const char* const kVersion = PGDYNIP_VERSION;

TableName tableOption(const std::vector<std::string>& arguments) {
  const std::optional<std::string> value = longOptionValue(arguments, "table");
  if (!value) return {};
  const std::optional<TableName> table = parseTableName(*value);
  if (!table)
    throw Error("Invalid option --table=" + escapedControls(*value) +
                ": the table is SCHEMA.NAME, each part of lower-case letters, digits and _, not starting with a "
                "digit, at most 63 bytes");
  return *table;
}

std::string rulesFileOption(const std::vector<std::string>& arguments) {
  const std::optional<std::string> value = longOptionValue(arguments, "rules-file");
  if (!value) return {};
  if (!std::filesystem::path(*value).is_absolute() || escapedControls(*value) != *value)
    throw Error("Invalid option --rules-file=" + escapedControls(*value) +
                ": the rules file is an absolute path, without control characters");
  return *value;
}

bool namesSetUpFailure(const std::string& connectionFailure) {
  // libpq's texts of the server's refusals (and its own for a missing password);
  // a server down, starting or out of reach says none of them.
  for (const char* word : {"authentication failed", "no password supplied", "no pg_hba.conf entry",
                           "does not exist", "permission denied"})
    if (contains(connectionFailure, word)) return true;
  return false;
}

namespace {

// HH:MM:SS of the status line.
std::string timeOfDay(const LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour % 100, time.minute % 100, time.second % 100);
  return text;
}

// A --rules-file before its rules: what keeps it, and the header they follow.
std::string rulesFileHead(const TableName& table) {
  return "# Kept by pgdynip from the table " + fullTableName(table) +
         ": every pass writes this file whole, and edits made here are lost.\n"
         "# pg_hba.conf includes it where these rules should be read.\n" +
         std::string(kIPv4Header) + "\n";
}

}  // namespace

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
  // Before anything else, as root too: asking for help or the version touches
  // nothing, and a misspelt option must not start a run with the defaults.
  const Front front = readFront(arguments());
  if (front.request == FrontRequest::version) {
    output().writeLine(std::string("pgdynip ") + kVersion);
    terminate();
    return;
  }
  if (front.request == FrontRequest::unknownOption) {
    output().writeLine("pgdynip: unknown option '" + escapedControls(front.argument) + "'");
    output().writeLine("Try 'pgdynip --help'.");
    setExitCode(2);
    terminate();
    return;
  }
  writeBanner();
  if (paramCount() < 1 || front.request == FrontRequest::help) {
    writeUsage();
    terminate();
    return;
  }
  if (superuser_) {
    // As root the watchdog would rewrite whatever file a planted "postgres"
    // names, and run that one's pg_ctl.
    output().writeLine(kSuperuserRefusal);
    if (mode_ == RunMode::check)
      cannotTell("pgdynip does not run as root");
    else
      setExitCode(1);
    terminate();
    return;
  }
  // A bad rule option ends the start before anything is read or written.
  try {
    policy_ = readRulePolicy(arguments());
  } catch (const Error& e) {
    output().writeLine(e.what());
    setExitCode(setUpFailureCode());
    terminate();
    return;
  }
  runMonitoringBranch();
  terminate();
}

void TPostgresConn::writeBanner() {
  const std::string stars(55, '*');
  output().writeLine(stars);
  output().writeLine(std::string("Postgres / dynamic IP address support ver ") + kVersion);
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
  output().writeLine("      --table=S.NAME   the table of the clients (default public.dynamicdnshost)");
  output().writeLine("      --rules-file=PATH  the rules in a file of their own that pg_hba.conf includes (server 16+)");
  output().writeLine("      --listen=CHANNEL a pass when the table notifies on CHANNEL");
  output().writeLine(
      "      --listen-interval=SECONDS  at most one pass for notifications per SECONDS (1-3600, default 10)");
  output().writeLine(
      "      check [options]  dry run: the diff of pg_hba.conf a pass would make (exit 0 in step, 1 changes, 2 cannot "
      "tell)");
  output().writeLine("      once [options]   one pass, then exit (0 in step, 1 failed)");
}

namespace {

// What the writer's fixed texts leave out: which file, which OS user, and the
// system's own word.
std::string ioFailureCause(const std::exception& e, const std::string& hbaFile) {
  const IoError* io = dynamic_cast<const IoError*>(&e);
  if (io == nullptr || hbaFile.empty()) return {};
  return ": " + escapedControls(hbaFile) + ", OS user " + osUserName() + ": " + io->systemReason();
}

}  // namespace

void TPostgresConn::runMonitoringBranch() {
  Run run;
  try {
    if (mode_ == RunMode::cycle) {
      output().writeLine("Ctrl + Break to terminate !");
      output().writeLine("");
      output().writeLine("");
    }
    const std::optional<std::string> channel = longOptionValue(arguments(), "listen");
    if (channel && !isChannelName(*channel)) {
      setExitCode(setUpFailureCode());
      output().writeLine("--listen needs a channel name (letters, digits and _, not starting with a digit, at most 63 "
                         "bytes): " + escapedControls(*channel));
      return;
    }
    // A bad option ends the start before anything is looked for, read or written.
    try {
      run.listenIntervalSeconds = listenIntervalSeconds(arguments());
      run.table = tableOption(arguments());
      run.ownRulesFile = rulesFileOption(arguments());
    } catch (const Error& e) {
      setExitCode(setUpFailureCode());
      output().writeLine(e.what());
      return;
    }
    run.channel = channel.value_or("");
    run.host = getOptionValue('h');
    run.port = getOptionValue('t');
    // Another machine's server has no installation here: the passes say so.
    if (reachesThisMachine(run.host)) discover(run);
    run.database = getOptionValue('d');
    run.user = getOptionValue('u');
    run.password = getOptionValue('p');
    runPasses(run);
  } catch (const std::exception& e) {
    setExitCode(1);
    output().writeLine(std::string("Unknown error : ") + e.what() + ioFailureCause(e, run.facts.hbaFile));
    if (mode_ == RunMode::check) cannotTell(escapedControls(e.what()));
    if (mode_ == RunMode::once) writeOnceSummary(run);
  }
}

void TPostgresConn::discover(Run& run) {
  std::string appDir, dataDir;
  POSTGREDATAFILELOCATION(appDir, dataDir, run.facts, {run.host, toInt32OrZero(run.port)});
  run.paths = deriveInstallationPaths(appDir, dataDir);
  if (run.paths.programDirectory.size() < 3 || run.paths.dataDirectory.size() < 3)
    throw Error(std::string("Can't detect PostgreSQL datafiles") +
                (run.facts.notFound.empty() ? "" : "; " + run.facts.notFound));
  run.discovered = true;
}

bool TPostgresConn::hostIsElsewhere(Run& run) {
  // Decided before any connection: a table read on another machine must not
  // steer this machine's pg_hba.conf, whichever server discovery would take.
  if (reachesThisMachine(run.host)) {
    run.elsewhereSaid = false;
    if (!run.discovered) discover(run);
    return false;
  }
  if (!run.elsewhereSaid)
    output().writeLine("pg_hba.conf left alone: " + escapedControls(run.host) + " is not this machine");
  run.elsewhereSaid = true;
  return true;
}

bool TPostgresConn::holdFileLock(Run& run) {
  if (!run.discovered || run.fileLock) return true;
  // One watchdog per file it writes.
  const std::string& kept = run.ownRulesFile.empty() ? run.facts.hbaFile : run.ownRulesFile;
  LockAttempt attempt = lockHbaFile(kept);
  if (!attempt.lock) {
    const std::string holder = attempt.holder > 0 ? " (process " + std::to_string(attempt.holder) + ")" : "";
    output().writeLine(escapedControls(kept) + " is kept by another pgdynip" + holder +
                       ": this run leaves it alone");
    setExitCode(1);
    return false;
  }
  run.fileLock = std::move(attempt.lock);
  return true;
}

std::string TPostgresConn::connectionStringOf(const Run& run) {
  return connectionString(run.user, run.password, run.database, run.host, toInt32OrZero(run.port));
}

void TPostgresConn::sayWhenChanged(std::string& said, const std::string& line) {
  if (!line.empty() && line != said) output().writeLine(line);
  said = line;
}

void TPostgresConn::runPasses(Run& run) {
  if (mode_ == RunMode::check) {
    if (hostIsElsewhere(run)) return cannotTell(escapedControls(run.host) + " is not this machine");
    return checkPass(run);
  }
  // Two runs writing one file would each drop the other's rules.
  if (!holdFileLock(run)) return;
  output().writeLine("Monitoring...");
  output().writeLine("");
  if (mode_ == RunMode::once) {
    // A pass whose reload failed, whose file the server refused, that applied
    // nothing, failed a row, or left a file changed meanwhile as it was, left the
    // server behind its table.
    if (hostIsElsewhere(run) || !monitoringPass(run) || run.passFailed || run.fileChanged ||
        !run.reloadOwedSince.empty() || run.fileRefused || run.lastPass.failedRows > 0)
      setExitCode(1);
    writeOnceSummary(run);
    return;
  }
  CycleOptions options;
  options.stop = stop_;
  PassRequests ownRequests;
  options.requests = requests_ != nullptr ? requests_ : &ownRequests;
  std::unique_ptr<TableListener> listener;
  auto listenUnlessListening = [&] {
    if (listener) listener->openUnlessOpen(connectionStringOf(run), run.paths.programDirectory);
  };
  if (!run.channel.empty()) {
    listener = std::make_unique<TableListener>(run.channel, output(), *options.requests);
    options.wait = [&](int milliseconds) { listener->wait(milliseconds, clock_); };
    options.notifiedPass = [&] {
      listenUnlessListening();
      return notifiedPass(run);
    };
    options.listenIntervalMilliseconds = run.listenIntervalSeconds * 1000;
  }
  // The service manager learns of every pass the run goes on after: ready
  // after the first, and its status line.
  bool ready = false;
  auto reported = [&](bool goOn) {
    if (!goOn) return false;
    const std::string status = "last pass " + timeOfDay(localNow()) + ": " + passSummary(run.lastPass);
    if (std::exchange(ready, true))
      notifyServiceStatus(status);
    else
      notifyServiceReady(status);
    return true;
  };
  if (options.notifiedPass) options.notifiedPass = [&, pass = options.notifiedPass] { return reported(pass()); };
  runMonitoringCycle(
      clock_,
      [&] {
        if (hostIsElsewhere(run)) return reported(true);
        if (!holdFileLock(run)) return false;
        listenUnlessListening();
        return reported(monitoringPass(run) && !updatesRefused(run));
      },
      options);
}

bool TPostgresConn::notifiedPass(Run& run) {
  // Any login may notify: a notification that changed none of the rule columns
  // costs this one read, and no look-up, update, rewrite or reload. The read
  // goes to the database the pass reads, which the listening connection may
  // not be on (it keeps the one it was opened with).
  if (hostIsElsewhere(run)) return true;
  if (run.lastRead && readRuleColumns(connectionStringOf(run), run.paths.programDirectory, run.table) == run.lastRead)
    return true;
  return monitoringPass(run) && !updatesRefused(run);
}

bool TPostgresConn::updatesRefused(const Run& run) {
  if (mode_ != RunMode::cycle || run.lastPass.refusedUpdates == 0) return false;
  output().writeLine("The table refuses the watchdog's updates: give the login what the lines above name, then start it again");
  setExitCode(kSetUpFailed);
  return true;
}

namespace {

// The server said the set-up is wrong: trying again will not mend it.
bool setUpRefused(const TableRead& read) {
  return read.end == TableReadEnd::tableRefused ||
         (read.end == TableReadEnd::connectionFailed && namesSetUpFailure(read.connectionFailure));
}

}  // namespace

TableRead TPostgresConn::readTable(Run& run, bool readOnly) {
  TableRequest request;
  request.login = {run.user, run.password, run.database, run.host, toInt32OrZero(run.port)};
  request.serverBinDir = run.paths.programDirectory;
  request.readOnly = readOnly;
  request.ipv6 = policy_.ipv6;
  request.table = run.table;
  TableRead read = READHOSTFROMDB(request, output());
  run.lastRead = std::move(read.ruleColumns);
  if (!read.ok()) {
    // A refused select has said its cause: the connection itself was made.
    if (read.end == TableReadEnd::connectionFailed) output().writeLine("Connection failed !");
    return read;
  }
  // The first read goes out with the database as given; the rules, and every later
  // read, use the default name when none was given.
  if (isBlank(run.database)) run.database = kDefaultDatabase;
  // From 16 on the header may be in a file pg_hba.conf includes.
  run.rulesFile = !run.ownRulesFile.empty() ? run.ownRulesFile
                                            : fileWithIPv4Header(run.facts.hbaFile,
                                                                 read.settings.serverVersion >= kFirstVersionWithIncludes);
  if (!read.settings.mayAskAboutHbaFile && !run.cannotAskSaid) {
    output().writeLine(kCannotAskAboutHbaFile);
    run.cannotAskSaid = true;
  }
  return read;
}

TPostgresConn::ServerWord TPostgresConn::askServerAboutFile(TableRead& read) {
  using Kind = ServerWord::Kind;
  if (!read.settings.mayAskAboutHbaFile) return {Kind::notAsked, {}};
  try {
    std::vector<RefusedHbaLine> refused = refusedHbaLines(*read.connection);
    const Kind kind = refused.empty() ? Kind::takes : Kind::refuses;
    return {kind, std::move(refused)};
  } catch (const Error& e) {
    output().writeLine(std::string("The server could not be asked about pg_hba.conf: ") + e.what());
    return {Kind::questionFailed, {}};
  }
}

std::string TPostgresConn::refusedFileName(const Run& run, const RefusedHbaLine& line) {
  if (line.fileName.empty() || samePath(line.fileName, run.facts.hbaFile)) return "pg_hba.conf";
  return line.fileName;
}

void TPostgresConn::writeRefusals(const Run& run, const std::vector<RefusedHbaLine>& refused,
                                  const std::string& putBack, const std::string& written) {
  const std::vector<size_t> numbers = earlierLineNumbers(putBack, written);
  for (RefusedHbaLine line : refused) {
    const std::string file = refusedFileName(run, line);
    // Only the lines of the file this pass wrote have moved.
    const bool inWrittenFile = line.fileName.empty() || samePath(line.fileName, run.rulesFile);
    const size_t at = static_cast<size_t>(line.lineNumber);
    const size_t before = !inWrittenFile ? at : at < numbers.size() ? numbers[at] : 0;
    if (before == 0) {
      output().writeLine(refusalLine(line, " as this pass wrote it", file));
      continue;
    }
    line.lineNumber = static_cast<int>(before);
    output().writeLine(refusalLine(line, "", file));
  }
}

void TPostgresConn::raiseExitCode(int code) { setExitCode(std::max(exitCode(), code)); }

void TPostgresConn::cannotTell(const std::string& why) {
  output().writeLine("cannot tell: " + why);
  setExitCode(kCheckCannotTell);
}

bool TPostgresConn::checkSetUp(const Run& run, TableRead& read) {
  std::vector<std::string> lines;
  try {
    TableSetUp found = readTableSetUp(*read.connection, run.table, policy_.ipv6);
    // Whether the login may ask about pg_hba.conf the read has found, and said.
    found.mayAskAboutHbaFile = true;
    lines = setUpProblems(found, run.table, loginName(run.user), policy_.ipv6);
  } catch (const Error& e) {
    lines.push_back(std::string("The set-up could not be checked: ") + escapedControls(e.what()));
  }
  // A rules file not made yet is made in its folder by the first pass.
  // The file a pass writes: pg_hba.conf, the included file with the header, or --rules-file.
  const std::string& written = run.rulesFile.empty() ? run.facts.hbaFile : run.rulesFile;
  if (std::filesystem::exists(written) || run.ownRulesFile.empty())
    if (std::optional<std::string> replace = replaceProblem(written)) lines.push_back(std::move(*replace));
  for (const std::string& line : lines) output().writeLine(line);
  return lines.empty() && read.settings.mayAskAboutHbaFile;
}

namespace {

// The lines a diff adds or takes away, its two file lines not counted.
size_t changedLines(const std::vector<std::string>& diff) {
  size_t count = 0;
  for (const std::string& line : diff)
    if ((line.starts_with("+") && !line.starts_with("+++ ")) || (line.starts_with("-") && !line.starts_with("--- ")))
      ++count;
  return count;
}

}  // namespace

void TPostgresConn::checkPass(Run& run) {
  TableRead read = readTable(run, true);
  if (!read.ok()) {
    if (read.end == TableReadEnd::tableRefused)
      return cannotTell("the table " + fullTableName(run.table) + " cannot be read");
    return cannotTell(read.end == TableReadEnd::timedOut ? "the table is locked" : "no connection to the server");
  }
  if (!serverReadsRulesFile(run, read)) return cannotTell("the server reads no include lines");
  if (!checkSetUp(run, read)) raiseExitCode(kCheckWouldChange);
  if (const std::optional<std::string> disagreement = settingsDisagreement(read.settings, run.paths, run.facts)) {
    output().writeLine(*disagreement);
    return cannotTell("the server reached is not the one discovery found");
  }
  std::optional<PassFile> file = readHbaFile(run);
  if (!file) return cannotTell("pg_hba.conf cannot be read");
  // The dry run writes nothing: others may write the file meanwhile.
  file->held.hold.reset();
  const std::string& bytes = file->held.bytes;
  // A file without a block is left alone by a pass, which cannot tell where the
  // rules go.
  const PassText text = spliceRules(run, read, bytes);
  const IPv4Splice& splice = text.splice;
  if (text.blockTrouble) output().writeLine(*text.blockTrouble);
  const std::string& content = splice.text;
  size_t changed = 0;
  if (splice.found() && !isBlank(content)) {
    if (text.ipv6Trouble) output().writeLine(*text.ipv6Trouble);
    if (!bytesHold(bytes, content)) {
      const std::vector<std::string> diff = unifiedDiff(bytes, withFinalLineEnd(content), run.rulesFile);
      for (const std::string& line : diff) output().writeLine(line);
      changed = std::max<size_t>(changedLines(diff), 1);
      raiseExitCode(kCheckWouldChange);
    }
  }
  // The server's word is on the file as it stands: a pass would not get the
  // refused lines loaded either.
  const ServerWord word = askServerAboutFile(read);
  for (const RefusedHbaLine& line : word.refused)
    output().writeLine(refusalLine(line, "", refusedFileName(run, line)));
  if (word.kind == ServerWord::Kind::refuses) raiseExitCode(kCheckWouldChange);
  if (!splice.found()) return cannotTell("pg_hba.conf has no block for the rules");
  if (!rulesFileIncluded(run)) return cannotTell("pg_hba.conf does not include the rules file");
  if (word.kind == ServerWord::Kind::questionFailed) return cannotTell("the server could not be asked about pg_hba.conf");
  if (changed > 0)
    output().writeLine("a pass would change pg_hba.conf: " + std::to_string(changed) + " lines");
  else
    output().writeLine("pg_hba.conf is in step with " + tableNameText(run.table) + ": " +
                       std::to_string(read.ipv4Addresses.size() + read.ipv6Addresses.size()) + " rules");
}

std::string TPostgresConn::passSummary(const PassOutcome& pass) {
  const std::string rows = pass.tableRead ? std::to_string(pass.rows) + " rows, " + std::to_string(pass.failedRows) +
                                                " failed"
                                          : "no rows read";
  return rows + "; " + pass.file + ", " + pass.reload;
}

void TPostgresConn::writeOnceSummary(const Run& run) { output().writeLine("once: " + passSummary(run.lastPass)); }

TPostgresConn::PassText TPostgresConn::spliceRules(const Run& run, const TableRead& read,
                                                  const std::string& bytes) const {
  const std::string before = run.ownRulesFile.empty() ? bytes : rulesFileHead(run.table);
  PassText text;
  text.splice = spliceIPv4Rules(before, run.database, read.ipv4Addresses, policy_.shape, hbaLineEnd(before));
  text.blockTrouble = blockTroubleLine(text.splice, run.rulesFile);
  // Without --ipv6 the marked block, if any, stays as it is.
  if (!policy_.ipv6 || !text.splice.found() || isBlank(text.splice.text)) return text;
  IPv6Splice ipv6 = spliceIPv6Block(text.splice.text, run.database, read.ipv6Addresses, policy_.shape);
  if (ipv6.refusal)
    text.ipv6Trouble = "IPv6 rules left as they are: " + *ipv6.refusal;
  else
    text.splice.text = std::move(ipv6.text);
  return text;
}

bool TPostgresConn::serverReadsRulesFile(const Run& run, const TableRead& read) {
  const int version = read.settings.serverVersion;
  if (run.ownRulesFile.empty() || version >= kFirstVersionWithIncludes) return true;
  output().writeLine("--rules-file needs a server of 16 or later, whose pg_hba.conf may include it; this server is " +
                     (version > 0 ? std::to_string(version / 10000) : std::string("of an unknown version")));
  return false;
}

bool TPostgresConn::rulesFileIncluded(Run& run) {
  if (run.ownRulesFile.empty()) return true;
  const bool included = hbaFileIncludes(run.facts.hbaFile, run.ownRulesFile);
  sayWhenChanged(run.includeTroubleSaid,
                 included ? std::string()
                          : escapedControls(run.facts.hbaFile) + " does not include " + run.ownRulesFile +
                                ": add the line \"include " + run.ownRulesFile + "\" where its rules should go");
  return included;
}

ReplaceOutcome TPostgresConn::writeRulesFile(const Run& run, const std::string& content, PassFile& file) {
  if (file.notMadeYet)
    return createFileIfMissing(run.rulesFile, withFinalLineEnd(content)) ? ReplaceOutcome::replaced
                                                                         : ReplaceOutcome::fileChanged;
  return REWRITECONFFILE(run.rulesFile, content, file.held.bytes, file.held.hold);
}

std::optional<TPostgresConn::PassFile> TPostgresConn::readHbaFile(Run& run) {
  // The first pass makes a rules file of --rules-file.
  if (!run.ownRulesFile.empty() && !std::filesystem::exists(run.rulesFile)) {
    run.fileFailureSaid.clear();
    return PassFile{HeldFile(), true};
  }
  try {
    PassFile file{readAndHoldFile(run.rulesFile), false};
    run.fileFailureSaid.clear();
    return file;
  } catch (const std::exception& e) {
    const IoError* io = dynamic_cast<const IoError*>(&e);
    sayWhenChanged(run.fileFailureSaid, "Can't read " + escapedControls(run.rulesFile) + ": " +
                                            (io != nullptr ? io->systemReason() : e.what()));
    return std::nullopt;
  }
}

bool TPostgresConn::fileNewerThanServersLoad(const Run& run, TableRead& read) {
  const std::optional<double> written = modificationTime(run.rulesFile);
  try {
    const std::string loaded =
        read.connection->exec("select extract(epoch from pg_catalog.pg_conf_load_time())").text(0, 0);
    return !written || *written > std::stod(loaded);
  } catch (const std::exception&) {
    // A reload too many costs nothing; rules left unloaded lock clients out.
    return true;
  }
}

bool TPostgresConn::monitoringPass(Run& run) {
  const FreeMemoryReleasedAtEnd releaseAfterThePass;
  run.passFailed = false;
  run.lastPass = PassOutcome();
  TableRead read = readTable(run, false);
  if (!read.ok()) {
    // A lock on the table fails this pass alone; anything else ends the run.
    if (read.end == TableReadEnd::timedOut) {
      run.passFailed = true;
      return true;
    }
    // A server down or out of reach may be back for the next start; a wrong set-up is not.
    setExitCode(setUpRefused(read) ? setUpFailureCode() : 1);
    return false;
  }
  if (!serverReadsRulesFile(run, read)) {
    setExitCode(1);
    return false;
  }
  run.lastPass.tableRead = true;
  run.lastPass.rows = read.counts.rows;
  run.lastPass.failedRows = read.counts.failedRows;
  run.lastPass.refusedUpdates = read.counts.refusedUpdates;
  // The table came from the server the connection reached; its rules must not go
  // into another server's file.
  if (const std::optional<std::string> disagreement = settingsDisagreement(read.settings, run.paths, run.facts)) {
    output().writeLine(*disagreement);
    run.passFailed = true;
    return true;
  }
  std::optional<PassFile> file = readHbaFile(run);
  if (!file) {
    run.passFailed = true;
    return true;
  }
  const std::string& bytes = file->held.bytes;
  const PassText text = spliceRules(run, read, bytes);
  const IPv4Splice& splice = text.splice;
  sayWhenChanged(run.blockTroubleSaid, text.blockTrouble.value_or(""));
  // The rules file is written even before pg_hba.conf includes it: an include of
  // a missing file would make the server refuse pg_hba.conf.
  if (!rulesFileIncluded(run)) run.passFailed = true;
  if (!splice.found()) {
    run.passFailed = true;
    return true;
  }
  const std::string& content = splice.text;
  if (isBlank(content)) return true;
  if (text.ipv6Trouble) output().writeLine(*text.ipv6Trouble);
  // A pass that counted nothing still mends a file that is not what the table
  // says: a row switched off or deleted, a client back at an earlier address.
  const bool inStep = read.changes <= 0 && bytesHold(bytes, content);
  // Otherwise the file stays "left alone" until the write has succeeded.
  if (inStep) run.lastPass.file = "pg_hba.conf in step";
  // A file left to its editor by the last pass may hold this pass's rules unloaded.
  const bool lastLeftUnloaded = run.fileChanged;
  run.fileRefused = run.fileChanged = false;
  // A file in step may still hold rules the server has not loaded: an earlier
  // pass wrote it and its reload failed, in this run or (the file newer than the
  // server's last load) in one before it.
  const bool firstPass = std::exchange(run.firstPass, false);
  const bool unloaded = inStep && run.reloadOwedSince.empty() && firstPass && fileNewerThanServersLoad(run, read);
  if (inStep && run.reloadOwedSince.empty() && !unloaded && !lastLeftUnloaded) return true;
  if (inStep) {
    file->held.hold.reset();
  } else if (writeRulesFile(run, content, *file) == ReplaceOutcome::fileChanged) {
    output().writeLine("pg_hba.conf changed while this pass ran: left as it is, the next pass starts from it");
    run.fileChanged = true;
    run.lastPass.file = "pg_hba.conf left as its editor changed it";
    return true;
  } else {
    run.lastPass.file = "pg_hba.conf rewritten";
  }
  const ServerWord word = askServerAboutFile(read);
  if (word.kind == ServerWord::Kind::refuses) {
    // The server keeps the rules it has loaded; the next pass tries again. An
    // edit made since the swap is not undone.
    const std::string written = withFinalLineEnd(content);
    const bool putBack =
        !inStep && replaceFileIfUnchanged(run.rulesFile, bytes, written) == ReplaceOutcome::replaced;
    // Each line by its number in the file as it now stands.
    writeRefusals(run, word.refused, bytes, inStep ? bytes : written);
    if (inStep)
      output().writeLine("pg_hba.conf not reloaded");
    else if (putBack)
      output().writeLine("pg_hba.conf put back as it was, and not reloaded");
    else
      output().writeLine("pg_hba.conf changed after this pass wrote it: left as it is, and not reloaded");
    if (!inStep)
      run.lastPass.file = putBack ? "pg_hba.conf put back as it was" : "pg_hba.conf left as its editor changed it";
    run.lastPass.reload = "server not reloaded: it refuses the file";
    run.fileRefused = true;
    run.fileChanged = !inStep && !putBack;
    return true;
  }
  reloadServer(run, unloaded ? ", pg_hba.conf written after the server last loaded it" : "");
  return true;
}

void TPostgresConn::reloadServer(Run& run, const std::string& why) {
  const auto [result, succeeded] = reloadConfiguration(run.paths.programDirectory, run.paths.dataDirectory);
  const std::string now = localDateTimeStamp();
  const std::string owed =
      run.reloadOwedSince.empty() ? "" : ", owed since the reload of " + run.reloadOwedSince + " failed";
  output().writeLine("* Reloading conf " + now + owed + why + " (" + result + ")");
  run.lastPass.reload = succeeded ? "server reloaded" : "the server's reload failed";
  if (succeeded)
    run.reloadOwedSince.clear();
  else if (run.reloadOwedSince.empty())
    run.reloadOwedSince = now;
}

}  // namespace pgdynip
