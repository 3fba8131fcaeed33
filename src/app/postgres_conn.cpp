#include "app/postgres_conn.h"

#include <exception>
#include <string>

#include "app/codepage.h"
#include "app/console.h"
#include "common/error.h"
#include "server/discovery.h"
#include "server/installation.h"

namespace pgdynip {

TPostgresConn::TPostgresConn(std::vector<std::string> arguments) : CustomApplication(std::move(arguments)) {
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
    std::string appDir, dataDir, hbaFile;
    POSTGREDATAFILELOCATION(appDir, dataDir, hbaFile);
    InstallationPaths paths = deriveInstallationPaths(appDir, dataDir);
    if (paths.programDirectory.size() < 3 || paths.dataDirectory.size() < 3)
      throw Error("Can't detect PostgreSQL datafiles");
    std::string database = getOptionValue('d');
    std::string user = getOptionValue('u');
    std::string password = getOptionValue('p');
    std::string host = getOptionValue('h');
    std::string port = getOptionValue('t');
    writeLine("Monitoring...");
    writeLine("");
    // The monitoring cycle arrives with a later change.
  } catch (const std::exception& e) {
    setExitCode(1);
    writeLine(std::string("Unknown error : ") + e.what());
  }
}

}  // namespace pgdynip
