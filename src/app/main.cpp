#include "app/command_line.h"
#include "app/postgres_conn.h"
#include "system/clock.h"

int main(int argc, char** argv) {
  pgdynip::SystemClock clock;
  pgdynip::TPostgresConn application(pgdynip::processArguments(argc, argv), clock);
  application.run();
  return application.exitCode();
}
