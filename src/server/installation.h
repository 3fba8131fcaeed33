// Finding the server's installation. Windows reads the PostgreSQL service's entry
// in the service registry; the POSIX port asks the running postmasters instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/discovery.h"

namespace pgdynip {

/// What discovery found beside the two paths.
struct ServerFacts {
  /// The client authentication file the server reads, as an absolute path.
  std::string hbaFile;
  /// The port the chosen server's postmaster.pid names; 0 when it names none.
  int port = 0;
  /// Why nothing was found, when nothing was: the platform's own view of it.
  std::string notFound;
};

/// What discovery found: the server's executable path and its data directory,
/// both empty when nothing is found, and the facts beside them.
struct FoundInstallation {
  std::string programDirectory, dataDirectory;
  ServerFacts facts;
};

/// Sets PAPPDIR to the server's executable path and PDATAFILEDIR to its data
/// directory; both stay empty when nothing is found. facts.hbaFile is the file the
/// server reads its client authentication rules from. What findInstallation
/// gives; all three are emptied first, so a throw leaves them empty.
///
/// With several servers the one `target` reaches is taken, as chooseServer picks it:
/// the last candidate whose data directory's postmaster.pid names the target's port
/// when the target is on this machine (reachesThisMachine), else the last candidate.
///
/// Windows: the candidates are the services whose name contains "postgresql-", in
/// the registry's order; the chosen one's "ImagePath" lower-cased and parsed
/// (parseServiceCommandLine); both paths in lower case. Throws Error "Invalid
/// registry data type: \"ImagePath\"" for a chosen value that is not text, and
/// "Failed to get data for value \"ImagePath\"" when its data cannot be read.
///
/// POSIX: the candidates are the running postmasters of this program's effective
/// user whose working directory that user owns, in order of start; the chosen
/// one's executable (without Linux's " (deleted)" mark) and its working directory
/// (with a trailing "/"), case kept.
///
/// facts.hbaFile comes from serverConfig: Windows with the service's -D, POSIX with
/// the postmaster's command line, PGDATA and PWD (the directory it was started in).
/// Throws its Error when the configuration cannot be followed; POSIX also when it
/// leads to another data directory than the one the server runs in.
void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, ServerFacts& facts,
                             const ConnectionTarget& target);

/// The platform half of POSTGREDATAFILELOCATION, as described there.
FoundInstallation findInstallation(const ConnectionTarget& target);

/// True when `host` (-h as given) reaches a server on this machine, as
/// isThisMachine tells it from what the system says now: the machine's name and
/// interface addresses, and for a name that needs a look-up, every address the
/// resolver gives it. Asks nothing of any server. Never throws but std::bad_alloc.
bool reachesThisMachine(const std::string& host);

/// The file system as discovery reads the server's configuration: a file's bytes
/// (readFile, with writers let in; nothing when it cannot be read) and a
/// directory's plain files.
ConfigFiles systemConfigFiles();

/// The names of the directory's files that are no directories; nothing when it
/// cannot be read (the platform half's part of systemConfigFiles).
std::optional<std::vector<std::string>> filesIn(const std::string& directory);

/// Windows: the name of the PostgreSQL service POSTGREDATAFILELOCATION takes for
/// `target`; empty when there is none. POSIX: always empty (no services).
std::string chosenServerService(const ConnectionTarget& target);

}  // namespace pgdynip
