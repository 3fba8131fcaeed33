// What the service words make of their arguments before the service manager is
// asked anything: register's checks, the command line the service manager starts,
// the log file's place, and the run that runservice hands the watchdog. Pure: the
// Windows half (service_win32.cpp) carries it out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace pgdynip {

/// The service's name: -N, else kDefaultServiceName.
std::string serviceName(const std::vector<OptionSetting>& settings);

/// The log file of a service: -l, else programData\pgdynip\NAME.log, with
/// "C:\ProgramData" when programData (the ProgramData folder) is empty.
std::string serviceLogFile(const std::vector<OptionSetting>& settings, const std::string& programData);

/// The folder part of a path, without its last separator ("\" or "/"); empty
/// when it has none.
std::string folderOf(const std::string& path);

/// The "--listen=CHANNEL" and "--listen-interval[=SECONDS]" arguments, taken out
/// of arguments: the letter options are read in order, these go through to the
/// run as given.
std::vector<std::string> takeListenArguments(std::vector<std::string>& arguments);

enum class ServiceStart { automatic, demand };

/// What register is asked for, checked as far as it can be without the system:
/// its options read in order, the rule options and the table read (a bad one is
/// refused now, not at each start of the service).
struct RegisterRequest {
  std::vector<OptionSetting> settings;
  std::vector<std::string> listen;  ///< the listen arguments, as given
  std::string name;
  std::string displayName;
  ServiceStart start = ServiceStart::automatic;
  std::string logFile;                  ///< as given, or the default (serviceLogFile)
  std::optional<std::string> passFile;  ///< -f as given; nothing without one
};

/// Reads register's arguments (the program and the word not included). Throws
/// Error for what readOptionsInOrder, readRulePolicy, tableOption and
/// rulesFileOption refuse, and "register takes no -p: ..." for a password,
/// "The service name cannot contain \"postgresql-\": NAME" (discovery takes the
/// last such service: it must never be the watchdog itself), "The start type (-S)
/// is auto or demand, not TYPE".
RegisterRequest readRegisterRequest(std::vector<std::string> arguments, const std::string& programData);

/// What the service manager starts: program with runservice, the name, the log
/// file and the connection options that were given (the last of each), the rule
/// options, then the listen arguments. Throws Error as serviceCommandLine does,
/// as listenIntervalSeconds does, and "--listen needs a channel name (...): ARG".
std::string serviceCommandLineOf(const std::string& program, const RegisterRequest& request,
                                 const std::string& logFile);

/// The service's description in the service manager.
std::string serviceDescription(const std::string& server);

/// What runservice hands the watchdog.
struct ServiceRunRequest {
  std::vector<OptionSetting> settings;  ///< its options, read in order
  /// The program, "runservice", then the settings as "--X=value", then the
  /// listen arguments as given.
  std::vector<std::string> arguments;
  std::string name;
};

/// Reads runservice's arguments (the program first, then "runservice").
ServiceRunRequest readRunServiceRequest(const std::vector<std::string>& arguments);

}  // namespace pgdynip
