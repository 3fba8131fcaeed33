// The owner template every handle kind is an alias of: a value is closed once,
// when its owner goes, is reset, or hands it on, and never when it holds none.
#include "system/owned.h"

#include <gtest/gtest.h>

#include <vector>

namespace pgdynip {
namespace {

std::vector<int> closed;
bool closeAndRecord(int value) {
  closed.push_back(value);
  return value != 13;  // 13 stands for a close the system refuses
}
void closeQuietly(int value) { closed.push_back(value); }
bool notMinusTwo(int value) { return value != -2; }

// Like a descriptor: -1 is none. Like a HANDLE: -2 is a second none.
using Counted = Owned<int, closeAndRecord, -1>;
using TwoNones = Owned<int, closeAndRecord, -1, notMinusTwo>;
using Quiet = Owned<int, closeQuietly, -1>;

class OwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(OwnedTest, ClosesOnceOnEveryWayOut) {
  {
    Counted zero(0);  // 0 is a value like any other: a descriptor's standard input
    EXPECT_TRUE(zero.isOpen());
  }
  EXPECT_EQ(closed, (std::vector<int>{0}));

  {
    Counted a(3);
    Counted b(std::move(a));  // moved: only the new owner closes
    EXPECT_FALSE(a.isOpen());
    Counted c(4);
    c = std::move(b);  // c's own 4 goes first
    EXPECT_EQ(c.get(), 3);
    EXPECT_EQ(closed, (std::vector<int>{0, 4}));
  }
  EXPECT_EQ(closed, (std::vector<int>{0, 4, 3}));

  Counted d(5);
  *d.receive() = 6;  // receive closes the one held before a call stores a new one
  d.reset(7);
  const int given = d.release();
  EXPECT_EQ(given, 7);
  EXPECT_FALSE(d.isOpen());
  EXPECT_EQ(closed, (std::vector<int>{0, 4, 3, 5, 6}));
}

TEST_F(OwnedTest, ANoneIsNeverClosed) {
  { Counted none; }
  { TwoNones secondNone(-2); }
  { Quiet quiet; }
  EXPECT_TRUE(closed.empty());
  TwoNones reused(-2);
  EXPECT_FALSE(reused.isOpen());
  EXPECT_TRUE(reused.close());
  EXPECT_EQ(reused.get(), -1);  // what close leaves behind is the one none
}

TEST_F(OwnedTest, CloseTellsAFailureAndLeavesNothingBehind) {
  Counted refused(13);
  EXPECT_FALSE(refused.close());
  EXPECT_FALSE(refused.isOpen());
  EXPECT_TRUE(refused.close());  // closing a closed one succeeds and closes nothing
  Quiet quiet(2);
  EXPECT_TRUE(quiet.close());  // a Close that answers nothing counts as success
  EXPECT_EQ(closed, (std::vector<int>{13, 2}));
}

}  // namespace
}  // namespace pgdynip
