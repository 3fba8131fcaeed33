/*
 * The tests cover how a server's installation and configuration are found. Windows service names
 * and their stored command lines give pg_ctl's path and the data directory, and from these the
 * program and data directories are derived. Settings are read from server arguments the way the
 * server's getopt reads them, and from configuration text with the server's quoting and escapes.
 * The ConfigTree fixture gives settingFromConfigFile and serverConfig an in-memory file tree
 * through two callbacks, so include handling, nesting depth, loop refusal, error texts and the
 * choice of data directory and hba file can be checked. It also counts file reads.
 */
#include "server/discovery.h"

#include <gtest/gtest.h>

#include <map>

#include "system/codepage.h"
#include "common/error.h"
#include "common/platform.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

// A name is kept when it holds lower-case postgresql anywhere but is not exactly "postgresql";
// upper case does not match.
TEST(Discovery, ServicesAreTheNamesHoldingPostgresql) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(postgresServices({"Tcpip", "postgresql-8.3", "postgresql-8.4", "W32Time"}),
            (Names{"postgresql-8.3", "postgresql-8.4"}));
  EXPECT_EQ(postgresServices({"PostgreSQL-8.4", "my-postgresql-test", "postgresql"}), (Names{"my-postgresql-test"}));
  EXPECT_EQ(postgresServices({}), Names{});
}

// stored is the service's command line. The other fields are the expected appDir and dataDir, then
// the directories derived from them.
struct ParseCase {
  const char* stored;
  const char* appDir;
  const char* dataDir;
  const char* programDirectory;
  const char* dataDirectory;
};

// appDir is the text up to and including ".exe", without quotes; an unquoted path also keeps the
// blank after it. dataDir follows -D: a quoted one ends at its closing quote or at the end of the
// text, an unquoted one at the next blank. Either value is empty when there is no ".exe" or no -D.
// The derived program directory is appDir up to its last separator. The data directory gets a
// backslash unless it already ends in one, so "" gives "\" and "x" gives "x\".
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
    // Both outputs start non-empty so each row shows they are overwritten, including with "" when
    // nothing is found.
    std::string appDir = "stale", dataDir = "stale";
    // The text is lower-cased first, which is why every expected path is lower case.
    parseServiceCommandLine(ansiLower(c.stored), appDir, dataDir);
    EXPECT_EQ(appDir, c.appDir) << c.stored;
    EXPECT_EQ(dataDir, c.dataDir) << c.stored;
    InstallationPaths paths = deriveInstallationPaths(appDir, dataDir, "\\/:", '\\');
    EXPECT_EQ(paths.programDirectory, c.programDirectory) << c.stored;
    EXPECT_EQ(paths.dataDirectory, c.dataDirectory) << c.stored;
  }
}

// The colon counts as a separator for cutting, so "d:pg_ctl.exe" keeps "d:", and a delimiter is
// still added after it to give "d:\". A data directory that already ends in "/" is kept as it is.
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
  // Settings come from "-c name=value", "-cname=value" or "--name=value", where hyphens in the
  // long name stand for underscores. The last one wins, so hba_file is /second. A "-c" with no
  // word after it gives "".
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

  // In the text, a # starts a comment and CRLF ends a line like LF. The key must match exactly in
  // lower case, and the "=" is optional. Inside quotes, '' and \' each give one quote, and an
  // unquoted value ends at #.
  const char* config =
      "# hba_file = '/commented/out'\n"
      "hba_file = '/etc/postgresql/15/main/pg_hba.conf'   # host-based authentication file\r\n"
      "ident_file = '/etc/ident'\n";
  EXPECT_EQ(settingFromConfigText(config, "hba_file"), "/etc/postgresql/15/main/pg_hba.conf");
  EXPECT_EQ(settingFromConfigText("HBA_FILE='a'\nhba_file 'it''s \\'here'\n", "hba_file"), "it's 'here");
  EXPECT_EQ(settingFromConfigText("hba_file=bare#comment\n", "hba_file"), "bare");
  // The server's escapes: "C:\data" is "C:data".
  EXPECT_EQ(settingFromConfigText(R"(hba_file = 'C:\data\\pg\tx\101\0562')"
                                  "\n",
                                  "hba_file"),
            "C:data\\pg\txA.2");
  // A key that only starts with the name does not match; a missing key gives "".
  EXPECT_EQ(settingFromConfigText("hba_filex = 'no'\n", "hba_file"), "");
  EXPECT_EQ(settingFromConfigText("", "hba_file"), "");
}

