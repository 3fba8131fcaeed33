/*
 * Tests the checks that decide whether the server reached is the one discovery found, and whether
 * its table and rights suit the watchdog. samePath compares paths as text after dropping a
 * trailing separator, "." parts and doubled separators, and it follows links where the path
 * exists. settingsDisagreement collects every mismatch of data directory, hba file and port into
 * one line. setUpProblems turns what the table or the login lacks into one line per problem.
 */
#include "app/server_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pgdynip {
namespace {

// With ignoreCase, backslash and slash count as the same separator and letter case is ignored.
// Without it, case matters and a backslash is an ordinary character. A relative path never equals
// an absolute one.
TEST(ServerCheck, PathsCompareAsTheServerAndDiscoveryWriteThem) {
  struct Case {
    const char* a;
    const char* b;
    bool ignoreCase, same;
  } cases[] = {
      {"/srv/pg/data", "/srv/pg/data/", false, true},
      {"/srv/pg/data/", "/srv/pg/data", false, true},
      {"/srv/pg/data", "/srv/pg/data2/", false, false},
      {"/srv/PG/data", "/srv/pg/data/", false, false},
      {"/srv/pg/data/pg_hba.conf", "/etc/postgresql/15/main/pg_hba.conf", false, false},
      {"C:/Program Files/PostgreSQL/15/data", "c:\\program files\\postgresql\\15\\data\\", true, true},
      {"C:/PG/data/pg_hba.conf", "c:\\pg\\data\\pg_hba.conf", true, true},
      {"C:/PG/data", "c:\\pg\\data2\\", true, false},
      {"/", "/", false, true},
      {"/srv/./pg//data/", "/srv/pg/data", false, true},
      {"srv/pg", "/srv/pg", false, false},
      {"C:/PG/./data/", "c:\\pg\\data", true, true},
      {"/srv/pg\\data", "/srv/pg/data", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(samePath(c.a, c.b, c.ignoreCase), c.same) << c.a << " | " << c.b;
}

// A data directory reached through a link: the server names the link, discovery
// the directory it leads to.
TEST(ServerCheck, ALinkToTheSameDirectoryAgrees) {
  // Skipped unless the path delimiter is '/', since the link below is made the POSIX way.
  if (kPathDelimiter != '/') GTEST_SKIP() << "links are a POSIX set-up";
  // A random suffix keeps this directory apart from others in the temporary directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pgdynip-check-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir / "data");
  const std::string data = (dir / "data").string();
  std::filesystem::create_directory_symlink(dir / "data", dir / "link");
  // The link and its target compare equal, so paths that exist are resolved on disk before
  // comparing.
  EXPECT_TRUE(samePath((dir / "link").string(), data + "/", false));
  EXPECT_TRUE(samePath((dir / "data" / ".." / "data").string(), data, false));
  // data/.. resolves to the parent directory, so it differs from data.
  EXPECT_FALSE(samePath((dir / "data" / "..").string(), data, false));
  // Neither path exists, so nothing is resolved and the ".." stays in the text, keeping the two
  // apart.
  EXPECT_FALSE(samePath(data + "/missing", data + "/missing/../missing", false)) << "nothing there: texts only";
  std::filesystem::remove_all(dir);
}

TEST(ServerCheck, EveryDisagreementIsNamedInOneLine) {
  // The second path is the data directory discovery found, and the disagreement lines quote it
  // with its trailing slash.
  const InstallationPaths paths{"/usr/lib/postgresql/15/bin/", "/srv/a/data/"};
  ServerFacts facts;
  facts.hbaFile = "/srv/a/data/pg_hba.conf";
  const std::nullopt_t absent = std::nullopt;
  struct Case {
    const char* name;
    ServerSettings server;
    int discoveredPort;
    // The server's data_directory, hba_file and port each come as an optional text. An absent one
    // is not compared, and a discovered port of 0 is not compared either. Mismatches follow the
    // prefix once, in that order, joined by "; ".
    std::string line;
  } cases[] = {
      {"agree", {"/srv/a/data", "/srv/a/data/pg_hba.conf", "5433"}, 5433, ""},
      {"another server",
       {"/srv/b/data", "/srv/b/data/pg_hba.conf", "5434"},
       5433,
       "pg_hba.conf left alone: the server reached has data_directory /srv/b/data, discovery found /srv/a/data/; "
       "hba_file /srv/b/data/pg_hba.conf, discovery found /srv/a/data/pg_hba.conf; port 5434, discovery found 5433"},
      {"another hba file",
       {"/srv/a/data", "/etc/pg_hba.conf", "5433"},
       5433,
       "pg_hba.conf left alone: the server reached has hba_file /etc/pg_hba.conf, discovery found "
       "/srv/a/data/pg_hba.conf"},
      {"another port",
       {"/srv/a/data", "/srv/a/data/pg_hba.conf", "5432"},
       5433,
       "pg_hba.conf left alone: the server reached has port 5432, discovery found 5433"},
      {"no port found: the port is not compared", {"/srv/a/data", "/srv/a/data/pg_hba.conf", "5432"}, 0, ""},
      // A login without the right to read the paths gets the port alone.
      {"the paths absent, the port agrees", {absent, absent, "5433"}, 5433, ""},
      {"the paths absent, the port differs",
       {absent, absent, "5434"},
       5433,
       "pg_hba.conf left alone: the server reached has port 5434, discovery found 5433"},
      {"the data directory alone, and it differs",
       {"/srv/b/data", absent, "5433"},
       5433,
       "pg_hba.conf left alone: the server reached has data_directory /srv/b/data, discovery found /srv/a/data/"},
      {"nothing given: nothing compared", {absent, absent, absent}, 5433, ""},
  };
  // The same facts serve every case, with only the discovered port changed. When nothing disagrees
  // the result is empty, which reads as "".
  for (const Case& c : cases) {
    facts.port = c.discoveredPort;
    EXPECT_EQ(settingsDisagreement(c.server, paths, facts, false).value_or(""), c.line) << c.name;
  }
}

// The dry run's set-up lines: one per problem, each naming what would mend it;
// a missing schema or table says so alone (nothing else can be asked of it).
TEST(ServerCheck, SetUpProblemsNameWhatIsMissing) {
  const std::vector<std::string> all = {"id",         "dynhostname", "databasename", "previous_ip",
                                        "current_ip", "rec_changed", "active"};
  // The complete set-up has every check passing and all seven columns, so it yields no lines.
  TableSetUp complete;
  complete.schemaFound = complete.tableFound = complete.maySelect = complete.mayAskAboutHbaFile = true;
  complete.columns = all;
  struct Case {
    const char* name;
    TableSetUp found;
    bool ipv6;
    std::vector<std::string> lines;
  };
  // Each case copies the complete set-up and changes one thing, so its lines name that one
  // problem.
  auto with = [&](auto change) {
    TableSetUp found = complete;
    change(found);
    return found;
  };
  const std::string table = "public.dynamicdnshost";
  // Whatever columns fail, the grant hint lists previous_ip, current_ip and rec_changed, and adds
  // current_ip6 only with ipv6. A missing schema also clears tableFound and is reported alone.
  const Case cases[] = {
      {"complete", complete, false, {}},
      {"no schema", with([](TableSetUp& f) { f.schemaFound = f.tableFound = false; }), false,
       {"The schema public does not exist in the database -d names"}},
      {"no table", with([](TableSetUp& f) { f.tableFound = false; }), false,
       {"The table public.dynamicdnshost does not exist in the database -d names"}},
      {"no rec_changed, no active", with([&](TableSetUp& f) { f.columns = {"id", "dynhostname", "databasename",
                                                                           "previous_ip", "current_ip"}; }),
       false,
       {"The table " + table + " has no column rec_changed", "The table " + table + " has no column active"}},
      {"ipv6 without current_ip6", complete, true,
       {"The table " + table + " has no column current_ip6 (--ipv6 writes it)"}},
      {"no select",
       with([](TableSetUp& f) { f.maySelect = false; }),
       false,
       {"The login watchdog may not read " + table + " (grant select on " + table + " to watchdog)"}},
      {"no update of two",
       with([](TableSetUp& f) { f.notUpdatable = {"previous_ip", "rec_changed"}; }),
       false,
       {"The login watchdog may not update previous_ip, rec_changed of " + table +
        " (grant update (previous_ip, current_ip, rec_changed) on " + table + " to watchdog)"}},
      {"no update, ipv6 column",
       with([](TableSetUp& f) {
         // current_ip6 is added to the columns so that only its update right is missing, not the
         // column itself.
         f.columns.push_back("current_ip6");
         f.notUpdatable = {"current_ip6"};
       }),
       true,
       {"The login watchdog may not update current_ip6 of " + table +
        " (grant update (previous_ip, current_ip, rec_changed, current_ip6) on " + table + " to watchdog)"}},
      {"no execute", with([](TableSetUp& f) { f.mayAskAboutHbaFile = false; }), false,
       {"The login watchdog may not ask the server about pg_hba.conf (grant execute on function "
        "pg_catalog.pg_hba_file_rules() to watchdog)"}},
  };
  // The default TableName() is the one the expected lines quote as public.dynamicdnshost, and
  // "watchdog" is the login they name.
  for (const Case& c : cases) EXPECT_EQ(setUpProblems(c.found, TableName(), "watchdog", c.ipv6), c.lines) << c.name;
}

}  // namespace
}  // namespace pgdynip
