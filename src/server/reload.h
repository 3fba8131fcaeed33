// Having the running server re-read its configuration, pg_hba.conf among it,
// through its own control tool: "<program directory>pg_ctl reload -D <data
// directory>", with the tool's output handed back for the reload line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/child_process.h"
#include "common/platform.h"

namespace pgdynip {

/// The control tool's arguments: PBINPATH followed by "pg_ctl" and
/// executableSuffix, then "reload", "-D" and PDATAPATH, double quotes removed
/// from both directories.
std::vector<std::string> reloadArguments(const std::string& PBINPATH, const std::string& PDATAPATH,
                                         std::string_view executableSuffix = kExecutableSuffix);

/// The tool's standard output cut into lines, each followed by lineEnd; empty
/// when it wrote nothing. When it exited with a code other than 0, the lines of
/// its standard error and a line "exit code <code>" follow.
std::string reloadResult(const ChildOutcome& outcome, std::string_view lineEnd = kLineEnd);

/// Runs the server's control tool from PBINPATH with the operation reload and the
/// data directory PDATAPATH (both ending in a path delimiter), waits for it and
/// returns reloadResult of what it did. Throws Error "Failed to execute <command
/// line> : <system error code>" when the tool cannot be started.
std::string RELOADPOSTGRECONF(const std::string& PBINPATH, const std::string& PDATAPATH);

/// What a reload gave: reloadResult's text, and whether the tool exited with
/// code 0 (otherwise the server was not told to reload).
struct ReloadOutcome {
  std::string text;
  bool succeeded = false;
};

/// As RELOADPOSTGRECONF, with whether it succeeded.
ReloadOutcome reloadConfiguration(const std::string& PBINPATH, const std::string& PDATAPATH);

}  // namespace pgdynip
