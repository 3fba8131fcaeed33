#include "app/unified_diff.h"

#include <algorithm>
#include <dtl.hpp>

#include "common/text.h"

namespace pgdynip {

namespace {

// A line as the diff compares it: its text followed by its line end.
std::vector<std::string> linesWithEnds(std::string_view text) {
  const std::vector<std::string_view> views = splitLineViews(text);
  std::vector<std::string> lines;
  lines.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    const char* begin = views[i].data();
    const char* end = i + 1 < views.size() ? views[i + 1].data() : text.data() + text.size();
    lines.emplace_back(begin, static_cast<size_t>(end - begin));
  }
  return lines;
}

std::string shownText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += c;
    } else {
      out += escapedControls(std::string_view(&c, 1));
    }
  }
  return out;
}

enum class Edit { same, removed, added };

struct DiffLine {
  Edit edit;
  std::string line;  ///< text and line end
};

// The shortest edit script, removals before additions within each change.
std::vector<DiffLine> editScript(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  dtl::Diff<std::string, std::vector<std::string>> diff(before, after, true);
  diff.compose();
  std::vector<DiffLine> script;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    const Edit edit = info.type == dtl::SES_ADD ? Edit::added : info.type == dtl::SES_DELETE ? Edit::removed : Edit::same;
    script.push_back({edit, line});
  }
  return script;
}

// "a,b" of a hunk header: b lines from line a; an empty range names the line before it.
std::string range(size_t first, size_t count) {
  return std::to_string(count == 0 ? first - 1 : first) + "," + std::to_string(count);
}

class HunkWriter {
 public:
  HunkWriter(const std::vector<DiffLine>& script, std::string_view lineEnd, std::vector<std::string>& out)
      : script_(script), lineEnd_(lineEnd), out_(out) {}

  // The hunk of script[begin, end): oldLine and newLine are the numbers of its first lines.
  void write(size_t begin, size_t end, size_t oldLine, size_t newLine) {
    size_t oldCount = 0, newCount = 0;
    for (size_t i = begin; i < end; ++i) {
      oldCount += script_[i].edit != Edit::added ? 1 : 0;
      newCount += script_[i].edit != Edit::removed ? 1 : 0;
    }
    out_.push_back("@@ -" + range(oldLine, oldCount) + " +" + range(newLine, newCount) + " @@");
    for (size_t i = begin; i < end; ++i) writeLine(script_[i]);
  }

 private:
  void writeLine(const DiffLine& diffLine) {
    const char mark = diffLine.edit == Edit::same ? ' ' : diffLine.edit == Edit::removed ? '-' : '+';
    const std::string_view line = diffLine.line;
    const size_t textEnd = line.find_first_of("\r\n");
    const std::string_view text = line.substr(0, textEnd);
    const std::string_view end = textEnd == std::string_view::npos ? "" : line.substr(textEnd);
    out_.push_back(mark + shownText(text) + (end == lineEnd_ ? "" : shownText(end)));
    if (end.empty()) out_.push_back("\\ No newline at end of file");
  }

  const std::vector<DiffLine>& script_;
  std::string_view lineEnd_;
  std::vector<std::string>& out_;
};

}  // namespace

std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText, std::string_view path,
                                     std::string_view lineEnd) {
  if (oldText == newText) return {};
  const std::vector<DiffLine> script = editScript(linesWithEnds(oldText), linesWithEnds(newText));
  std::vector<std::string> out = {"--- " + shownText(path), "+++ " + shownText(path) + " (after the next pass)"};
  HunkWriter writer(script, lineEnd, out);
  // Two changes share a hunk when no more than twice the context lies between them.
  size_t oldLine = 1, newLine = 1;  // the numbers of script[at]'s lines
  size_t at = 0;
  while (true) {
    size_t change = at;
    while (change < script.size() && script[change].edit == Edit::same) ++change;
    if (change == script.size()) break;
    const size_t begin = change - std::min(kDiffContextLines, change - at);
    size_t last = change;  // the last changed line of the hunk
    for (size_t i = change + 1; i < script.size() && i - last <= 2 * kDiffContextLines + 1; ++i)
      if (script[i].edit != Edit::same) last = i;
    const size_t end = std::min(script.size(), last + 1 + kDiffContextLines);
    // The line numbers at begin: every line from at on is in both texts.
    oldLine += begin - at;
    newLine += begin - at;
    writer.write(begin, end, oldLine, newLine);
    for (size_t i = begin; i < end; ++i) {
      oldLine += script[i].edit != Edit::added ? 1 : 0;
      newLine += script[i].edit != Edit::removed ? 1 : 0;
    }
    at = end;
  }
  return out;
}

std::vector<size_t> earlierLineNumbers(std::string_view oldText, std::string_view newText) {
  std::vector<size_t> numbers = {0};
  size_t oldLine = 0;
  for (const DiffLine& line : editScript(linesWithEnds(oldText), linesWithEnds(newText))) {
    if (line.edit != Edit::added) ++oldLine;
    if (line.edit != Edit::removed) numbers.push_back(line.edit == Edit::same ? oldLine : 0);
  }
  return numbers;
}

}  // namespace pgdynip
