/*
 * Checks how the servings of one file add up until every byte of it has gone out. Each add() takes
 * the file's length and a range whose end is exclusive, and its return value agrees with a later
 * whole(). Bytes served twice count once in servedBytes(), and a new length discards what was
 * counted before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/channel/share/ServedRanges.h"

using sdk::channel::ServedRanges;

namespace {

TEST(ServedRangesTest, AFileIsWholeOnlyWhenTheUnionOfItsServingsCoversIt) {
  // The servings of a 100-byte file, in the order they end, and whether it is then whole.
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> servings;
    bool whole;
    int64_t bytes;
  };
  const Case cases[] = {
      {"one whole serving", {{0, 100}}, true, 100},
      {"its last bytes only", {{95, 100}}, false, 5},
      {"its last bytes over and over: more than its size, not all of it",
       {{95, 100}, {95, 100}, {90, 100}, {50, 100}, {60, 100}},
       false,
       50},
      {"cut short, then resumed from before the cut", {{0, 60}, {40, 100}}, true, 100},
      {"cut short, then resumed from the cut", {{0, 60}, {60, 100}}, true, 100},
      {"a hole between two servings", {{0, 50}, {60, 100}}, false, 90},
      {"the end first, then the start", {{60, 100}, {0, 60}}, true, 100},
      {"pieces filling the holes between others", {{10, 20}, {30, 40}, {0, 35}, {38, 100}},
       true, 100},
      {"ranges past the end and before the start are cut to the file",
       {{-5, 10}, {90, 500}},
       false,
       20},
      {"nothing served", {{40, 40}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServedRanges served;
    bool whole = false;
    // The last add() decides: 0 to 60 and then 40 to 100 overlap by 20 bytes, yet the count is 100
    // and the file is whole.
    for (const auto& [from, to] : c.servings) whole = served.add(100, from, to);
    EXPECT_EQ(c.whole, whole);
    EXPECT_EQ(c.whole, served.whole());
    EXPECT_EQ(c.bytes, served.servedBytes());
  }
}

TEST(ServedRangesTest, AnEmptyFileIsWholeOnceServedAndAChangedLengthStartsOver) {
  ServedRanges empty;
  EXPECT_FALSE(empty.whole()) << "nothing served yet";
  EXPECT_TRUE(empty.add(0, 0, 0));

  // Bytes served of another length were of another version of the file.
  ServedRanges changed;
  EXPECT_FALSE(changed.add(100, 0, 90));
  // The length 120 drops the 90 bytes counted for length 100, so 30 remain, and 0 to 90 must be
  // served again.
  EXPECT_FALSE(changed.add(120, 90, 120));
  EXPECT_EQ(30, changed.servedBytes());
  EXPECT_TRUE(changed.add(120, 0, 90));
}

}  // namespace
