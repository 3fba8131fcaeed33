#include "server/discovery.h"

#include <gtest/gtest.h>

#include "system/codepage.h"

namespace pgdynip {
namespace {

TEST(Discovery, ServicesAreTheNamesHoldingPostgresql) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(postgresServices({"Tcpip", "postgresql-8.3", "postgresql-8.4", "W32Time"}),
            (Names{"postgresql-8.3", "postgresql-8.4"}));
  EXPECT_EQ(postgresServices({"PostgreSQL-8.4", "my-postgresql-test", "postgresql"}), (Names{"my-postgresql-test"}));
  EXPECT_EQ(postgresServices({}), Names{});
}

struct ParseCase {
  const char* stored;
  const char* appDir;
  const char* dataDir;
  const char* programDirectory;
  const char* dataDirectory;
};

TEST(Discovery, ParsesTheServiceCommandLine) {
  const ParseCase cases[] = {
      {R"("D:\PG\8.3\bin\pg_ctl.exe" runservice -N "postgresql-8.3" -D "D:\PG\8.3\data" -w)",
       R"(d:\pg\8.3\bin\pg_ctl.exe)", R"(d:\pg\8.3\data)", R"(d:\pg\8.3\bin\)", R"(d:\pg\8.3\data\)"},
      {R"("E:\DB Server\PG\bin\pg_ctl.exe" runservice -N "postgresql-8.4" -D "E:\DB Server\PG\data" -w)",
       R"(e:\db server\pg\bin\pg_ctl.exe)", R"(e:\db server\pg\data)", R"(e:\db server\pg\bin\)",
       R"(e:\db server\pg\data\)"},
      {R"(D:\PG\bin\pg_ctl.exe runservice -N postgresql-8.3 -D D:\PG\data)", R"(d:\pg\bin\pg_ctl.exe )",
       R"(d:\pg\data)", R"(d:\pg\bin\)", R"(d:\pg\data\)"},
      {R"("D:/PG/8.3/bin/pg_ctl.exe" runservice -N "postgresql-8.3" -D "D:/PG/8.3/data/" -w)",
       R"(d:/pg/8.3/bin/pg_ctl.exe)", R"(d:/pg/8.3/data/)", R"(d:/pg/8.3/bin/)", R"(d:/pg/8.3/data/)"},
      {R"("D:\PG\bin\pg_ctl.exe" runservice -N "postgresql-8.3")", R"(d:\pg\bin\pg_ctl.exe)", "", R"(d:\pg\bin\)",
       R"(\)"},
      // An unquoted data directory ends at the next blank, not at the next quote.
      {R"(D:\PG\bin\pg_ctl.exe runservice -N postgresql-8.3 -D D:\PG\data -w)", R"(d:\pg\bin\pg_ctl.exe )",
       R"(d:\pg\data)", R"(d:\pg\bin\)", R"(d:\pg\data\)"},
      // A quoted data directory ending in a backslash keeps it; none is added.
      {R"("D:\PG\bin\pg_ctl.exe" runservice -D "D:\PG\data\" -w)", R"(d:\pg\bin\pg_ctl.exe)", R"(d:\pg\data\)",
       R"(d:\pg\bin\)", R"(d:\pg\data\)"},
      // References are taken literally.
      {R"("%SystemDrive%\PG\bin\pg_ctl.exe" runservice -D "%SystemDrive%\PG\data")",
       R"(%systemdrive%\pg\bin\pg_ctl.exe)", R"(%systemdrive%\pg\data)", R"(%systemdrive%\pg\bin\)",
       R"(%systemdrive%\pg\data\)"},
      // Without ".exe" nothing is found (a drive root would name no pg_ctl).
      {R"("D:\PG\bin\pg_ctl" runservice -D "D:\PG\data")", "", "", R"(\)", R"(\)"},
      // A closing quote that never comes: the rest of the text.
      {R"("D:\PG\bin\pg_ctl.exe" -D "D:\PG\data)", R"(d:\pg\bin\pg_ctl.exe)", R"(d:\pg\data)", R"(d:\pg\bin\)",
       R"(d:\pg\data\)"},
      {R"(D:\pg_ctl.exe -D x)", R"(d:\pg_ctl.exe )", "x", R"(d:\)", R"(x\)"},
  };
  for (const ParseCase& c : cases) {
    std::string appDir = "stale", dataDir = "stale";
    parseServiceCommandLine(ansiLower(c.stored), appDir, dataDir);
    EXPECT_EQ(appDir, c.appDir) << c.stored;
    EXPECT_EQ(dataDir, c.dataDir) << c.stored;
    InstallationPaths paths = deriveInstallationPaths(appDir, dataDir, "\\/:", '\\');
    EXPECT_EQ(paths.programDirectory, c.programDirectory) << c.stored;
    EXPECT_EQ(paths.dataDirectory, c.dataDirectory) << c.stored;
  }
}

TEST(Discovery, DerivesPathsWithTheColonAsSeparator) {
  InstallationPaths paths = deriveInstallationPaths("d:pg_ctl.exe", "d:", "\\/:", '\\');
  EXPECT_EQ(paths.programDirectory, "d:\\");
  EXPECT_EQ(paths.dataDirectory, "d:\\");
  paths = deriveInstallationPaths("/usr/lib/postgresql/15/bin/postgres", "/srv/pg/data/", "/", '/');
  EXPECT_EQ(paths.programDirectory, "/usr/lib/postgresql/15/bin/");
  EXPECT_EQ(paths.dataDirectory, "/srv/pg/data/");
  paths = deriveInstallationPaths("", "", "/", '/');
  EXPECT_EQ(paths.programDirectory, "/");
  EXPECT_EQ(paths.dataDirectory, "/");
}

TEST(Discovery, FindsServerSettings) {
  std::vector<std::string> args = {"/usr/lib/postgresql/15/bin/postgres",
                                   "-D",
                                   "/var/lib/pg",
                                   "-c",
                                   "config_file=/etc/pg/postgresql.conf",
                                   "--hba-file=/first",
                                   "-chba_file=/second"};
  EXPECT_EQ(settingFromArguments(args, "config_file"), "/etc/pg/postgresql.conf");
  EXPECT_EQ(settingFromArguments(args, "hba_file"), "/second");
  EXPECT_EQ(settingFromArguments({"postgres", "-c"}, "hba_file"), "");

  const char* config =
      "# hba_file = '/commented/out'\n"
      "hba_file = '/etc/postgresql/15/main/pg_hba.conf'   # host-based authentication file\r\n"
      "ident_file = '/etc/ident'\n";
  EXPECT_EQ(settingFromConfigText(config, "hba_file"), "/etc/postgresql/15/main/pg_hba.conf");
  EXPECT_EQ(settingFromConfigText("HBA_FILE='a'\nhba_file 'it''s \\'here'\n", "hba_file"), "it's 'here");
  EXPECT_EQ(settingFromConfigText("hba_file=bare#comment\n", "hba_file"), "bare");
  EXPECT_EQ(settingFromConfigText("hba_filex = 'no'\n", "hba_file"), "");
  EXPECT_EQ(settingFromConfigText("", "hba_file"), "");
}

}  // namespace
}  // namespace pgdynip
