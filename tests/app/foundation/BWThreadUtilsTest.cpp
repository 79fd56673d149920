/*
 * Checks helpers that run blocks on the main loop or on a background thread, at once, later or
 * while the caller waits. The fixture makes its own dispatcher the shared one, which the helpers
 * use, and gives it a clock that moves when a test advances it. Queued main blocks run when a test
 * pumps or runs the main loop. The delay conversion and the pair type are tested without a
 * dispatcher.
 */
#include "app/foundation/system/BWThreadUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "app/foundation/values/BWPair.h"
#include "platform/dispatch/Dispatcher.h"

using namespace std::chrono_literals;
using platform::dispatch::Dispatcher;

namespace {

// Installs a dispatcher on virtual time as the shared one for the test.
class BWThreadUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { mPrevious = Dispatcher::setShared(mDispatcher); }
  void TearDown() override {
    // The earlier dispatcher is put back first, so the shared one is never a dispatcher that has
    // been shut down.
    Dispatcher::setShared(mPrevious);
    mDispatcher->shutdown();
  }
  Dispatcher& dispatcher() { return *mDispatcher; }

  // Declared before the dispatcher because members are initialised in order and the dispatcher's
  // options take this clock.
  std::shared_ptr<platform::dispatch::VirtualClock> mClock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<Dispatcher> mDispatcher =
      std::make_shared<Dispatcher>(platform::dispatch::DispatcherOptions{mClock, {}});
  std::shared_ptr<Dispatcher> mPrevious;
};

}  // namespace

TEST_F(BWThreadUtilsTest, MainBlocksRunOnTheMainLoopInOrder) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) BWThreadUtils::mainAsyncRun([&, i] { order.push_back(i); });
  // Posting only queues: nothing has run yet, even though the caller is the thread that pumps the
  // loop next.
  EXPECT_TRUE(order.empty());
  dispatcher().main().runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(BWThreadUtilsTest, DelayedBlocksWaitForVirtualTime) {
  bool mainRan = false;
  BWThreadUtils::mainAfterRunDelayInSeconds([&] { mainRan = true; }, 10.0);
  // Due at 1 second, well before the time the clock reaches below, so a cancel that did not work
  // would run the block and fail the test.
  auto cancelled = BWThreadUtils::mainAfterRunDelayInSeconds([&] { FAIL(); }, 1.0);
  EXPECT_TRUE(cancelled.cancel());

  // One nanosecond short of the delay, so a block released early would show.
  mClock->advance(10s - 1ns);
  dispatcher().main().runUntilIdle();
  EXPECT_FALSE(mainRan);
  mClock->advance(1ns);
  dispatcher().main().runUntilIdle();
  EXPECT_TRUE(mainRan);
}

TEST_F(BWThreadUtilsTest, SyncFormsWaitAndNeverDeadlockOnTheMainThread) {
  std::promise<void> done;
  std::thread mainThread([&] {
    BWThreadUtils::mainAsyncRun([&] {
      std::thread::id backThread;
      // The main thread waits here while the block asks for the main loop in turn. This can finish
      // only if the waiting thread goes on serving its loop.
      BWThreadUtils::backSyncRun([&] {
        backThread = std::this_thread::get_id();
        // Back on the main loop while the main thread waits for this block.
        BWThreadUtils::mainSyncRun([] {});
      });
      EXPECT_NE(backThread, std::this_thread::get_id());
      bool inline_ = false;
      BWThreadUtils::mainSyncRun([&] { inline_ = true; });  // on the main thread itself
      EXPECT_TRUE(inline_);
      done.set_value();
      // Ends run(), without which the join below would not return.
      dispatcher().main().stop();
    });
    dispatcher().main().run();
  });
  auto f = done.get_future();
  // This wait is in real time; the virtual clock has no part in it.
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  mainThread.join();
  std::thread::id ranOn;
  BWThreadUtils::backSyncRun([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(BWThreadUtils, DelayInSecondsIsTruncatedToNanoseconds) {
  // 1.9 nanoseconds become 1, NaN becomes 0, and values too large for 64 bits stop at the limits,
  // since converting such a double directly is undefined in C++.
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},
      {1.5, 1500000000},
      {0.0000000019, 1},
      {-1.0, -1000000000},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [seconds, ns] : cases) {
    EXPECT_EQ(BWThreadUtils::delayFromSeconds(seconds).count(), ns) << seconds;
  }
}

TEST(BWPair, HoldsTwoValuesAndDescribesThem) {
  BWPair<std::string, int> pair("CELL", 5);
  EXPECT_EQ(pair.left(), "CELL");
  EXPECT_EQ(pair.right(), 5);
  EXPECT_EQ(pair.description(), "{left=CELL, right=5}");
  EXPECT_EQ(pair, (BWPair<std::string, int>("CELL", 5)));
  EXPECT_NE(pair, (BWPair<std::string, int>("CELL", 6)));
}
