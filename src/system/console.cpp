/*
 * Sorts the program's lines for the journal and formats them. classifyLine tries the blank check
 * first, then kLineRules in order, and falls back to info. journalLine puts the class's syslog
 * digit in front and flattens line ends, and parseJournalStream reads the two decimals of
 * JOURNAL_STREAM. console() hands out one shared sink whose lines go to the platform writeLine,
 * and LineWatch sits in front of another sink to remember a prefixed line.
 */
#include "system/console.h"

#include <charconv>

namespace pgdynip {

namespace {

// The qualified call reaches the free writeLine; unqualified, the name would find this member and
// call itself.
class ConsoleSink : public LineSink {
 public:
  void writeLine(std::string_view text) override { pgdynip::writeLine(text); }
};

struct LineRule {
  // starts tests the rule's text as a prefix, holds as a substring anywhere in the line.
  enum Match { starts, holds } match;
  std::string_view text;
  LineClass lineClass;
};

// The program's lines by the words they start with or hold; the first rule
// that fits decides, and a line no rule fits is the pass's ordinary course.
constexpr LineRule kLineRules[] = {
    {LineRule::starts, "Ctrl + Break to terminate !", LineClass::consoleOnly},
    {LineRule::starts, "*****", LineClass::consoleOnly},
    // Failures of the set-up, the connection, the file and the rows; a failed
    // row's own line follows its failure.
    {LineRule::starts, "Can't ", LineClass::error},
    {LineRule::starts, "Connection failed", LineClass::error},
    {LineRule::starts, "  No password given", LineClass::error},
    {LineRule::starts, "The server refuses", LineClass::error},
    {LineRule::starts, "The server could not be asked", LineClass::error},
    {LineRule::starts, "The table ", LineClass::error},
    {LineRule::starts, "The OS user ", LineClass::error},
    {LineRule::starts, "No rule for ", LineClass::error},
    {LineRule::starts, "No rules written to ", LineClass::error},
    {LineRule::starts, "  (row ", LineClass::error},
    {LineRule::starts, "Unknown error", LineClass::error},
    {LineRule::starts, "exception at ", LineClass::error},
    {LineRule::starts, "Invalid option ", LineClass::error},
    {LineRule::starts, "pgdynip: unknown option", LineClass::error},
    {LineRule::starts, "pgdynip does not run as root", LineClass::error},
    {LineRule::starts, "--listen needs ", LineClass::error},
    {LineRule::starts, "--listen-interval needs ", LineClass::error},
    {LineRule::starts, "--rules-file needs ", LineClass::error},
    {LineRule::starts, "IPv6 rules left as they are", LineClass::error},
    {LineRule::starts, "cannot tell: ", LineClass::error},
    {LineRule::holds, " is kept by another pgdynip", LineClass::error},
    // A failed reload ends its line with pg_ctl's exit code.
    {LineRule::holds, "exit code ", LineClass::error},
    // What the administrator should read, though the run goes on.
    {LineRule::starts, "The server is not asked about pg_hba.conf", LineClass::notice},
    {LineRule::starts, "pg_hba.conf left alone", LineClass::notice},
    {LineRule::starts, "pg_hba.conf has no ", LineClass::notice},
    {LineRule::starts, "pg_hba.conf not reloaded", LineClass::notice},
    {LineRule::starts, "pg_hba.conf put back", LineClass::notice},
    {LineRule::starts, "pg_hba.conf changed ", LineClass::notice},
    {LineRule::holds, " does not include ", LineClass::notice},
};

bool fits(const LineRule& rule, std::string_view text) {
  return rule.match == LineRule::starts ? text.starts_with(rule.text) : text.find(rule.text) != std::string_view::npos;
}

// The empty line and one of only spaces, tabs or line ends count as blank, which classifyLine
// makes console layout.
bool isBlankText(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Only error and notice have digits of their own, so info, and any other class passed in, get 6.
char priorityDigit(LineClass lineClass) {
  switch (lineClass) {
    case LineClass::error: return '3';
    case LineClass::notice: return '5';
    default: return '6';
  }
}

// Accepts only a whole run of digits. An empty part, a sign, trailing text such as "12a", or a
// value past 64 bits gives nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

LineSink& console() {
  static ConsoleSink sink;
  return sink;
}

// The line is passed on before it is kept, so a line the next sink throws on is not remembered.
void LineWatch::writeLine(std::string_view text) {
  next_.writeLine(text);
  if (text.starts_with(prefix_)) last_ = text;
}

// The first fitting rule wins. For example, "pg_hba.conf left alone: exit code 1" fits the error
// rule for "exit code ", which comes before the notice rule for "pg_hba.conf left alone".
LineClass classifyLine(std::string_view text) {
  if (isBlankText(text)) return LineClass::consoleOnly;
  for (const LineRule& rule : kLineRules)
    if (fits(rule, text)) return rule.lineClass;
  return LineClass::info;
}

// A CR before LF is dropped and the LF becomes the blank, so "a\r\nb" as an error gives "<3>a b"
// with one blank, not two. A lone CR or LF also becomes one blank.
std::string journalLine(std::string_view text, LineClass lineClass) {
  std::string line = {'<', priorityDigit(lineClass), '>'};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += c == '\n' || c == '\r' ? ' ' : c;
  }
  return line;
}

// Splits at the first colon. "8:1234" gives device 8 and inode 1234, while "8:12:34" fails because
// the inode part keeps the second colon.
std::optional<StreamId> parseJournalStream(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> device = decimal(value.substr(0, colon));
  const std::optional<std::uint64_t> inode = decimal(value.substr(colon + 1));
  if (!device || !inode) return std::nullopt;
  return StreamId{*device, *inode};
}

}  // namespace pgdynip
