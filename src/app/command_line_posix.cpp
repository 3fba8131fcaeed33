/*
 * On POSIX the arguments are copied from argv as given, program first.
 */
#include "app/command_line.h"

namespace pgdynip {

std::vector<std::string> processArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace pgdynip
