// The real resolver, answering from the private hosts file that with-hosts mounts
// (tests/hosts/hosts).
#include "hosts/resolver.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"

namespace pgdynip {
namespace {

// 260 characters; the hosts file knows only its first 255.
std::string longName() {
  std::string name;
  // Five parts of 50 'a' and a dot make 255 characters, and "bbbbb" brings the name to 260.
  for (int i = 0; i < 5; ++i) name += std::string(50, 'a') + ".";
  return name + "bbbbb";
}

TEST(Resolver, NameWithTwoAddressesGivesTheFirst) {
  std::string error = "left over";
  EXPECT_EQ(GETIPADDRESS("two.example", error), static_cast<int>(0xC63364C8u));  // 198.51.100.200
  EXPECT_EQ(error, "");
  EXPECT_EQ(GETIPADDRESSASSTRING("two.example", error), "198.51.100.200");
  EXPECT_EQ(error, "");
}

TEST(Resolver, DottedTextGoesToTheResolverLikeAName) {
  std::string error;
  EXPECT_EQ(GETIPADDRESSASSTRING("192.0.2.33", error), "192.0.2.33");
  EXPECT_EQ(error, "");
}

TEST(Resolver, UnknownNameGivesZeroAndTheSystemMessage) {
  std::string error;
  EXPECT_EQ(GETIPADDRESS("no-such-host.invalid", error), 0);
  const std::string frame = "System error, (OS Code ";
  // The message must read "System error, (OS Code N):", then kLineEnd, then the system's own text;
  // the checks below take N from between the frame and "):" and require it to be non-zero.
  ASSERT_EQ(error.substr(0, frame.size()), frame) << error;
  const size_t close = error.find("):");
  ASSERT_NE(close, std::string::npos) << error;
  EXPECT_NE(std::stol(error.substr(frame.size(), close - frame.size())), 0) << error;
  EXPECT_EQ(error.substr(close + 2, std::string(kLineEnd).size()), kLineEnd) << error;
  EXPECT_GT(error.size(), close + 2 + std::string(kLineEnd).size()) << "no system text: " << error;

  // Starting from "left over" shows that the string form replaces the error text and reports
  // exactly what the integer form reported.
  std::string again = "left over";
  EXPECT_EQ(GETIPADDRESSASSTRING("no-such-host.invalid", again), "0.0.0.0");
  EXPECT_EQ(again, error);
}

TEST(Resolver, LongNameIsCutTo255Characters) {
  std::string error;
  const std::string name = longName() + std::string(40, 'c');  // 300 characters
  ASSERT_EQ(name.size(), 300u);
  EXPECT_EQ(GETIPADDRESSASSTRING(name, error), "10.9.8.7");
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace pgdynip
