// The pure steps of installation discovery: choosing the server's service,
// reading its service command line, deriving the installation paths, telling
// whether a host leads to this machine, choosing among several servers the one
// the watchdog connects to, and finding a server setting in its arguments or
// its configuration files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/machine_addresses.h"
#include "common/platform.h"

namespace pgdynip {

/// Every name that contains "postgresql-" (case-sensitive), in the given order.
std::vector<std::string> postgresServices(const std::vector<std::string>& names);

/// The server the watchdog's connection goes to: -h and -t as given.
struct ConnectionTarget {
  std::string host;  ///< blank: the connection's 127.0.0.1
  int port = 0;      ///< below 1: the connection's 5432
};

/// True when the client library takes `host` for a socket folder, a path from
/// "/" (or, on Windows, from a drive letter), or an abstract socket ("@"): a
/// server of this machine.
bool isSocketFolder(std::string_view host);

/// True when `host`, read as the client library reads -h, is a name it looks up:
/// not blank, no socket folder, no address (a strict dotted IPv4 address or an
/// IPv6 address, parseIPv6), neither "localhost" nor the machine's name (ASCII
/// case ignored). Only such a name needs its addresses for isThisMachine.
bool needsLookUp(std::string_view host, const ThisMachine& machine);

/// True when `host` reaches a server on this machine: blank (the connection's
/// 127.0.0.1), a socket folder, "localhost" or the machine's name (ASCII case
/// ignored), an address of this machine (127.0.0.0/8, ::1, one of
/// machine.addresses, or such an IPv4 address mapped into IPv6), or a name that
/// needs a look-up and whose every address in `nameAddresses` (the resolver's
/// answer, at least one) is one of this machine's: the client library may try
/// each of them.
bool isThisMachine(std::string_view host, const ThisMachine& machine,
                   const std::vector<std::string>& nameAddresses = {});

/// The port a postmaster.pid text names (its fourth line); 0 when it names none.
int portFromPostmasterPid(std::string_view text);

/// Of the candidate servers, in the platform's order and each given by the text of
/// its data directory's postmaster.pid (empty when unreadable), the index of the one
/// to take: when the target is on this machine (targetOnThisMachine), the last
/// whose file names the target's port; otherwise, or when none does, the last.
/// Needs at least one candidate.
size_t chooseServer(const std::vector<std::string>& postmasterPids, const ConnectionTarget& target,
                    bool targetOnThisMachine);

/// A /proc/PID/exe link's text without the " (deleted)" that Linux appends once
/// the file was removed or replaced (a package upgrade): the path it was started from.
std::string withoutDeletedMark(std::string_view executableLink);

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
/// "-cname=value" or "--name=value", dashes in the name read as underscores), its
/// options read as the server reads them (the value of "-p 5432" is no option);
/// the last one wins; empty when none.
std::string settingFromArguments(const std::vector<std::string>& arguments, std::string_view name);

/// The value a configuration file's text gives the setting `name` (the last
/// "name = value" or "name value" line; a value in single quotes with '' or \'
/// for a quote; "#" starts a comment); empty when none.
std::string settingFromConfigText(std::string_view text, std::string_view name);

/// How the configuration reader reads the file system.
struct ConfigFiles {
  /// A file's text; nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read;
  /// The names of a directory's files that are no directories; nullopt when it cannot be read.
  std::function<std::optional<std::vector<std::string>>(const std::string& directory)> list;
};

/// The value the configuration file at `path` gives the setting `name`, read as the
/// server reads it: the last setting wins, and "include", "include_if_exists" and
/// "include_dir" pull in other files where they stand (a relative path against the
/// including file's directory; a directory's files ending in ".conf" and not
/// starting with ".", in byte order), the file at `path` counting as depth 0 and
/// each include one deeper, depth 10 the deepest. The value comes as written (a
/// relative one stays relative); empty when none.
///
/// Throws Error, where the server refuses its configuration, with a text that starts
/// "Can't follow the server's configuration: ": a file or directory that cannot be
/// read (a missing "include_if_exists" file adds nothing), an include deeper than
/// 10, a file that includes itself (directly or through others: each file is read
/// once per inclusion, so a loop costs no more reads than its length), an empty
/// include name.
std::string settingFromConfigFile(const std::string& path, std::string_view name, const ConfigFiles& files);

/// How a server was started, as far as finding its configuration goes.
struct ServerStart {
  std::vector<std::string> arguments;  ///< its command line after the program
  std::string pgdata;                  ///< PGDATA in its environment; empty when unset
  std::string startDirectory;          ///< where it was started (absolute); empty when unknown
};

/// Where a server's configuration leads; each path absolute, without "." parts or
/// repeated separators.
struct ServerConfig {
  std::string configDirectory;  ///< -D, else PGDATA; empty when neither
  std::string configFile;       ///< config_file, else postgresql.conf in configDirectory
  std::string dataDirectory;    ///< data_directory, else configDirectory
  std::string hbaFile;          ///< hba_file, else pg_hba.conf in configDirectory
};

/// The server's files as the server finds them at start: the command line's settings
/// win over the files'; configFile is read for data_directory and hba_file, then
/// postgresql.auto.conf in the data directory (when it exists) for hba_file; every
/// relative path the command line or a file gives is taken from the directory the
/// server was started in. Throws Error as settingFromConfigFile does, and when a
/// path is relative while the start directory is unknown, or the server has neither
/// -D, PGDATA nor config_file.
ServerConfig serverConfig(const ServerStart& start, const ConfigFiles& files);

}  // namespace pgdynip
