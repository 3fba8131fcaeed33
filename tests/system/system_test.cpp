// The platform services every subsystem uses: the clock's day count and stamp,
// the code-page conversions and the texts of operating-system errors.
#include <gtest/gtest.h>

#include <string>

#include "system/clock.h"
#include "system/codepage.h"
#include "system/os_error.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {
namespace {

TEST(Clock, CountsDaysLikeTheLocalDateTimeType) {
  // Day 0 is 1899-12-30, so 1900-01-01 is day 2. The time of day is the fraction: noon adds 0.5,
  // giving 45352.5.
  EXPECT_EQ(toDays({1899, 12, 30, 0, 0, 0, 0}), 0);
  EXPECT_EQ(toDays({1900, 1, 1, 0, 0, 0, 0}), 2);
  EXPECT_EQ(toDays({2000, 2, 29, 0, 0, 0, 0}), 36585);
  EXPECT_EQ(toDays({2024, 3, 1, 12, 0, 0, 0}), 45352.5);
  // Five minutes is 5 / 1440 of a day, so the difference is compared within a tolerance, not for
  // equality.
  EXPECT_NEAR(toDays({2026, 12, 15, 10, 5, 0, 0}) - toDays({2026, 12, 15, 10, 0, 0, 0}), 5.0 / (24 * 60), 1e-10);
}

TEST(Clock, LeavesTheTimeOutAtMidnight) {
  // At exactly midnight the stamp is the date alone, even with 500 milliseconds set. One second
  // later, the time is added. The date and time texts passed in are used as given, whatever their
  // format.
  EXPECT_EQ(dateTimeStamp({2026, 12, 15, 0, 0, 0, 500}, "15.12.2026", "00:00:00"), "15.12.2026");
  EXPECT_EQ(dateTimeStamp({2026, 12, 15, 0, 0, 1, 0}, "15.12.2026", "00:00:01"), "15.12.2026 00:00:01");
  EXPECT_EQ(dateTimeStamp({2026, 12, 15, 14, 5, 0, 0}, "12/15/26", "2:05:00 PM"), "12/15/26 2:05:00 PM");
}

TEST(Clock, TheSystemClockMoves) {
  SystemClock clock;
  double before = clock.now();
  clock.sleepMilliseconds(20);
  double after = clock.now();
  EXPECT_GT(after, before);
  // Twenty milliseconds of sleep must advance the clock by more than zero but less than an hour,
  // 1/24 of a day.
  EXPECT_LT(after - before, 1.0 / 24);
  EXPECT_FALSE(localDateTimeStamp().empty());
}

TEST(CodePage, OemConversionKeepsTheLength) {
  EXPECT_EQ(STRTOOEM(""), "");
  EXPECT_EQ(STRTOOEM("plain ASCII"), "plain ASCII");
  std::string ansi = utf8ToAnsi("Z\xC3\xBCrich");
  // Only the length is compared, since the OEM result for "Zürich" depends on the system's code
  // pages.
  EXPECT_EQ(STRTOOEM(ansi).size(), ansi.size());
  // Only the letters change case; the quotes, backslashes, dots and spaces stay as they are.
  EXPECT_EQ(ansiLower("\"D:\\PG\\Bin\\PG_CTL.EXE\" -D"), "\"d:\\pg\\bin\\pg_ctl.exe\" -d");
}

TEST(IoError, MessagesOfTheWriter) {
  struct Case {
    int number;
    const char* message;
  } cases[] = {{2, "File not found"},
               {3, "Invalid filename"},
               {4, "Too many open files"},
               {5, "Access denied"},
               {6, "Invalid file handle"},
               {101, "Disk Full"},
               {7, "Unknown Run-Time error : 007"},
               {150, "Unknown Run-Time error : 150"},
               {1234, "Unknown Run-Time error : 1234"}};
  // Numbers 2 to 6 and 101 have their own texts. Any other number is padded to at least three
  // digits, so 7 gives "007" while 1234 stays as it is.
  for (const Case& c : cases) EXPECT_EQ(ioErrorMessage(c.number), c.message);
}

TEST(OsError, FramesTheSystemsText) {
  // The header, then kLineEnd, then the system's text unchanged, trailing "\r\n" included. Code 0
  // gives the generic sentence and ignores the text.
  EXPECT_EQ(osErrorMessage(11001, "Host not found.\r\n"),
            std::string("System error, (OS Code 11001):") + kLineEnd + "Host not found.\r\n");
  EXPECT_EQ(osErrorMessage(-2, ""), std::string("System error, (OS Code -2):") + kLineEnd);
  EXPECT_EQ(osErrorMessage(0, "ignored"), "An operating system call failed.");
}

// A seam's failure names what it did, the system's reason on one line (the
// system's own text, whose trailing line break is dropped) and the code.
TEST(OsError, AFailureNamesTheStepTheReasonAndTheCode) {
  const unsigned long code = 2;  // ENOENT, ERROR_FILE_NOT_FOUND
  const std::string reason = osErrorText(code);
  ASSERT_FALSE(reason.empty());
  const std::string text = osFailureText("Can't open the service manager", code);
  EXPECT_EQ(text, "Can't open the service manager: " + trimmed(reason) + " (2)");
  // The failure text is a single line, with no CR or LF anywhere.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // The one-argument form gives the same text as passing osErrorText's result explicitly.
  EXPECT_EQ(osErrorMessage(code), osErrorMessage(2L, reason));
  try {
    throwOsFailure("Can't read our own token", code);
    FAIL() << "no Error";
  } catch (const Error& e) {
    // throwOsFailure throws an Error whose message is exactly osFailureText for the same step and
    // code.
    EXPECT_EQ(std::string(e.what()), osFailureText("Can't read our own token", code));
  }
}

}  // namespace
}  // namespace pgdynip
