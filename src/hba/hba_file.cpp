/*
 * Finds the IPv4 block among the lines of the client authentication file, splices regenerated
 * rules into the file's text, and writes the text back. Header lines are recognized without case:
 * an ASCII line is tested in place, any other line through the system's case mapping.
 * locateIPv4Block looks for a header first and, failing that, for lines an earlier pass generated.
 * spliceIPv4Rules copies only the block, hands it to REVALIDATEIPADDR and rebuilds the text around
 * it with the chosen line end. PARSEPGHBA reads the file (holding it on request) and feeds that
 * splice, and REWRITECONFFILE writes the content back with a final line end.
 */
#include "hba/hba_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "hba/access_rules.h"
#include "hba/file_replace.h"
#include "system/codepage.h"
#include "system/file_read.h"
#include "common/allowed_address.h"
#include "common/platform.h"
#include "common/text.h"

namespace pgdynip {
namespace {

// Both keywords must stay lower case: startsWithWord lowers only the text's letters, so an
// upper-case letter here would never match.
const std::string_view CMAGICKEYWORD = "# ipv4 local connections";
// The header of the samples of older servers.
const std::string_view kOlderHeaderKeyword = "# ipv4-style local connections";

// Only A to Z are shifted and every other byte comes back unchanged, which is why a line with
// bytes beyond ASCII goes through ansiLower instead.
char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The tests below take a lower-cased word and compare A to Z without case, so
// an ASCII line is tested as it stands, without a lower-cased copy.
bool startsWithWord(std::string_view text, std::string_view word) {
  // A text shorter than the word cannot start with it, and this check also keeps the loop's
  // text[i] inside the view.
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (asciiLowerChar(text[i]) != word[i]) return false;
  return true;
}

// The next place at or after `at` that holds c in either case (c is lower case).
size_t findEitherCase(std::string_view text, char c, size_t at) {
  const size_t lower = text.find(c, at);
  // A non-letter has no other case, so one search is enough. For a letter, min works because npos
  // is the largest size_t: a hit in either case wins, and two misses give npos.
  if (c < 'a' || c > 'z') return lower;
  return std::min(lower, text.find(static_cast<char>(c - 'a' + 'A'), at));
}

// word must not be empty, since word[0] is read. Only the places that hold the word's first letter
// are tried; for example, "# IPv4 Local Connections:" matches at its '#', index 0.
bool containsWord(std::string_view text, std::string_view word) {
  for (size_t at = findEitherCase(text, word[0], 0); at != std::string_view::npos;
       at = findEitherCase(text, word[0], at + 1))
    if (startsWithWord(text.substr(at), word)) return true;
  return false;
}

bool isAscii(std::string_view text) {
  size_t at = 0;
  // Each byte beyond ASCII has its high bit set, so one mask tests eight bytes at once. memcpy
  // reads them without needing any alignment, and the tail loop handles the last zero to seven
  // bytes.
  for (; at + 8 <= text.size(); at += 8) {  // eight bytes at a time
    uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    if ((bytes & 0x8080808080808080ULL) != 0) return false;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at]) > 127) return false;
  return true;
}

// The line as the tests read it: only a line with bytes beyond ASCII needs the
// system's case mapping, into lowered.
std::string_view testedForm(std::string_view line, std::string& lowered) {
  // The returned view points into the caller's lowered, so it stays valid only until the next call
  // reuses that buffer; blockBehindHeader uses each view within its own iteration.
  if (isAscii(line)) return line;
  lowered = ansiLower(line);
  return lowered;
}

bool holdsHeader(std::string_view lower) {
  return containsWord(lower, CMAGICKEYWORD) || containsWord(lower, kOlderHeaderKeyword);
}

// A rule line, or one commented out, whose type word is followed by a blank or a tab.
bool extendsBlock(std::string_view lowerTrimmed) {
  // size() > word.size() guarantees a character after the word to test. "#host" takes a commented
  // rule written without a blank after '#'. "hostnossl all" does not extend the block, because
  // after "host" comes 'n'.
  for (std::string_view word : {"host", "#host", "hostssl", "local"})
    if (lowerTrimmed.size() > word.size() && startsWithWord(lowerTrimmed, word) &&
        (lowerTrimmed[word.size()] == ' ' || lowerTrimmed[word.size()] == '\t'))
      return true;
  return false;
}

