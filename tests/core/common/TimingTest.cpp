/*
 * Checks the stopwatch against a clock moved by hand, so elapsed times are exact and no test
 * sleeps. ScopedClockSource puts a clock in place for its scope and brings back the previous one
 * at the end, down to the system's clock.
 */
#include "core/common/Timing.h"

#include <gtest/gtest.h>

#include <memory>

using sdk::common::ManualClock;
using sdk::common::ScopedClockSource;
using sdk::common::SteadyClock;
using sdk::common::Timing;
using namespace std::chrono_literals;

TEST(Timing, CountsWholeMillisecondsOfTheInstalledClock) {
  auto clock = std::make_shared<ManualClock>(5'000'000);
  ScopedClockSource scoped(clock);
  Timing watch;
  EXPECT_EQ(watch.delta(), 0);
  clock->advance(999us);
  EXPECT_EQ(watch.delta(), 0);  // rounded toward zero
  clock->advance(1001us);
  // 999 + 1001 microseconds make exactly 2 ms: the earlier reading of 0 did not throw away the
  // 999.
  EXPECT_EQ(watch.delta(), 2);
  clock->advance(300s);
  EXPECT_EQ(watch.delta(), 300002);

  watch.restart();
  EXPECT_EQ(watch.delta(), 0);
  clock->advance(10ms);
  Timing fresh;
  watch = fresh;  // assigning a new stopwatch restarts it
  EXPECT_EQ(watch.delta(), 0);
  Timing copy(watch);
  clock->advance(7ms);
  EXPECT_EQ(copy.delta(), 7);
}

TEST(Timing, ScopedSourceRestoresThePreviousClock) {
  auto outer = std::make_shared<ManualClock>(1000);
  auto inner = std::make_shared<ManualClock>(42);
  {
    ScopedClockSource scopedOuter(outer);
    {
      ScopedClockSource scopedInner(inner);
      EXPECT_EQ(SteadyClock::nowMicros(), 42);
    }
    EXPECT_EQ(SteadyClock::nowMicros(), 1000);
  }
  // Back on the system's monotonic clock: it never goes backwards.
  int64_t first = SteadyClock::nowMicros();
  EXPECT_GE(SteadyClock::nowMicros(), first);
  Timing real;
  EXPECT_GE(real.delta(), 0);
}
