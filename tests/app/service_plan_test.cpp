// What the service words make of their arguments before the service manager is
// asked: the same on both targets, though only Windows carries it out.
#include "app/service_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/expect_error.h"

namespace pgdynip {
namespace {

using Arguments = std::vector<std::string>;

// Defaults that readRegisterRequest fills in: with no -N the name is pgdynip and the display name
// has no suffix. With -N night the display name gains "(night)" and the log file becomes
// programData\pgdynip\night.log. An empty programData gives the C:\ProgramData path, and an
// explicit -l replaces the derived log path.
TEST(ServicePlan, RegisterFillsInTheDefaults) {
  struct Case {
    Arguments arguments;
    std::string programData;
    std::string name, displayName, logFile;
    ServiceStart start;
  } cases[] = {
      {{"-d", "postgres"},
       "",
       "pgdynip",
       "pgdynip watchdog",
       "C:\\ProgramData\\pgdynip\\pgdynip.log",
       ServiceStart::automatic},
      {{"-N", "night", "-S", "demand"},
       "D:\\Data",
       "night",
       "pgdynip watchdog (night)",
       "D:\\Data\\pgdynip\\night.log",
       ServiceStart::demand},
      {{"-S", "auto", "-l", "E:\\logs\\w.log", "-N", "w"},
       "D:\\Data",
       "w",
       "pgdynip watchdog (w)",
       "E:\\logs\\w.log",
       ServiceStart::automatic},
  };
  for (const Case& c : cases) {
    // Option order does not matter: the third case gives -N after -S and -l and still gets the
    // same fields.
    const RegisterRequest request = readRegisterRequest(c.arguments, c.programData);
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.displayName, c.displayName);
    EXPECT_EQ(request.logFile, c.logFile);
    EXPECT_EQ(request.start, c.start);
    // No case here passes -f, so no password file is set; only the check below gives -f at all.
    EXPECT_FALSE(request.passFile.has_value());
  }
  // -f given empty is still given: register then refuses the empty path.
  EXPECT_EQ(readRegisterRequest({"-f", ""}, "").passFile, std::string());
}

// readRegisterRequest throws each of these itself, before serviceCommandLineOf or the service
// manager is reached. It refuses -p, a name with "postgresql-" anywhere in it, an -S other than
// auto or demand, a bare word, and a --mask outside 8 to 32.
TEST(ServicePlan, RegisterRefusesBeforeAnythingIsAsked) {
  struct Case {
    Arguments arguments;
    std::string error;
  } cases[] = {
      {{"-d", "postgres", "-p", "secret"},
       "register takes no -p: the service's command line can be read by every local user. Put the password in the "
       "client library's password file and name that file with -f"},
      {{"-N", "my-postgresql-15"}, "The service name cannot contain \"postgresql-\": my-postgresql-15"},
      {{"-S", "boot"}, "The start type (-S) is auto or demand, not boot"},
      {{"stray"}, "Unexpected argument: stray"},
      {{"--mask=40"}, "Invalid option --mask=40: the IPv4 rules' prefix length is a whole number from 8 to 32"},
  };
  // Each case has a first argument, and it labels the failing case.
  for (const Case& c : cases)
    EXPECT_TRUE(throwsError([&] { readRegisterRequest(c.arguments, ""); }, c.error)) << c.arguments[0];
}

// The command line is the quoted program path and runservice, then -N and -l, then -d, -u, -h and
// -t with quoted values, then quoted flags such as --mask and --ipv6, then the --listen arguments
// unquoted. As the first case shows, -U, -P, -f and -S never reach it.
TEST(ServicePlan, TheCommandLineCarriesTheConnectionRulesAndListenArguments) {
  const std::string program = "C:\\Program Files\\pgdynip\\pgdynip.exe";
  struct Case {
    Arguments arguments;
    std::string command;
  } cases[] = {
      {{"-d", "postgres", "-t", "5433", "-S", "demand", "-U", "svc", "-P", "pw", "-f", "p.conf"},
       "\"" + program + "\" runservice -N \"pgdynip\" -l \"L:\\w.log\" -d \"postgres\" -t \"5433\""},
      // the last of each, in the fixed order; option-like values kept whole
      {{"-u", "a", "-h", "db", "-d", "-l", "-u", "b"},
       "\"" + program + "\" runservice -N \"pgdynip\" -l \"L:\\w.log\" -d \"-l\" -u \"b\" -h \"db\""},
      {{"--listen=Hosts_1", "--mask=32", "-t", "1", "--listen-interval=30", "--ipv6"},
       "\"" + program + "\" runservice -N \"pgdynip\" -l \"L:\\w.log\" -t \"1\" \"--mask=32\" \"--ipv6\" " +
           "--listen=Hosts_1 --listen-interval=30"},
  };
  // The -l value comes from the third argument, L:\w.log; in the second case "-l" is only the
  // value of -d and stays there.
  for (const Case& c : cases)
    EXPECT_EQ(serviceCommandLineOf(program, readRegisterRequest(c.arguments, ""), "L:\\w.log"), c.command);
}

// readRegisterRequest accepts these; only serviceCommandLineOf refuses them. It rejects a bad
// channel name, an interval outside 1 to 3600, and a value holding a double quote or a percent
// sign.
TEST(ServicePlan, TheCommandLineRefusesWhatTheServiceCouldNotBeGiven) {
  struct Case {
    Arguments arguments;
    std::string error;
  } cases[] = {
      {{"--listen=1bad"},
       "--listen needs a channel name (letters, digits and _, not starting with a digit, at most 63 bytes): "
       "--listen=1bad"},
      {{"--listen=h", "--listen-interval=0"}, "--listen-interval needs a whole number of seconds from 1 to 3600: 0"},
      {{"-d", "a\"b"}, "A value of the service's command line cannot hold a double quote or a percent sign: a\"b"},
      {{"-d", "%PATH%"}, "A value of the service's command line cannot hold a double quote or a percent sign: %PATH%"},
  };
  for (const Case& c : cases) {
    const RegisterRequest request = readRegisterRequest(c.arguments, "");
    EXPECT_TRUE(throwsError([&] { serviceCommandLineOf("p.exe", request, "l.log"); }, c.error)) << c.arguments[0];
  }
}

// readRunServiceRequest keeps the program and runservice first, then turns short options into long
// ones (--N=, --l=, --d=). A short option's value is taken whole even when it looks like "-x".
// Flags follow, and --listen arguments go last even when they came first.
TEST(ServicePlan, RunServiceHandsTheWatchdogLongFormsThenTheListenArguments) {
  const ServiceRunRequest run = readRunServiceRequest(
      {"C:\\p.exe", "runservice", "--listen=h", "-N", "night", "-l", "L:\\n.log", "-d", "-x", "--ipv6"});
  EXPECT_EQ(run.name, "night");
  EXPECT_EQ(run.arguments,
            (Arguments{"C:\\p.exe", "runservice", "--N=night", "--l=L:\\n.log", "--d=-x", "--ipv6", "--listen=h"}));
  EXPECT_EQ(serviceLogFile(run.settings, "D:\\Data"), "L:\\n.log");
  // With no -N the service name falls back to pgdynip.
  EXPECT_EQ(readRunServiceRequest({"p.exe", "runservice"}).name, "pgdynip");
}

// folderOf cuts at the last backslash or slash; a bare file name has no folder and gives an empty
// string.
TEST(ServicePlan, FolderOfTakesEitherSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\ProgramData\\pgdynip\\w.log", "C:\\ProgramData\\pgdynip"}, {"C:/logs/w.log", "C:/logs"}, {"w.log", ""}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

}  // namespace
}  // namespace pgdynip
