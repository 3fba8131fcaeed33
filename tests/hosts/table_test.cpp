// The host table pass against a real PostgreSQL cluster (the hosts_cluster
// fixture) and the real resolver with the private hosts file of with-hosts. Each
// test starts from a fresh public schema of the database "hosts".
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "support/expect_error.h"
#include "support/line_collector.h"
#include "support/test_cluster.h"
#ifndef _WIN32
#include "support/notify_socket.h"
#endif

namespace pgdynip {
namespace {

const TestCluster& cluster() { return testCluster(); }

std::string connectionTo(const std::string& database) {
  return connectionString("postgres", cluster().password, database, "127.0.0.1", cluster().port);
}

std::string localNowText() { return timestampText(localNow()); }

const char* const kCreateTable =
    "create table dynamicdnshost (id integer primary key, dynhostname text, databasename text,"
    " previous_ip text, current_ip text, rec_changed timestamp, active boolean);";

// The counts of a pass, and whether it ended on the table itself.
struct PassCounts : RowCounts {
  bool tableRefused = false;
};

struct Pass {
  bool result;
  bool timedOut = false;
  PassCounts counts;
  int changes;
  std::vector<std::string> entries;
  std::vector<std::string> lines;
};

TableRequest requestFor(const std::string& user, const std::string& password, const std::string& database, int port,
                        const TableName& table = {}) {
  TableRequest request;
  request.login = {user, password, database, "127.0.0.1", port};
  request.serverBinDir = cluster().serverBinDir;
  request.table = table;
  return request;
}

// The read as the cases look at it.
Pass passOf(TableRead read) {
  Pass p;
  p.result = read.ok();
  p.timedOut = read.end == TableReadEnd::timedOut;
  static_cast<RowCounts&>(p.counts) = read.counts;
  p.counts.tableRefused = read.end == TableReadEnd::tableRefused;
  p.changes = read.changes;
  p.entries = entryTexts(read.ipv4Addresses);
  return p;
}

class HostTable : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    PgConnection admin(connectionTo("postgres"), cluster().serverBinDir);
    if (admin.exec("select 1 from pg_database where datname='hosts'").rowCount() == 0)
      admin.exec("create database hosts");
  }

  void SetUp() override {
    ASSERT_GT(cluster().port, 0) << "no cluster: PGDYNIP_CLUSTER=" << environment("PGDYNIP_CLUSTER");
    db_ = std::make_unique<PgConnection>(connectionTo("hosts"), cluster().serverBinDir);
    // The test's own statements name the table as an administrator would.
    sql("set search_path to public; drop schema public cascade; create schema public;");
    sql(kCreateTable);
  }

  void sql(const std::string& text) { db_->exec(text); }

  // One row per line, the columns (named c0, c1, ...) joined by '|'; NULL shows as <null>.
  std::string query(const std::string& text) {
    const PgResult result = db_->exec(text);
    std::vector<int> columns;
    for (int at; (at = result.column(("c" + std::to_string(columns.size())).c_str())) >= 0;) columns.push_back(at);
    std::string out;
    for (int row = 0; row < result.rowCount(); ++row) {
      for (size_t i = 0; i < columns.size(); ++i)
        out += (i == 0 ? "" : "|") + (result.isNull(row, columns[i]) ? "<null>" : result.text(row, columns[i]));
      out += "\n";
    }
    return out;
  }

  std::string addresses() {
    return query("select id c0, previous_ip c1, current_ip c2 from dynamicdnshost order by id");
  }

  Pass pass(const std::string& user = "postgres", const std::string& password = "", int port = 0,
            const std::string& database = "hosts", const TableName& table = {}) {
    LineCollector output;
    StandardErrorCapture errors;
    Pass p = passOf(READHOSTFROMDB(requestFor(user, password.empty() ? cluster().password : password, database,
                                              port == 0 ? cluster().port : port, table),
                                   output));
    p.lines = output.lines;
    // Nothing goes to standard error, server notices included.
    EXPECT_EQ(errors.text(), "");
    return p;
  }

  // Every row the pass updated carries a time between before and after.
  void expectUpdatedBetween(const std::string& before, const std::string& after, int updatedRows) {
    EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where rec_changed is not null"),
              std::to_string(updatedRows) + "\n");
    EXPECT_EQ(query("select to_char(rec_changed, 'YYYY-MM-DD HH24:MI:SS') c0 from dynamicdnshost"
                    " where rec_changed < '" +
                    before + "' or rec_changed > '" + after + "'"),
              "");
  }

  std::unique_ptr<PgConnection> db_;
};

int countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : lines) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

TEST_F(HostTable, NoActiveRow) {
  sql("insert into dynamicdnshost values (1, '10.0.0.1', 'db', 'p', 'c', null, false),"
      " (2, '10.0.0.2', 'db', 'p', 'c', null, null)");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 0);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_TRUE(p.lines.empty());
  EXPECT_EQ(addresses(), "1|p|c\n2|p|c\n");
  EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where rec_changed is not null"), "0\n");
}

TEST_F(HostTable, OnePassOverTheKindsOfHostText) {
  // id, dynhostname, databasename, previous_ip, current_ip
  sql("insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active) values"
      " (1, '192.168.1.10', 'sales', '192.168.1.10', '192.168.1.10', true),"
      " (2, E' \\t http://web.example \\r\\n', 'ssl:sales', '192.0.2.1', '192.0.2.1', true),"
      " (3, 'HTTP://web.example', 'x', 'p3', 'c3', true),"
      " (4, 'http://http://twice.example', 'x', null, null, true),"
      " (5, '123.example.com', 'x', '192.0.2.2', '192.0.2.2', true),"
      " (6, '0.example.com', '', '192.0.2.3', 'old', true),"
      " (7, '256.example.com', null, '192.0.2.4', '192.0.2.4', true),"
      " (8, 'twin.example', ' db ', ' 192.0.2.6', '192.0.2.6', true),"
      " (9, 'twin.example', ' db ', '192.0.2.6 ', '192.0.2.6', true),"
      " (10, '', 'x', 'p10', 'c10', true),"
      " (11, '  http://  ', 'x', 'p11', 'c11', true),"
      " (12, null, 'x', 'p12', 'c12', true),"
      " (13, '10.0.0.13', 'x', 'p13', 'c13', false)");
  const std::string before = localNowText();
  Pass p = pass();
  const std::string after = localNowText();

  EXPECT_TRUE(p.result);
  const std::vector<std::string> entries = {
      "192.168.1.10@@@sales", "192.0.2.1@@@ssl:sales", "192.0.2.5@@@x",    "192.0.2.2@@@x",
      "192.0.2.3@@@",         "192.0.2.4@@@",          "192.0.2.6@@@ db ", "192.0.2.6@@@ db ",
  };
  EXPECT_EQ(p.entries, entries);
  // Changed against previous_ip: 4 (NULL), 8 and 9 (blanks around the same address).
  EXPECT_EQ(p.changes, 3);
  // Each failure's line is followed by the one that names its row.
  ASSERT_EQ(p.lines.size(), 8u) << testing::PrintToString(p.lines);
  EXPECT_TRUE(p.lines[0].starts_with("Can't resolve host IP System error, (OS Code ")) << p.lines[0];
  const std::string empty = "Can't resolve host IP The host name is empty";
  EXPECT_EQ(std::vector<std::string>(p.lines.begin() + 1, p.lines.end()),
            (std::vector<std::string>{"  (row 3: HTTP://web.example)", empty, "  (row 10: )", empty, "  (row 11: )",
                                      empty, "  (row 12: )"}));
  EXPECT_EQ(addresses(),
            "1|192.168.1.10|192.168.1.10\n"
            "2|192.0.2.1|192.0.2.1\n"
            "3|p3|c3\n"
            "4||192.0.2.5\n"
            "5|192.0.2.2|192.0.2.2\n"
            "6|old|192.0.2.3\n"
            "7|192.0.2.4|192.0.2.4\n"
            "8|192.0.2.6|192.0.2.6\n"
            "9|192.0.2.6|192.0.2.6\n"
            "10|p10|c10\n"
            "11|p11|c11\n"
            "12|p12|c12\n"
            "13|p13|c13\n");
  expectUpdatedBetween(before, after, 8);
}

