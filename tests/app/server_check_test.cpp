#include "app/server_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace pgdynip {
namespace {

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
  if (kPathDelimiter != '/') GTEST_SKIP() << "links are a POSIX set-up";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pgdynip-check-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir / "data");
  const std::string data = (dir / "data").string();
  std::filesystem::create_directory_symlink(dir / "data", dir / "link");
  EXPECT_TRUE(samePath((dir / "link").string(), data + "/", false));
  EXPECT_TRUE(samePath((dir / "data" / ".." / "data").string(), data, false));
  EXPECT_FALSE(samePath((dir / "data" / "..").string(), data, false));
  EXPECT_FALSE(samePath(data + "/missing", data + "/missing/../missing", false)) << "nothing there: texts only";
  std::filesystem::remove_all(dir);
}

TEST(ServerCheck, EveryDisagreementIsNamedInOneLine) {
  const InstallationPaths paths{"/usr/lib/postgresql/15/bin/", "/srv/a/data/"};
  ServerFacts facts;
  facts.hbaFile = "/srv/a/data/pg_hba.conf";
  const std::nullopt_t absent = std::nullopt;
  struct Case {
    const char* name;
    ServerSettings server;
    int discoveredPort;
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
  for (const Case& c : cases) {
    facts.port = c.discoveredPort;
    EXPECT_EQ(settingsDisagreement(c.server, paths, facts, false), c.line) << c.name;
  }
}

}  // namespace
}  // namespace pgdynip
