// The files pg_hba.conf includes (server 16 and later): include FILE,
// include_if_exists FILE and include_dir DIRECTORY, followed as the server reads
// them. A relative name is taken from the folder of the file that names it; a
// folder gives its files ending in ".conf", in the order of their names, those
// whose names start with a dot left out; the nesting ends at the server's depth,
// and a file already open further up is not entered again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace pgdynip {

/// How an include line names what it includes.
enum class IncludeKind { file, fileIfExists, directory };

/// An include line: its keyword and the name it gives, unquoted.
struct IncludeLine {
  IncludeKind kind = IncludeKind::file;
  std::string name;
};

/// The include line the text holds, or none: the first word (unquoted) is
/// "include", "include_if_exists" or "include_dir" and exactly one name follows,
/// in double quotes or not, before the end or a comment.
std::optional<IncludeLine> parseIncludeLine(std::string_view line);

/// The path an include line of the file at `including` names: `name` when it is
/// absolute, else `name` in the folder of `including`.
std::string includedPath(const std::string& including, const std::string& name);

/// True when both texts name the same file or directory: equal once trailing and
/// doubled path delimiters and "." parts are dropped (with ignoreCase, as on
/// Windows, "/" and "\" taken as one and letters compared without case), or,
/// failing that, both naming the same existing entry of the file system (through
/// links and "..").
bool samePath(const std::string& a, const std::string& b, bool ignoreCase = kPathDelimiter == '\\');

/// The file the rules go into: the first file, in the order the server reads
/// pg_hba.conf and what it includes, whose line holds the IPv4 block's header
/// (isIPv4Header). Without one anywhere, or with followIncludes false (a server
/// before 16), hbaFile itself. Files that cannot be read are passed over: the
/// server's word names them.
std::string fileWithIPv4Header(const std::string& hbaFile, bool followIncludes);

/// True when pg_hba.conf, or a file it includes, includes the file at path (by an
/// include or include_if_exists line naming it, or an include_dir line naming its
/// folder, its name ending in ".conf").
bool hbaFileIncludes(const std::string& hbaFile, const std::string& path);

}  // namespace pgdynip
