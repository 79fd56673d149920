#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/channel/discovery/SourceRateLimiter.h"

using sdk::channel::SourceRateLimiter;

namespace {

class SourceRateLimiterTest : public ::testing::Test {
 protected:
  SourceRateLimiter::Clock clock() {
    return [this] { return mNow; };
  }
  int allowed(SourceRateLimiter& limiter, const std::string& source, int tries) {
    int n = 0;
    for (int i = 0; i < tries; ++i) n += limiter.allow(source) ? 1 : 0;
    return n;
  }
  std::chrono::steady_clock::time_point mNow{std::chrono::hours(10)};
};

TEST_F(SourceRateLimiterTest, ABurstThenTheRefillRateAndNeverMoreThanTheBurst) {
  SourceRateLimiter limiter({4, 2, 16}, clock());
  EXPECT_EQ(4, allowed(limiter, "a", 100));
  mNow += std::chrono::milliseconds(500);
  EXPECT_EQ(1, allowed(limiter, "a", 100));
  // A long silence refills up to the burst, not beyond.
  mNow += std::chrono::hours(1);
  EXPECT_EQ(4, allowed(limiter, "a", 100));
  // A clock that goes back takes nothing and gives nothing.
  mNow -= std::chrono::seconds(30);
  EXPECT_EQ(0, allowed(limiter, "a", 100));
  // Each source has its own bucket.
  EXPECT_EQ(4, allowed(limiter, "b", 100));
}

TEST_F(SourceRateLimiterTest, TheTableIsBoundedAndTheBusiestSourceKeepsItsEmptyBucket) {
  SourceRateLimiter limiter({3, 1, 8}, clock());
  EXPECT_EQ(3, allowed(limiter, "flood", 50));
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limiter.allow("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    // The flood goes on between the others and so is never the one heard from longest ago.
    EXPECT_FALSE(limiter.allow("flood"));
    EXPECT_LE(limiter.size(), 8u);
  }
  EXPECT_EQ(8u, limiter.size());
}

TEST_F(SourceRateLimiterTest, NothingIsAllowedWithoutABurstOrATable) {
  SourceRateLimiter noBurst({0.5, 10, 8}, clock());
  SourceRateLimiter noTable({4, 1, 0}, clock());
  EXPECT_FALSE(noBurst.allow("a"));
  EXPECT_FALSE(noTable.allow("a"));
  EXPECT_EQ(0u, noTable.size());
}

}  // namespace