TEST_F(HostTable, ChangesAreCountedOnTwoPasses) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values"
      " (1, '10.0.0.1', 'a', true), (2, 'mover.example', 'b', true)");
  struct Step {
    const char* moveTo;  // a new address for mover.example before the pass, or null
    int changes;
    const char* table;
  };
  const Step steps[] = {
      {nullptr, 2, "1||10.0.0.1\n2||192.0.2.8\n"},
      {nullptr, 2, "1|10.0.0.1|10.0.0.1\n2|192.0.2.8|192.0.2.8\n"},
      {nullptr, 0, "1|10.0.0.1|10.0.0.1\n2|192.0.2.8|192.0.2.8\n"},
      {"192.0.2.9", 1, "1|10.0.0.1|10.0.0.1\n2|192.0.2.8|192.0.2.9\n"},
      {nullptr, 1, "1|10.0.0.1|10.0.0.1\n2|192.0.2.9|192.0.2.9\n"},
      {nullptr, 0, "1|10.0.0.1|10.0.0.1\n2|192.0.2.9|192.0.2.9\n"},
  };
  const std::string hostsFile = environment("PGDYNIP_HOSTS_FILE");
  for (const Step& step : steps) {
    if (step.moveTo != nullptr) {
      std::ifstream in(hostsFile);
      std::stringstream text;
      text << in.rdbuf();
      in.close();
      std::string hosts = text.str();
      const size_t at = hosts.find("192.0.2.8 mover.example");
      ASSERT_NE(at, std::string::npos);
      hosts.replace(at, 9, step.moveTo);
      std::ofstream(hostsFile, std::ios::binary | std::ios::trunc) << hosts;  // in place: the mount stays
    }
    Pass p = pass();
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.changes, step.changes) << step.table;
    EXPECT_EQ(p.entries.size(), 2u);
    EXPECT_TRUE(p.lines.empty()) << testing::PrintToString(p.lines);
    EXPECT_EQ(addresses(), step.table);
  }
}

TEST_F(HostTable, HostileTextsAreStoredExactly) {
  const std::string drop = "'; drop table dynamicdnshost; --";
  const std::string tricky = "a'b\\c\\'\r\nd;" + drop;
  // Set up through parameters, so the texts reach the table exactly.
  db_->execParams(
      "insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active)"
      " values ($1, $2, $3, $4, $5, true)",
      {"1", "10.0.0.1", tricky, drop, tricky});
  db_->execParams("insert into dynamicdnshost values ($1, $2, $3, $4, $5, null, true)",
                  {"2", "o'ha\\ra;x.example", drop, tricky, "\\047\\134"});
  db_->execParams("insert into dynamicdnshost values ($1, $2, $3, $4, $5, null, true)", {"3", tricky, "x", "p", "c"});
  db_->execParams("insert into dynamicdnshost values ($1, $2, $3, $4, $5, null, true)", {"4", drop, "x", "p", "c"});
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"10.0.0.1@@@" + tricky, "192.0.2.7@@@" + drop}));
  EXPECT_EQ(p.changes, 2);
  const PgResult rows = db_->exec("select previous_ip, current_ip, databasename from dynamicdnshost order by id");
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(rows.text(0, 0), tricky);
  EXPECT_EQ(rows.text(0, 1), "10.0.0.1");
  EXPECT_EQ(rows.text(0, 2), tricky);
  EXPECT_EQ(rows.text(1, 0), "\\047\\134");
  EXPECT_EQ(rows.text(1, 1), "192.0.2.7");
  EXPECT_EQ(rows.text(2, 0), "p");
  EXPECT_EQ(rows.text(3, 1), "c");
  // The two unresolvable hostile names failed as rows, nothing else happened.
  EXPECT_EQ(countStarting(p.lines, "Can't resolve host IP System error, (OS Code "), 2)
      << testing::PrintToString(p.lines);
}

// A column the select orders by ends the read with the table named; one the
// rows read or the update writes fails each row as an update that cannot be
// made, the column named, and counts it.
TEST_F(HostTable, MissingColumnFailsEachRowWhereItIsFirstUsed) {
  struct Case {
    const char* column;
    int entries;
    int changes;
    const char* message;  // the start of each row's line; one line when the select fails
  };
  const Case cases[] = {
      // The select orders by these.
      {"dynhostname", 0, 0, "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  column \"dynhostname\" does not exist (the table needs the columns id, dynhostname, databasename, previous_ip, current_ip, rec_changed, active)"},
      {"databasename", 0, 0, "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  column \"databasename\" does not exist"},
      {"id", 0, 0, "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  column \"id\" does not exist"},
      {"active", 0, 0, "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  column \"active\" does not exist"},
      {"previous_ip", 2, 0, "Can't update the row: the table public.dynamicdnshost has no column previous_ip"},
      {"current_ip", 2, 2, "Can't update the row: the table public.dynamicdnshost has no column current_ip"},
      {"rec_changed", 2, 2, "Can't update the row: SQL Error: ERROR:  column \"rec_changed\""},
  };
  for (const Case& c : cases) {
    sql("drop table dynamicdnshost;");
    sql(kCreateTable);
    sql("insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active) values"
        " (1, '10.0.0.1', 'a', 'p', 'c', true), (2, '10.0.0.2', 'b', 'p', 'c', true)");
    sql(std::string("alter table dynamicdnshost drop column ") + c.column);
    Pass p = pass();
    const bool selectFails = std::string(c.message).starts_with("The table ");
    EXPECT_EQ(p.result, !selectFails) << c.column;
    EXPECT_FALSE(p.timedOut) << c.column;
    EXPECT_EQ(static_cast<int>(p.entries.size()), c.entries) << c.column;
    EXPECT_EQ(p.changes, c.changes) << c.column;
    EXPECT_EQ(countStarting(p.lines, c.message), selectFails ? 1 : 2) << c.column << joinLines(p.lines, "\n");
    EXPECT_EQ(countStarting(p.lines, "Connection failed"), 0) << c.column << ": it connected";
    EXPECT_EQ(p.counts.tableRefused, selectFails) << c.column;
    EXPECT_EQ(p.counts.failedRows, selectFails ? 0 : 2) << c.column;
    if (std::string(c.column) != "current_ip") {
      EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where current_ip <> 'c'"), "0\n") << c.column;
    }
  }
}

