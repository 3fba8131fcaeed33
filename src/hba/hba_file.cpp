#include "hba/hba_file.h"

#include <exception>

#include "hba/access_rules.h"
#include "hba/file_replace.h"
#include "system/codepage.h"
#include "common/allowed_address.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {
namespace {

const std::string_view CMAGICKEYWORD = "# ipv4 local connections";

bool opensBlock(std::string_view lower, std::string_view lowerTrimmed) {
  return contains(lower, CMAGICKEYWORD) || lowerTrimmed.starts_with("host ") || lowerTrimmed.starts_with("hostssl ");
}

bool extendsBlock(std::string_view lowerTrimmed) {
  for (std::string_view word : {"host ", "#host ", "hostssl ", "local "})
    if (lowerTrimmed.starts_with(word)) return true;
  return false;
}

}  // namespace

BlockRange locateIPv4Block(const std::vector<std::string>& lines) {
  BlockRange range;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string lower = ansiLower(lines[i]);
    std::string lowerTrimmed = trimmed(lower);
    if (range.start == 0) {
      // A match on line 0 leaves start at 0, so the scan goes on seeking.
      if (opensBlock(lower, lowerTrimmed)) range.start = i;
      continue;
    }
    if (range.end == 0) range.end = range.start;
    if (extendsBlock(lowerTrimmed)) range.end = i;
    if (contains(lower, "ipv6")) {
      range.end = i - 1;
      break;
    }
  }
  return range;
}

bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     std::string& PCONTENT) {
  PCONTENT.clear();
  std::vector<std::string> PSTRLIST = splitLines(text);
  BlockRange range = locateIPv4Block(PSTRLIST);
  if (!range.found()) return false;

  auto first = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.start + 1);
  auto last = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.end + 1);
  std::vector<std::string> PIPRANGE(first, last);
  REVALIDATEIPADDR(PIPRANGE, PDBNAME, PIPADDRLAST);
  for (std::string& line : PIPRANGE) line = withoutFirst(line, kSslMarker);

  PSTRLIST.insert(PSTRLIST.erase(first, last), PIPRANGE.begin(), PIPRANGE.end());
  PCONTENT = joinLines(PSTRLIST, kLineEnd);
  return true;
}

bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                std::string& PCONTENT) {
  PCONTENT.clear();
  try {
    return spliceIPv4Block(readWholeFile(PFILELOCATION), PDBNAME, PIPADDRLAST, PCONTENT);
  } catch (...) {
    // The cycle then leaves the file alone and requests no reload.
    PCONTENT.clear();
    return false;
  }
}

std::string withFinalLineEnd(std::string_view text) {
  std::string out(text);
  if (out.empty() || (out.back() != '\r' && out.back() != '\n')) out += kLineEnd;
  return out;
}

bool fileHolds(const std::string& path, const std::string& content) {
  try {
    return readWholeFile(path) == withFinalLineEnd(content);
  } catch (const std::exception&) {
    return false;
  }
}

void REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT) {
  replaceFileAtomically(PFILEPATH, withFinalLineEnd(PCONTENT));
}

}  // namespace pgdynip
