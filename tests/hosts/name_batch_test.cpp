// A pass whose names are looked up together gives what looking them up one after
// the other gives. with-dns runs the test in a network namespace whose only name
// server is tests/support/delayed-dns (every answer late, some later, one never);
// the rows live in the database "lookups" of the hosts_cluster fixture.
#include "hosts/name_batch.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "support/line_collector.h"
#include "support/test_cluster.h"
#ifndef _WIN32
#include <sys/resource.h>

#include "support/notify_socket.h"
#endif

namespace pgdynip {
namespace {

bool onWindows() { return environment("PGDYNIP_TARGET") == "windows"; }

// Linux programs reach the cluster through its socket directory, which any
// network namespace sees. Windows programs get their sockets from the
// wineserver, which runs outside the test's namespace, so 127.0.0.1 is the
// cluster's.
std::string clusterHost() { return onWindows() ? "127.0.0.1" : firstLineOf(environment("PGDYNIP_CLUSTER") + "/dir"); }

std::string connectionTo(const std::string& database) {
  return connectionString("postgres", testCluster().password, database, clusterHost(), testCluster().port);
}

// One row of the table and what its pass must find.
struct Client {
  int id;
  std::string dynhostname;
  std::string databasename;
  std::string previousIp;
  std::string address;  ///< empty when the name cannot be resolved
};

std::string octets(int i) { return std::to_string(i / 256) + "-" + std::to_string(i % 256); }
std::string dotted(const std::string& dashed) {
  std::string out = dashed;
  std::replace(out.begin(), out.end(), '-', '.');
  return out;
}

// Names the server knows, names it does not know, slow names, a literal address
// now and then, a decorated name, one name twice and one name that is never
// answered; a quarter of the rows already hold their address as previous_ip.
std::vector<Client> clients(int count) {
  std::vector<Client> out;
  for (int i = 1; i <= count; ++i) {
    Client c{i, "", "db" + std::to_string(i % 5), "10.255.0.1", ""};
    if (i == count / 2) {
      c.dynhostname = "10-9-9-9.silent.lookup.test";
    } else if (i % 10 == 3) {
      c.dynhostname = "nowhere-" + std::to_string(i) + ".lookup.test";
    } else if (i % 25 == 7) {
      c.dynhostname = "10-1-" + octets(i) + ".slow.lookup.test";
      c.address = "10.1." + dotted(octets(i));
    } else if (i % 20 == 0) {
      c.dynhostname = c.address = "192.0.2." + std::to_string(i % 250);
    } else if (i == 2) {
      c.dynhostname = "  http://10-2-0-2.lookup.test ";
      c.address = "10.2.0.2";
    } else {
      const int named = i == 4 ? 1 : i;  // row 4 asks for row 1's name again
      c.dynhostname = "10-0-" + octets(named) + ".lookup.test";
      c.address = "10.0." + dotted(octets(named));
    }
    if (i % 4 == 0) c.previousIp = c.address;
    out.push_back(c);
  }
  return out;
}

struct Pass {
  bool result = false;
  int changes = -1;
  std::vector<std::string> entries;
  std::vector<std::string> lines;
  std::string table;
  int mostInFlight = 0;  ///< the most queries the name server had waiting at once
};

class LookUpsTogether : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    PgConnection admin(connectionTo("postgres"), testCluster().serverBinDir);
    if (admin.exec("select 1 from pg_database where datname='lookups'").rowCount() == 0)
      admin.exec("create database lookups");
  }

  void SetUp() override {
    ASSERT_GT(testCluster().port, 0) << "no cluster: PGDYNIP_CLUSTER=" << environment("PGDYNIP_CLUSTER");
    ASSERT_NE(environment("PGDYNIP_DNS_LOG"), "") << "not run by with-dns";
    db_ = std::make_unique<PgConnection>(connectionTo("lookups"), testCluster().serverBinDir);
    db_->exec("set search_path to public");
  }

  void fillTable(const std::vector<Client>& rows) {
    std::string values;
    for (const Client& c : rows)
      values += (values.empty() ? "(" : ",(") + std::to_string(c.id) + ",'" + c.dynhostname + "','" + c.databasename +
                "','" + c.previousIp + "','c" + std::to_string(c.id) + "',null,true)";
    db_->exec(
        "drop table if exists dynamicdnshost; create table dynamicdnshost (id integer primary key, dynhostname "
        "text, databasename text, previous_ip text, current_ip text, rec_changed timestamp, active boolean);"
        "insert into dynamicdnshost values " +
        values);
  }

  std::string table() {
    const PgResult rows = db_->exec(
        "select id || '|' || previous_ip || '|' || current_ip || '|' || (rec_changed is not null) as line"
        " from dynamicdnshost order by id");
    std::string out;
    for (int row = 0; row < rows.rowCount(); ++row) out += rows.text(row, 0) + "\n";
    return out;
  }