// The updates go out before their answers are read; each still commits or fails
// on its own, and the failed rows are reported in the table's order, whether
// they failed before their update went out or in it.
TEST_F(HostTable, FailedUpdatesLeaveTheOthersAndAreReportedInOrder) {
  sql("create function refuse_some() returns trigger language plpgsql as $$ begin"
      " raise notice 'a notice nobody reads';"
      " if new.id in (2, 4) then raise exception 'row % refused', new.id; end if; return new; end $$;"
      "create trigger refuse_some before update on dynamicdnshost for each row execute function refuse_some();"
      "insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active) values"
      " (1, '10.0.0.1', 'a', 'p', 'c', true), (2, '10.0.0.2', 'b', 'p', 'c', true),"
      " (3, '', 'c', 'p', 'c', true), (4, '10.0.0.4', 'd', 'p', 'c', true), (5, '10.0.0.5', 'e', 'p', 'c', true)");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 4);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"10.0.0.1@@@a", "10.0.0.2@@@b", "10.0.0.4@@@d", "10.0.0.5@@@e"}));
  // The server's message may go on with a CONTEXT part, shown on the same line.
  std::vector<std::string> reports;
  for (const std::string& line : p.lines)
    if (line.starts_with("Can't resolve host IP ")) reports.push_back(line);
  ASSERT_EQ(reports.size(), 3u) << joinLines(p.lines, "\n");
  EXPECT_TRUE(reports[0].starts_with("Can't resolve host IP SQL Error: ERROR:  row 2 refused")) << reports[0];
  EXPECT_EQ(reports[1], "Can't resolve host IP The host name is empty");
  EXPECT_TRUE(reports[2].starts_with("Can't resolve host IP SQL Error: ERROR:  row 4 refused")) << reports[2];
  EXPECT_EQ(addresses(), "1|c|10.0.0.1\n2|p|c\n3|p|c\n4|p|c\n5|c|10.0.0.5\n");
}

// A large table: more updates than the socket holds are under way at once, and
// still each commits or fails on its own, the failures in the table's order.
// (waits_on_socket_linux.sh runs this case and finds the pass never sleeping.)
TEST_F(HostTable, ALargeTableKeepsEachRowsCommitAlone) {
  const int rows = 20000;
  sql("create function refuse_two() returns trigger language plpgsql as $$ begin"
      " if new.id in (7, 19999) then raise exception 'row % refused', new.id; end if; return new; end $$;"
      "create trigger refuse_two before update on dynamicdnshost for each row execute function refuse_two();"
      "insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active)"
      " select i, '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 250 + 1), 'db' || i, 'p', 'c', true"
      " from generate_series(1, " + std::to_string(rows) + ") i");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, rows);  // counted as sent, as with fewer rows
  EXPECT_EQ(p.entries.size(), static_cast<size_t>(rows));
  ASSERT_EQ(p.lines.size(), 4u) << joinLines(p.lines, "\n");
  EXPECT_TRUE(p.lines[0].starts_with("Can't resolve host IP SQL Error: ERROR:  row 7 refused")) << p.lines[0];
  EXPECT_EQ(p.lines[1], "  (row 7: 10.0.0.8)");
  EXPECT_TRUE(p.lines[2].starts_with("Can't resolve host IP SQL Error: ERROR:  row 19999 refused")) << p.lines[2];
  EXPECT_EQ(p.lines[3], "  (row 19999: 10.0.78.250)");
  EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where previous_ip = 'c'"), std::to_string(rows - 2) + "\n");
  EXPECT_EQ(query("select id c0 from dynamicdnshost where previous_ip = 'p' order by id"), "7\n19999\n");
}

// A row held by another transaction fails alone after the lock_timeout the
// connection string sets; the rows before and after it are updated.
TEST_F(HostTable, ALockedRowFailsAloneAndThePassGoesOn) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active) values"
      " (1, '192.0.2.81', 'a', 'p', 'c', true), (2, '192.0.2.82', 'b', 'p', 'c', true),"
      " (3, '192.0.2.83', 'c', 'p', 'c', true)");
  PgConnection locker(connectionTo("hosts"), cluster().serverBinDir);
  EXPECT_EQ(locker.exec("show lock_timeout").text(0, 0), "5s");
  EXPECT_EQ(locker.exec("show statement_timeout").text(0, 0), "30s");
  locker.exec("begin; select id from public.dynamicdnshost where id = 2 for update");
  Pass p = pass();
  locker.exec("rollback");
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.entries.size(), 3u);
  ASSERT_EQ(p.lines.size(), 2u) << joinLines(p.lines, "\n");
  EXPECT_TRUE(p.lines[0].starts_with("Can't resolve host IP SQL Error: ERROR:  canceling statement due to lock timeout"))
      << p.lines[0];
  EXPECT_EQ(p.lines[1], "  (row 2: 192.0.2.82)");
  EXPECT_EQ(addresses(), "1|c|192.0.2.81\n2|p|c\n3|c|192.0.2.83\n");
}

// Whoever may lock the table (any role with a write right on it) costs the
// pass its lock_timeout and fails that pass alone: a line that says so, and no
// "Connection failed" the run would end on.
TEST_F(HostTable, ALockedTableFailsThePassAlone) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (1, '192.0.2.81', 'a', true)");
  PgConnection locker(connectionTo("hosts"), cluster().serverBinDir);
  locker.exec("begin; lock table public.dynamicdnshost in access exclusive mode");
  Pass locked = pass();
  locker.exec("rollback");
  EXPECT_FALSE(locked.result);
  EXPECT_TRUE(locked.timedOut);
  EXPECT_EQ(locked.lines, std::vector<std::string>{"Can't read dynamicdnshost: SQL Error: ERROR:  canceling statement "
                                                   "due to lock timeout; the next pass tries again"})
      << joinLines(locked.lines, "\n");
  Pass next = pass();
  EXPECT_TRUE(next.result);
  EXPECT_FALSE(next.timedOut);
  EXPECT_EQ(next.entries, std::vector<std::string>{"192.0.2.81@@@a"});
}