// Each option letter that takes a value consumes the next word, whatever it looks like. -p eats
// the --hba_file word, and -k eats the first "-c", so only the last pair counts. In "-Dc" the c is
// -D's value. In "-bc" the flag b takes none, so c reads the next word. "--" ends option parsing.
TEST(Discovery, ReadsTheServersOptionsAsItsGetoptDoes) {
  // "-p" takes the next word: a value that looks like a setting is none.
  EXPECT_EQ(settingFromArguments({"-p", "--hba_file=/not/this", "-k", "-c", "-c", "hba_file=/this"}, "hba_file"),
            "/this");
  EXPECT_EQ(settingFromArguments({"-Dc", "hba_file=/not/this"}, "hba_file"), "");
  EXPECT_EQ(settingFromArguments({"-bc", "hba_file=/flags/before"}, "hba_file"), "/flags/before");
  EXPECT_EQ(settingFromArguments({"--", "-c", "hba_file=/after/the/end"}, "hba_file"), "");
}

// `path` with "/" as the platform's delimiter: the reader joins and tidies paths so.
std::string native(std::string path) {
  // Paths in the tree are stored in this form, so lookups by the reader's joined paths find them.
  for (char& c : path)
    if (c == '/') c = kPathDelimiter;
  return path;
}

// A file system of a few configuration files, by path, that counts its reads.
class ConfigTree : public testing::Test {
 protected:
  // A later add to the same path replaces its text, which lets one test rewrite a file between
  // checks.
  void add(const std::string& path, const std::string& text) { files_[native(path)] = text; }
  void remove(const std::string& path) { files_.erase(native(path)); }

  // The first callback reads a file and counts each call, with no value for a missing path. The
  // second lists only the direct children of a directory and gives no value when there are none,
  // so an empty directory looks missing.
  ConfigFiles reader() {
    return ConfigFiles{
        [this](const std::string& p) -> std::optional<std::string> {
          ++reads;
          auto found = files_.find(p);
          if (found == files_.end()) return std::nullopt;
          return found->second;
        },
        [this](const std::string& directory) -> std::optional<std::vector<std::string>> {
          std::vector<std::string> names;
          std::string prefix = directory + kPathDelimiter;
          // Newest first, so the walk's own ordering shows.
          for (auto it = files_.rbegin(); it != files_.rend(); ++it)
            if (it->first.starts_with(prefix) && it->first.find(kPathDelimiter, prefix.size()) == std::string::npos)
              names.push_back(it->first.substr(prefix.size()));
          if (names.empty()) return std::nullopt;  // no such directory
          return names;
        }};
  }

  std::string hbaFile(const std::string& path) { return settingFromConfigFile(native(path), "hba_file", reader()); }

  // hbaFile's Error text without the part every such text starts with; "" when it throws none.
  std::string problem(const std::string& path) {
    try {
      hbaFile(path);
    } catch (const Error& e) {
      std::string text = e.what();
      const std::string start = "Can't follow the server's configuration: ";
      // A text without the usual start is marked, so the test's comparison shows it instead of
      // passing it off as a known problem.
      return text.starts_with(start) ? text.substr(start.size()) : "unexpected: " + text;
    }
    return "";
  }

  ServerConfig config(const ServerStart& start) { return serverConfig(start, reader()); }

  // This counts every file read since it was last reset; tests reset it by hand between checks.
  int reads = 0;

 private:
  std::map<std::string, std::string> files_;
};

// A relative include is joined to the including file's directory, with or without "=" and with a
// leading "./".
TEST_F(ConfigTree, FollowsIncludeAgainstTheIncludingFilesDirectory) {
  add("/etc/pg/postgresql.conf", "port = 5432\ninclude 'local/site.conf'\n");
  add("/etc/pg/local/site.conf", "include_if_exists = './deeper.conf'\n");
  add("/etc/pg/local/deeper.conf", "hba_file = '/etc/pg/pg_hba.conf'\n");
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "/etc/pg/pg_hba.conf");
}

// Settings apply in file order, with an included file's lines taking effect where the include
// stands.
TEST_F(ConfigTree, TheLastSettingWinsWhereTheIncludeStands) {
  add("/etc/pg/postgresql.conf", "hba_file = 'first'\ninclude '/etc/pg/second.conf'\n");
  add("/etc/pg/second.conf", "hba_file = 'second'\n");
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "second");
  add("/etc/pg/postgresql.conf", "include '/etc/pg/second.conf'\nhba_file = 'after'\n");
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "after");
}

// Only names ending in .conf and not starting with a dot are read, in ascending byte order, so
// 20-hba.conf is read after 10-hba.conf and wins.
TEST_F(ConfigTree, ReadsADirectorysConfFilesInByteOrder) {
  add("/etc/pg/postgresql.conf", "include_dir 'conf.d'\n");
  add("/etc/pg/conf.d/10-hba.conf", "hba_file = 'ten'\n");
  add("/etc/pg/conf.d/20-hba.conf", "hba_file = 'twenty'\n");
  add("/etc/pg/conf.d/30-hba.conf.disabled", "hba_file = 'not a .conf file'\n");
  add("/etc/pg/conf.d/.99-hidden.conf", "hba_file = 'hidden'\n");
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "twenty");
}

