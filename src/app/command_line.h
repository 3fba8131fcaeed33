// The program's command line: splitting it into arguments and reading options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pgdynip {

/// Splits a process command line at blanks (codes 1 to 32); a stretch in double
/// quotes belongs to one argument, blanks included, and the quotes are dropped.
/// The first element is the program.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

/// The process's arguments, program first: on Windows the split of
/// GetCommandLineA(), on POSIX argv as given.
std::vector<std::string> processArguments(int argc, char** argv);

/// The value of the one-letter option `name` among `arguments` (the program not
/// included). The last argument that names it wins: "-N" (its value is the next
/// argument, whatever it holds, or empty at the end) or "--N" / "--N=value" (the
/// text after the first "="). Case-sensitive; empty when no argument names it.
std::string optionValue(const std::vector<std::string>& arguments, char name);

/// True when an argument names the option `name` (as optionValue reads them),
/// whatever its value, an empty one included.
bool hasOption(const std::vector<std::string>& arguments, char name);

}  // namespace pgdynip