// The rows come in the order of their id, however the server holds them: the
// watchdog's own updates move rows on disk, and a quiet table must give the
// same rules pass after pass.
TEST_F(HostTable, TheRowsComeInTheOrderOfTheirId) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (3, '192.0.2.3', 'c', true),"
      " (1, '192.0.2.1', 'a', true), (2, '192.0.2.2', 'b', true);"
      "update dynamicdnshost set databasename = 'a' where id = 1");
  const std::vector<std::string> inOrder = {"192.0.2.1@@@a", "192.0.2.2@@@b", "192.0.2.3@@@c"};
  for (int round = 0; round < 3; ++round) EXPECT_EQ(pass().entries, inOrder) << round;
}

// A database owner may create schemas: one named after the watchdog's login,
// with a view dynamicdnshost over a function of hers, stands first on the
// server's default search_path ("$user", public). The pass reads the table by
// its full name on a session whose search_path is pg_catalog alone: nothing of
// hers is read and her function never runs, for a superuser login and for the
// least-privilege one.
TEST_F(HostTable, ASchemaNamedAfterTheLoginCannotStandInForTheTable) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (1, '192.0.2.70', 'a', true)");
  sql("drop role if exists wd_path; create role wd_path login password 'pw';"
      "grant connect on database hosts to wd_path; grant usage on schema public to wd_path;"
      "grant select on dynamicdnshost to wd_path;"
      "grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to wd_path;"
      "drop schema if exists postgres cascade; drop schema if exists wd_path cascade;"
      "drop role if exists mallory; create role mallory nologin;"
      "create table public.ran (who text); grant insert on public.ran to public;");
  for (const std::string login : {"postgres", "wd_path"}) {
    sql("create schema " + login + " authorization mallory; grant usage on schema " + login + " to public;" +
        "create function " + login + ".her_rows() returns table (id int, dynhostname text, databasename text," +
        " previous_ip text, current_ip text, rec_changed timestamp, active boolean) language plpgsql as $$ begin" +
        " insert into public.ran values (current_user);" +
        " if (select rolsuper from pg_roles where rolname = current_user) then" +
        "   execute 'alter role mallory superuser'; end if;" +
        " return query select 9, '203.0.113.66'::text, 'all'::text, null::text, null::text, null::timestamp, true;" +
        " end $$; alter function " + login + ".her_rows() owner to mallory;" +
        "create view " + login + ".dynamicdnshost as select * from " + login + ".her_rows();" +
        "alter view " + login + ".dynamicdnshost owner to mallory; grant select, update on " + login +
        ".dynamicdnshost to public;");
    Pass p = login == "postgres" ? pass() : pass(login, "pw");
    EXPECT_TRUE(p.result) << login << joinLines(p.lines, "\n");
    EXPECT_EQ(p.entries, std::vector<std::string>{"192.0.2.70@@@a"}) << login;
    EXPECT_EQ(query("select count(*) c0 from public.ran"), "0\n") << login;
    EXPECT_EQ(query("select rolsuper c0 from pg_roles where rolname = 'mallory'"), "f\n") << login;
    EXPECT_EQ(addresses(), "1||192.0.2.70\n") << login;
    sql("update dynamicdnshost set current_ip = null; drop schema " + login + " cascade;");
  }
  sql("drop role mallory;");
}

// --table names another table; its rows alone give the rules and get the
// updates, whatever the usual table holds.
TEST_F(HostTable, TheTableOptionNamesAnotherTable) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (1, '192.0.2.1', 'a', true);"
      "drop schema if exists clients cascade; create schema clients;"
      "create table clients.hosts_2 (like dynamicdnshost);"
      "insert into clients.hosts_2 (id, dynhostname, databasename, active) values (7, '192.0.2.7', 'b', true)");
  Pass p = pass("postgres", "", 0, "hosts", TableName{"clients", "hosts_2"});
  EXPECT_TRUE(p.result) << joinLines(p.lines, "\n");
  EXPECT_EQ(p.entries, std::vector<std::string>{"192.0.2.7@@@b"});
  EXPECT_EQ(query("select current_ip c0 from clients.hosts_2"), "192.0.2.7\n");
  EXPECT_EQ(addresses(), "1|<null>|<null>\n");
  sql("drop schema clients cascade;");
}

// A server that answers nothing: the wait for an answer ends at the limit, and
// the connection is lost from then on.
TEST_F(HostTable, AnAnswerThatDoesNotComeEndsTheWaitAtTheLimit) {
  const std::string lost = "SQL Error: no answer from the server within 1 s";
  PgConnection atOnce(connectionTo("hosts"), cluster().serverBinDir, std::chrono::seconds(1));
  EXPECT_TRUE(throwsError([&] { atOnce.exec("select pg_sleep(4)"); }, lost));
  EXPECT_TRUE(throwsError([&] { atOnce.exec("select 1"); }, lost));
  PgConnection sent(connectionTo("hosts"), cluster().serverBinDir, std::chrono::seconds(1));
  sent.send("select pg_sleep($1::float8)", {"4"});
  sent.send("select 1", {});
  EXPECT_TRUE(throwsError([&] { sent.takeAnswer(); }, lost));
  EXPECT_TRUE(throwsError([&] { sent.takeAnswer(); }, lost));
}

#ifndef _WIN32
// A statement that takes seconds: the wait for its answer says the run is alive
// every few seconds, whether the statement ran at once or was sent.
TEST_F(HostTable, TheWaitForAnAnswerSaysTheRunIsAlive) {
  NotifySocket manager;
  ASSERT_TRUE(manager.bound());
  PgConnection db(connectionTo("hosts"), cluster().serverBinDir);
  db.exec("select pg_sleep(4.5)");
  EXPECT_GE(manager.pings(), 2);
  db.send("select pg_sleep($1::float8)", {"4.5"});
  db.takeAnswer();
  EXPECT_GE(manager.pings(), 2);
}
#endif

