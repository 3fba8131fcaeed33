/*
 * Checks how the reload command is built without running it. reloadArguments turns a program
 * directory, a data directory and an executable suffix into an argument vector. windowsCommandLine
 * and posixCommandLine render that vector as one line, and quoteWindowsArgument and reloadResult
 * are checked on their own.
 */
#include <gtest/gtest.h>

#include "server/child_process.h"
#include "server/reload.h"

namespace pgdynip {
namespace {

// One input pair with the line expected from each rendering of the arguments built from it.
struct CommandCase {
  const char* binPath;
  const char* dataPath;
  const char* windows;  // the command line CreateProcessA gets
  const char* posix;    // the command line in messages of the POSIX port
};

TEST(ReloadCommand, QuotesEachDirectoryOnlyWhenItHoldsABlank) {
  // Double quotes in either input are dropped, even in mid-path. Windows quotes an argument only
  // for a blank or tab. The POSIX form also single-quotes a backslash, and an embedded ' becomes
  // '\''.
  const CommandCase cases[] = {
      {R"(d:\pg\bin\)", R"(d:\pg\data\)", R"(d:\pg\bin\pg_ctl.exe reload -D d:\pg\data\)",
       R"('d:\pg\bin\pg_ctl' reload -D 'd:\pg\data\')"},
      {R"("d:\pg\bin\")", R"("d:\pg\data\")", R"(d:\pg\bin\pg_ctl.exe reload -D d:\pg\data\)",
       R"('d:\pg\bin\pg_ctl' reload -D 'd:\pg\data\')"},
      {R"(d:\p"g\bin\)", R"(d:\pg\da"ta\)", R"(d:\pg\bin\pg_ctl.exe reload -D d:\pg\data\)",
       R"('d:\pg\bin\pg_ctl' reload -D 'd:\pg\data\')"},
      {R"("c:\program files\pg\bin\")", R"(d:\pg\data\)",
       R"("c:\program files\pg\bin\pg_ctl.exe" reload -D d:\pg\data\)",
       R"('c:\program files\pg\bin\pg_ctl' reload -D 'd:\pg\data\')"},
      // The closing quote follows the data directory's backslash, which must not escape it.
      {R"(d:\pg\bin\)", R"(e:\db server\data\)", R"(d:\pg\bin\pg_ctl.exe reload -D "e:\db server\data\\")",
       R"('d:\pg\bin\pg_ctl' reload -D 'e:\db server\data\')"},
      {R"(c:\pg 15\bin\)", "e:\\db\tserver\\", "\"c:\\pg 15\\bin\\pg_ctl.exe\" reload -D \"e:\\db\tserver\\\\\"",
       "'c:\\pg 15\\bin\\pg_ctl' reload -D 'e:\\db\tserver\\'"},
      {"d:/pg/bin/", "d:/pg/data/", "d:/pg/bin/pg_ctl.exe reload -D d:/pg/data/",
       "d:/pg/bin/pg_ctl reload -D d:/pg/data/"},
      {"/usr/lib/postgresql/15/bin/", "/srv/pg data/",
       R"(/usr/lib/postgresql/15/bin/pg_ctl.exe reload -D "/srv/pg data/")",
       "/usr/lib/postgresql/15/bin/pg_ctl reload -D '/srv/pg data/'"},
      {"/opt/o'neil pg/bin/", "/srv/pg/", R"("/opt/o'neil pg/bin/pg_ctl.exe" reload -D /srv/pg/)",
       R"('/opt/o'\''neil pg/bin/pg_ctl' reload -D /srv/pg/)"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string(c.binPath) + " | " + c.dataPath);
    // The same pair is built twice, with ".exe" for Windows and no suffix for POSIX, so the tool
    // is "pg_ctl.exe" or "pg_ctl".
    EXPECT_EQ(windowsCommandLine(reloadArguments(c.binPath, c.dataPath, ".exe")), c.windows);
    EXPECT_EQ(posixCommandLine(reloadArguments(c.binPath, c.dataPath, "")), c.posix);
  }
}

TEST(ReloadCommand, ArgumentsKeepBlanksAndLoseDoubleQuotes) {
  // The program path is the directory with "pg_ctl" and the suffix appended directly, so the
  // directory keeps its trailing delimiter.
  EXPECT_EQ(reloadArguments(R"("c:\program files\bin\")", R"("e:\db server\")", ".exe"),
            (std::vector<std::string>{R"(c:\program files\bin\pg_ctl.exe)", "reload", "-D", R"(e:\db server\)"}));
  EXPECT_EQ(reloadArguments("/usr/lib/postgresql/15/bin/", "/var/lib/pg/", ""),
            (std::vector<std::string>{"/usr/lib/postgresql/15/bin/pg_ctl", "reload", "-D", "/var/lib/pg/"}));
}

TEST(ReloadCommand, WindowsQuotingOfArgumentsThatHoldQuotesOrNothing) {
  // Backslashes are doubled only before a quote or the closing quote: a\"b gives "a\\\"b", while
  // a\\b c keeps its two. An empty argument becomes "" so it still counts as one.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {R"(end\\ )", R"("end\\ ")"},
      {R"(x y\\)", R"("x y\\\\")"},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quoteWindowsArgument(argument), quoted) << argument;
}

TEST(ReloadResult, JoinsTheOutputLinesAndShowsAFailure) {
  const std::string le = "\r\n";
  // Standard error appears only on failure, so "ignored" is dropped at exit code 0. A lone CR ends
  // a line, so "a\r\rb" yields an empty line between a and b. A nonzero exit adds "exit code N",
  // printed unsigned, as with 3221225477.
  EXPECT_EQ(reloadResult({"server signaled\n", "", 0}, le), "server signaled" + le);
  EXPECT_EQ(reloadResult({"", "ignored\n", 0}, le), "");
  EXPECT_EQ(reloadResult({"a\r\rb", "", 0}, le), "a" + le + le + "b" + le);
  EXPECT_EQ(reloadResult({"", "", 1}, le), "exit code 1" + le);
  EXPECT_EQ(reloadResult({"out\n", "no server\r\nsecond\n", 3221225477ul}, "\n"),
            "out\nno server\nsecond\nexit code 3221225477\n");
}

}  // namespace
}  // namespace pgdynip
