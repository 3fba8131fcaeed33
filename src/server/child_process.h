// Running a program as a child process with its three standard streams on pipes
// of our own, and waiting for it. Windows builds a command line and starts it
// with CreateProcessA; the POSIX port hands the argument vector to posix_spawn,
// without a shell. The quoting rules are pure text steps, the same on both.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace pgdynip {

/// What a child left behind when it ended.
struct ChildOutcome {
  std::string output;          ///< every byte it wrote to standard output
  std::string errors;          ///< every byte it wrote to standard error
  unsigned long exitCode = 0;  ///< its exit code; on POSIX 128 + the signal that ended it
};

/// Appended to a program's name to name its executable file: ".exe" on Windows.
extern const char* const kExecutableSuffix;

/// The argument as the Windows argument rules read it back: unchanged unless it
/// is empty or holds a blank or a double quote; otherwise in double quotes, with
/// each double quote escaped and the backslashes right before a double quote (or
/// before the closing one) doubled.
std::string quoteWindowsArgument(std::string_view argument);

/// The argument as a POSIX shell reads it back: unchanged when it holds only
/// letters, digits and "_@%+=:,./-"; otherwise in single quotes.
std::string quotePosixArgument(std::string_view argument);

/// The arguments quoted by quoteWindowsArgument, separated by single spaces.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

/// The arguments quoted by quotePosixArgument, separated by single spaces.
std::string posixCommandLine(const std::vector<std::string>& arguments);

/// The platform's command line for the arguments: what Windows hands to
/// CreateProcessA, and on POSIX the text a shell would need, for messages.
std::string childCommandLine(const std::vector<std::string>& arguments);

/// How long a wait for a child goes on telling the service manager that the
/// run is alive: a pg_ctl that has not ended by then hangs, and the service
/// manager's watchdog may take over.
inline constexpr std::chrono::seconds kChildAliveLimit{60};

/// While a child runs: tells the service manager that the run is alive (at most
/// once per kServiceAlivePeriod) until kChildAliveLimit after started.
void sayAliveWhileChildRuns(std::chrono::steady_clock::time_point started);

/// Starts arguments[0] (a path; no search) with the arguments, the watchdog's
/// environment and current directory, standard input at its end, and reads its
/// standard output and standard error while it runs, so that no amount of output
/// can stall it, saying the run is alive meanwhile (sayAliveWhileChildRuns);
/// returns once it has ended. The child starts with SIGPIPE at its
/// default on POSIX. Throws Error "Failed to execute <command line> : <code>"
/// with the system's error code when it cannot be started. Nothing it opens
/// outlives the call, on any way out.
ChildOutcome runChildProcess(const std::vector<std::string>& arguments);

}  // namespace pgdynip
