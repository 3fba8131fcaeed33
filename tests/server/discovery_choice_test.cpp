// The pure steps that pick one server among several; the same cases on both targets.
#include <gtest/gtest.h>

#include "server/discovery.h"
#include "system/machine_addresses.h"
#include "common/platform.h"

namespace pgdynip {
namespace {

// A postmaster.pid as the server writes it: pid, data directory, start time, port,
// socket directory, listen address, shared memory key, status.
std::string pidFile(int port) {
  // Only the fourth line, the port, varies, so tests that compare several files tell them apart by
  // port alone.
  return "4242\n/srv/pg/data\n1765830000\n" + std::to_string(port) +
         "\n/tmp\n127.0.0.1\n  5432001     32768\nready   \n";
}

// The port is read from the fourth line, with LF or CRLF line ends. A file with fewer lines, as
// while the server starts, or an empty one gives 0.
TEST(ServerChoice, ReadsThePortOfPostmasterPid) {
  EXPECT_EQ(portFromPostmasterPid(pidFile(5433)), 5433);
  EXPECT_EQ(portFromPostmasterPid("4242\r\nC:/pg/data\r\n1765830000\r\n5434\r\n\r\n*\r\n"), 5434);
  EXPECT_EQ(portFromPostmasterPid("4242\n/srv/pg/data\n1765830000\n"), 0);  // still starting
  EXPECT_EQ(portFromPostmasterPid(""), 0);
}

// db1 with an address of each family beside its loopback.
const ThisMachine kDb1{"db1", {"127.0.0.1", "192.0.2.250", "::1", "2001:db8::10"}};

TEST(ServerChoice, KnowsTheHostsOfThisMachine) {
  // The folder is written with the platform's delimiter, so both targets check an absolute path of
  // their own form.
  const std::string folder = kPathDelimiter == '\\' ? "C:\\pg\\run" : "/var/run/postgresql";
  struct Case {
    const char* host;
    std::vector<std::string> nameAddresses;
    bool here;
  } cases[] = {
      {"", {}, true},
      {" ", {}, true},
      {"localhost", {}, true},
      {"LocalHost", {}, true},
      {"db1", {}, true},
      {"DB1", {}, true},
      {"/var/run/postgresql", {}, true},
      {"@abstract", {}, true},
      {folder.c_str(), {}, true},
      {"127.0.0.1", {}, true},
      {"127.1.2.3", {}, true},
      {"::1", {}, true},
      {"0:0:0:0:0:0:0:1", {}, true},
      // The machine's own interfaces, either family, written in any form.
      {"192.0.2.250", {}, true},
      {"2001:db8::10", {}, true},
      {"2001:DB8:0::10", {}, true},
      {"::ffff:192.0.2.250", {}, true},
      {"::ffff:127.0.0.1", {}, true},
      {"192.0.2.251", {}, false},
      {"198.51.100.9", {}, false},
      {"2001:db8::11", {}, false},
      {"::ffff:198.51.100.9", {}, false},
      {"128.0.0.1", {}, false},
      // A name: what the resolver gives it, every address of it.
      {"db.example.test", {"192.0.2.250"}, true},
      {"db.example.test", {"127.0.1.1", "2001:db8::10"}, true},
      {"db.example.test", {"198.51.100.9"}, false},
      {"db.example.test", {"192.0.2.250", "198.51.100.9"}, false},
      {"db.example.test", {}, false},
      {"db1.example.com", {}, false},
      {"db2", {}, false},
      {"127.0.0.01", {}, false},
      {"127.0.0.01", {"127.0.0.1"}, true},
      {"127.1", {"127.0.0.1"}, true},
      {"192.0.2.250,198.51.100.9", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isThisMachine(c.host, kDb1, c.nameAddresses), c.here) << c.host;
  // With no machine name known, "db1" matches nothing and has no looked-up addresses, so it is not
  // here.
  EXPECT_FALSE(isThisMachine("db1", ThisMachine{"", kDb1.addresses})) << "no name known";
}

// A lookup is needed for any host not recognised directly: other names, loose numeric forms, comma
// lists and text with a leading blank. Strict IPv4 or IPv6 literals need none, whether they are
// local or not.
TEST(ServerChoice, LooksUpNamesOnly) {
  for (const char* host : {"db.example.test", "db2", "127.1", "127.0.0.01", "a,b", " 192.0.2.250"})
    EXPECT_TRUE(needsLookUp(host, kDb1)) << host;
  for (const char* host : {"", "localhost", "DB1", "/tmp", "@x", "192.0.2.250", "198.51.100.9", "2001:db8::7", "::1"})
    EXPECT_FALSE(needsLookUp(host, kDb1)) << host;
}

// pidFiles holds one text per candidate server, in candidate order; chosen is the expected index
// into it.
struct ChoiceCase {
  const char* why;
  std::vector<std::string> pidFiles;
  ConnectionTarget target;
  bool here;  ///< the target is on this machine
  size_t chosen;
};

// For a target on this machine, the last candidate whose pid file names the target's port wins,
// with port 0 read as 5432, as the first row shows. With no such candidate, or a target elsewhere,
// the last candidate wins.
TEST(ServerChoice, PrefersTheServerOnTheTargetsPort) {
  const ChoiceCase cases[] = {
      {"the port's server, though another started later", {pidFile(5432), pidFile(5433)}, {"", 0}, true, 0},
      {"-t names the earlier one", {pidFile(5433), pidFile(5434), pidFile(5432)}, {"127.0.0.1", 5433}, true, 0},
      {"no server on the port: the last", {pidFile(5433), pidFile(5434)}, {"localhost", 6000}, true, 1},
      {"unreadable files: the last", {"", ""}, {"", 5432}, true, 1},
      {"another machine: the last", {pidFile(5432), pidFile(5433)}, {"192.0.2.1", 5432}, false, 1},
      {"two files name the port (one stale): the last of them",
       {pidFile(5432), pidFile(5432), pidFile(5433)},
       {"", 5432},
       true,
       1},
      {"one candidate", {""}, {"192.0.2.1", 5432}, false, 0},
  };
  for (const ChoiceCase& c : cases) EXPECT_EQ(chooseServer(c.pidFiles, c.target, c.here), c.chosen) << c.why;
}

// Matching is case-sensitive, so PostgreSQL-x64-16 is dropped, and the order of the input is kept.
TEST(ServerChoice, KeepsEveryMatchingServiceInOrder) {
  EXPECT_EQ(postgresServices({"Tcpip", "postgresql-x64-14", "PostgreSQL-x64-16", "postgresql-x64-15"}),
            (std::vector<std::string>{"postgresql-x64-14", "postgresql-x64-15"}));
  EXPECT_TRUE(postgresServices({"W32Time"}).empty());
}

// Only a trailing " (deleted)" is removed; the same text inside the path stays.
TEST(ServerChoice, DropsTheMarkOfAReplacedExecutable) {
  EXPECT_EQ(withoutDeletedMark("/usr/lib/postgresql/15/bin/postgres (deleted)"), "/usr/lib/postgresql/15/bin/postgres");
  EXPECT_EQ(withoutDeletedMark("/opt/my (deleted) pg/bin/postgres"), "/opt/my (deleted) pg/bin/postgres");
  EXPECT_EQ(withoutDeletedMark("/usr/bin/postgres"), "/usr/bin/postgres");
}

}  // namespace
}  // namespace pgdynip
