#include "hba/hba_file.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "hba/access_rules.h"
#include "hba/file_replace.h"
#include "system/codepage.h"
#include "common/allowed_address.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {
namespace {

const std::string_view CMAGICKEYWORD = "# ipv4 local connections";

char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The tests below take a lower-cased word and compare A to Z without case, so
// an ASCII line is tested as it stands, without a lower-cased copy.
bool startsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (asciiLowerChar(text[i]) != word[i]) return false;
  return true;
}

// The next place at or after `at` that holds c in either case (c is lower case).
size_t findEitherCase(std::string_view text, char c, size_t at) {
  const size_t lower = text.find(c, at);
  if (c < 'a' || c > 'z') return lower;
  return std::min(lower, text.find(static_cast<char>(c - 'a' + 'A'), at));
}

bool containsWord(std::string_view text, std::string_view word) {
  for (size_t at = findEitherCase(text, word[0], 0); at != std::string_view::npos;
       at = findEitherCase(text, word[0], at + 1))
    if (startsWithWord(text.substr(at), word)) return true;
  return false;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 127) return false;
  return true;
}

bool opensBlock(std::string_view lower, std::string_view lowerTrimmed) {
  return containsWord(lower, CMAGICKEYWORD) || startsWithWord(lowerTrimmed, "host ") ||
         startsWithWord(lowerTrimmed, "hostssl ");
}

bool extendsBlock(std::string_view lowerTrimmed) {
  for (std::string_view word : {"host ", "#host ", "hostssl ", "local "})
    if (startsWithWord(lowerTrimmed, word)) return true;
  return false;
}

void appendLines(std::string& out, const std::vector<std::string_view>& lines, size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    out += lines[i];
    out += kLineEnd;
  }
}

}  // namespace

BlockRange locateIPv4Block(const std::vector<std::string_view>& lines) {
  BlockRange range;
  std::string lowered;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only a line with bytes beyond ASCII needs the system's case mapping.
    std::string_view lower = lines[i];
    if (!isAscii(lower)) lower = lowered = ansiLower(lower);
    const std::string_view lowerTrimmed = trimmedView(lower);
    if (range.start == 0) {
      // A match on line 0 leaves start at 0, so the scan goes on seeking.
      if (opensBlock(lower, lowerTrimmed)) range.start = i;
      continue;
    }
    if (range.end == 0) range.end = range.start;
    if (extendsBlock(lowerTrimmed)) range.end = i;
    if (containsWord(lower, "ipv6")) {
      range.end = i - 1;
      break;
    }
  }
  return range;
}

BlockRange locateIPv4Block(const std::vector<std::string>& lines) {
  return locateIPv4Block(std::vector<std::string_view>(lines.begin(), lines.end()));
}

bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     std::string& PCONTENT) {
  return spliceIPv4Block(text, PDBNAME, PIPADDRLAST, RuleShape(), PCONTENT);
}

bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     const RuleShape& shape, std::string& PCONTENT) {
  PCONTENT.clear();
  const std::vector<std::string_view> PSTRLIST = splitLineViews(text);
  const BlockRange range = locateIPv4Block(PSTRLIST);
  if (!range.found()) return false;

  // Only the block is copied: the regeneration works on lines of its own.
  auto first = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.start + 1);
  auto last = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.end + 1);
  std::vector<std::string> PIPRANGE(first, last);
  REVALIDATEIPADDR(PIPRANGE, PDBNAME, PIPADDRLAST, shape);

  const size_t lineEnd = std::string_view(kLineEnd).size();
  size_t size = text.size() + PSTRLIST.size() * lineEnd;
  for (auto line = first; line != last; ++line) size -= line->size() + lineEnd;
  for (const std::string& line : PIPRANGE) size += line.size() + lineEnd;
  PCONTENT.reserve(size);
  appendLines(PCONTENT, PSTRLIST, 0, range.start + 1);
  for (const std::string& line : PIPRANGE) {
    const size_t ssl = line.find(kSslMarker);
    if (ssl == std::string::npos) {
      PCONTENT += line;
    } else {
      PCONTENT.append(line, 0, ssl);
      PCONTENT.append(line, ssl + kSslMarker.size());
    }
    PCONTENT += kLineEnd;
  }
  appendLines(PCONTENT, PSTRLIST, range.end + 1, PSTRLIST.size());
  return true;
}

bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                std::string& PCONTENT, std::string* PFILEBYTES, FileHold* PFILEHOLD) {
  return PARSEPGHBA(PFILELOCATION, PDBNAME, PIPADDRLAST, RuleShape(), PCONTENT, PFILEBYTES, PFILEHOLD);
}

bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                const RuleShape& shape, std::string& PCONTENT, std::string* PFILEBYTES, FileHold* PFILEHOLD) {
  PCONTENT.clear();
  if (PFILEBYTES) PFILEBYTES->clear();
  if (PFILEHOLD) PFILEHOLD->release();
  try {
    HeldFile file = PFILEHOLD ? readAndHoldFile(PFILELOCATION) : HeldFile{readWholeFile(PFILELOCATION), FileHold()};
    const bool found = spliceIPv4Block(file.bytes, PDBNAME, PIPADDRLAST, shape, PCONTENT);
    if (PFILEBYTES) *PFILEBYTES = std::move(file.bytes);
    // Without a block nothing is written, and others may write again at once.
    if (PFILEHOLD && found) *PFILEHOLD = std::move(file.hold);
    return found;
  } catch (...) {
    // The cycle then leaves the file alone and requests no reload.
    PCONTENT.clear();
    if (PFILEBYTES) PFILEBYTES->clear();
    return false;
  }
}

std::string withFinalLineEnd(std::string_view text) {
  std::string out(text);
  if (out.empty() || (out.back() != '\r' && out.back() != '\n')) out += kLineEnd;
  return out;
}

bool bytesHold(std::string_view bytes, std::string_view content) {
  if (content.empty() || (content.back() != '\r' && content.back() != '\n'))
    return bytes.size() == content.size() + std::string_view(kLineEnd).size() && bytes.starts_with(content) &&
           bytes.ends_with(kLineEnd);
  return bytes == content;
}

void REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT) {
  replaceFileAtomically(PFILEPATH, withFinalLineEnd(PCONTENT));
}

ReplaceOutcome REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT, std::string_view PFILEBYTES,
                               FileHold& hold) {
  return replaceFileIfUnchanged(PFILEPATH, withFinalLineEnd(PCONTENT), PFILEBYTES, &hold);
}

}  // namespace pgdynip
