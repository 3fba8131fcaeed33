// What the server says of its pg_hba.conf as the file stands on disk
// (pg_hba_file_rules() reads the file again, whatever the server has loaded): a
// pass asks before it reloads, so that a file the server would refuse is never
// loaded (on Windows every new connection reads the live file, and a refused
// line there refuses everyone).
#pragma once

#include <string>
#include <vector>

#include "hosts/pg_client.h"

namespace pgdynip {

/// A line of pg_hba.conf that the server refuses, with the server's message.
struct RefusedHbaLine {
  int lineNumber = 0;
  std::string error;
  /// The file the line is in, as the server names it (16 and later, where
  /// pg_hba.conf may include others); empty before 16.
  std::string fileName;
};

/// True when the session's login may ask: a superuser, or a login granted
/// EXECUTE on pg_hba_file_rules() (the view itself stays a superuser's). False
/// on a server without the function.
bool mayAskAboutHbaFile(PgConnection& connection);

/// The lines the server refuses, in the order it reads them; none when it takes the
/// whole file. A line the server lists with an error but still loads (hostssl
/// on a server without SSL) is not among them. Throws Error as PgConnection does when the question fails.
std::vector<RefusedHbaLine> refusedHbaLines(PgConnection& connection);

/// "The server refuses FILE line N: ERROR", the error's control characters
/// escaped; FILE is `file` (pg_hba.conf, or the included file the line is in);
/// `which`, when given, follows N (" as this pass wrote it").
std::string refusalLine(const RefusedHbaLine& line, const std::string& which = "",
                        const std::string& file = "pg_hba.conf");

/// The notice of a run whose login may not ask, said once with its first pass.
inline constexpr const char* kCannotAskAboutHbaFile =
    "The server is not asked about pg_hba.conf before a reload: the login may not read pg_hba_file_rules (a "
    "superuser may, or a login granted EXECUTE ON FUNCTION pg_hba_file_rules())";

}  // namespace pgdynip
