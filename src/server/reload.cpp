/*
 * Builds the pg_ctl reload command line, runs it as a child process, and turns its outcome into
 * the reload line's text. RELOADPOSTGRECONF keeps only that text, while reloadConfiguration also
 * reports whether the exit code was 0.
 */
#include "server/reload.h"

#include "common/text.h"

namespace pgdynip {

std::vector<std::string> reloadArguments(const std::string& PBINPATH, const std::string& PDATAPATH,
                                         std::string_view executableSuffix) {
  // The tool name is appended to PBINPATH as it stands, so it must end in a delimiter:
  // "/usr/lib/pg/bin/" with an empty suffix gives /usr/lib/pg/bin/pg_ctl.
  std::string program = withoutAll(PBINPATH, '"') + "pg_ctl" + std::string(executableSuffix);
  return {program, "reload", "-D", withoutAll(PDATAPATH, '"')};
}

std::string reloadResult(const ChildOutcome& outcome, std::string_view lineEnd) {
  std::vector<std::string> lines = splitLines(outcome.output);
  if (outcome.exitCode != 0) {
    // A failed reload must show in the reload line, not pass for a successful one.
    for (std::string& line : splitLines(outcome.errors)) lines.push_back(std::move(line));
    lines.push_back("exit code " + std::to_string(outcome.exitCode));
  }
  return joinLines(lines, lineEnd);
}

std::string RELOADPOSTGRECONF(const std::string& PBINPATH, const std::string& PDATAPATH) {
  return reloadConfiguration(PBINPATH, PDATAPATH).text;
}

ReloadOutcome reloadConfiguration(const std::string& PBINPATH, const std::string& PDATAPATH) {
  const ChildOutcome outcome = runChildProcess(reloadArguments(PBINPATH, PDATAPATH));
  return {reloadResult(outcome), outcome.exitCode == 0};
}

}  // namespace pgdynip
