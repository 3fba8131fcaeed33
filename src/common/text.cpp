/*
 * Byte-level text helpers for trimming, splitting into lines and words, IPv4 and numeric-address
 * tests, removals, lower-casing, control escaping and integer reading. Line splitting works on
 * views and skips eight bytes at a time over runs that cannot hold a terminator.
 */
#include "common/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace pgdynip {

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

// An all-blank text leaves begin at end and yields an empty view into the same buffer.
std::string_view trimmedView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlankChar(text[begin])) ++begin;
  while (end > begin && isBlankChar(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) {
  for (char c : text)
    if (!isBlankChar(c)) return false;
  return true;
}

std::vector<std::string> splitLines(std::string_view text) {
  const std::vector<std::string_view> views = splitLineViews(text);
  return std::vector<std::string>(views.begin(), views.end());
}

namespace {

// The first position from at on that may end a line: eight bytes at a time, past
// every eight without a byte up to CR (the test for a byte below n, n <= 128).
size_t nextLineEndCandidate(std::string_view text, size_t at) {
  // A block is skipped only when none of its bytes is below 14, so CR, LF and also tab stop the
  // skip, and the caller checks each such byte itself. For "abcdefgh\nxy" the scan from 0 returns
  // 8.
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL, below = '\r' + 1;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    if (((bytes - ones * below) & ~bytes & highs) != 0) break;
  }
  return at;
}

}  // namespace

std::vector<std::string_view> splitLineViews(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = nextLineEndCandidate(text, 0); i < text.size(); i = nextLineEndCandidate(text, i + 1)) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one terminator, because the LF is stepped over and ends no empty line.
    // "a\r\nb\n" gives "a" and "b"; "a\n\n" gives "a" and an empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last terminator becomes the last line, and an empty text yields no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> blankSeparatedWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (true) {
    while (at < text.size() && isBlankChar(text[at])) ++at;
    if (at == text.size()) return words;
    const size_t start = at;
    while (at < text.size() && !isBlankChar(text[at])) ++at;
    words.push_back(text.substr(start, at - start));
  }
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view lineEnd) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += lineEnd;
  }
  return out;
}

// An octet is one to three digits, with no leading zero except "0" itself, and at most 255, so
// "00" and "256" fail.
static bool isOctet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool isDottedIPv4(std::string_view text) {
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos || !isOctet(text.substr(0, dot))) return false;
    text.remove_prefix(dot + 1);
  }
  // The fourth part takes the rest of the text, so "1.2.3.4.5" fails here on "4.5".
  return isOctet(text);
}

static bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A part of a numeric address as the C library's inet_aton and WinSock's
// inet_addr read it: decimal, octal (a leading 0) or hex ("0x"); empty counts too.
static bool isNumberLabel(std::string_view label) {
  // An empty label and a bare "0x" both pass, because the loops find nothing to refuse.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2))
      if (!isHexDigit(c)) return false;
    return true;
  }
  for (char c : label)
    if (c < '0' || c > '9') return false;
  return true;
}

bool readsAsNumericAddress(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !isBlankChar(text[end])) ++end;
  text = text.substr(0, end);
  // The text is cut at the first blank and must hold at least one digit: "10.1 x" passes, while
  // "." and "example1.com" do not.
  if (text.find_first_of("0123456789") == std::string_view::npos) return false;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    if (!isNumberLabel(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// This is only a prefix test, so the text should already be a dotted address.
bool isLoopbackOrUnspecified(std::string_view dotted) { return dotted.starts_with("127.") || dotted.starts_with("0."); }

std::string withoutFirst(std::string_view text, std::string_view what) {
  std::string out(text);
  size_t at = out.find(what);
  // An empty what leaves the text unchanged.
  if (at != std::string::npos && !what.empty()) out.erase(at, what.size());
  return out;
}

std::string withoutAll(std::string_view text, char what) {
  std::string out;
  for (char c : text)
    if (c != what) out += c;
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escapedControls(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (code >= 32 && code != 127) {
      out += c;
      continue;
    }
    // DEL becomes "\x7f" and a tab becomes "\x09".
    out += "\\x";
    out += hex[code >> 4];
    out += hex[code & 15];
  }
  return out;
}

int toInt32OrZero(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here. "++5", "12a" and a value past 32 bits
  // all give 0, the same result that "0" itself gives.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return 0;
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace pgdynip
