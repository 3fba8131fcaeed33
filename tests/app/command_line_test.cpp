/*
 * Tests of the command-line reading: optionValue, readFront, splitCommandLine, readOptionsInOrder
 * with its helpers, and serviceCommandLine. Each test runs a table of cases and prints the failing
 * arguments beside the expectation. The service tests check a round trip. Settings are written as
 * a command line, split again as the service's process would split it, and read back in order.
 * They are then turned into long-form arguments, and every value must come back unchanged.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"

namespace pgdynip {
namespace {

using Args = std::vector<std::string>;

// A short option takes the next argument, while a long option takes only an "=value" form. The
// last occurrence wins, and anything that does not match exactly reads as absent, that is, empty.
TEST(OptionReader, FollowsTheShortAndLongFormRules) {
  // name is the option letter asked for, and value is the expected answer, empty when the option
  // counts as absent.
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
  // A value starting with a dash is still a value: with -p -x, p gives -x and x gives nothing. A
  // trailing -t with no value answers empty even after an earlier -t 5433.
  for (const Case& c : cases)
    EXPECT_EQ(optionValue(c.arguments, c.name), c.value) << testing::PrintToString(c.arguments) << " option " << c.name;
}

// Help, the version and a misspelt long option are told apart before the run
// reads anything; the values of letter options are never mistaken for them.
TEST(Front, HelpVersionAndUnknownLongOptions) {
  // argument is the word that decided the request, empty for a plain run.
  struct Case {
    Args arguments;
    FrontRequest request;
    std::string argument;
  } cases[] = {
      {{}, FrontRequest::run, ""},
      {{"--help"}, FrontRequest::help, "--help"},
      {{"-?"}, FrontRequest::help, "-?"},
      {{"once", "-d", "x", "--help"}, FrontRequest::help, "--help"},
      {{"--version"}, FrontRequest::version, "--version"},
      {{"-V"}, FrontRequest::version, "-V"},
      {{"--ipv7"}, FrontRequest::unknownOption, "--ipv7"},
      {{"--methd=scram-sha-256"}, FrontRequest::unknownOption, "--methd=scram-sha-256"},
      {{"-d", "x", "--tabel=public.t"}, FrontRequest::unknownOption, "--tabel=public.t"},
      {{"--x=1"}, FrontRequest::unknownOption, "--x=1"},
      {{"--"}, FrontRequest::unknownOption, "--"},
      {{"--HELP"}, FrontRequest::unknownOption, "--HELP"},
      // The first that decides wins.
      {{"--ipv7", "--help"}, FrontRequest::unknownOption, "--ipv7"},
      {{"-V", "--ipv7"}, FrontRequest::version, "-V"},
      // Values of letter options, whatever they hold.
      {{"-p", "--help"}, FrontRequest::run, ""},
      {{"-p", "-V"}, FrontRequest::run, ""},
      {{"-p", "--ipv7"}, FrontRequest::run, ""},
      {{"-x", "--ipv7"}, FrontRequest::run, ""},
      // The program's own forms, as before.
      {{"x"}, FrontRequest::run, ""},
      {{"help"}, FrontRequest::run, ""},
      {{"-h"}, FrontRequest::run, ""},
      {{"-x"}, FrontRequest::run, ""},
      {{"-p", "-x"}, FrontRequest::run, ""},
      {{"--d=a", "--u", "--p=", "--h=::1", "--t=5432"}, FrontRequest::run, ""},
      {{"runservice", "--N=svc", "--l=C:\\log", "--S=auto", "--U=x", "--P=y", "--f=pass"}, FrontRequest::run, ""},
      {{"--ipv6", "--ipv6=48", "--mask=32", "--method=md5", "--table=a.b", "--listen=c", "--listen-interval=5"},
       FrontRequest::run, ""},
      {{"--listen-intervall=5"}, FrontRequest::unknownOption, "--listen-intervall=5"},
  };
  // Both the request and the deciding word are checked, so a case with the right kind but the
  // wrong word still fails.
  for (const Case& c : cases) {
    const Front front = readFront(c.arguments);
    EXPECT_EQ(front.request, c.request) << testing::PrintToString(c.arguments);
    EXPECT_EQ(front.argument, c.argument) << testing::PrintToString(c.arguments);
  }
}

// Blanks and tabs separate arguments, and a control character in the line separates too. Quotes
// join a stretch even in mid-word, and an unterminated quote runs to the end of the line.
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
  // An empty quoted pair yields an empty argument, while a line of blanks yields no arguments at
  // all.
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

using Settings = std::vector<OptionSetting>;

// Each option word consumes the argument after it even when that argument looks like an option, so
// -u -l gives u the value -l.
TEST(OptionsInOrder, EachOptionWordTakesTheNextArgumentWhateverItHolds) {
  struct Case {
    Args arguments;
    Settings settings;
  } cases[] = {
      {{}, {}},
      {{"-u", "-l", "-l", "x.log"}, {{'u', "-l"}, {'l', "x.log"}}},
      {{"-d", "-N", "-N", "name"}, {{'d', "-N"}, {'N', "name"}}},
      {{"-d", "--u=x", "-u", ""}, {{'d', "--u=x"}, {'u', ""}}},
      {{"--d=a=b", "--u", "-t"}, {{'d', "a=b"}, {'u', ""}, {'t', ""}}},
      {{"-d", "a", "-d", "b"}, {{'d', "a"}, {'d', "b"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readOptionsInOrder(c.arguments), c.settings) << testing::PrintToString(c.arguments);
  // cases[5] repeats d: settingValue answers the last one, and an option never given answers
  // empty.
  EXPECT_EQ(settingValue(cases[5].settings, 'd'), "b");
  EXPECT_EQ(settingValue(cases[5].settings, 'u'), "");
  // hasSetting tests presence, not value, so u counts even though its value is empty.
  EXPECT_TRUE(hasSetting(cases[3].settings, 'u'));
  EXPECT_FALSE(hasSetting(cases[3].settings, 'h'));
  // Stray words, glued short forms, unknown long forms and bare dashes are all rejected, and the
  // message names the offending word, which is each list's last.
  for (const Args& stray : {Args{"word"}, Args{"-d", "x", "y"}, Args{"-dx"}, Args{"--dd=x"}, Args{"--"}, Args{"-"},
                            Args{"--=x"}, Args{"-="}})
    EXPECT_TRUE(throwsError([&] { readOptionsInOrder(stray); }, "Unexpected argument: " + stray.back()))
        << testing::PrintToString(stray);
}

// The rule options pass through register to the service's run as given, in
// their place among the other options.
TEST(OptionsInOrder, RuleOptionsRoundTripThroughTheServiceCommandLine) {
  // Here --mask=8 is the value of -d, not a rule option, since -d takes the next argument whatever
  // it holds.
  const Args given = {"-d",           "--mask=8", "--ipv6", "--ipv6=128",
                      "--mask=32",    "-u",       "x",      "--method=scram-sha-256",
                      "--method=md5", "--ipv6=1"};
  const Settings settings = readOptionsInOrder(given);
  // Rule options keep their place among the letter options, and repeats are kept rather than
  // merged.
  const Settings expected = {{'d', "--mask=8"},
                             {kRuleOption, "--ipv6"},
                             {kRuleOption, "--ipv6=128"},
                             {kRuleOption, "--mask=32"},
                             {'u', "x"},
                             {kRuleOption, "--method=scram-sha-256"},
                             {kRuleOption, "--method=md5"},
                             {kRuleOption, "--ipv6=1"}};
  EXPECT_EQ(settings, expected);
  // The first two split words are the program and runservice, so the settings start at index 2.
  const Args split = splitCommandLine(serviceCommandLine("C:\\p.exe", "runservice", settings));
  EXPECT_EQ(readOptionsInOrder(Args(split.begin() + 2, split.end())), expected);
  const Args longForm = longFormArguments(settings);
  EXPECT_EQ(readOptionsInOrder(longForm), expected);
  // In long form, d's value --mask=8 must still read back as d's value and not as a rule option.
  EXPECT_EQ(optionValue(longForm, 'd'), "--mask=8");
  // Near misses of rule option names are rejected rather than taken as rules.
  for (const Args& stray : {Args{"--ipv"}, Args{"--masks=3"}, Args{"--ipv6x"}})
    EXPECT_TRUE(throwsError([&] { readOptionsInOrder(stray); }, "Unexpected argument: " + stray.back()))
        << testing::PrintToString(stray);
}

// What register stores, split as the service's process splits its command line,
// read in order and handed on as the run reads its options: every value as given.
TEST(ServiceCommandLine, GivesBackEveryValueExactly) {
  const std::string program = "C:\\Program Files\\pgdynip\\pgdynip.exe";
  // The values cover blanks, a tab, backslashes before a closing quote, dash-led words and the
  // empty text, all of which the quoting must bring back intact.
  const std::string values[] = {
      "postgres", "with  two blanks", " leading and trailing ", "tab\there", "C:\\logs\\",
      "\\\\server\\share\\", "C:\\ends in a backslash\\\\", "-l", "-N", "--d=x", "-", "", "a=b", "'single'",
  };
  for (const std::string& value : values) {
    // Each value goes into three options at once, beside an h whose value looks like the -l
    // option.
    const Settings settings = {{'N', "pgdynip"}, {'l', "C:\\ProgramData\\pgdynip\\pgdynip.log"},
                               {'d', value},      {'u', value},
                               {'h', "-l"},       {'t', value}};
    const std::string command = serviceCommandLine(program, "runservice", settings);
    const Args split = splitCommandLine(command);
    // ASSERT ends this case before split is indexed when fewer than two words came back.
    ASSERT_GE(split.size(), 2u) << command;
    EXPECT_EQ(split[0], program) << command;
    EXPECT_EQ(split[1], "runservice") << command;
    const Settings read = readOptionsInOrder(Args(split.begin() + 2, split.end()));
    EXPECT_EQ(read, settings) << command;
    const Args handedOn = longFormArguments(read);
    // Every setting must also read back through optionValue from the long-form arguments.
    for (const OptionSetting& setting : settings)
      EXPECT_EQ(optionValue(handedOn, setting.name), setting.value) << command << " option " << setting.name;
  }
  // The exact form: the program is quoted, a value with a blank or an empty value is quoted, and
  // the command word is left bare.
  EXPECT_EQ(serviceCommandLine("p.exe", "runservice", {{'d', "a b"}, {'u', ""}}), "\"p.exe\" runservice -d \"a b\" -u \"\"");
}

// A value holding a double quote or a percent sign is refused with an Error whose message ends in
// that value.
TEST(ServiceCommandLine, RefusesAQuoteOrAPercentSignInAValue) {
  for (const std::string value : {"a\"b", "\"", "C:\\dir\\\"", "%SystemRoot%", "100%"})
    EXPECT_TRUE(throwsError([&] { serviceCommandLine("p.exe", "runservice", {{'d', "x"}, {'u', value}}); },
                            "A value of the service's command line cannot hold a double quote or a percent sign: " +
                                value));
}

}  // namespace
}  // namespace pgdynip