// The server honours ten nested includes below postgresql.conf and refuses the eleventh.
TEST_F(ConfigTree, IncludesAsDeepAsTheServer) {
  // This builds postgresql.conf, which includes c1.conf, and so on up to cN.conf, which holds the
  // setting. chain(11) rewrites c10.conf so that it now includes c11.conf.
  auto chain = [this](int includes) {
    add("/etc/pg/postgresql.conf", "include 'c1.conf'\n");
    for (int i = 1; i < includes; ++i)
      add("/etc/pg/c" + std::to_string(i) + ".conf", "include 'c" + std::to_string(i + 1) + ".conf'\n");
    add("/etc/pg/c" + std::to_string(includes) + ".conf", "hba_file = 'depth " + std::to_string(includes) + "'\n");
  };
  chain(10);
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "depth 10");
  chain(11);
  EXPECT_EQ(problem("/etc/pg/postgresql.conf"),
            "could not open configuration file \"" + native("/etc/pg/c11.conf") + "\": maximum nesting depth exceeded");
}

// A file that includes itself is refused after a single read, before its text is read a second
// time.
TEST_F(ConfigTree, RefusesALoopAtItsFirstTurn) {
  const std::string self = "include 'loop.conf'\n";
  add("/etc/pg/loop.conf", "hba_file = 'looped'\n" + self + self + self + self);
  EXPECT_EQ(problem("/etc/pg/loop.conf"), "configuration file recursion in \"" + native("/etc/pg/loop.conf") + "\"");
  EXPECT_EQ(reads, 1);

  // a.conf and b.conf refer to each other under two spellings, "./a.conf" and "//". Both are
  // recognised as a.conf after two reads, so paths are compared in a tidied form.
  add("/etc/pg/a.conf", "include 'b.conf'\ninclude 'b.conf'\n");
  add("/etc/pg/b.conf", "include './a.conf'\ninclude '/etc/pg//a.conf'\n");
  reads = 0;
  EXPECT_EQ(problem("/etc/pg/a.conf"), "configuration file recursion in \"" + native("/etc/pg/a.conf") + "\"");
  EXPECT_EQ(reads, 2);

  // Several inclusions of one file without a loop are no loop.
  add("/etc/pg/twice.conf", "include 'c.conf'\ninclude 'c.conf'\n");
  add("/etc/pg/c.conf", "hba_file = 'c'\n");
  EXPECT_EQ(hbaFile("/etc/pg/twice.conf"), "c");
}

// A missing include_if_exists is skipped and earlier settings stand. A missing include, a missing
// include directory, an empty include name or a missing top file each raise an error naming the
// file or directory.
TEST_F(ConfigTree, ReportsWhatTheServerCannotRead) {
  add("/etc/pg/postgresql.conf", "hba_file = 'kept'\ninclude_if_exists 'missing.conf'\n");
  EXPECT_EQ(problem("/etc/pg/postgresql.conf"), "");
  EXPECT_EQ(hbaFile("/etc/pg/postgresql.conf"), "kept");

  add("/etc/pg/postgresql.conf", "hba_file = 'kept'\ninclude 'missing.conf'\n");
  EXPECT_EQ(problem("/etc/pg/postgresql.conf"),
            "could not open configuration file \"" + native("/etc/pg/missing.conf") + "\"");
  add("/etc/pg/postgresql.conf", "include_dir 'no.d'\n");
  EXPECT_EQ(problem("/etc/pg/postgresql.conf"),
            "could not open configuration directory \"" + native("/etc/pg/no.d") + "\"");
  add("/etc/pg/postgresql.conf", "include ''\n");
  EXPECT_EQ(problem("/etc/pg/postgresql.conf"),
            "empty configuration file name in \"" + native("/etc/pg/postgresql.conf") + "\"");
  EXPECT_EQ(problem("/etc/pg/none.conf"), "could not open configuration file \"" + native("/etc/pg/none.conf") + "\"");
}

// start holds the server's arguments, the PGDATA value and the directory it was started in. The
// files make up the tree for this row only.
struct LayoutCase {
  const char* why;
  ServerStart start;
  std::map<std::string, std::string> files;
  const char* dataDirectory;
  const char* hbaFile;
};

