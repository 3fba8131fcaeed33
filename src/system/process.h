// Settings of the process itself, made once at start, before anything loads a
// library or touches a drive.
#pragma once

#include <string>

namespace pgdynip {

/// Windows: no critical-error dialog ever waits for an answer (a drive without
/// media on the search path), and the current directory is taken out of the
/// library search, so that a DLL planted where the program starts is never
/// loaded. POSIX: nothing.
void prepareProcess();

/// POSIX: true when the process runs with the effective user id 0 (root), which
/// may write any file and would run the server's control tool as root. Windows:
/// false (the watchdog's account is the service's choice).
bool runsWithSuperuserRights();

/// The name of the OS user the process runs as (POSIX: its effective user, the
/// number when it has no name); empty when the system cannot tell.
std::string osUserName();

/// True when the process may create a file in `directory`, which replacing a
/// file there needs. POSIX: access(2) for writing, by the effective user.
/// Windows: a file of its own created there and removed again.
bool mayCreateFilesIn(const std::string& directory);

/// True when the process may write the existing file at `path` (the replace
/// refuses a file it may not write), or when there is none. POSIX: access(2) by
/// the effective user. Windows: neither read-only nor a folder, and opened for
/// writing (nothing written).
bool mayWriteFile(const std::string& path);

}  // namespace pgdynip
