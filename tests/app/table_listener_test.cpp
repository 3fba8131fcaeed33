/*
 * Tests how listenIntervalSeconds reads --listen-interval from an argument list. It checks the
 * default of 10 seconds, that the last value wins, and that the value must be plain decimal from 1
 * to 3600 or an error naming the option is thrown.
 */
#include "app/table_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_error.h"

namespace pgdynip {
namespace {

using Arguments = std::vector<std::string>;

TEST(ListenInterval, ValuesAndDefault) {
  const struct Case {
    Arguments arguments;
    int seconds;
  } cases[] = {
      {{}, 10},
      {{"-d", "mydb", "--listen=pgdynip"}, 10},
      {{"--listen-interval=1"}, 1},
      {{"--listen-interval=3600"}, 3600},
      {{"--listen-interval=60", "--listen-interval=5"}, 5},  // the last one wins
      // The value of a short option is its own, whatever it holds.
      {{"-p", "--listen-interval=0", "--listen-interval=30"}, 30},
      // Other long options are someone else's.
      {{"--listen-intervals=0", "--listen=0", "--listen-interval-x"}, 10},
  };
  // "-p" takes the next argument as its own value, so the "--listen-interval=0" after it is never
  // read as an interval.
  for (const Case& c : cases)
    EXPECT_EQ(listenIntervalSeconds(c.arguments), c.seconds) << testing::PrintToString(c.arguments);
}

// Every value is checked in order, so an early bad value throws even if a later good one would
// win. 4294967306 is 2^32 + 10 and is refused, not read as 10. A newline in the value is shown
// escaped as \x0a.
TEST(ListenInterval, BadValuesNameTheOption) {
  const std::string line = "--listen-interval needs a whole number of seconds from 1 to 3600: ";
  const struct Case {
    Arguments arguments;
    std::string value;
  } cases[] = {
      {{"--listen-interval=0"}, "0"},
      {{"--listen-interval=3601"}, "3601"},
      {{"--listen-interval=99999"}, "99999"},
      {{"--listen-interval=4294967306"}, "4294967306"},
      {{"--listen-interval=010"}, "010"},
      {{"--listen-interval=+5"}, "+5"},
      {{"--listen-interval=-5"}, "-5"},
      {{"--listen-interval=5s"}, "5s"},
      {{"--listen-interval= 5"}, " 5"},
      {{"--listen-interval=1e3"}, "1e3"},
      {{"--listen-interval="}, ""},
      {{"--listen-interval"}, ""},
      {{"--listen-interval=5\n* Reloading conf"}, "5\\x0a* Reloading conf"},
      // A bad value is refused even when a good one follows.
      {{"--listen-interval=0", "--listen-interval=10"}, "0"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(throwsError([&] { listenIntervalSeconds(c.arguments); }, line + c.value))
        << testing::PrintToString(c.arguments);
}

}  // namespace
}  // namespace pgdynip