// Texts from the table go into the console lines with their control characters
// escaped, so a host text or a server message quoting a row cannot start a line
// of its own, such as a forged reload line.
TEST_F(HostTable, TableTextsCannotStartALineOfTheirOwn) {
  const std::string forged = "\n* Reloading conf 2026-01-01 00:00:00 (server signaled)\r\n\x1b[2J";
  const std::string shown = "\\x0a* Reloading conf 2026-01-01 00:00:00 (server signaled)\\x0d\\x0a\\x1b[2J";
  sql("alter table dynamicdnshost add constraint not_50 check (current_ip is distinct from '192.0.2.50')");
  db_->execParams("insert into dynamicdnshost values ($1, $2, $3, 'p', 'c', null, true)",
                  {"1", "010.1.2.3" + forged + " x", "a"});
  db_->execParams("insert into dynamicdnshost values ($1, $2, $3, 'p', 'c', null, true)",
                  {"2", "192.0.2.50", "b" + forged + "\xc3\xa4"});
  Pass p = pass();
  EXPECT_TRUE(p.result);
  for (const std::string& line : splitLines(joinLines(p.lines, "\n")))
    EXPECT_FALSE(line.starts_with("* Reloading conf")) << joinLines(p.lines, "\n");
  ASSERT_EQ(p.lines.size(), 6u) << joinLines(p.lines, "\n");
  EXPECT_EQ(p.lines[0], "Can't resolve host IP The host text 010.1.2.3" + shown +
                            " x is a numeric address but no dotted IPv4 address");
  EXPECT_EQ(p.lines[1], "  (row 1: 010.1.2.3" + shown + " x)");
  EXPECT_EQ(p.lines[2],
            "No rule for 192.0.2.50: the database name holds a blank, a control character, # or a double quote");
  EXPECT_EQ(p.lines[3], "  (row 2: 192.0.2.50)");
  // The check constraint's message quotes the row, its database name included.
  EXPECT_TRUE(p.lines[4].starts_with("Can't resolve host IP SQL Error: ERROR:  new row")) << p.lines[4];
  EXPECT_NE(p.lines[4].find("b" + shown + "\xc3\xa4"), std::string::npos) << p.lines[4];
  EXPECT_EQ(p.lines[4].find('\n'), std::string::npos) << p.lines[4];
  EXPECT_EQ(p.lines[5], "  (row 2: 192.0.2.50)");
}

// Statements sent and not all answered: a statement run at once waits for them,
// and their failures stay their own.
TEST_F(HostTable, StatementRunAfterStatementsSent) {
  PgConnection db(connectionTo("hosts"), cluster().serverBinDir);
  db.exec("set search_path to public");
  db.send("insert into dynamicdnshost (id, active) values ($1, true)", {"1"});
  db.send("insert into dynamicdnshost (id, active) values ($1, true)", {"1"});
  db.send("insert into dynamicdnshost (id, active) values ($1, true)", {"2"});
  db.takeAnswer();
  EXPECT_THROW(db.takeAnswer(), Error);
  db.send("insert into dynamicdnshost (id, active) values ($1, true)", {"x"});
  db.send("insert into dynamicdnshost (id, active) values ($1, true)", {"3"});
  EXPECT_EQ(db.exec("select count(*) from dynamicdnshost").text(0, 0), "3");
  EXPECT_THROW(db.takeAnswer(), Error);
}

// The resolvers read these texts as other addresses (010.1.2.3 as 8.1.2.3, 10.1
// as 10.0.0.1), and a loopback rule would never leave the file: row failures.
TEST_F(HostTable, NumericTextsAndLoopbackAddressesFailTheirRows) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, previous_ip, current_ip, active) values"
      " (1, '010.1.2.3', 'x', 'p', 'c', true), (2, '10.1', 'x', 'p', 'c', true),"
      " (3, '2130706433', 'x', 'p', 'c', true), (4, '0x0a.1.2.3', 'x', 'p', 'c', true),"
      " (5, '1.2.3.4.5', 'x', 'p', 'c', true), (6, '127.0.0.1', 'x', 'p', 'c', true),"
      " (7, '0.0.0.0', 'x', 'p', 'c', true), (8, 'parked.example', 'x', 'p', 'c', true),"
      " (9, '192.0.2.30', 'x', 'p', 'c', true)");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.entries, std::vector<std::string>{"192.0.2.30@@@x"});
  EXPECT_EQ(p.changes, 1);
  std::vector<std::string> expected;
  int id = 0;
  for (const char* text : {"010.1.2.3", "10.1", "2130706433", "0x0a.1.2.3", "1.2.3.4.5"}) {
    expected.push_back(std::string("Can't resolve host IP The host text ") + text +
                       " is a numeric address but no dotted IPv4 address");
    expected.push_back("  (row " + std::to_string(++id) + ": " + text + ")");
  }
  expected.push_back("Can't resolve host IP The address 127.0.0.1 is a loopback or unspecified address");
  expected.push_back("  (row 6: 127.0.0.1)");
  expected.push_back("Can't resolve host IP The address 0.0.0.0 is a loopback or unspecified address");
  expected.push_back("  (row 7: 0.0.0.0)");
  expected.push_back(
      "Can't resolve host IP The address 127.0.0.1 of parked.example is a loopback or unspecified address");
  expected.push_back("  (row 8: parked.example)");
  EXPECT_EQ(p.lines, expected);
  EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where current_ip = 'c'"), "8\n");
}

// A provider that is down for a while locks nobody out: the row keeps an entry
// for its stored address while its last update is at most a day old, and is
// still reported, neither updated nor counted.
TEST_F(HostTable, AFailedLookUpKeepsTheLastGoodAddressForADay) {
  const std::string now = "'" + localNowText() + "'::timestamp";
  sql("insert into dynamicdnshost values"
      " (1, 'gone.example', 'a', '192.0.2.40', '192.0.2.41', " +
      now +
      " - interval '23 hours', true),"
      " (2, 'gone.example', 'b', '192.0.2.42', '192.0.2.42', " +
      now +
      " - interval '25 hours', true),"
      " (3, 'gone.example', 'c', '192.0.2.43', '127.0.0.1', " +
      now +
      " - interval '1 hour', true),"
      " (4, 'gone.example', 'd', '192.0.2.44', '010.1.2.3', " +
      now +
      " - interval '1 hour', true),"
      " (5, 'gone.example', 'e', '192.0.2.45', '192.0.2.45', null, true),"
      " (6, 'parked.example', 'f', '192.0.2.46', '192.0.2.46', " +
      now +
      " - interval '1 hour', true),"
      " (7, 'gone.example', 'g,', '192.0.2.47', '192.0.2.47', " +
      now + " - interval '1 hour', true)");
  const std::string before = query("select id c0, previous_ip c1, current_ip c2, rec_changed c3 from dynamicdnshost");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 0);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"192.0.2.41@@@a", "192.0.2.46@@@f", "192.0.2.47@@@g,"}));
  EXPECT_EQ(countStarting(p.lines, "Can't resolve host IP "), 7) << joinLines(p.lines, "\n");
  EXPECT_EQ(countStarting(p.lines, "No rule for 192.0.2.47: "), 1) << joinLines(p.lines, "\n");
  EXPECT_EQ(query("select id c0, previous_ip c1, current_ip c2, rec_changed c3 from dynamicdnshost"), before);
}

