#include "app/postgres_conn.h"

#include <exception>
#include <string>

#include "app/monitoring_cycle.h"
#include "app/service.h"
#include "hba/hba_file.h"
#include "hosts/host_table.h"
#include "server/installation.h"
#include "server/reload.h"
#include "system/codepage.h"
#include "system/console.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

TPostgresConn::TPostgresConn(std::vector<std::string> arguments, Clock& clock, LineSink& output)
    : CustomApplication(std::move(arguments), output), clock_(clock) {
  stopOnException = true;
}

void TPostgresConn::DORUN() {
  writeBanner();
  if (paramCount() < 1) {
    writeUsage();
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
}

void TPostgresConn::runMonitoringBranch() {
  try {
    output().writeLine("Ctrl + Break to terminate !");
    output().writeLine("");
    output().writeLine("");
    Run run;
    run.host = getOptionValue('h');
    run.port = getOptionValue('t');
    std::string appDir, dataDir;
    ServerFacts facts;
    POSTGREDATAFILELOCATION(appDir, dataDir, facts, {run.host, toInt32OrZero(run.port)});
    run.paths = deriveInstallationPaths(appDir, dataDir);
    if (run.paths.programDirectory.size() < 3 || run.paths.dataDirectory.size() < 3)
      throw Error("Can't detect PostgreSQL datafiles");
    run.hbaFile = facts.hbaFile;
    run.database = getOptionValue('d');
    run.user = getOptionValue('u');
    run.password = getOptionValue('p');
    output().writeLine("Monitoring...");
    output().writeLine("");
    runMonitoringCycle(
        clock_, [&] { return monitoringPass(run); }, stop_);
  } catch (const std::exception& e) {
    setExitCode(1);
    output().writeLine(std::string("Unknown error : ") + e.what());
  }
}

bool TPostgresConn::monitoringPass(Run& run) {
  AllowedAddresses allowedAddresses;
  int changes = 0;
  if (!READHOSTFROMDB(allowedAddresses, run.user, run.password, run.database, run.host, toInt32OrZero(run.port),
                      changes, run.paths.programDirectory, output())) {
    output().writeLine("Connection failed !");
    setExitCode(1);
    return false;
  }
  // The first read goes out with the database as given; the rules, and every later
  // read, use the default name when none was given.
  if (isBlank(run.database)) run.database = kDefaultDatabase;
  std::string content;
  if (!PARSEPGHBA(run.hbaFile, run.database, allowedAddresses, content) || isBlank(content)) return true;
  // A pass that counted nothing still mends a file that is not what the table
  // says: a row switched off or deleted, a client back at an earlier address.
  if (changes <= 0 && fileHolds(run.hbaFile, content)) return true;
  REWRITECONFFILE(run.hbaFile, content);
  const std::string result = RELOADPOSTGRECONF(run.paths.programDirectory, run.paths.dataDirectory);
  output().writeLine("* Reloading conf " + localDateTimeStamp() + " (" + result + ")");
  return true;
}

}  // namespace pgdynip
