/*
 * Tests unifiedDiff, which turns a file's current text and the text the next pass would write into
 * unified-diff lines, and earlierLineNumbers, which maps each line of a new text to its number in
 * the old text, or 0 if it has none there. The text and with helpers build LF-ended inputs. A slow
 * dynamic-programming count of common lines checks, on random inputs, that earlierLineNumbers
 * keeps as many lines as possible. A 55,000-line case checks numbering around a large regenerated
 * block.
 */
#include "app/unified_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace pgdynip {
namespace {

using Lines = std::vector<std::string>;

// The lines of a text, one per letter or name in words, each ended by LF.
std::string text(const Lines& words) {
  std::string out;
  // Each word gets its own LF, so an empty list gives an empty text and the last line is always
  // ended.
  for (const std::string& word : words) out += word + "\n";
  return out;
}

// Ten distinct lines, enough to place changes more or less than the merge distance apart.
const Lines kTen = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10"};

// Takes the lines by value and returns a copy with one line replaced, so calls can be nested to
// change two lines.
Lines with(Lines lines, size_t at, const std::string& line) {
  lines[at] = line;
  return lines;
}

TEST(UnifiedDiff, ShowsWhatTheNextPassChanges) {
  const Lines header = {"--- /pg/pg_hba.conf", "+++ /pg/pg_hba.conf (after the next pass)"};
  struct Case {
    const char* name;
    std::string before, after;
    Lines hunks;  // after the two header lines
  } cases[] = {
      {"one changed rule", text(kTen), text(with(kTen, 4, "L5")),
       {"@@ -2,7 +2,7 @@", " l2", " l3", " l4", "-l5", "+L5", " l6", " l7", " l8"}},
      {"a line added at the start", text({"a", "b", "c", "d", "e"}), text({"x", "a", "b", "c", "d", "e"}),
       {"@@ -1,3 +1,4 @@", "+x", " a", " b", " c"}},
      {"a line added at the end", text({"a", "b", "c", "d", "e"}), text({"a", "b", "c", "d", "e", "f"}),
       {"@@ -3,3 +3,4 @@", " c", " d", " e", "+f"}},
      {"a line removed at the end", text({"a", "b", "c"}), text({"a", "b"}), {"@@ -1,3 +1,2 @@", " a", " b", "-c"}},
      {"into an empty file", "", text({"a", "b"}), {"@@ -0,0 +1,2 @@", "+a", "+b"}},
      {"everything removed", text({"a"}), "", {"@@ -1,1 +0,0 @@", "-a"}},
      {"changes six lines apart share a hunk", text(kTen), text(with(with(kTen, 1, "L2"), 8, "L9")),
       {"@@ -1,10 +1,10 @@", " l1", "-l2", "+L2", " l3", " l4", " l5", " l6", " l7", " l8", "-l9", "+L9", " l10"}},
      {"changes seven lines apart do not", text(kTen), text(with(with(kTen, 0, "L1"), 8, "L9")),
       {"@@ -1,4 +1,4 @@", "-l1", "+L1", " l2", " l3", " l4", "@@ -6,5 +6,5 @@", " l6", " l7", " l8", "-l9", "+L9",
        " l10"}},
      {"CR LF lines become LF lines", "a\r\nb\r\n", "a\nb\n", {"@@ -1,2 +1,2 @@", "-a\\x0d\\x0a", "-b\\x0d\\x0a", "+a", "+b"}},
      {"a lone CR among LF lines", "a\nb\rc\n", "a\nb\nc\n", {"@@ -1,3 +1,3 @@", " a", "-b\\x0d", "+b", " c"}},
      {"a last line without its line end", "a\nb", "a\nb\n",
       {"@@ -1,2 +1,2 @@", " a", "-b", "\\ No newline at end of file", "+b"}},
      {"control characters escaped, tabs kept", text({"host\tall"}), text({"host\tx\x1b[2Jy"}),
       {"@@ -1,1 +1,1 @@", "-host\tall", "+host\tx\\x1b[2Jy"}},
  };
  for (const Case& c : cases) {
    Lines expected = header;
    expected.insert(expected.end(), c.hunks.begin(), c.hunks.end());
    // The fourth argument "\n" is the line end that counts as no change; a CR or CR LF ending
    // differs from it.
    EXPECT_EQ(unifiedDiff(c.before, c.after, "/pg/pg_hba.conf", "\n"), expected) << c.name;
  }
}

TEST(UnifiedDiff, NothingWhenTheFileIsInStep) {
  // Identical texts give no lines at all, not even the two header lines.
  for (const std::string& same : {std::string(), text(kTen), std::string("a\r\nb\r\n"), std::string("no end")})
    EXPECT_EQ(unifiedDiff(same, same, "/pg/pg_hba.conf"), Lines()) << same;
}

TEST(UnifiedDiff, TheLineEndOfThePlatformIsNoChange) {
  const std::string end = kLineEnd;
  // Without the fourth argument kLineEnd is the expected ending, so lines ending with it show no
  // escapes whatever the platform.
  const Lines diff = unifiedDiff("a" + end + "b" + end, "a" + end + "c" + end, "C:\\pg\\data\\pg_hba.conf");
  EXPECT_EQ(diff, (Lines{"--- C:\\pg\\data\\pg_hba.conf", "+++ C:\\pg\\data\\pg_hba.conf (after the next pass)",
                         "@@ -1,2 +1,2 @@", " a", "-b", "+c"}));
}

// A refused line of the text a pass wrote is reported by its number in the
// file put back; a line the pass added has none there.
TEST(EarlierLineNumbers, FollowTheLinesAroundAChangedBlock) {
  // The result has one leading entry for index 0 plus one per line of the new text, so an empty
  // new text gives just {0}.
  const std::vector<size_t> none = {0};
  struct Case {
    const char *name, *before, *after;
    std::vector<size_t> numbers;
  };
  // Entries after index 0 are 1-based numbers into the old text. In "a block grows", a maps to 1,
  // the two rule lines to 0, and c and d to 3 and 4. In the CR LF case, the old "c" has no line
  // end and the new one does, so it maps to 0.
  const Case cases[] = {
      {"same text", "a\nb\n", "a\nb\n", {0, 1, 2}},
      {"a block grows", "a\nrule 1\nc\nd\n", "a\nrule 2\nrule 3\nc\nd\n", {0, 1, 0, 0, 3, 4}},
      {"a block shrinks", "a\nrule 1\nrule 2\nc\n", "a\nc\n", {0, 1, 4}},
      {"CR LF lines, the last without an end", "a\r\nb\r\nc", "a\r\nx\r\nb\r\nc\r\n", {0, 1, 0, 2, 0}},
      {"empty before", "", "a\n", {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(earlierLineNumbers(c.before, c.after), c.numbers) << c.name;
  EXPECT_EQ(earlierLineNumbers("a\n", ""), none);
}

// The length of the longest common subsequence of the lines, the slow way.
size_t commonLines(const Lines& a, const Lines& b) {
  // longest[i][j] is the length of the longest common subsequence of the first i lines of a and
  // the first j lines of b. Row and column 0 stay 0.
  std::vector<std::vector<size_t>> longest(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      longest[i][j] = a[i - 1] == b[j - 1] ? longest[i - 1][j - 1] + 1 : std::max(longest[i - 1][j], longest[i][j - 1]);
  return longest[a.size()][b.size()];
}

// Random texts of few distinct lines, where many edit scripts compete: every
// line kept is the same line in both, in order, and no script keeps more.
TEST(EarlierLineNumbers, KeepTheMostLinesOfRandomTexts) {
  // A fixed seed makes every run see the same 400 text pairs. Lines drawn from just three letters
  // create many tied edit scripts.
  std::mt19937 random(20261218);
  for (int round = 0; round < 400; ++round) {
    Lines before, after;
    for (size_t i = random() % 30; i > 0; --i) before.push_back(std::string(1, static_cast<char>('a' + random() % 3)));
    for (size_t i = random() % 30; i > 0; --i) after.push_back(std::string(1, static_cast<char>('a' + random() % 3)));
    const std::vector<size_t> numbers = earlierLineNumbers(text(before), text(after));
    ASSERT_EQ(numbers.size(), after.size() + 1);
    size_t kept = 0, last = 0;
    for (size_t line = 1; line < numbers.size(); ++line) {
      if (numbers[line] == 0) continue;
      // Strictly rising old numbers, each pointing at an equal line, prove that the kept lines
      // form a common subsequence. Matching commonLines below proves it is a longest one.
      ASSERT_GT(numbers[line], last) << text(before) << "->" << text(after);
      ASSERT_EQ(before[numbers[line] - 1], after[line - 1]);
      last = numbers[line];
      ++kept;
    }
    EXPECT_EQ(kept, commonLines(before, after)) << text(before) << "->" << text(after);
  }
}

// A large file whose block of rules was regenerated from the top: the lines
// around the block keep their numbers.
TEST(EarlierLineNumbers, AroundALargeRegeneratedBlock) {
  // The old text has 5000 rules inserted at index 20000, and the new text has 6000 different rules
  // there, around the same 50,000 comment lines.
  Lines before, after;
  for (int i = 0; i < 50000; ++i) before.push_back("# line " + std::to_string(i));
  after = before;
  for (int i = 0; i < 5000; ++i) before.insert(before.begin() + 20000 + i, "host db 192.0.2." + std::to_string(i));
  for (int i = 0; i < 6000; ++i) after.insert(after.begin() + 20000 + i, "host db 198.51.100." + std::to_string(i));
  const std::vector<size_t> numbers = earlierLineNumbers(text(before), text(after));
  EXPECT_EQ(numbers[20000], 20000u);
  EXPECT_EQ(numbers[20001], 0u);
  EXPECT_EQ(numbers[26000], 0u);
  EXPECT_EQ(numbers[26001], 25001u);
  EXPECT_EQ(numbers.back(), before.size());
}

}  // namespace
}  // namespace pgdynip
