// The pure steps of installation discovery: choosing the server's service,
// reading its service command line, deriving the installation paths, and
// finding a server setting in its arguments or its configuration text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace pgdynip {

/// The last name that contains "postgresql-" (case-sensitive); empty when none does.
std::string chooseService(const std::vector<std::string>& names);

/// Takes the executable path and the data directory from a lower-cased service
/// command line. The executable path runs up to ".exe" and the one character after
/// it, double quotes removed; without ".exe" nothing is found. The data directory
/// follows the first "-d ": a quoted value up to its closing quote, an unquoted one
/// up to the next blank, double quotes removed; without "-d " it stays empty.
void parseServiceCommandLine(const std::string& SP, std::string& PAPPDIR, std::string& PDATAFILEDIR);

struct InstallationPaths {
  std::string programDirectory;  ///< ends in a path delimiter
  std::string dataDirectory;     ///< ends in a path delimiter
};

/// Program directory: PAPPDIR up to and including its last separator (empty when
/// it has none); data directory: PDATAFILEDIR. Each gets `delimiter` appended unless
/// it ends in "\" or "/", so an empty text becomes a lone delimiter.
InstallationPaths deriveInstallationPaths(const std::string& PAPPDIR, const std::string& PDATAFILEDIR,
                                          std::string_view separators = kPathSeparators,
                                          char delimiter = kPathDelimiter);

/// The value a server's command line gives the setting `name` ("-c name=value",
/// "-cname=value" or "--name=value", dashes in the name read as underscores);
/// the last one wins; empty when none.
std::string settingFromArguments(const std::vector<std::string>& arguments, std::string_view name);

/// The value a configuration file's text gives the setting `name` (the last
/// "name = value" or "name value" line; a value in single quotes with '' or \'
/// for a quote; "#" starts a comment); empty when none.
std::string settingFromConfigText(std::string_view text, std::string_view name);

}  // namespace pgdynip
