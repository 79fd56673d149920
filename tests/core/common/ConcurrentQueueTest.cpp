/*
 * Checks a queue shared by threads: order, timed pops, a limit on the total weight, and the waking
 * of blocked threads when the queue is destroyed. Calls that may block run in a thread of their
 * own, and the test watches them through a future with a time limit. Destroying here means calling
 * destory(), after which the object can still be asked and used but takes no more items.
 */
#include "core/common/ConcurrentQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/BlockedThread.h"
#include "fixtures/Poll.h"

using sdk::common::concurrent_queue;
using namespace std::chrono_literals;

TEST(ConcurrentQueue, PopsInOrderAndTimesOutLeavingTheArgument) {
  concurrent_queue<int> queue;
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  int item = 0;
  // A wait of 0 ms still delivers an item that is already there.
  EXPECT_TRUE(queue.wait_and_pop(item, 0));
  EXPECT_EQ(item, 1);
  EXPECT_TRUE(queue.try_pop(item));
  EXPECT_EQ(item, 2);
  item = 77;
  EXPECT_FALSE(queue.wait_and_pop(item, 20));
  EXPECT_EQ(item, 77);
}

TEST(ConcurrentQueue, DestroyedQueueDropsItemsAndWakesWaiters) {
  concurrent_queue<std::string> queue;
  // Stays 0 until the waiter has stored its thread id; the test then polls that thread until it is
  // really blocked.
  std::atomic<pid_t> waiting{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiting = testing_support::currentThreadId();
    std::string item = "unchanged";
    bool got = queue.wait_and_pop(item, 60000);
    return std::make_pair(got, item);
  });
  // The destruction wakes a waiter that waits already.
  ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::waitsOnAFutex(waiting); }));
  queue.destory();
  ASSERT_EQ(waiter.wait_for(testing_support::kPollLimit), std::future_status::ready);
  auto [got, item] = waiter.get();
  EXPECT_FALSE(got);
  EXPECT_EQ(item, "unchanged");

  // Afterwards: pops fail at once (not after their wait of an hour), pushes drop their item.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.wait_and_pop(item, 3600 * 1000));
  // A wide margin: a slow machine stays well below a minute, while a pop that really waited would
  // take an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  EXPECT_FALSE(queue.push("late"));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(queue.destroyed());
}

// Which pushes a bounded queue admits without blocking.
TEST(ConcurrentQueue, BoundedAdmissionByWeight) {
  // The limit is 10. Weights 4 + 3 + 3 = 10 still fit, 4 + 3 + 4 = 11 has to wait, and weight 0
  // fits even on a full queue. An empty queue takes 100 as well, since such an item could
  // otherwise never get in.
  struct Case {
    const char* name;
    std::vector<std::size_t> queued;  // weights already in the queue
    std::size_t next;
    bool admitted;
  } cases[] = {
      {"empty queue admits anything", {}, 100, true},
      {"fits exactly", {4, 3}, 3, true},
      {"one over", {4, 3}, 4, false},
      {"full", {10}, 1, false},
      {"zero weight on a full queue", {10}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each item is its own weight.
    concurrent_queue<std::size_t> queue(10, [](const std::size_t& w) { return w; });
    for (std::size_t w : c.queued) ASSERT_TRUE(queue.push(w));
    auto pusher = std::async(std::launch::async, [&] { return queue.push(c.next); });
    // An admitted push gets up to 5 s and normally returns at once; for a blocked one, 50 ms
    // without a result is taken as proof.
    bool finished = pusher.wait_for(c.admitted ? 5s : 50ms) == std::future_status::ready;
    EXPECT_EQ(finished, c.admitted);
    if (!finished) {
      // Popping the oldest item makes room and the blocked push goes through.
      std::size_t item = 0;
      // In the row {4, 3} this removes the 4, and 3 + 4 = 7 fits.
      ASSERT_TRUE(queue.try_pop(item));
      ASSERT_EQ(pusher.wait_for(5s), std::future_status::ready);
    }
    EXPECT_TRUE(pusher.get());
  }
}

TEST(ConcurrentQueue, DestroyWakesABlockedPush) {
  // Without a weight function the limit counts items, so the second push blocks.
  concurrent_queue<int> queue(1);
  ASSERT_TRUE(queue.push(1));
  auto pusher = std::async(std::launch::async, [&] { return queue.push(2); });
  EXPECT_EQ(pusher.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(queue.destory(), 1u);  // the queued item is dropped
  ASSERT_EQ(pusher.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pusher.get());
  EXPECT_EQ(queue.size(), 0u);
}

TEST(ConcurrentQueue, ManyProducersAndConsumersDeliverEachItemOnce) {
  // Far smaller than the 8000 items, so producers run into the limit as well.
  concurrent_queue<int> queue(16);
  constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
  std::atomic<int> taken{0};
  // Sized before the threads start, and each consumer appends to its own list, so no lock is
  // needed.
  std::vector<std::vector<int>> got(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      int item = 0;
      // The count ends the loop, and the 10 ms wait lets a consumer look at it again when the
      // others took the last items.
      while (taken.load() < kProducers * kPerProducer) {
        if (queue.wait_and_pop(item, 10)) {
          got[c].push_back(item);
          ++taken;
        }
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // The values are unique and tell their producer: producer 2 pushes 4000 to 5999, and
      // dividing by 2000 gives 2 again.
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.push(p * kPerProducer + i));
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& list : got) {
    all.insert(list.begin(), list.end());
    // Items of one producer reach one consumer in the order they were pushed.
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i] / kPerProducer == list[i - 1] / kPerProducer) {
        EXPECT_LT(list[i - 1], list[i]);
      }
    }
  }
  // The set drops duplicates, so 8000 entries mean that no item was lost.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  EXPECT_EQ(queue.size(), 0u);
}
