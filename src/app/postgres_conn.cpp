#include "app/postgres_conn.h"

#include <exception>
#include <string>

#include "app/codepage.h"
#include "app/console.h"
#include "app/monitoring_cycle.h"
#include "common/error.h"
#include "common/text.h"
#include "hba/hba_file.h"
#include "hosts/host_table.h"
#include "server/installation.h"
#include "server/reload.h"

namespace pgdynip {

TPostgresConn::TPostgresConn(std::vector<std::string> arguments, Clock& clock)
    : CustomApplication(std::move(arguments)), clock_(clock) {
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
  writeLine(stars);
  writeLine("Postgres / dynamic IP address support ver 0.27");
  writeLine(STRTOOEM(utf8ToAnsi(kNoticeUtf8)));
  writeLine(stars);
}

void TPostgresConn::writeUsage() {
  writeLine(" Usage:");
  writeLine("      -d database name");
  writeLine("      -u username");
  writeLine("      -p password");
  writeLine("      -h hostname");
  writeLine("      -t port");
}

void TPostgresConn::runMonitoringBranch() {
  try {
    writeLine("Ctrl + Break to terminate !");
    writeLine("");
    writeLine("");
    Run run;
    std::string appDir, dataDir, hbaFile;
    POSTGREDATAFILELOCATION(appDir, dataDir, hbaFile);
    run.paths = deriveInstallationPaths(appDir, dataDir);
    if (run.paths.programDirectory.size() < 3 || run.paths.dataDirectory.size() < 3)
      throw Error("Can't detect PostgreSQL datafiles");
    run.hbaFile = hbaFilePath(run.paths.dataDirectory, hbaFile);
    run.database = getOptionValue('d');
    run.user = getOptionValue('u');
    run.password = getOptionValue('p');
    run.host = getOptionValue('h');
    run.port = getOptionValue('t');
    writeLine("Monitoring...");
    writeLine("");
    runMonitoringCycle(clock_, [&] { return monitoringPass(run); });
  } catch (const std::exception& e) {
    setExitCode(1);
    writeLine(std::string("Unknown error : ") + e.what());
  }
}

bool TPostgresConn::monitoringPass(Run& run) {
  std::vector<std::string> allowedAddresses;
  int changes = 0;
  if (!READHOSTFROMDB(allowedAddresses, run.user, run.password, run.database, run.host,
                      toInt32OrZero(run.port), changes, run.paths.programDirectory)) {
    writeLine("Connection failed !");
    setExitCode(1);
    return false;
  }
  // The first read goes out with the database as given; the rules, and every later
  // read, use the default name when none was given.
  if (isBlank(run.database)) run.database = "corva";
  if (changes <= 0) return true;
  std::string content;
  if (!PARSEPGHBA(run.hbaFile, run.database, allowedAddresses, content) || isBlank(content)) return true;
  REWRITECONFFILE(run.hbaFile, content);
  std::string output = RELOADPOSTGRECONF(run.paths.programDirectory, run.paths.dataDirectory);
  writeLine("* Reloading conf " + localDateTimeStamp() + " (" + output + ")");
  return true;
}

}  // namespace pgdynip