BlockRange blockBehindHeader(const std::vector<std::string_view>& lines, size_t header) {
  BlockRange range;
  range.opening = BlockOpening::header;
  range.header = header;
  // With no rule line behind the header, begin equals end, and the block holds nothing.
  range.begin = range.end = header + 1;
  std::string lowered;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    const std::string_view lower = testedForm(lines[i], lowered);
    if (containsWord(lower, "ipv6")) {
      range.end = i;
      break;
    }
    if (extendsBlock(trimmedView(lower))) range.end = i + 1;
  }
  return range;
}

// Without a header, only the lines an earlier pass wrote tell where the rules go.
BlockRange blockOfOwnRules(const std::vector<std::string_view>& lines) {
  BlockRange range;
  size_t i = 0;
  while (i < lines.size() && !isGeneratedRuleLine(lines[i])) ++i;
  // No generated line: the default range, with no opening set, is returned.
  if (i == lines.size()) return range;
  range.opening = BlockOpening::ownRules;
  range.begin = i;
  for (range.end = lines.size(); !isGeneratedRuleLine(lines[range.end - 1]);) --range.end;
  return range;
}

void appendLines(std::string& out, const std::vector<std::string_view>& lines, size_t first, size_t last,
                 std::string_view lineEnd) {
  for (size_t i = first; i < last; ++i) {
    out += lines[i];
    out += lineEnd;
  }
}

}  // namespace

bool isIPv4Header(std::string_view line) {
  std::string lowered;
  return holdsHeader(testedForm(line, lowered));
}

BlockRange locateIPv4Block(const std::vector<std::string_view>& lines) {
  std::string lowered;
  for (size_t i = 0; i < lines.size(); ++i)
    if (holdsHeader(testedForm(lines[i], lowered))) return blockBehindHeader(lines, i);
  return blockOfOwnRules(lines);
}

BlockRange locateIPv4Block(const std::vector<std::string>& lines) {
  return locateIPv4Block(std::vector<std::string_view>(lines.begin(), lines.end()));
}

std::string_view lineEndOf(std::string_view text) {
  // Only the first line end decides: CR LF gives "\r\n", while a lone CR, a lone LF or no line end
  // at all gives "\n".
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string_view::npos && text.substr(end, 2) == "\r\n") return "\r\n";
  return "\n";
}

std::string_view hbaLineEnd(std::string_view text) {
  return kHbaFileKeepsItsLineEnd ? lineEndOf(text) : std::string_view(kLineEnd);
}

IPv4Splice spliceIPv4Rules(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                           const RuleShape& shape, std::string_view lineEnd) {
  return spliceIPv4Rules(text, PDBNAME, entriesOf(PIPADDRLAST), shape, lineEnd);
}

IPv4Splice spliceIPv4Rules(std::string_view text, const std::string& PDBNAME, const AllowedEntries& PIPADDRLAST,
                           const RuleShape& shape, std::string_view lineEnd) {
  IPv4Splice splice;
  const std::vector<std::string_view> PSTRLIST = splitLineViews(text);
  const BlockRange range = locateIPv4Block(PSTRLIST);
  if (!range.found()) return splice;
  splice.opening = range.opening;

  // Only the block is copied: the regeneration works on lines of its own.
  auto first = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.begin);
  auto last = PSTRLIST.begin() + static_cast<std::ptrdiff_t>(range.end);
  // The block is copied into owned strings because REVALIDATEIPADDR rewrites the vector, while the
  // views still point into text.
  std::vector<std::string> PIPRANGE(first, last);
  REVALIDATEIPADDR(PIPRANGE, PDBNAME, PIPADDRLAST, shape);

  // This is an upper bound for reserve: text.size() already covers every line's bytes, and one
  // fresh line end per line is counted on top. The old block's lines are then taken away and the
  // new ones added.
  size_t size = text.size() + PSTRLIST.size() * lineEnd.size();
  for (auto line = first; line != last; ++line) size -= line->size() + lineEnd.size();
  for (const std::string& line : PIPRANGE) size += line.size() + lineEnd.size();
  std::string& out = splice.text;
  out.reserve(size);
  // Every line, including the text's last, gets lineEnd, even when the text ended without one.
  appendLines(out, PSTRLIST, 0, range.begin, lineEnd);
  for (const std::string& line : PIPRANGE) {
    out += line;
    out += lineEnd;
  }
  appendLines(out, PSTRLIST, range.end, PSTRLIST.size(), lineEnd);
  return splice;
}

bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     std::string& PCONTENT) {
  return spliceIPv4Block(text, PDBNAME, PIPADDRLAST, RuleShape(), PCONTENT);
}

bool spliceIPv4Block(std::string_view text, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                     const RuleShape& shape, std::string& PCONTENT) {
  IPv4Splice splice = spliceIPv4Rules(text, PDBNAME, PIPADDRLAST, shape, hbaLineEnd(text));
  PCONTENT = std::move(splice.text);
  return splice.found();
}

std::optional<std::string> blockTroubleLine(const IPv4Splice& splice, std::string_view path) {
  const std::string header = "\"" + std::string(kIPv4Header) + "\" line";
  // No block at all: the message names the path, with its control characters escaped, and asks for
  // a header.
  if (!splice.found())
    return "No rules written to " + escapedControls(path) + ": it has no " + header + "; add one where the rules should go";
  if (splice.wantsHeader()) return "pg_hba.conf has no " + header + ": add it above the rules kept by pgdynip";
  return std::nullopt;
}

bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                std::string& PCONTENT, std::string* PFILEBYTES, FileHold* PFILEHOLD) {
  return PARSEPGHBA(PFILELOCATION, PDBNAME, PIPADDRLAST, RuleShape(), PCONTENT, PFILEBYTES, PFILEHOLD);
}

bool PARSEPGHBA(const std::string& PFILELOCATION, const std::string& PDBNAME, const AllowedAddresses& PIPADDRLAST,
                const RuleShape& shape, std::string& PCONTENT, std::string* PFILEBYTES, FileHold* PFILEHOLD) {
  // The outputs are cleared first, so every failure path leaves them empty.
  PCONTENT.clear();
  if (PFILEBYTES) PFILEBYTES->clear();
  if (PFILEHOLD) PFILEHOLD->reset();
  try {
    // Without a hold, readFile's orThrow turns a failed read into an exception that the catch
    // below takes.
    HeldFile file = PFILEHOLD ? readAndHoldFile(PFILELOCATION) : HeldFile{readFile(PFILELOCATION).orThrow(), FileHold()};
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
  // An empty text becomes kLineEnd alone. A text ending in a lone CR gets nothing added.
  if (out.empty() || (out.back() != '\r' && out.back() != '\n')) out += kLineEnd;
  return out;
}

bool bytesHold(std::string_view bytes, std::string_view content) {
  // This mirrors withFinalLineEnd. With kLineEnd "\n", content "a" is held only by bytes "a\n",
  // while content "a\n" is held only by "a\n" itself.
  if (content.empty() || (content.back() != '\r' && content.back() != '\n'))
    return bytes.size() == content.size() + std::string_view(kLineEnd).size() && bytes.starts_with(content) &&
           bytes.ends_with(kLineEnd);
  return bytes == content;
}

void REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT) {
  // The two-argument form writes unconditionally; replaceFileAtomically reports a failure by
  // throwing.
  replaceFileAtomically(PFILEPATH, withFinalLineEnd(PCONTENT));
}

ReplaceOutcome REWRITECONFFILE(const std::string& PFILEPATH, const std::string& PCONTENT, std::string_view PFILEBYTES,
                               FileHold& hold) {
  return replaceFileIfUnchanged(PFILEPATH, withFinalLineEnd(PCONTENT), PFILEBYTES, &hold);
}

}  // namespace pgdynip
