// The watchdog as a Windows service: the command words that register it with
// the service manager, run it under the service manager and remove it again.
// The POSIX port has no service words (a systemd unit does this job there).
#pragma once

#include <string>
#include <vector>

namespace pgdynip {

/// The service name when -N is not given.
inline constexpr const char* kDefaultServiceName = "pgdynip";

/// True when the word is one of this platform's service words: "register",
/// "runservice", "unregister" on Windows; none on POSIX.
bool isServiceWord(const std::string& word);

/// The lines the usage text gains, one per service word (none on POSIX).
std::vector<std::string> serviceUsageLines();

/// Carries out the service word in arguments[1] (arguments as processArguments
/// gives them, the program first) and answers the process's exit code: 0 on
/// success, 1 on failure. register and unregister report on the console;
/// runservice reports to its log file and answers what it reported to the
/// service manager.
int runServiceWord(const std::vector<std::string>& arguments);

}  // namespace pgdynip
