// The server's client authentication file as text: finding its IPv4 block,
// splicing the regenerated block into the file's text, and writing the text back.
// Lines are split at CR LF, lone LF and lone CR and written with the platform's
// line end; outside the block every line's bytes pass through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hba/access_rules.h"
#include "hba/file_replace.h"
#include "common/allowed_address.h"

namespace pgdynip {

/// The IPv4 block: the lines start + 1 to end. start is the line that opens it
/// (normally "# IPv4 local connections:"); 0 means none was found, and line 0
/// never opens it.
struct BlockRange {
  size_t start = 0;
  size_t end = 0;
  /// True when the block holds at least one line.
  bool found() const { return start < end; }
};

/// Scans the lines for the IPv4 block. The block reaches up to the line before
/// the first line (after the opening one) that contains "ipv6" in any case, or,
/// without one, up to the last rule line ("host ", "#host ", "hostssl ", "local ").
BlockRange locateIPv4Block(const std::vector<std::string_view>& lines);
BlockRange locateIPv4Block(const std::vector<std::string>& lines);

/// The splice without the file: PCONTENT := the lines before and including the
/// opening line, the regenerated block (each line's first "ssl:" deleted), the
/// lines behind the block, every line followed by kLineEnd. Returns false, with
/// PCONTENT empty, when the text holds no block with at least one line.
bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     std::string& PCONTENT);

/// The same splice with the rules' IPv4 prefix length and method taken from
/// shape (REVALIDATEIPADDR's shaped form); the default shape gives the same bytes.
bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     const RuleShape& shape, std::string& PCONTENT);

/// Loads the file at PFILELOCATION and splices its IPv4 block as spliceIPv4Block
/// does. Never throws: any failure (missing or unreadable file, no memory) gives
/// false and an empty PCONTENT. Others may read the file while it is loaded, but
/// not write it. When PFILEBYTES is given it receives the bytes the splice was
/// made from (empty when the file could not be read), so that a pass compares its
/// new content with what it read instead of reading the file a second time. When
/// PFILEHOLD is given and a block was found, it receives the hold of the read
/// (FileHold), for the rewrite to release just before its swap.
bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                std::string& PCONTENT, std::string* PFILEBYTES = nullptr, FileHold* PFILEHOLD = nullptr);

/// PARSEPGHBA with the rules shaped as shape says.
bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                const RuleShape& shape, std::string& PCONTENT, std::string* PFILEBYTES = nullptr,
                FileHold* PFILEHOLD = nullptr);

/// The text, followed by kLineEnd unless it already ends in a CR or LF, so that
/// rewriting the same content gives the same bytes.
std::string withFinalLineEnd(std::string_view text);

/// True when bytes are exactly what REWRITECONFFILE would write for content.
bool bytesHold(std::string_view bytes, std::string_view content);

/// Replaces the file at PFILEPATH by PCONTENT (with a final line end as
/// withFinalLineEnd adds), atomically: a stop at any moment leaves the old file or
/// the new one. A symbolic link is followed and stays. The file keeps its owner
/// and mode (POSIX) or its DACL (Windows); a missing file is created. A failure
/// leaves the old file untouched and throws Error with "File not found", "Invalid
/// filename", "Too many open files", "Access denied", "Invalid file handle",
/// "Disk Full" or "Unknown Run-Time error : NNN". A file the user may not write
/// is refused with "Access denied".
void REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT);

/// REWRITECONFFILE as long as the file still holds PFILEBYTES, the bytes the pass
/// read (PARSEPGHBA), when it is swapped; a file changed since is left as it is
/// (replaceFileIfUnchanged). hold is released just before the swap.
ReplaceOutcome REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT, std::string_view PFILEBYTES,
                               FileHold& hold);

}  // namespace pgdynip
