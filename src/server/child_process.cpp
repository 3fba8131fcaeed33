/*
 * Turns argument vectors into command-line text for each platform, and keeps the service manager
 * told the run is alive while a child runs. Each argument is quoted only when it needs to be, and
 * joinQuoted joins the results with single spaces.
 */
#include "server/child_process.h"

#include "system/service_notify.h"

namespace pgdynip {

namespace {

// An empty argument needs quotes too, or it would vanish from the line.
bool needsWindowsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

bool isPosixSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

template <typename Quote>
std::string joinQuoted(const std::vector<std::string>& arguments, Quote quote) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quote(argument);
  }
  return line;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view argument) {
  if (!needsWindowsQuotes(argument)) return std::string(argument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  // Trace for a\" : the a is copied, the backslash is held, and the quote gets three backslashes,
  // giving "a\\\"".
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: there each one must be doubled.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes come right before the closing quote, so they are doubled too.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string quotePosixArgument(std::string_view argument) {
  // An empty argument is never left bare; it becomes ''.
  bool safe = !argument.empty();
  for (char c : argument) safe = safe && isPosixSafe(c);
  if (safe) return std::string(argument);
  std::string quoted = "'";
  for (char c : argument) {
    // A single quote ends the quoted text, adds an escaped quote and reopens, so it's becomes
    // 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  return joinQuoted(arguments, quoteWindowsArgument);
}

std::string posixCommandLine(const std::vector<std::string>& arguments) {
  return joinQuoted(arguments, quotePosixArgument);
}

void sayAliveWhileChildRuns(std::chrono::steady_clock::time_point started) {
  if (std::chrono::steady_clock::now() - started < kChildAliveLimit) notifyServiceAlive();
}

}  // namespace pgdynip