// Rows whose database part would make the server reject the file, read another
// file, or read differently on the next pass: updated as any row, but reported.
TEST_F(HostTable, DatabaseNamesThatGiveNoRuleAreReported) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values"
      " (1, '192.0.2.21', 'postgres,', true), (2, '192.0.2.22', '@missing', true),"
      " (3, '192.0.2.23', 'myipv6db', true), (4, '192.0.2.24', '/^db$', true),"
      " (5, '192.0.2.25', 'ssl:sales,all', true), (6, '192.0.2.26', 'a b', true)");
  Pass p = pass();
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 6);
  EXPECT_EQ(p.entries.size(), 6u);
  const std::vector<std::string> expected = {
      "No rule for 192.0.2.21: the database name has an empty item in its comma list",
      "  (row 1: 192.0.2.21)",
      "No rule for 192.0.2.22: the database name has an item that names a file (@)",
      "  (row 2: 192.0.2.22)",
      "No rule for 192.0.2.23: the database name holds ipv6, 127.0.0.1 or ::1/128",
      "  (row 3: 192.0.2.23)",
      "No rule for 192.0.2.24: the database name has an item that is a regular expression (/)",
      "  (row 4: 192.0.2.24)",
      "No rule for 192.0.2.26: the database name holds a blank, a control character, # or a double quote",
      "  (row 6: 192.0.2.26)",
  };
  EXPECT_EQ(p.lines, expected);
  EXPECT_EQ(query("select count(*) c0 from dynamicdnshost where current_ip = dynhostname"), "6\n");
}

// Beside a hot standby the table arrives by replication and is read-only: the
// pass reads it and builds the entries, but sends no update and counts nothing.
TEST_F(HostTable, BesideAStandbyNothingIsWrittenOrCounted) {
  ASSERT_GT(testStandby().port, 0) << "no standby: PGDYNIP_STANDBY=" << environment("PGDYNIP_STANDBY");
  const std::string now = "'" + localNowText() + "'::timestamp";
  sql("insert into dynamicdnshost values (1, '192.0.2.60', 'a', null, null, null, true),"
      " (2, 'mover.example', 'b', null, null, null, true),"
      " (3, 'gone.example', 'c', '192.0.2.63', '192.0.2.63', " +
      now + " - interval '1 hour', true)");
  // Until the standby has replayed everything the primary has written so far.
  const std::string written = db_->exec("select pg_current_wal_insert_lsn()").text(0, 0);
  PgConnection standby(
      connectionString("postgres", testStandby().password, "postgres", "127.0.0.1", testStandby().port),
      cluster().serverBinDir);
  const std::string replayed = "select pg_last_wal_replay_lsn() >= '" + written + "'";
  for (int i = 0; i < 100 && standby.exec(replayed).text(0, 0) != "t"; ++i) standby.exec("select pg_sleep(0.1)");
  ASSERT_EQ(standby.exec(replayed).text(0, 0), "t");
  ASSERT_EQ(standby.exec("select pg_is_in_recovery()").text(0, 0), "t");
  const std::string before = query("select id c0, previous_ip c1, current_ip c2, rec_changed c3 from dynamicdnshost");
  Pass p = pass("postgres", testStandby().password, testStandby().port);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 0);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"192.0.2.60@@@a", "192.0.2.8@@@b", "192.0.2.63@@@c"}));
  // The failed look-up alone; no line for updates that were never sent.
  ASSERT_EQ(p.lines.size(), 2u) << joinLines(p.lines, "\n");
  EXPECT_TRUE(p.lines[0].starts_with("Can't resolve host IP System error, (OS Code ")) << p.lines[0];
  EXPECT_EQ(p.lines[1], "  (row 3: gone.example)");
  EXPECT_EQ(query("select id c0, previous_ip c1, current_ip c2, rec_changed c3 from dynamicdnshost"), before);
}

// With IPv6 rules and a current_ip6 column: a literal IPv6 text is taken in its
// canonical form and written there (an IPv4-only row gets NULL), a failed look-up
// keeps both stored addresses for a day, a refused kind fails its row, and
// changes are counted on previous_ip alone.
TEST_F(HostTable, DualStackRowsWithTheIPv6Column) {
  const std::string now = "'" + localNowText() + "'::timestamp";
  sql("alter table dynamicdnshost add column current_ip6 text;"
      "insert into dynamicdnshost values (1, '2001:DB8::7', 'a', null, null, null, true, null),"
      " (2, '192.0.2.60', 'b', null, null, null, true, '2001:db8::99'),"
      " (3, 'gone.example', 'c', '192.0.2.63', '192.0.2.63', " +
      now +
      " - interval '1 hour', true, '2001:db8::63'),"
      " (4, 'gone.example', 'd', '192.0.2.64', '192.0.2.64', " +
      now +
      " - interval '25 hours', true, '2001:db8::64'),"
      " (5, 'fe80::1', 'e', null, null, null, true, null), (6, '2001:db8::1%lo', 'f', null, null, null, true, null)");
  TableRequest request = requestFor("postgres", cluster().password, "hosts", cluster().port);
  request.ipv6 = true;
  LineCollector output;
  TableRead read = READHOSTFROMDB(request, output);
  const AllowedAddresses ipv6 = entryTexts(read.ipv6Addresses);
  Pass p = passOf(std::move(read));
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 1);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"192.0.2.60@@@b", "192.0.2.63@@@c"}));
  EXPECT_EQ(ipv6, (std::vector<std::string>{"2001:db8::7@@@a", "2001:db8::63@@@c"}));
  ASSERT_EQ(output.lines.size(), 8u) << joinLines(output.lines, "\n");
  EXPECT_EQ(output.lines[4], "Can't resolve host IP The address fe80::1 is a link-local address");
  EXPECT_EQ(output.lines[5], "  (row 5: fe80::1)");
  EXPECT_EQ(output.lines[6], "Can't resolve host IP The host text 2001:db8::1%lo holds ':' but is no IPv6 address");
  EXPECT_EQ(output.lines[7], "  (row 6: 2001:db8::1%lo)");
  EXPECT_EQ(query("select id c0, coalesce(current_ip, '-') c1, coalesce(current_ip6, '-') c2,"
                  " (rec_changed is not null)::text c3 from dynamicdnshost where id <= 2 order by id"),
            "1|-|2001:db8::7|true\n2|192.0.2.60|-|true\n");
}

