/*
 * On Windows the arguments come from splitting GetCommandLineA's text; argc and argv are ignored.
 */
#include "app/command_line.h"

#include <windows.h>

namespace pgdynip {

std::vector<std::string> processArguments(int, char**) { return splitCommandLine(GetCommandLineA()); }

}  // namespace pgdynip
