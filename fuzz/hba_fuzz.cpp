// libFuzzer target over the splice of pg_hba.conf and the rule regeneration.
// Input: allowed-address entries, one a line, then a line "====", then the bytes
// of the file (without the marker line, the whole input is the file and two
// fixed entries are used). Beyond "no crash" it checks that a block is found
// exactly when the file has a header or rule lines of the program's own, that
// every line outside the block comes out byte for byte, that in the block every
// line but the program's own rules stays, in its order, with exactly the lines
// of the usable entries, in list order and in the exact layout, standing where
// the first old rule stood (or at the block's end), that every line ends with
// the file's line end, and that the output spliced again with the same entries
// gives the same bytes: a generated line that the next pass does not know as
// its own (or reads as the end of the block) would grow the file on every pass.
// The IPv6 part, on the spliced text and on the input itself: the marked block
// holds exactly the lines of the usable IPv6 entries, no byte outside it changes,
// the IPv4 block is found as before, and a second splice gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <vector>

#include "hba/access_rules.h"
#include "hba/hba_file.h"
#include "hba/ipv6_block.h"
#include "common/allowed_address.h"
#include "common/ipv6_address.h"
#include "common/text.h"

namespace {

using Lines = std::vector<std::string>;
using namespace pgdynip;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "hba_fuzz: %s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = "") {
  if (!condition) fail(what, detail);
}

void checkRuleLine(std::string_view line) {
  std::string_view rest = line;
  if (rest.starts_with("hostssl    "))
    rest.remove_prefix(11);
  else if (rest.starts_with("host    "))
    rest.remove_prefix(8);
  else
    fail("rule line type", line);
  size_t blank = rest.find(' ');
  check(blank != std::string_view::npos && blank > 0, "rule line database", line);
  for (char c : rest.substr(0, blank)) {
    unsigned char code = static_cast<unsigned char>(c);
    check(code > 32 && code != 127 && c != '#' && c != '"', "database character", line);
  }
  rest.remove_prefix(blank);
  check(rest.starts_with("       all         "), "rule line user", line);
  rest.remove_prefix(19);
  check(rest.ends_with("/24        md5"), "rule line mask and method", line);
  rest.remove_suffix(14);
  check(isDottedIPv4(rest), "rule line address", line);
}