  Pass pass(const std::vector<Client>& rows, size_t inFlight) {
    fillTable(rows);
    const std::string log = environment("PGDYNIP_DNS_LOG");
    std::ofstream{log, std::ios::trunc};
    Pass p;
    LineCollector output;
    TableRequest request;
    request.login = {"postgres", testCluster().password, "lookups", clusterHost(), testCluster().port};
    request.serverBinDir = testCluster().serverBinDir;
    request.lookUpsInFlight = inFlight;
    TableRead read = READHOSTFROMDB(request, output);
    p.result = read.ok();
    p.changes = read.changes;
    p.entries = entryTexts(read.ipv4Addresses);
    p.lines = output.lines;
    p.table = table();
    std::ifstream queries(log);
    for (int waiting; queries >> waiting && queries.ignore(1000, '\n');)
      p.mostInFlight = std::max(p.mostInFlight, waiting);
    return p;
  }

  std::unique_ptr<PgConnection> db_;
};

TEST_F(LookUpsTogether, GiveWhatOneAfterTheOtherGives) {
  const std::vector<Client> rows = clients(onWindows() ? 40 : 200);
  const Pass alone = pass(rows, 1);
  const Pass together = pass(rows, kLookUpsInFlight);

  // One after the other: exactly the table's answers, in the table's order.
  std::vector<std::string> entries;
  int changes = 0;
  size_t failures = 0;
  for (const Client& c : rows) {
    if (c.address.empty()) {
      ++failures;
      continue;
    }
    entries.push_back(c.address + "@@@" + c.databasename);
    changes += c.previousIp != c.address ? 1 : 0;
  }
  EXPECT_TRUE(alone.result);
  EXPECT_EQ(alone.entries, entries);
  EXPECT_EQ(alone.changes, changes);
  // Each failure's line, then the one that names its row.
  ASSERT_EQ(alone.lines.size(), 2 * failures);
  for (size_t i = 0; i < alone.lines.size(); ++i)
    EXPECT_TRUE(alone.lines[i].starts_with(i % 2 == 0 ? "Can't resolve host IP System error, (OS Code " : "  (row "))
        << alone.lines[i];
  EXPECT_EQ(alone.mostInFlight, 1);

  // Together: the same in every respect, with many queries waiting at once.
  EXPECT_EQ(together.result, alone.result);
  EXPECT_EQ(together.changes, alone.changes);
  EXPECT_EQ(together.entries, alone.entries);
  EXPECT_EQ(together.lines, alone.lines);
  EXPECT_EQ(together.table, alone.table);
  EXPECT_GT(together.mostInFlight, 1);
}

TEST(NameBatch, AnswersInTheNamesOrder) {
  const std::vector<std::string> names = {"10-0-0-1.lookup.test", "nowhere.lookup.test", "10-1-0-2.slow.lookup.test",
                                          "10-0-0-3.lookup.test", "10-0-0-1.lookup.test"};
  const std::vector<NameAnswer> answers = resolveNames(names, 3);
  ASSERT_EQ(answers.size(), names.size());
  const std::vector<std::string> addresses = {"10.0.0.1", "0.0.0.0", "10.1.0.2", "10.0.0.3", "10.0.0.1"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(answers[i].address, addresses[i]) << names[i];
    EXPECT_EQ(answers[i].failure.empty(), i != 1) << names[i] << ": " << answers[i].failure;
  }
  EXPECT_TRUE(resolveNames({}, 8).empty());
  EXPECT_EQ(resolveNames({"10-0-0-9.lookup.test"}, 0)[0].address, "10.0.0.9");
}

#ifndef _WIN32
// A process that may open few descriptors keeps fewer look-ups in flight (each
// holds a socket) rather than failing names for want of one.
TEST(NameBatch, TheDescriptorLimitBoundsTheLookUpsInFlight) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 90;  // 64 kept for the rest: 13 look-ups at once
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const std::string log = environment("PGDYNIP_DNS_LOG");
  std::ofstream{log, std::ios::trunc};
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) names.push_back("10-0-0-" + std::to_string(i) + ".lookup.test");
  const std::vector<NameAnswer> answers = resolveNames(names, kLookUpsInFlight);
  setrlimit(RLIMIT_NOFILE, &before);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(answers[i].address, "10.0.0." + std::to_string(i + 1)) << answers[i].failure;
  int mostInFlight = 0;
  std::ifstream queries(log);
  for (int waiting; queries >> waiting && queries.ignore(1000, '\n');) mostInFlight = std::max(mostInFlight, waiting);
  EXPECT_GT(mostInFlight, 1);
  EXPECT_LE(mostInFlight, 13);
}

// Look-ups that take seconds (names never answered, each ending at the
// resolver's time-out of 1 s): the wait says the run is alive every few
// seconds, one at a time on the calling thread as well as on helpers.
TEST(NameBatch, TheWaitSaysTheRunIsAlive) {
  struct Case {
    size_t inFlight;
    size_t names;
  };
  for (const Case c : {Case{1, 5}, Case{2, 10}}) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    const std::vector<std::string> names(c.names, "10-9-9-9.silent.lookup.test");
    for (const NameAnswer& answer : resolveNames(names, c.inFlight)) EXPECT_EQ(answer.address, "0.0.0.0");
    EXPECT_GE(manager.pings(), 2) << "in flight: " << c.inFlight;
  }
}
#endif

}  // namespace
}  // namespace pgdynip
