// Checking the server a pass's connection reached against the installation
// discovery found: a pass that would rewrite one server's pg_hba.conf and reload
// it on the word of another server's table must write nothing.
#pragma once

#include <string>

#include "hosts/host_table.h"
#include "server/discovery.h"
#include "server/installation.h"
#include "common/platform.h"

namespace pgdynip {

/// True when both texts name the same file or directory: equal once trailing and
/// doubled path delimiters and "." parts are dropped (with ignoreCase, as on
/// Windows, "/" and "\" taken as one and letters compared without case), or,
/// failing that, both naming the same existing entry of the file system (through
/// links, on POSIX).
bool samePath(const std::string& a, const std::string& b, bool ignoreCase = kPathDelimiter == '\\');

/// Empty when the server's own settings agree with what discovery found (its
/// data directory, pg_hba.conf and port): each setting the server gave is
/// compared, an absent one is not, nor a port when discovery found none (0).
/// Otherwise the one line a pass writes instead of rewriting:
/// "pg_hba.conf left alone: the server reached has ..." and each setting that
/// differs, with what discovery found beside it.
std::string settingsDisagreement(const ServerSettings& server, const InstallationPaths& paths,
                                 const ServerFacts& facts, bool ignoreCase = kPathDelimiter == '\\');

}  // namespace pgdynip
