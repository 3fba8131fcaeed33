/*
 * Tests the small text helpers. It covers trimming and blank checks over byte codes 0 to 32, line
 * splitting at CR LF, LF or a lone CR, joining and word splitting, strict and loose IPv4 forms,
 * and small string edits. It also covers control-byte escaping and whole-number parsing.
 * splitLines is also checked against a byte-by-byte reference on random texts.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <random>

namespace pgdynip {
namespace {

TEST(Text, TrimAndBlankUseCodesZeroToThirtyTwo) {
  EXPECT_EQ(trimmed(std::string("\0 \t a b\r\n\x1f", 10)), "a b");
  // Bytes above 127, such as 0x80, are not trimmed; only codes 0 to 32 are.
  EXPECT_EQ(trimmed("\x80x\x80"), "\x80x\x80");
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(std::string(" \t\r\n\0", 5)));
  EXPECT_FALSE(isBlank("  .  "));
}

TEST(Text, SplitLinesAtEveryTerminator) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r", {"", ""}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  // A final line end adds no empty line, while "\n\r" is two line ends with an empty line between
  // them.
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(c.text);
  // joinLines ends every line, the last one included, with the given separator; no lines give an
  // empty text.
  EXPECT_EQ(joinLines({"a", "", "b"}, "\r\n"), "a\r\n\r\nb\r\n");
  EXPECT_EQ(joinLines({}, "\r\n"), "");
}

// Long texts, read eight bytes at a time: the same lines as byte by byte,
// whatever bytes surround each line end.
TEST(Text, SplitLinesOfLongTexts) {
  // The reference splitter ends a line at each CR or LF, takes CR followed by LF as one end, and
  // keeps trailing text that has no end.
  const auto byteByByte = [](const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r' && text[i] != '\n') {
        line += text[i];
        continue;
      }
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  };
  // The odd bytes mix the two line ends with tabs, form feeds, high bytes and spaces, so a line
  // end can land anywhere among other bytes.
  const char alphabet[] = {'a', 'b', '\t', '\r', '\n', '\x0c', '\x0e', '\x80', '\xe9', ' '};
  std::mt19937 random(20261218);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 80;
    // Mostly letters, so that whole eights without a line end occur.
    for (size_t i = 0; i < length; ++i)
      text += random() % 4 == 0 ? alphabet[random() % sizeof alphabet] : static_cast<char>('a' + random() % 26);
    ASSERT_EQ(splitLines(text), byteByByte(text)) << testing::PrintToString(text);
  }
}

TEST(Text, BlankSeparatedWords) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(blankSeparatedWords(""), Words());
  EXPECT_EQ(blankSeparatedWords(" \t "), Words());
  EXPECT_EQ(blankSeparatedWords("1000\t1000  0 1000\n"), Words({"1000", "1000", "0", "1000"}));
  EXPECT_EQ(blankSeparatedWords("S 1 2"), Words({"S", "1", "2"}));
}

TEST(Text, DottedIPv4) {
  // Strict dotted form means exactly four parts, each 0 to 255, with no leading zero, sign, blank
  // or extra text.
  for (const char* yes : {"0.0.0.0", "1.2.3.4", "255.255.255.255", "192.168.1.10", "10.0.0.0"})
    EXPECT_TRUE(isDottedIPv4(yes)) << yes;
  for (const char* no :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "010.1.2.3", "1.2.3.04", " 1.2.3.4", "1.2.3.4 ", "1..3.4",
        "1.2.3.4/24", "a.b.c.d", "+1.2.3.4", "1.2.3.4:5432", "123.example.com", "1234.1.1.1"})
    EXPECT_FALSE(isDottedIPv4(no)) << no;
}

// What the resolvers of both platforms read as a number (inet_aton, inet_addr)
// never reaches them unless it is a strict dotted address.
TEST(Text, NumericAddressForms) {
  // Octal and hex parts, fewer or more than four parts, a trailing dot and text after a blank all
  // count as numeric. A leading blank, a letter right after the digits, or a hyphen do not.
  for (const char* yes : {"010.1.2.3", "10.1", "1.2.3.4.5", "2130706433", "0x0a.1.2.3", "0X7F.1", "1.2.3.4", "1.2.3.4.",
                          "1..2", "08", "0x", "10.0.0.1 trailing"})
    EXPECT_TRUE(readsAsNumericAddress(yes)) << yes;
  for (const char* no : {"", ".", "123.example.com", "host.10", "0xg.1", "1.2.3.4a", "a1", " 10.1", "1-2", "::1"})
    EXPECT_FALSE(readsAsNumericAddress(no)) << no;
}

TEST(Text, LoopbackAndUnspecifiedAddresses) {
  // The first octet decides: 127 and 0 match, anything else does not.
  for (const char* yes : {"127.0.0.1", "127.255.255.254", "0.0.0.0", "0.1.2.3"})
    EXPECT_TRUE(isLoopbackOrUnspecified(yes)) << yes;
  for (const char* no : {"128.0.0.1", "10.127.0.1", "12.0.0.1", "1.0.0.0", "100.0.0.1"})
    EXPECT_FALSE(isLoopbackOrUnspecified(no)) << no;
}

TEST(Text, SmallEdits) {
  // withoutFirst removes only the first occurrence; a text without the part comes back unchanged.
  EXPECT_EQ(withoutFirst("http://http://x", "http://"), "http://x");
  EXPECT_EQ(withoutFirst("abc", "z"), "abc");
  EXPECT_EQ(withoutAll("\"a\"b\"", '"'), "ab");
  // asciiLower changes A to Z only, so byte 0xC4 stays as it is.
  EXPECT_EQ(asciiLower("AbC\xC4"), "abc\xC4");
}

TEST(Text, EscapedControls) {
  // Each byte below 0x20, and 0x7f, becomes \x and two lowercase hex digits, tab included. A
  // backslash in the text is not doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"web.example", "web.example"},
      {"a\nb", "a\\x0ab"},
      {"a\r\n* Reloading conf", "a\\x0d\\x0a* Reloading conf"},
      {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"\t ~", "\\x09 ~"},
      // 8-bit ANSI texts pass unchanged; a backslash stays one.
      {"\x80\xe4\xff", "\x80\xe4\xff"},
      {"a\\x0ab", "a\\x0ab"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escapedControls(text), expected) << testing::PrintToString(text);
}

// Anything but a whole decimal number with at most one sign gives 0. 2147483648 is out of range
// and gives 0, while -2147483648 fits.
TEST(Text, Int32OrZero) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"5433", 5433},    {"-1", -1},
               {"0", 0},          {"abc", 0},
               {"", 0},           {"12a", 0},
               {" 12", 0},        {"2147483647", 2147483647},
               {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
               {"+7", 7},         {"++7", 0}};
  for (const Case& c : cases) EXPECT_EQ(toInt32OrZero(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace pgdynip