// The data directory comes from -D or PGDATA, with a trailing slash dropped, unless
// postgresql.conf sets data_directory. The default pg_hba.conf lies in the -D or PGDATA directory,
// not in data_directory, and relative paths start at the start directory. postgresql.auto.conf in
// the final data directory is read after postgresql.conf, and command-line settings override both.
TEST_F(ConfigTree, FindsTheFilesAsTheServerDoes) {
  const LayoutCase cases[] = {
      {"the data directory holds everything",
       {{"-D", "/srv/pg/data/"}, "", ""},
       {{"/srv/pg/data/postgresql.conf", "port = 5432\n"}},
       "/srv/pg/data",
       "/srv/pg/data/pg_hba.conf"},
      {"a configuration directory naming the data directory: pg_hba.conf beside postgresql.conf",
       {{"-D", "/etc/pg"}, "", ""},
       {{"/etc/pg/postgresql.conf", "data_directory = '/srv/pg/data'\n"}, {"/srv/pg/data/postgresql.auto.conf", ""}},
       "/srv/pg/data",
       "/etc/pg/pg_hba.conf"},
      {"PGDATA in place of -D",
       {{"-p", "5433"}, "/etc/pg", ""},
       {{"/etc/pg/postgresql.conf", "data_directory = '/srv/pg/data'\n"}},
       "/srv/pg/data",
       "/etc/pg/pg_hba.conf"},
      {"config_file elsewhere: pg_hba.conf stays in the -D directory",
       {{"-D", "/var/lib/pg/main", "-c", "config_file=/etc/pg/main/postgresql.conf"}, "", ""},
       {{"/etc/pg/main/postgresql.conf", "port = 5432\n"}},
       "/var/lib/pg/main",
       "/var/lib/pg/main/pg_hba.conf"},
      {"the Debian layout",
       {{"-D", "/var/lib/pg/main", "-c", "config_file=/etc/pg/main/postgresql.conf"}, "", ""},
       {{"/etc/pg/main/postgresql.conf", "hba_file = '/etc/pg/main/pg_hba.conf'\n"}},
       "/var/lib/pg/main",
       "/etc/pg/main/pg_hba.conf"},
      {"a relative hba_file starts where the server was started",
       {{"-D", "data"}, "", "/home/pg"},
       {{"/home/pg/data/postgresql.conf", "hba_file = 'etc/pg_hba.conf'\n"}},
       "/home/pg/data",
       "/home/pg/etc/pg_hba.conf"},
      {"relative config_file and data_directory too",
       {{"--config-file=etc/pg.conf"}, "", "/home/pg/"},
       {{"/home/pg/etc/pg.conf", "data_directory = 'data'\nhba_file = '/etc/hba'\n"}},
       "/home/pg/data",
       "/etc/hba"},
      {"postgresql.auto.conf in the data directory wins over postgresql.conf",
       {{"-D", "/etc/pg"}, "", ""},
       {{"/etc/pg/postgresql.conf", "data_directory = '/srv/pg/data'\nhba_file = '/from/conf'\n"},
        {"/srv/pg/data/postgresql.auto.conf", "hba_file = '/from/auto'\n"}},
       "/srv/pg/data",
       "/from/auto"},
      {"the command line wins over both",
       {{"-D", "/etc/pg", "-c", "hba_file=/from/arguments"}, "", ""},
       {{"/etc/pg/postgresql.conf", "hba_file = '/from/conf'\n"},
        {"/etc/pg/postgresql.auto.conf", "hba_file = '/a'\n"}},
       "/etc/pg",
       "/from/arguments"},
  };
  for (const LayoutCase& c : cases) {
    // Each row's files are added before the call and removed after it, so no row sees another
    // row's files.
    for (const auto& [path, text] : c.files) add(path, text);
    ServerConfig found = config(c.start);
    EXPECT_EQ(found.dataDirectory, native(c.dataDirectory)) << c.why;
    EXPECT_EQ(found.hbaFile, native(c.hbaFile)) << c.why;
    for (const auto& [path, text] : c.files) remove(path);
  }
}

// Three failures are checked. A relative hba_file with no start directory known fails; here the
// third field is empty. So does a missing postgresql.conf under -D, and a start with neither -D,
// PGDATA nor config_file.
TEST_F(ConfigTree, ReportsAStartItCannotFollow) {
  add("/srv/pg/data/postgresql.conf", "hba_file = 'pg_hba.conf'\n");
  EXPECT_TRUE(throwsError(
      [&] {
        config({{"-D", "/srv/pg/data"}, "", ""});
      },
      "Can't follow the server's configuration: the directory the server was started in is "
      "unknown, and \"pg_hba.conf\" is relative"));
  EXPECT_TRUE(throwsError(
      [&] {
        config({{"-D", "/srv/pg/none"}, "", "/"});
      },
      "Can't follow the server's configuration: could not open configuration file \"" +
          native("/srv/pg/none/postgresql.conf") + "\""));
  EXPECT_TRUE(throwsError(
      [&] {
        config({{"-p", "5432"}, "", "/"});
      },
      "Can't follow the server's configuration: the server was started with neither -D, "
      "PGDATA nor config_file"));
}

}  // namespace
}  // namespace pgdynip
