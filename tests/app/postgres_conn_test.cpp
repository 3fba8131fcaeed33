#include "app/postgres_conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_collector.h"

namespace pgdynip {
namespace {

class StillClock : public Clock {
 public:
  double now() override { return 0; }
  void sleepMilliseconds(int) override {}
};

std::vector<std::string> runAs(bool superuser, std::vector<std::string> arguments, int& exitCode) {
  StillClock clock;
  LineCollector lines;
  TPostgresConn application(std::move(arguments), clock, lines);
  application.setRunsWithSuperuserRights(superuser);
  application.run();
  exitCode = application.exitCode();
  return lines.lines;
}

// Refused after the banner, before discovery or any connection: nothing of the
// monitoring branch is written, not even its first line.
TEST(PostgresConn, AsSuperuserTheMonitoringBranchIsRefused) {
  int exitCode = -1;
  std::vector<std::string> lines = runAs(true, {"pgdynip", "-d", "postgres", "-t", "5432"}, exitCode);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Postgres / dynamic IP address support ver 0.28");
  EXPECT_EQ(lines[4], "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)");
  EXPECT_EQ(exitCode, 1);

  lines = runAs(true, {"pgdynip"}, exitCode);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[4], " Usage:") << "the usage text reads and writes nothing";
  EXPECT_EQ(exitCode, 0);

  // The dry run as root cannot tell anything: it says so, and exits as such.
  lines = runAs(true, {"pgdynip", "check", "-d", "postgres"}, exitCode);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{
                "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)",
                "cannot tell: pgdynip does not run as root"}));
  EXPECT_EQ(exitCode, 2);
}

// A bad rule option ends the start after the banner with the option named,
// before discovery or any connection, the cycle with the set-up's exit code
// (a service manager does not retry it) and once with its failure; a good one
// lets the start go on.
TEST(PostgresConn, ABadRuleOptionEndsTheStart) {
  for (const char* option : {"--ipv6=0", "--ipv6=129", "--mask=7", "--mask=33", "--method=trust", "--ipv6="}) {
    int exitCode = -1;
    std::vector<std::string> lines = runAs(false, {"pgdynip", "-d", "postgres", option}, exitCode);
    ASSERT_EQ(lines.size(), 5u) << option;
    EXPECT_EQ(lines[4].rfind(std::string("Invalid option ") + option + ":", 0), 0u) << lines[4];
    EXPECT_EQ(exitCode, kSetUpFailed) << option;
    runAs(false, {"pgdynip", "once", "-d", "postgres", option}, exitCode);
    EXPECT_EQ(exitCode, 1) << "once " << option;
  }
  int exitCode = -1;
  std::vector<std::string> lines =
      runAs(true, {"pgdynip", "--ipv6=128", "--mask=32", "--method=scram-sha-256"}, exitCode);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)")
      << "good options pass on to the next check";
}

// A host that is not this machine: one line, decided before discovery or any
// connection (no server needs to run), and the exit code of a pass that left
// the file alone. The host shows its control characters escaped.
// The server's refusals of the set-up, which no retry mends, apart from a
// server down, starting or out of reach, which a later start may find back.
TEST(PostgresConn, ASetUpFailureByTheServersWord) {
  for (const char* line :
       {"Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
        "authentication failed for user \"watchdog\"",
        "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no "
        "password supplied",
        "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  no "
        "pg_hba.conf entry for host \"127.0.0.1\", user \"watchdog\", database \"mydb\", no encryption",
        "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database "
        "\"mydb\" does not exist",
        "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  permission "
        "denied for database \"mydb\""})
    EXPECT_TRUE(namesSetUpFailure(line)) << line;
  for (const char* line :
       {"", "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: Connection refused",
        "Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database "
        "system is starting up",
        "Connection failed SQL Error: connection to server at \"192.0.2.1\", port 5432 failed: timeout expired",
        "Connection failed SQL Error: could not translate host name \"db.invalid\" to address: Name or service not "
        "known",
        "Connection failed SQL Error: server closed the connection unexpectedly"})
    EXPECT_FALSE(namesSetUpFailure(line)) << line;
}

TEST(PostgresConn, AHostElsewhereLeavesTheFileAlone) {
  struct Case {
    const char* word;
    const char* host;
    std::vector<std::string> after;
    int exitCode;
  } cases[] = {
      {"once",
       "198.51.100.9",
       {"Monitoring...", "", "pg_hba.conf left alone: 198.51.100.9 is not this machine",
        "once: no rows read; pg_hba.conf left alone, server not reloaded"},
       1},
      {"check",
       "198.51.100.9",
       {"pg_hba.conf left alone: 198.51.100.9 is not this machine", "cannot tell: 198.51.100.9 is not this machine"},
       2},
      {"once",
       "2001:db8::99",
       {"Monitoring...", "", "pg_hba.conf left alone: 2001:db8::99 is not this machine",
        "once: no rows read; pg_hba.conf left alone, server not reloaded"},
       1},
      {"check",
       "elsewhere\n* Reloading conf.invalid",
       {"pg_hba.conf left alone: elsewhere\\x0a* Reloading conf.invalid is not this machine",
        "cannot tell: elsewhere\\x0a* Reloading conf.invalid is not this machine"},
       2},
  };
  for (const Case& c : cases) {
    int exitCode = -1;
    std::vector<std::string> lines =
        runAs(false, {"pgdynip", c.word, "-d", "postgres", "-h", c.host, "-t", "5432"}, exitCode);
    ASSERT_GE(lines.size(), 4u) << c.host;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.after) << c.word << " " << c.host;
    EXPECT_EQ(exitCode, c.exitCode) << c.word << " " << c.host;
  }
}

}  // namespace
}  // namespace pgdynip