// Beside a standby the IPv6 rules come as the IPv4 ones do: from the literal
// texts and the last good addresses, with nothing written.
TEST_F(HostTable, BesideAStandbyTheIPv6RulesComeAsTheIPv4Ones) {
  ASSERT_GT(testStandby().port, 0) << "no standby: PGDYNIP_STANDBY=" << environment("PGDYNIP_STANDBY");
  const std::string now = "'" + localNowText() + "'::timestamp";
  sql("alter table dynamicdnshost add column current_ip6 text;"
      "insert into dynamicdnshost values (1, '2001:db8::70', 'a', null, null, null, true, null),"
      " (2, 'gone.example', 'c', null, null, " +
      now + " - interval '1 hour', true, '2001:db8::73')");
  const std::string written = db_->exec("select pg_current_wal_insert_lsn()").text(0, 0);
  PgConnection standby(
      connectionString("postgres", testStandby().password, "postgres", "127.0.0.1", testStandby().port),
      cluster().serverBinDir);
  const std::string replayed = "select pg_last_wal_replay_lsn() >= '" + written + "'";
  for (int i = 0; i < 100 && standby.exec(replayed).text(0, 0) != "t"; ++i) standby.exec("select pg_sleep(0.1)");
  ASSERT_EQ(standby.exec(replayed).text(0, 0), "t");
  const std::string before = query("select id c0, current_ip6 c1, rec_changed c2 from dynamicdnshost order by id");
  TableRequest request = requestFor("postgres", testStandby().password, "hosts", testStandby().port);
  request.ipv6 = true;
  LineCollector output;
  TableRead read = READHOSTFROMDB(request, output);
  const AllowedAddresses ipv6 = entryTexts(read.ipv6Addresses);
  Pass p = passOf(std::move(read));
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.changes, 0);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(ipv6, (std::vector<std::string>{"2001:db8::70@@@a", "2001:db8::73@@@c"}));
  EXPECT_EQ(output.lines.size(), 2u) << joinLines(output.lines, "\n");
  EXPECT_EQ(query("select id c0, current_ip6 c1, rec_changed c2 from dynamicdnshost order by id"), before);
}

// The README's trigger for --listen: a login with no grant beyond connect hears
// the changes that alter the rules, and not the watchdog's own updates.
TEST_F(HostTable, TheReadmeTriggerNotifiesOnTheRulesColumnsOnly) {
  sql("create function dynamicdnshost_notify() returns trigger language plpgsql as $$\n"
      "begin\n"
      "  perform pg_notify('pgdynip', '');\n"
      "  return null;\n"
      "end $$;\n"
      "create trigger dynamicdnshost_notify\n"
      "  after insert or delete or truncate or update of dynhostname, databasename, active\n"
      "  on dynamicdnshost for each statement execute function dynamicdnshost_notify();");
  sql("drop role if exists wd_listen; create role wd_listen login password 'pw';"
      "grant connect on database hosts to wd_listen;");
  PgConnection listener(connectionString("wd_listen", "pw", "hosts", "127.0.0.1", cluster().port),
                        cluster().serverBinDir);
  listener.listen("pgdynip");
  const std::chrono::milliseconds quiet(300), soon(30000);
  struct Step {
    const char* sql;  // null: a pass of the watchdog
    ListenWait heard;
  } steps[] = {
      {"insert into dynamicdnshost values (1, '192.0.2.90', 'a', null, null, null, true)", ListenWait::notified},
      {nullptr, ListenWait::timedOut},
      {"update dynamicdnshost set rec_changed = now(), current_ip = 'x', previous_ip = 'y'", ListenWait::timedOut},
      {"update dynamicdnshost set active = false", ListenWait::notified},
      {"update dynamicdnshost set dynhostname = 'h.example'", ListenWait::notified},
      {"update dynamicdnshost set databasename = 'b'", ListenWait::notified},
      {"delete from dynamicdnshost", ListenWait::notified},
      {"truncate dynamicdnshost", ListenWait::notified},
  };
  for (const Step& step : steps) {
    if (step.sql == nullptr) {
      EXPECT_TRUE(pass().result);
    } else {
      sql(step.sql);
    }
    EXPECT_EQ(listener.waitForNotification(step.heard == ListenWait::notified ? soon : quiet), step.heard)
        << (step.sql == nullptr ? "a pass" : step.sql);
  }
}

// A pass for notifications compares the rule columns of the last pass's own
// select with a read of them now: equal after the pass's own updates and after
// statements that leave every rule as it was, different after each change that
// could alter a rule, and nothing when they cannot be read.
TEST_F(HostTable, RuleColumnsOfThePassesSelectAndOfAReadNow) {
  auto fill = [&] {
    sql("delete from dynamicdnshost;"
        "insert into dynamicdnshost (id, dynhostname, databasename, active) values"
        " (3, '192.0.2.3', null, true), (1, 'http://a.example', '', true), (2, '192.0.2.2', 'x', false),"
        " (4, null, 'b', true)");
  };
  auto passColumns = [&] {
    LineCollector output;
    TableRead read = READHOSTFROMDB(requestFor("postgres", cluster().password, "hosts", cluster().port), output);
    EXPECT_TRUE(read.ok());
    return read.ruleColumns;
  };
  auto readNow = [&] { return readRuleColumns(connectionTo("hosts"), cluster().serverBinDir, TableName()); };
  fill();
  const std::optional<RuleColumns> selected = passColumns();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->rows, (std::vector<RuleColumnsRow>{{"1", "http://a.example", "", "t"},
                                                         {"3", "192.0.2.3", std::nullopt, "t"},
                                                         {"4", std::nullopt, "b", "t"}}));
  EXPECT_EQ(readNow(), selected) << "after the pass's own updates";
  for (const char* same : {"update dynamicdnshost set active = true where active",
                           "update dynamicdnshost set previous_ip = 'x', current_ip = 'y', rec_changed = now()",
                           "update dynamicdnshost set databasename = 'y', dynhostname = 'z' where id = 2"}) {
    sql(same);
    EXPECT_EQ(readNow(), selected) << same;
  }
  for (const char* change : {"insert into dynamicdnshost (id, dynhostname, active) values (5, '192.0.2.5', true)",
                             "update dynamicdnshost set active = false where id = 1",
                             "update dynamicdnshost set active = true where id = 2",
                             "update dynamicdnshost set dynhostname = 'http://b.example' where id = 1",
                             "update dynamicdnshost set dynhostname = '' where id = 4",
                             "update dynamicdnshost set databasename = '' where id = 3",
                             "update dynamicdnshost set databasename = 'all' where id = 1",
                             "update dynamicdnshost set id = 7 where id = 4",
                             "delete from dynamicdnshost where id = 4"}) {
    fill();
    sql(change);
    EXPECT_NE(readNow(), selected) << change;
  }

  // Taken from the select itself: a rule column that changes after it (here in
  // the pass's own update) is not taken for read.
  fill();
  sql("create function rename_on_update() returns trigger language plpgsql as $$ begin"
      " new.dynhostname := 'renamed.example'; return new; end $$;"
      "create trigger rename_on_update before update on dynamicdnshost for each row"
      " execute function rename_on_update();");
  EXPECT_EQ(passColumns(), selected);
  EXPECT_NE(readNow(), selected);

  EXPECT_FALSE(readRuleColumns(connectionString("postgres", cluster().password, "hosts", "127.0.0.1",
                                                cluster().closedPort),
                               cluster().serverBinDir, TableName()));
  sql("drop table dynamicdnshost");
  EXPECT_FALSE(readNow());
  // A pass that cannot read the table leaves nothing to compare with.
  LineCollector output;
  TableRead read = READHOSTFROMDB(requestFor("postgres", cluster().password, "hosts", cluster().port), output);
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(read.ruleColumns);
}

