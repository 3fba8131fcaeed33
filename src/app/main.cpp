#include "app/command_line.h"
#include "app/postgres_conn.h"

int main(int argc, char** argv) {
  pgdynip::TPostgresConn application(pgdynip::processArguments(argc, argv));
  application.run();
  return application.exitCode();
}
