#include "app/command_line.h"
#include "app/pass_requests.h"
#include "app/postgres_conn.h"
#include "app/service.h"
#include "system/clock.h"
#include "system/console.h"
#include "system/process.h"

int main(int argc, char** argv) {
  pgdynip::prepareProcess();
  std::vector<std::string> arguments = pgdynip::processArguments(argc, argv);
  // The mode comes from the word alone: asking the service dispatcher first
  // would keep a console run waiting for ten seconds.
  if (arguments.size() > 1 && pgdynip::isServiceWord(arguments[1])) return pgdynip::runServiceWord(arguments);
  pgdynip::SystemClock clock;
  pgdynip::TPostgresConn application(std::move(arguments), clock);
  application.setRunsWithSuperuserRights(pgdynip::runsWithSuperuserRights());
  // SIGHUP asks for a pass (a no-op on Windows, where the service's control does).
  static pgdynip::PassRequests requests;
  try {
    pgdynip::askForPassOnHangUp(requests);
  } catch (const std::exception& e) {
    pgdynip::console().writeLine(e.what());
    return 1;
  }
  application.servePassRequests(requests);
  application.run();
  return application.exitCode();
}
