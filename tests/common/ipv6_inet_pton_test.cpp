// The strict parser against the C library's own inet_pton, and the canonical
// form against its inet_ntop: many generated texts, near misses most of them.
#include <arpa/inet.h>

#include <cstring>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/ipv6_address.h"

namespace pgdynip {
namespace {

std::optional<IPv6Bytes> libraryRead(const std::string& text) {
  IPv6Bytes bytes = {};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

void expectSameReading(const std::string& text) {
  const std::optional<IPv6Bytes> ours = parseIPv6(text);
  const std::optional<IPv6Bytes> theirs = libraryRead(text);
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << "[" << text << "]";
  if (ours) {
    ASSERT_EQ(*ours, *theirs) << "[" << text << "]";
  }
}

// Every text of up to six characters over the characters that matter.
TEST(IPv6AgainstInetPton, EveryShortText) {
  const std::string alphabet = "0:.1fF9x";
  std::string text;
  size_t count = 0;
  auto walk = [&](auto&& self, size_t length) -> void {
    expectSameReading(text);
    ++count;
    if (length == 6) return;
    for (char c : alphabet) {
      text.push_back(c);
      self(self, length + 1);
      text.pop_back();
    }
  };
  walk(walk, 0);
  EXPECT_GT(count, 200000u);
}

// Addresses built from random groups, gaps and dotted tails, now and then one
// character changed, added or taken away.
std::string randomAddress(std::mt19937& random) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::string text;
  const int groups = pick(10);
  const int gapAt = pick(3) == 0 ? -1 : pick(groups + 1);
  for (int i = 0; i < groups; ++i) {
    if (i == gapAt)
      text += "::";
    else if (i > 0)
      text += ':';
    const int digits = pick(12) == 0 ? 5 : 1 + pick(4);
    for (int d = 0; d < digits; ++d) text += kHex[pick(22)];
  }
  if (gapAt == groups) text += "::";
  if (pick(4) == 0) {
    if (!text.empty() && text.back() != ':') text += ':';
    const int parts = pick(8) == 0 ? 3 + pick(2) * 2 : 4;
    for (int p = 0; p < parts; ++p) {
      if (p > 0) text += '.';
      const int octet = pick(10) == 0 ? 256 + pick(100) : pick(256);
      text += (pick(12) == 0 ? "0" : "") + std::to_string(octet);
    }
  }
  if (pick(3) == 0 && !text.empty()) {
    const size_t at = static_cast<size_t>(pick(static_cast<int>(text.size())));
    static const char kNoise[] = ":.0fg%/ ";
    switch (pick(3)) {
      case 0:
        text[at] = kNoise[pick(8)];
        break;
      case 1:
        text.insert(at, 1, kNoise[pick(8)]);
        break;
      default:
        text.erase(at, 1);
    }
  }
  return text;
}

TEST(IPv6AgainstInetPton, RandomAddressesAndNearMisses) {
  std::mt19937 random(20261216);
  size_t read = 0;
  for (int i = 0; i < 300000; ++i) {
    const std::string text = randomAddress(random);
    expectSameReading(text);
    if (HasFatalFailure()) return;
    read += libraryRead(text).has_value() ? 1 : 0;
  }
  // Both outcomes are well represented.
  EXPECT_GT(read, 30000u);
  EXPECT_LT(read, 270000u);
}

// inet_ntop writes the same canonical text, except that it gives the last 32
// bits of an address whose first 80 bits are zero in dotted form.
TEST(IPv6AgainstInetPton, CanonicalFormIsInetNtops) {
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    IPv6Bytes bytes = {};
    // Mostly zero groups, so that runs of every length and place come up.
    for (size_t g = 0; g < 8; ++g) {
      const unsigned value = random() % 3 == 0 ? static_cast<unsigned>(random() & 0xffff) : 0;
      bytes[2 * g] = static_cast<unsigned char>(value >> 8);
      bytes[2 * g + 1] = static_cast<unsigned char>(value & 0xff);
    }
    bool first80Zero = true;
    for (size_t b = 0; b < 10; ++b) first80Zero = first80Zero && bytes[b] == 0;
    if (first80Zero) continue;
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), text, sizeof(text)), nullptr);
    ASSERT_EQ(formatIPv6(bytes), text);
    ASSERT_EQ(parseIPv6(text), bytes) << text;
  }
}

}  // namespace
}  // namespace pgdynip
