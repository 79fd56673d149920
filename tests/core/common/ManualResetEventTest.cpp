/*
 * Exercises a manual-reset event alone and between threads: a zero or negative wait only tests it,
 * one Set releases both waiters and leaves the event set, and a wait on an unset event lasts its
 * whole timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/common/ManualResetEvent.h"
#include "fixtures/BlockedThread.h"

using sdk::common::ManualResetEvent;

TEST(ManualResetEventTest, ZeroWaitOnlyTestsTheEvent) {
  ManualResetEvent unset(false);
  bool answer = true;
  EXPECT_FALSE(testing_support::waitsDuring([&] { answer = unset.Wait(0); }, [&] { unset.Set(); }))
      << "a zero wait waited";
  EXPECT_FALSE(answer);
  ManualResetEvent set(true);
  EXPECT_TRUE(set.Wait(0));
  EXPECT_TRUE(set.Wait(-1));
}

TEST(ManualResetEventTest, SetWakesEveryWaiterAndStaysSet) {
  ManualResetEvent event(false);
  bool woke[2] = {false, false};
  std::thread first([&] { woke[0] = event.Wait(60000); });
  std::thread second([&] { woke[1] = event.Wait(60000); });
  // Set may run before either thread has reached Wait. Both waits must still return true, because
  // the event stays set.
  event.Set();
  first.join();
  second.join();
  EXPECT_TRUE(woke[0]);
  EXPECT_TRUE(woke[1]);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(10));
}

TEST(ManualResetEventTest, TimesOutWhenNotSet) {
  ManualResetEvent event(false);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}
