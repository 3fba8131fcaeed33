#include "app/command_line.h"

#include <gtest/gtest.h>

namespace pgdynip {
namespace {

using Args = std::vector<std::string>;

TEST(OptionReader, FollowsTheShortAndLongFormRules) {
  struct Case {
    Args arguments;
    char name;
    std::string value;
  } cases[] = {
      {{"x"}, 'd', ""},
      {{"-u", "sa", "-d"}, 'd', ""},
      {{"-u", "sa", "-d"}, 'u', "sa"},
      {{"-d", "a", "-d", "b"}, 'd', "b"},
      {{"-d", "a", "--d=b"}, 'd', "b"},
      {{"--d=b", "-d", "a"}, 'd', "a"},
      {{"-D", "a"}, 'd', ""},
      {{"-da"}, 'd', ""},
      {{"-d=a"}, 'd', ""},
      {{"--d=a"}, 'd', "a"},
      {{"--d", "a"}, 'd', ""},
      {{"--d=a=b"}, 'd', "a=b"},
      {{"--d="}, 'd', ""},
      {{"--dd=a"}, 'd', ""},
      {{"-p", "-x"}, 'p', "-x"},
      {{"-p", "-x"}, 'x', ""},
      {{"-h", " spaced host "}, 'h', " spaced host "},
      {{"-t", "5433", "-t"}, 't', ""},
      {{"d", "a"}, 'd', ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(optionValue(c.arguments, c.name), c.value) << testing::PrintToString(c.arguments) << " option " << c.name;
}

TEST(CommandLine, SplitsAtBlanksAndKeepsQuotedStretches) {
  struct Case {
    std::string line;
    Args arguments;
  } cases[] = {
      {"pgdynip.exe", {"pgdynip.exe"}},
      {"\"C:\\Program Files\\pgdynip.exe\" -d sales", {"C:\\Program Files\\pgdynip.exe", "-d", "sales"}},
      {"p  -p \"a b\"\t-h\x01x", {"p", "-p", "a b", "-h", "x"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\"", {"p", ""}},
      {"p \"unterminated quote", {"p", "unterminated quote"}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

}  // namespace
}  // namespace pgdynip