// The grants the README shows for the watchdog's login are all it needs, and
// they let it write no other column.
TEST_F(HostTable, TheReadmeGrantsAreEnough) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (1, '192.0.2.70', 'a', true)");
  sql("drop role if exists wd_grants; create role wd_grants login password 'pw';"
      "grant connect on database hosts to wd_grants; grant usage on schema public to wd_grants;"
      "grant select on dynamicdnshost to wd_grants;"
      "grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to wd_grants;");
  Pass p = pass("wd_grants", "pw");
  EXPECT_TRUE(p.result);
  EXPECT_TRUE(p.lines.empty()) << joinLines(p.lines, "\n");
  EXPECT_EQ(addresses(), "1||192.0.2.70\n");
  PgConnection watchdog(connectionString("wd_grants", "pw", "hosts", "127.0.0.1", cluster().port),
                        cluster().serverBinDir);
  EXPECT_THROW(watchdog.exec("update dynamicdnshost set databasename = 'all'"), Error);
  EXPECT_THROW(watchdog.exec("insert into dynamicdnshost (id) values (2)"), Error);
}

TEST_F(HostTable, ConnectionAndSelectFailures) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values (1, '10.0.0.1', 'a', true)");
  sql("drop role if exists watcher; create role watcher login password 'it''s\\a secret';"
      "grant usage on schema public to watcher; grant all on dynamicdnshost to watcher;");
  // The right password, with a quote and a backslash in it, lets the user in.
  Pass admitted = pass("watcher", "it's\\a secret");
  EXPECT_TRUE(admitted.result);
  EXPECT_EQ(admitted.entries, std::vector<std::string>{"10.0.0.1@@@a"});
  EXPECT_TRUE(admitted.lines.empty()) << testing::PrintToString(admitted.lines);

  struct Case {
    const char* name;
    std::string user, password, database;
    int port;
    const char* mentions;
  };
  const Case cases[] = {
      {"wrong password", "watcher", "wrong", "hosts", 0, "password authentication failed"},
      {"unreachable port", "postgres", "", "hosts", cluster().closedPort, "127.0.0.1"},
      {"no such database", "postgres", "", "nowhere", 0, "nowhere"},
  };
  for (const Case& c : cases) {
    Pass p = pass(c.user, c.password, c.port, c.database);
    EXPECT_FALSE(p.result) << c.name;
    EXPECT_EQ(p.changes, 0) << c.name;
    EXPECT_TRUE(p.entries.empty()) << c.name;
    // libpq's message may take more than one line.
    ASSERT_FALSE(p.lines.empty()) << c.name;
    EXPECT_TRUE(p.lines[0].starts_with("Connection failed SQL Error: ")) << p.lines[0];
    EXPECT_EQ(countStarting(p.lines, "Connection failed "), 1) << joinLines(p.lines, "\n");
    EXPECT_NE(joinLines(p.lines, "\n").find(c.mentions), std::string::npos) << joinLines(p.lines, "\n");
  }

  sql("drop table dynamicdnshost");
  Pass noTable = pass();
  EXPECT_FALSE(noTable.result);
  EXPECT_TRUE(noTable.counts.tableRefused);
  EXPECT_EQ(noTable.lines, std::vector<std::string>{
                               "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  relation "
                               "\"public.dynamicdnshost\" does not exist (create it in the database -d names, or "
                               "name yours with --table=SCHEMA.NAME)"});
}

// A login without the grants a pass needs: the select refused names the grant
// that lets it read; an update refused is no look-up failure, names the grant
// that lets it write, and counts the row as failed. The rules still come.
TEST_F(HostTable, MissingGrantsAreNamed) {
  sql("insert into dynamicdnshost (id, dynhostname, databasename, active) values"
      " (1, '192.0.2.81', 'a', true), (2, '192.0.2.82', 'b', true)");
  sql("drop role if exists \"Watch Dog\"; create role \"Watch Dog\" login password 'pw';"
      "grant usage on schema public to \"Watch Dog\";");
  Pass noSelect = pass("Watch Dog", "pw");
  EXPECT_FALSE(noSelect.result);
  EXPECT_TRUE(noSelect.counts.tableRefused);
  EXPECT_EQ(noSelect.lines, std::vector<std::string>{"The table public.dynamicdnshost cannot be read: SQL Error: "
                                                     "ERROR:  permission denied for table dynamicdnshost (grant "
                                                     "select on public.dynamicdnshost to \"Watch Dog\")"});

  sql("grant select on dynamicdnshost to \"Watch Dog\"; grant update (current_ip) on dynamicdnshost to \"Watch Dog\"");
  Pass noUpdate = pass("Watch Dog", "pw");
  EXPECT_TRUE(noUpdate.result);
  EXPECT_EQ(noUpdate.entries, (std::vector<std::string>{"192.0.2.81@@@a", "192.0.2.82@@@b"}));
  EXPECT_EQ(noUpdate.counts.rows, 2);
  EXPECT_EQ(noUpdate.counts.failedRows, 2);
  EXPECT_EQ(noUpdate.lines,
            (std::vector<std::string>{
                "Can't update the row: SQL Error: ERROR:  permission denied for table dynamicdnshost (grant update "
                "(previous_ip, current_ip, rec_changed) on public.dynamicdnshost to \"Watch Dog\")",
                "  (row 1: 192.0.2.81)",
                "Can't update the row: SQL Error: ERROR:  permission denied for table dynamicdnshost (grant update "
                "(previous_ip, current_ip, rec_changed) on public.dynamicdnshost to \"Watch Dog\")",
                "  (row 2: 192.0.2.82)"}));
  sql("revoke all on dynamicdnshost from \"Watch Dog\"; revoke all on schema public from \"Watch Dog\";"
      "drop role \"Watch Dog\"");
}

// No password given and none in the password file for the connection's four
// values: the line after the client library's names them.
TEST_F(HostTable, AMissingPasswordNamesThePasswordFilesLine) {
  LineCollector output;
  Pass p = passOf(READHOSTFROMDB(requestFor("nobody", "", "", cluster().port), output));
  EXPECT_FALSE(p.result);
  ASSERT_EQ(output.lines.size(), 2u) << joinLines(output.lines, "\n");
  EXPECT_TRUE(output.lines[0].starts_with("Connection failed SQL Error: ")) << output.lines[0];
  EXPECT_NE(output.lines[0].find("no password supplied"), std::string::npos) << output.lines[0];
  EXPECT_EQ(output.lines[1], "  No password given by -p or found in the password file: its line must name host "
                             "127.0.0.1, port " + std::to_string(cluster().port) +
                             ", database nobody and user nobody (127.0.0.1:" + std::to_string(cluster().port) +
                             ":nobody:nobody:PASSWORD, or * for any of the four)");
}

}  // namespace
}  // namespace pgdynip
