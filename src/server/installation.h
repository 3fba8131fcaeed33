// Finding the server's installation. Windows reads the PostgreSQL service's entry
// in the service registry; the POSIX port asks the running postmasters instead.
#pragma once

#include <string>

#include "server/discovery.h"

namespace pgdynip {

/// Sets PAPPDIR to the server's executable path and PDATAFILEDIR to its data
/// directory; both stay empty when nothing is found. hbaFile is set only when the
/// server reads its client authentication file from elsewhere than
/// "<data directory>pg_hba.conf" (POSIX: an hba_file setting); otherwise empty.
///
/// With several servers the one `target` reaches is taken, as chooseServer picks it:
/// the last candidate whose data directory's postmaster.pid names the target's port
/// when the target is on this machine, else the last candidate.
///
/// Windows: the candidates are the services whose name contains "postgresql-", in
/// the registry's order; the chosen one's "ImagePath" lower-cased and parsed
/// (parseServiceCommandLine); both paths in lower case. Throws Error "Invalid
/// registry data type: \"ImagePath\"" for a chosen value that is not text, and
/// "Failed to get data for value \"ImagePath\"" when its data cannot be read.
///
/// POSIX: the candidates are the running postmasters in order of start; the chosen
/// one's executable (without Linux's " (deleted)" mark) and its working directory
/// (with a trailing "/"), case kept.
void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, std::string& hbaFile,
                             const ConnectionTarget& target);

/// The file the monitoring cycle rewrites: hbaFile when set, else the data
/// directory followed by "pg_hba.conf".
inline std::string hbaFilePath(const std::string& dataDirectory, const std::string& hbaFile) {
  return hbaFile.empty() ? dataDirectory + "pg_hba.conf" : hbaFile;
}

}  // namespace pgdynip
