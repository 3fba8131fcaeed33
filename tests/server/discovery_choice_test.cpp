// The pure steps that pick one server among several; the same cases on both targets.
#include <gtest/gtest.h>

#include "server/discovery.h"

namespace pgdynip {
namespace {

// A postmaster.pid as the server writes it: pid, data directory, start time, port,
// socket directory, listen address, shared memory key, status.
std::string pidFile(int port) {
  return "4242\n/srv/pg/data\n1765830000\n" + std::to_string(port) +
         "\n/tmp\n127.0.0.1\n  5432001     32768\nready   \n";
}

TEST(ServerChoice, ReadsThePortOfPostmasterPid) {
  EXPECT_EQ(portFromPostmasterPid(pidFile(5433)), 5433);
  EXPECT_EQ(portFromPostmasterPid("4242\r\nC:/pg/data\r\n1765830000\r\n5434\r\n\r\n*\r\n"), 5434);
  EXPECT_EQ(portFromPostmasterPid("4242\n/srv/pg/data\n1765830000\n"), 0);  // still starting
  EXPECT_EQ(portFromPostmasterPid(""), 0);
}

TEST(ServerChoice, KnowsTheHostsOfThisMachine) {
  for (const char* host :
       {"", " ", "localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "/var/run/postgresql", "db1", "DB1"})
    EXPECT_TRUE(isThisMachine(host, "db1")) << host;
  for (const char* host : {"192.0.2.1", "db2", "db1.example.com", "127.0.0.01", "128.0.0.1"})
    EXPECT_FALSE(isThisMachine(host, "db1")) << host;
  EXPECT_FALSE(isThisMachine("db1", ""));
}

struct ChoiceCase {
  const char* why;
  std::vector<std::string> pidFiles;
  ConnectionTarget target;
  size_t chosen;
};

TEST(ServerChoice, PrefersTheServerOnTheTargetsPort) {
  const ChoiceCase cases[] = {
      {"the port's server, though another started later", {pidFile(5432), pidFile(5433)}, {"", 0}, 0},
      {"-t names the earlier one", {pidFile(5433), pidFile(5434), pidFile(5432)}, {"127.0.0.1", 5433}, 0},
      {"-h names this machine", {pidFile(5433), pidFile(5434)}, {"db1", 5433}, 0},
      {"no server on the port: the last", {pidFile(5433), pidFile(5434)}, {"localhost", 6000}, 1},
      {"unreadable files: the last", {"", ""}, {"", 5432}, 1},
      {"another machine: the last", {pidFile(5432), pidFile(5433)}, {"192.0.2.1", 5432}, 1},
      {"two files name the port (one stale): the last of them",
       {pidFile(5432), pidFile(5432), pidFile(5433)},
       {"", 5432},
       1},
      {"one candidate", {""}, {"192.0.2.1", 5432}, 0},
  };
  for (const ChoiceCase& c : cases) EXPECT_EQ(chooseServer(c.pidFiles, c.target, "db1"), c.chosen) << c.why;
}

TEST(ServerChoice, KeepsEveryMatchingServiceInOrder) {
  EXPECT_EQ(postgresServices({"Tcpip", "postgresql-x64-14", "PostgreSQL-x64-16", "postgresql-x64-15"}),
            (std::vector<std::string>{"postgresql-x64-14", "postgresql-x64-15"}));
  EXPECT_TRUE(postgresServices({"W32Time"}).empty());
}

TEST(ServerChoice, DropsTheMarkOfAReplacedExecutable) {
  EXPECT_EQ(withoutDeletedMark("/usr/lib/postgresql/15/bin/postgres (deleted)"), "/usr/lib/postgresql/15/bin/postgres");
  EXPECT_EQ(withoutDeletedMark("/opt/my (deleted) pg/bin/postgres"), "/opt/my (deleted) pg/bin/postgres");
  EXPECT_EQ(withoutDeletedMark("/usr/bin/postgres"), "/usr/bin/postgres");
}

}  // namespace
}  // namespace pgdynip
