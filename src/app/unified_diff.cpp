#include "app/unified_diff.h"

#include <algorithm>
#include <unordered_map>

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

// The lines of both texts as numbers, equal lines the same number, so that the
// search below compares numbers.
void numberLines(const std::vector<std::string>& before, const std::vector<std::string>& after,
                 std::vector<int>& beforeNumbers, std::vector<int>& afterNumbers) {
  std::unordered_map<std::string_view, int> numbers;
  const auto numberOf = [&numbers](const std::string& line) {
    return numbers.emplace(line, static_cast<int>(numbers.size())).first->second;
  };
  for (const std::string& line : before) beforeNumbers.push_back(numberOf(line));
  for (const std::string& line : after) afterNumbers.push_back(numberOf(line));
}

// A shortest edit script of a into b, by the greedy search from both ends that
// meets in the middle (Myers, "An O(ND) Difference Algorithm", in linear space):
// time in the size times the number of differences, memory in the size alone,
// which a 100,000-line file with a regenerated block needs.
class EditSearch {
 public:
  EditSearch(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {
    const size_t most = (a.size() + b.size() + 1) / 2 + 2;
    forward_.resize(2 * most + 1);
    backward_.resize(2 * most + 1);
  }

  std::vector<Edit> script() {
    edits_.clear();
    compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size()));
    return edits_;
  }

 private:
  struct Snake {
    long x, y, u, v;  // from (x, y) to (u, v), a diagonal of equal lines
  };

  void compare(long a0, long a1, long b0, long b1) {
    long prefix = 0, suffix = 0;
    while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) ++prefix;
    edits_.insert(edits_.end(), static_cast<size_t>(prefix), Edit::same);
    a0 += prefix, b0 += prefix;
    while (a0 < a1 - suffix && b0 < b1 - suffix && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) ++suffix;
    a1 -= suffix, b1 -= suffix;
    if (a0 == a1) {
      edits_.insert(edits_.end(), static_cast<size_t>(b1 - b0), Edit::added);
    } else if (b0 == b1) {
      edits_.insert(edits_.end(), static_cast<size_t>(a1 - a0), Edit::removed);
    } else {  // both differ at both ends: two differences at least, so each half has fewer
      const Snake middle = middleSnake(a0, a1, b0, b1);
      compare(a0, a0 + middle.x, b0, b0 + middle.y);
      edits_.insert(edits_.end(), static_cast<size_t>(middle.u - middle.x), Edit::same);
      compare(a0 + middle.u, a1, b0 + middle.v, b1);
    }
    edits_.insert(edits_.end(), static_cast<size_t>(suffix), Edit::same);
  }

  // forward_[k]: the furthest x on diagonal k (y = x - k) from the start;
  // backward_[c]: the same from the end, on diagonal c of the reversed texts,
  // which is diagonal delta - k of the texts. Both are indexed from -most.
  Snake middleSnake(long a0, long a1, long b0, long b1) {
    const long n = a1 - a0, m = b1 - b0, delta = n - m;
    const long offset = static_cast<long>(forward_.size() / 2);
    const auto f = [&](long k) -> long& { return forward_[static_cast<size_t>(k + offset)]; };
    const auto r = [&](long c) -> long& { return backward_[static_cast<size_t>(c + offset)]; };
    f(1) = 0, r(1) = 0;
    for (long d = 0;; ++d) {
      for (long k = -d; k <= d; k += 2) {
        long x = k == -d || (k != d && f(k - 1) < f(k + 1)) ? f(k + 1) : f(k - 1) + 1;
        const long x0 = x, y0 = x - k;
        while (x < n && x - k < m && a_[a0 + x] == b_[b0 + x - k]) ++x;
        f(k) = x;
        const long c = delta - k;
        if (delta % 2 != 0 && c >= -(d - 1) && c <= d - 1 && x + r(c) >= n) return {x0, y0, x, x - k};
      }
      for (long c = -d; c <= d; c += 2) {
        long x = c == -d || (c != d && r(c - 1) < r(c + 1)) ? r(c + 1) : r(c - 1) + 1;
        const long x0 = x;
        while (x < n && x - c < m && a_[a1 - 1 - x] == b_[b1 - 1 - (x - c)]) ++x;
        r(c) = x;
        const long k = delta - c;
        if (delta % 2 == 0 && k >= -d && k <= d && f(k) + x >= n) return {n - x, m - (x - c), n - x0, m - (x0 - c)};
      }
    }
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<long> forward_, backward_;
  std::vector<Edit> edits_;
};

// Within each change, its removals before its additions.
void removalsFirst(std::vector<Edit>& edits) {
  for (auto change = edits.begin(); change != edits.end();) {
    change = std::find_if(change, edits.end(), [](Edit edit) { return edit != Edit::same; });
    const auto end = std::find(change, edits.end(), Edit::same);
    std::stable_partition(change, end, [](Edit edit) { return edit == Edit::removed; });
    change = end;
  }
}

// The shortest edit script, removals before additions within each change.
std::vector<DiffLine> editScript(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<int> a, b;
  numberLines(before, after, a, b);
  std::vector<Edit> edits = EditSearch(a, b).script();
  removalsFirst(edits);
  std::vector<DiffLine> script;
  script.reserve(edits.size());
  size_t nextBefore = 0, nextAfter = 0;
  for (const Edit edit : edits) {
    const std::string& line = edit == Edit::added ? after[nextAfter] : before[nextBefore];
    script.push_back({edit, line});
    nextBefore += edit != Edit::added ? 1 : 0;
    nextAfter += edit != Edit::removed ? 1 : 0;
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