// An entry that is plainly usable: a dotted address outside 127/8 and 0/8, and a
// database part of letters, digits and underscores only (or none).
bool plainlyUsable(const AllowedAddress& entry) {
  if (!isDottedIPv4(entry.address) || isLoopbackOrUnspecified(entry.address)) return false;
  if (contains(asciiLower(entry.databasePart), "ipv6")) return false;
  for (char c : entry.databasePart)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The block as regenerated: the old block's lines that are not the program's
// rules, unchanged and in order, with one rule line for each entry that gives
// one, in list order, standing where the first old rule stood (behind the last
// line without one); every plainly usable entry gives its line.
void checkBlock(const Lines& oldBlock, const Lines& newBlock, const Lines& entries) {
  Lines others;
  size_t at = std::string::npos;
  for (const std::string& line : oldBlock) {
    if (!isGeneratedRuleLine(line))
      others.push_back(line);
    else if (at == std::string::npos)
      at = others.size();
  }
  if (at == std::string::npos) at = others.size();
  check(newBlock.size() >= others.size(), "lines of the block lost");
  for (size_t i = 0; i < at; ++i) check(newBlock[i] == others[i], "a line in front of the rules changed", newBlock[i]);
  const size_t rulesEnd = newBlock.size() - (others.size() - at);
  for (size_t i = at; i < others.size(); ++i)
    check(newBlock[rulesEnd + i - at] == others[i], "a line behind the rules changed", others[i]);
  size_t next = at;
  for (const std::string& entry : entries) {
    const AllowedAddress parsed = parseAllowedAddress(entry);
    const std::string line =
        accessRuleLine(parsed.ssl, parsed.databasePart.empty() ? "corva" : parsed.databasePart, parsed.address);
    if (next < rulesEnd && newBlock[next] == line) {
      checkRuleLine(line);
      check(isGeneratedRuleLine(line), "a rule line not known as the program's own", line);
      ++next;
    } else {
      check(!plainlyUsable(parsed), "a usable entry gave no line", entry);
    }
  }
  check(next == rulesEnd, "a rule line of no entry", next < rulesEnd ? newBlock[next] : "");
}

bool anyLine(const Lines& lines, bool (*test)(std::string_view)) {
  for (const std::string& line : lines)
    if (test(line)) return true;
  return false;
}

// An IPv6 entry that is plainly usable: a strict address of a kind that gets a
// rule, and a database part of letters, digits and underscores only (or none).
bool plainlyUsableIPv6(const AllowedAddress& entry) {
  if (!isUsableIPv6(entry.address) || contains(asciiLower(entry.databasePart), "ipv6")) return false;
  for (char c : entry.databasePart)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The IPv6 rule line as the layout says it reads.
std::string expectedIPv6Line(const AllowedAddress& entry, const RuleShape& shape) {
  return std::string(entry.ssl ? "hostssl    " : "host    ") +
         (entry.databasePart.empty() ? "corva" : entry.databasePart) + "       all         " +
         canonicalIPv6(entry.address).value_or("?") + "/" + std::to_string(shape.ipv6Prefix) + "        " +
         shape.method;
}

// Where the marked block of a text lies: from the start of the begin marker's
// line to the end of the end marker's line (its terminator included), and the
// lines between them; nothing unless the text holds exactly one pair, in order.
struct MarkedBlock {
  size_t from = 0;
  size_t innerFrom = 0;
  size_t innerTo = 0;
  size_t to = 0;
  Lines inner;
};

std::optional<MarkedBlock> markedBlockOf(std::string_view text) {
  const std::vector<std::string_view> lines = splitLineViews(text);
  std::vector<size_t> begins;
  std::vector<size_t> ends;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (isIPv6BeginMarker(lines[i])) begins.push_back(i);
    if (isIPv6EndMarker(lines[i])) ends.push_back(i);
  }
  if (begins.size() != 1 || ends.size() != 1 || ends[0] < begins[0]) return std::nullopt;
  auto offset = [&](size_t i) {
    return i < lines.size() ? static_cast<size_t>(lines[i].data() - text.data()) : text.size();
  };
  MarkedBlock block;
  block.from = offset(begins[0]);
  block.innerFrom = offset(begins[0] + 1);
  block.innerTo = offset(ends[0]);
  block.to = offset(ends[0] + 1);
  for (size_t i = begins[0] + 1; i < ends[0]; ++i) block.inner.emplace_back(lines[i]);
  return block;
}

// The lines from begin to end, those of a marked block (markers included) left out.
Lines outsideMarkers(const Lines& lines, size_t begin, size_t end) {
  Lines out;
  bool marked = false;
  for (size_t i = begin; i < end; ++i) {
    if (isIPv6BeginMarker(lines[i])) marked = true;
    if (!marked) out.push_back(lines[i]);
    if (isIPv6EndMarker(lines[i])) marked = false;
  }
  return out;
}

// The IPv4 block of the text after the IPv6 splice is the one before: it opens
// the same way at the same line and holds the same lines, the marked block aside
// (without a header, markers may stand in between the program's IPv4 rules).
bool sameIPv4Block(std::string_view before, std::string_view after) {
  const Lines linesBefore = splitLines(before);
  const Lines linesAfter = splitLines(after);
  const BlockRange a = locateIPv4Block(linesBefore);
  const BlockRange b = locateIPv4Block(linesAfter);
  if (a.opening != b.opening || a.begin != b.begin) return false;
  return !a.found() || outsideMarkers(linesBefore, a.begin, a.end) == outsideMarkers(linesAfter, b.begin, b.end);
}

void checkIPv6Splice(std::string_view text, const Lines& entries, const RuleShape& shape) {
  const IPv6Splice splice = spliceIPv6Block(text, "corva", entries, shape);
  const std::optional<MarkedBlock> before = markedBlockOf(text);
  if (splice.refusal) {
    check(splice.text == text, "a refused IPv6 splice changed the text", *splice.refusal);
    return;
  }
  // The rule lines: exactly those of the entries that give one, in list order;
  // every plainly usable entry gives its line.
  Lines rules;
  for (const std::string& entry : entries) {
    const AllowedAddress parsed = parseAllowedAddress(entry);
    const std::optional<std::string> line = ipv6RuleLine(entry, "corva", shape);
    if (line) {
      check(*line == expectedIPv6Line(parsed, shape), "IPv6 rule line layout", *line);
      rules.push_back(*line);
    } else {
      check(!plainlyUsableIPv6(parsed), "a usable IPv6 entry gave no line", entry);
    }
  }
  const std::optional<MarkedBlock> after = markedBlockOf(splice.text);
  if (!before && rules.empty()) {
    check(splice.text == text, "no rules and no markers, yet the text changed");
    return;
  }
  check(after.has_value(), "no marked block after the IPv6 splice", splice.text);
  check(after->inner == rules, "the marked block is not the entries' lines");
  const std::string_view out = splice.text;
  if (before) {
    check(out.substr(0, after->innerFrom) == text.substr(0, before->innerFrom),
          "a byte in front of the IPv6 rules changed");
    check(out.substr(after->innerTo) == text.substr(before->innerTo), "a byte behind the IPv6 rules changed");
  } else {
    std::string outside(out.substr(0, after->from));
    outside += out.substr(after->to);
    const bool endsInLineEnd = text.empty() || text.back() == '\n' || text.back() == '\r';
    check(outside == text || (!endsInLineEnd && outside == std::string(text) + std::string(hbaLineEnd(text))),
          "the new markers changed a byte outside them");
  }
  check(sameIPv4Block(text, splice.text),
        "the IPv6 rules moved the IPv4 block");
  const IPv6Splice again = spliceIPv6Block(splice.text, "corva", entries, shape);
  check(!again.refusal && again.text == splice.text, "a second IPv6 splice changes the text", again.text);
}

// In the working directory, which scripts/fuzz-check cleans.
const std::string& scratchFile() {
  static const std::string path = "hba-fuzz-scratch-" + std::to_string(getpid()) + ".conf";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Lines entries = {"192.0.2.1@@@db", "203.0.113.7@@@ssl:hr", "2001:db8::5@@@db6", "2001:DB8:0::6@@@ssl:hr"};
  std::string_view text = input;
  if (size_t marker = input.find("\n====\n"); marker != std::string_view::npos) {
    entries.clear();
    std::string_view list = input.substr(0, marker);
    for (size_t start = 0; start <= list.size();) {
      size_t end = std::min(list.find('\n', start), list.size());
      entries.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
    text = input.substr(marker + 6);
  }

  {
    std::ofstream file(scratchFile(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string content = "stale";
  bool found = PARSEPGHBA(scratchFile(), "corva", entries, content);
  std::string spliced;
  check(found == spliceIPv4Block(text, "corva", entries, spliced) && content == spliced, "the file read differs");

  Lines in = splitLines(text);
  BlockRange range = locateIPv4Block(in);
  check(found == range.found(), "result and block disagree");
  check(found == (anyLine(in, isIPv4Header) || anyLine(in, isGeneratedRuleLine)), "a block without a header or rules");
  if (!found) {
    check(content.empty(), "content without a block");
  } else {
    Lines out = splitLines(content);
    check(joinLines(out, hbaLineEnd(text)) == content, "line ends of the output");
    size_t tail = in.size() - range.end;
    check(out.size() >= range.begin + tail, "lines lost");
    for (size_t i = 0; i < range.begin; ++i) check(out[i] == in[i], "a line before the block changed", out[i]);
    for (size_t i = 0; i < tail; ++i)
      check(out[out.size() - tail + i] == in[range.end + i], "a line behind the block changed");
    Lines oldBlock(in.begin() + static_cast<std::ptrdiff_t>(range.begin),
                   in.begin() + static_cast<std::ptrdiff_t>(range.end));
    Lines newBlock(out.begin() + static_cast<std::ptrdiff_t>(range.begin),
                   out.end() - static_cast<std::ptrdiff_t>(tail));
    checkBlock(oldBlock, newBlock, entries);
    // Without a header the block is where the rules are: once none is left, the
    // next pass finds no block (and asks for the header).
    std::string again;
    if (spliceIPv4Block(content, "corva", entries, again))
      check(again == content, "a second pass changes the file", again);
    else
      check(range.opening == BlockOpening::ownRules && !anyLine(out, isGeneratedRuleLine), "the block got lost");
  }
  RuleShape shape;
  shape.ipv6Prefix = 1 + static_cast<int>(size % 128);
  shape.method = size % 2 ? "md5" : "scram-sha-256";
  if (found) checkIPv6Splice(content, entries, shape);
  checkIPv6Splice(text, entries, shape);

  // The regeneration alone, on any lines at all.
  Lines block = in;
  REVALIDATEIPADDR(block, "corva", entries);
  checkBlock(in, block, entries);
  Lines twice = block;
  REVALIDATEIPADDR(twice, "corva", entries);
  check(twice == block, "a second regeneration changes the block");
  return 0;
}
