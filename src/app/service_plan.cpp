/*
 * Prepares the service words' data without touching the system. readRegisterRequest takes the
 * listen arguments out, reads the letter options in order, and runs the rule, table and rules-file
 * readers only so that a bad value is refused at registration. serviceCommandLineOf builds the
 * runservice command line from that request. readRunServiceRequest reverses it at start, turning
 * the command line back into long-form arguments for the watchdog.
 */
#include "app/service_plan.h"

#include "app/postgres_conn.h"
#include "app/rule_policy.h"
#include "app/service.h"
#include "app/table_listener.h"
#include "hosts/pg_client.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

namespace {

const char* const kNoPasswordOption =
    "register takes no -p: the service's command line can be read by every local user. Put the password in the "
    "client library's password file and name that file with -f";

ServiceStart startTypeOf(const std::vector<OptionSetting>& settings) {
  // An empty value counts as auto; any word other than auto or demand throws.
  const std::string type = settingValue(settings, 'S');
  if (type.empty() || type == "auto") return ServiceStart::automatic;
  if (type == "demand") return ServiceStart::demand;
  throw Error("The start type (-S) is auto or demand, not " + type);
}

}  // namespace

std::string serviceName(const std::vector<OptionSetting>& settings) {
  std::string name = settingValue(settings, 'N');
  return name.empty() ? kDefaultServiceName : name;
}

std::string serviceLogFile(const std::vector<OptionSetting>& settings, const std::string& programData) {
  const std::string log = settingValue(settings, 'l');
  if (!log.empty()) return log;
  // With programData "D:\Data" and -N "db2", the log is "D:\Data\pgdynip\db2.log".
  const std::string base = programData.empty() ? "C:\\ProgramData" : programData;
  return base + "\\pgdynip\\" + serviceName(settings) + ".log";
}

std::string folderOf(const std::string& path) {
  const size_t end = path.find_last_of("\\/");
  // "C:\x\a.log" gives "C:\x", "C:\a.log" gives "C:", and "a.log" gives an empty string.
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

std::vector<std::string> takeListenArguments(std::vector<std::string>& arguments) {
  std::vector<std::string> taken;
  // erase_if removes the matches in place while the lambda collects them in their order;
  // "--listen" without '=' does not match and stays for the option reader.
  std::erase_if(arguments, [&](const std::string& argument) {
    const bool interval = argument == "--listen-interval" || argument.rfind("--listen-interval=", 0) == 0;
    if (argument.rfind("--listen=", 0) != 0 && !interval) return false;
    taken.push_back(argument);
    return true;
  });
  return taken;
}

RegisterRequest readRegisterRequest(std::vector<std::string> arguments, const std::string& programData) {
  RegisterRequest request;
  request.listen = takeListenArguments(arguments);
  request.settings = readOptionsInOrder(arguments);
  if (hasSetting(request.settings, 'p')) throw Error(kNoPasswordOption);
  // The results are dropped: these calls are made only for their throw on a bad value, which would
  // otherwise surface at each start of the service.
  readRulePolicy(arguments);
  tableOption(arguments);
  rulesFileOption(arguments);
  request.name = serviceName(request.settings);
  if (contains(request.name, "postgresql-"))
    throw Error("The service name cannot contain \"postgresql-\": " + request.name);
  request.displayName =
      request.name == kDefaultServiceName ? "pgdynip watchdog" : "pgdynip watchdog (" + request.name + ")";
  request.start = startTypeOf(request.settings);
  request.logFile = serviceLogFile(request.settings, programData);
  if (hasSetting(request.settings, 'f')) request.passFile = settingValue(request.settings, 'f');
  return request;
}

std::string serviceCommandLineOf(const std::string& program, const RegisterRequest& request,
                                 const std::string& logFile) {
  // -N and -l always lead, -l with the logFile argument rather than request.logFile; besides d, u,
  // h and t (the last of each) no letter option is passed, so -p and -f never reach the command
  // line.
  std::vector<OptionSetting> passed = {{'N', request.name}, {'l', logFile}};
  for (char option : {'d', 'u', 'h', 't'})
    if (hasSetting(request.settings, option)) passed.push_back({option, settingValue(request.settings, option)});
  for (const OptionSetting& setting : request.settings)
    if (setting.name == kRuleOption) passed.push_back(setting);
  std::string command = serviceCommandLine(program, "runservice", passed);
  // Refused now, not at each start of the service; a good value is digits alone.
  listenIntervalSeconds(request.listen);
  for (const std::string& argument : request.listen) {
    if (argument.rfind("--listen=", 0) == 0 && !isChannelName(argument.substr(std::string("--listen=").size())))
      throw Error(
          "--listen needs a channel name (letters, digits and _, not starting with a digit, at most 63 bytes): " +
          escapedControls(argument));
    // Each listen argument is appended as given, after the checks, so the listen arguments end the
    // command line.
    command += " " + argument;
  }
  return command;
}

std::string serviceDescription(const std::string& server) {
  return "Keeps the IPv4 block of the pg_hba.conf of " + server +
         " in step with the dynamic-DNS clients of the table dynamicdnshost.";
}

ServiceRunRequest readRunServiceRequest(const std::vector<std::string>& arguments) {
  ServiceRunRequest run;
  // Skips the program and "runservice"; arguments must hold at least those two, since arguments[1]
  // is read below too.
  std::vector<std::string> options(arguments.begin() + 2, arguments.end());
  const std::vector<std::string> listen = takeListenArguments(options);
  run.settings = readOptionsInOrder(options);
  run.arguments = {arguments[0], arguments[1]};
  for (const std::string& argument : longFormArguments(run.settings)) run.arguments.push_back(argument);
  // The listen arguments go after the long forms, the same place serviceCommandLineOf gave them on
  // the registered command line.
  run.arguments.insert(run.arguments.end(), listen.begin(), listen.end());
  run.name = serviceName(run.settings);
  return run;
}

}  // namespace pgdynip
