// The console's lines as the journal takes them: each line's class by its text,
// the priority before it, the line ends inside it, and the stream's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/console.h"

namespace pgdynip {
namespace {

// Each LineClass the test uses gets several texts: error, notice, info and consoleOnly. Lines are
// classified by their text alone, so the same prefix can land in different classes.
TEST(LineClass, TheProgramsLinesByTheirText) {
  struct Case {
    const char* line;
    LineClass lineClass;
  };
  // Both reload lines start "* Reloading conf". The one whose parentheses carry pg_ctl's failure
  // and exit code is an error; the one that reports "server signaled" is info. The banner of
  // stars, the Ctrl + Break hint, the empty line and a line of two spaces are all consoleOnly.
  const Case cases[] = {
      {"Can't resolve host name: nowhere.invalid", LineClass::error},
      {"Can't read /etc/postgresql/15/main/pg_hba.conf: Permission denied", LineClass::error},
      {"Connection failed SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
       "authentication failed for user \"watchdog\"",
       LineClass::error},
      {"Connection failed !", LineClass::error},
      {"  No password given by -p or found in the password file: its line must name host 127.0.0.1", LineClass::error},
      {"The server refuses pg_hba.conf line 97: invalid IP mask", LineClass::error},
      {"The table public.dynamicdnshost cannot be read: SQL Error: relation does not exist (create it)",
       LineClass::error},
      {"No rule for database x", LineClass::error},
      {"  (row 7: client.example.org)", LineClass::error},
      {"Unknown error : Can't detect PostgreSQL datafiles", LineClass::error},
      {"exception at an unknown place:", LineClass::error},
      {"Invalid option --mask=7: the IPv4 rules' prefix length is a whole number from 8 to 32", LineClass::error},
      {"/etc/postgresql/15/main/pg_hba.conf is kept by another pgdynip (process 12): this run leaves it alone",
       LineClass::error},
      {"* Reloading conf 17.12.2026 14:49:04 (pg_ctl: could not send reload signal\nexit code 1)", LineClass::error},
      {"The server is not asked about pg_hba.conf before a reload: the login may not read pg_hba_file_rules",
       LineClass::notice},
      {"pg_hba.conf left alone: db.example.org is not this machine", LineClass::notice},
      {"pg_hba.conf changed while this pass ran: left as it is, the next pass starts from it", LineClass::notice},
      {"/etc/postgresql/16/main/pg_hba.conf does not include /etc/pgdynip/rules.conf: add the line", LineClass::notice},
      {"* Reloading conf 17.12.2026 14:49:04 (server signaled\n)", LineClass::info},
      {"Monitoring...", LineClass::info},
      {"Postgres / dynamic IP address support ver 0.28", LineClass::info},
      {"Listening on pgdynip", LineClass::info},
      {"once: 2 rows, 0 failed; pg_hba.conf in step, server not reloaded", LineClass::info},
      {"Ctrl + Break to terminate !", LineClass::consoleOnly},
      {"*******************************************************", LineClass::consoleOnly},
      {"", LineClass::consoleOnly},
      {"  ", LineClass::consoleOnly},
  };
  // Streaming c.line onto the expectation prints the offending text when one case fails, and the
  // loop still goes on through the rest of the table.
  for (const Case& c : cases) EXPECT_EQ(classifyLine(c.line), c.lineClass) << c.line;
}

TEST(JournalLine, ThePriorityFirstAndOneEntryPerLine) {
  // The number in angle brackets is the priority for each class: 3 for error, 5 for notice and 6
  // for info. These are the syslog levels err, notice and info.
  EXPECT_EQ(journalLine("Connection failed !", LineClass::error), "<3>Connection failed !");
  EXPECT_EQ(journalLine("pg_hba.conf left alone", LineClass::notice), "<5>pg_hba.conf left alone");
  EXPECT_EQ(journalLine("Monitoring...", LineClass::info), "<6>Monitoring...");
  // pg_ctl's own line ends, whichever the platform gave.
  EXPECT_EQ(journalLine("* Reloading conf 14:49:04 (server signaled\n)", LineClass::info),
            "<6>* Reloading conf 14:49:04 (server signaled )");
  // Each of "\r\n", "\r" and "\n" becomes one space, so the entry stays one journal line. "\r\n"
  // yields a single space, not two, but "\n\n" yields two, which is why "c\n\nd" turns into "c
  // d".
  EXPECT_EQ(journalLine("(a\r\nb\rc\n\nd)", LineClass::info), "<6>(a b c  d)");
  // A text that itself starts like a priority keeps it as text after the real one.
  EXPECT_EQ(journalLine("<1>x", LineClass::info), "<6><1>x");
}

TEST(JournalStream, DeviceAndInode) {
  // The braces are put in parentheses because EXPECT_EQ is a macro, and a bare comma inside braces
  // would split its arguments.
  EXPECT_EQ(parseJournalStream("8:123456"), (StreamId{8, 123456}));
  EXPECT_EQ(parseJournalStream("0:0"), (StreamId{0, 0}));
  // Each of these is rejected: an empty text, a missing colon, a missing half, a letter, trailing
  // characters, a sign, a third field and a leading space. The result must test false for every
  // one of them.
  for (const char* bad : {"", "8", "8:", ":1", "a:1", "8:1x", "-1:2", "8:1:2", " 8:1"})
    EXPECT_FALSE(parseJournalStream(bad)) << bad;
}

// A terminal sink that records every line it is given, so the test can compare what LineWatch
// passed on, in order.
class Lines : public LineSink {
 public:
  void writeLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST(LineWatch, PassesEveryLineOnAndKeepsTheLastWithItsPrefix) {
  Lines next;
  // The prefix includes the trailing space. "Monitoring..." and "x" do not match it, so they are
  // passed on but leave last() alone.
  LineWatch watch(next, "Connection failed ");
  // Before any line matches, last() is the empty text.
  EXPECT_EQ(watch.last(), "");
  for (const char* line : {"Connection failed first", "Monitoring...", "Connection failed second", "x"})
    watch.writeLine(line);
  EXPECT_EQ(next.lines, (std::vector<std::string>{"Connection failed first", "Monitoring...",
                                                  "Connection failed second", "x"}));
  EXPECT_EQ(watch.last(), "Connection failed second");
}

}  // namespace
}  // namespace pgdynip
