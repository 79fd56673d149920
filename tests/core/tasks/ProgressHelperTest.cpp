/*
 * Checks how ProgressHelper sizes its reporting step from the total and how the time since the
 * last report changes its answer, with a hand-moved clock in place of waiting.
 */
#include <gtest/gtest.h>

#include "core/common/ProgressHelper.h"

using sdk::common::ProgressHelper;

TEST(ProgressHelper, StepsAndTimeRules) {
  struct Case {
    int64_t total;
    int64_t step;
  } cases[] = {{100000, 200}, {500, 1}, {499, 4}, {50, 5}, {5, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(ProgressHelper(c.total, 0).step(), c.step) << c.total;

  auto now = ProgressHelper::Clock::time_point{};
  ProgressHelper helper(100000, 0, [&] { return now; });
  EXPECT_FALSE(helper.shouldReport(0));
  EXPECT_TRUE(helper.shouldReport(1));  // first positive count
  helper.reported(1000);
  now += std::chrono::milliseconds(150);
  EXPECT_FALSE(helper.shouldReport(5000));  // too soon
  now += std::chrono::milliseconds(60);
  EXPECT_FALSE(helper.shouldReport(1100));  // less than a step
  // 1200 is 1000 + 200, exactly one step, and 210 ms have passed.
  EXPECT_TRUE(helper.shouldReport(1200));
  now += std::chrono::milliseconds(800);
  EXPECT_TRUE(helper.shouldReport(1001));  // over a second: any growth
  EXPECT_FALSE(helper.shouldReport(1000));
}
