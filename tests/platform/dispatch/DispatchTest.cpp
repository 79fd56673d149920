#include "platform/dispatch/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/dispatch/TimerService.h"

using namespace std::chrono_literals;
using platform::dispatch::Dispatcher;
using platform::dispatch::DispatcherOptions;
using platform::dispatch::VirtualClock;

namespace {

// Generous bound for waits on real threads; they normally end within milliseconds.
constexpr auto kPatience = 30s;

struct VirtualFixture {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  Dispatcher dispatcher{DispatcherOptions{clock, {}}};
};

template <typename T>
bool ready(std::future<T>& f) {
  return f.wait_for(kPatience) == std::future_status::ready;
}

}  // namespace

TEST(Dispatch, DelayedMainCallRunsWhenVirtualTimePassesItsDelay) {
  VirtualFixture f;
  auto& loop = f.dispatcher.main();
  std::vector<int> ran;
  loop.after(10s, [&] { ran.push_back(10); });
  loop.after(2s, [&] { ran.push_back(2); });
  loop.after(-5s, [&] { ran.push_back(0); });  // a negative delay counts as none

  loop.runUntilIdle();
  EXPECT_EQ(ran, std::vector<int>{0});
  f.clock->advance(10s - 1us);
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  f.clock->advance(1us);
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));  // due, but it runs on the loop, not in advance()
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 10}));
}

TEST(Dispatch, CancelledDelayedCallNeverRuns) {
  VirtualFixture f;
  auto& loop = f.dispatcher.main();
  int runs = 0;
  auto cancelled = loop.after(1s, [&] { ++runs; });
  auto kept = loop.after(1s, [&] { ++runs; });
  EXPECT_TRUE(cancelled.isPending());
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());
  EXPECT_FALSE(cancelled.isPending());
  f.clock->advance(1s);
  // Cancelling after the call reached its queue still stops it.
  auto late = f.dispatcher.main().after(0s, [&] { runs += 100; });
  EXPECT_TRUE(late.cancel());
  loop.runUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(kept.cancel());  // it already ran
}

TEST(Dispatch, CancelRacingTheCallEitherWinsOrLoses) {
  Dispatcher dispatcher;  // real time: calls fire while they are being cancelled
  constexpr int kCalls = 400;
  std::atomic<int> ran{0};
  std::vector<platform::dispatch::DelayedCall> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(dispatcher.global().after(std::chrono::microseconds(i * 5), [&] { ++ran; }));
  }
  int cancelled = 0;
  for (auto& c : calls) cancelled += c.cancel();
  auto pendingDone = [&] {
    for (auto& c : calls) {
      if (c.isPending()) return false;
    }
    return true;
  };
  EXPECT_TRUE(testing_support::waitUntil(pendingDone));
  dispatcher.shutdown();  // lets every handed-over call finish
  EXPECT_EQ(ran.load() + cancelled, kCalls);
}

TEST(Dispatch, DelayedPoolAndSerialCallsFollowVirtualTime) {
  VirtualFixture f;
  auto queue = f.dispatcher.serialQueue("delayed");
  std::promise<void> poolRan;
  std::promise<void> queueRan;
  std::atomic<bool> early{false};
  f.dispatcher.global().after(300s, [&] { poolRan.set_value(); });
  queue->after(300s, [&] { queueRan.set_value(); });
  f.dispatcher.global().after(301s, [&] { early = true; });
  f.clock->advance(299s);
  EXPECT_EQ(f.dispatcher.timers().waitingCount(), 3u);
  f.clock->advance(1s);
  EXPECT_EQ(f.dispatcher.timers().waitingCount(), 1u);  // both handed to their queues
  auto a = poolRan.get_future();
  auto b = queueRan.get_future();
  EXPECT_TRUE(ready(a));
  EXPECT_TRUE(ready(b));
  EXPECT_FALSE(early.load());
}

// Each job waits for the one queued after it: a pool of fixed size would starve.
TEST(Dispatch, ThousandJobsWaitingForTheNextAllComplete) {
  Dispatcher dispatcher;
  constexpr int kJobs = 1000;
  std::vector<std::promise<void>> done(kJobs);
  std::vector<std::shared_future<void>> finished;
  for (auto& p : done) finished.push_back(p.get_future().share());
  for (int i = 0; i < kJobs; ++i) {
    dispatcher.global().async([&, i] {
      if (i + 1 < kJobs) finished[i + 1].wait();
      done[i].set_value();
    });
  }
  ASSERT_EQ(finished[0].wait_for(kPatience), std::future_status::ready);
  dispatcher.shutdown();
  EXPECT_EQ(dispatcher.global().threadCount(), 0u);
}

TEST(Dispatch, SerialQueueRunsOneTaskAtATimeInOrder) {
  Dispatcher dispatcher;
  auto queue = dispatcher.serialQueue("order");
  EXPECT_EQ(queue, dispatcher.serialQueue("order"));
  EXPECT_NE(queue, dispatcher.serialQueue("other"));
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::pair<int, int>> seen;  // touched only by the queue's tasks
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue->async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  std::vector<std::pair<int, int>> result;
  EXPECT_TRUE(queue->sync([&] { result = seen; }));
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(result.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  std::vector<int> next(kProducers, 0);
  for (const auto& [p, i] : result) EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST(Dispatch, SyncFromTheQueueItselfRunsInlineInsteadOfDeadlocking) {
  Dispatcher dispatcher;
  auto serial = dispatcher.serialQueue("self");
  auto other = dispatcher.serialQueue("other");
  auto& pool = dispatcher.global();
  auto& loop = dispatcher.main();

  std::vector<std::string> steps;
  std::promise<void> finished;
  std::thread mainThread([&] {
    loop.async([&] {
      // Main loop task → its own loop, then the pool whose task comes back to the main loop.
      EXPECT_TRUE(loop.sync([&] { steps.push_back("main-self"); }));
      EXPECT_TRUE(pool.sync([&] {
        EXPECT_TRUE(loop.sync([&] { steps.push_back("pool-to-main"); }));
      }));
      // Serial queue → itself, and serial A → B → A.
      EXPECT_TRUE(serial->sync([&] {
        EXPECT_TRUE(serial->isCurrent());
        EXPECT_TRUE(serial->sync([&] { steps.push_back("serial-self"); }));
        EXPECT_TRUE(other->sync([&] {
          EXPECT_TRUE(serial->sync([&] { steps.push_back("serial-other-serial"); }));
        }));
      }));
      // Pool → pool.
      EXPECT_TRUE(pool.sync([&] { EXPECT_TRUE(pool.sync([&] { steps.push_back("pool-self"); })); }));
      finished.set_value();
      loop.stop();
    });
    loop.run();
  });
  auto f = finished.get_future();
  ASSERT_TRUE(ready(f));
  mainThread.join();
  EXPECT_EQ(steps, (std::vector<std::string>{"main-self", "pool-to-main", "serial-self",
                                             "serial-other-serial", "pool-self"}));
  // The loop's thread keeps counting as the main thread after run() returned.
  EXPECT_FALSE(loop.isCurrent());
}

TEST(Dispatch, RunLoopRunsTasksOnItsThreadUntilStopped) {
  VirtualFixture f;
  auto& loop = f.dispatcher.main();
  loop.stop();
  EXPECT_TRUE(loop.run());  // a stop requested before run() ends it at once

  std::atomic<int> onLoop{0};
  std::atomic<int> offLoop{0};
  std::thread::id loopThread;
  std::promise<void> timerRan;
  std::thread runner([&] {
    loopThread = std::this_thread::get_id();
    loop.run();
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        loop.async([&] { (loop.isCurrent() ? onLoop : offLoop)++; });
      }
    });
  }
  for (auto& t : posters) t.join();
  loop.after(5s, [&] { timerRan.set_value(); });
  f.clock->advance(5s);  // wakes the waiting loop
  auto timer = timerRan.get_future();
  EXPECT_TRUE(ready(timer));
  EXPECT_TRUE(loop.sync([] {}));  // every task queued before has run
  loop.stop();
  runner.join();
  EXPECT_EQ(onLoop.load(), 400);
  EXPECT_EQ(offLoop.load(), 0);
}

TEST(Dispatch, IdlePoolThreadsEndAndAreJoined) {
  DispatcherOptions options;
  options.pool.idleTimeout = 20ms;
  Dispatcher dispatcher(options);
  std::vector<std::promise<void>> started(8);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  for (auto& p : started) {
    dispatcher.global().async([&p, go] {
      p.set_value();
      go.wait();
    });
  }
  for (auto& p : started) {
    auto f = p.get_future();
    ASSERT_TRUE(ready(f));
  }
  EXPECT_EQ(dispatcher.global().threadCount(), 8u);
  release.set_value();
  EXPECT_TRUE(testing_support::waitUntil([&] { return dispatcher.global().threadCount() == 0; }));
  EXPECT_EQ(dispatcher.global().threadCount(), 0u);
  // The pool grows again on demand.
  EXPECT_TRUE(dispatcher.global().sync([] {}));
}

TEST(Dispatch, ShutdownRunsQueuedWorkThenRefusesAndReleasesWaiters) {
  auto clock = std::make_shared<VirtualClock>();
  auto dispatcher = std::make_unique<Dispatcher>(DispatcherOptions{clock, {}});
  auto queue = dispatcher->serialQueue("late");
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) queue->async([&] { ++ran; });
  auto timer = dispatcher->global().after(1s, [&] { ran += 1000; });

  // A background task waits for a main loop that nobody runs; shutdown must release it.
  std::promise<bool> mainSyncResult;
  dispatcher->global().async(
      [&] { mainSyncResult.set_value(dispatcher->main().sync([&] { ran += 1000; })); });
  while (dispatcher->main().queuedCount() == 0) std::this_thread::yield();

  dispatcher->shutdown();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_FALSE(mainSyncResult.get_future().get());
  EXPECT_FALSE(timer.isPending());
  EXPECT_FALSE(dispatcher->global().async([] {}));
  EXPECT_FALSE(queue->async([] {}));
  EXPECT_FALSE(queue->sync([] {}));
  EXPECT_FALSE(dispatcher->main().async([] {}));
  clock->advance(1s);
  EXPECT_EQ(ran.load(), 50);
  dispatcher.reset();
  EXPECT_FALSE(queue->async([] {}));  // the queue outlives its dispatcher safely
}

TEST(Dispatch, ExceptionInATaskIsLoggedAndWorkGoesOn) {
  testing_support::LogCapture log(testing_support::kPlatformWarnings);
  {
    Dispatcher dispatcher;
    auto queue = dispatcher.serialQueue("throwing");
    queue->async([] { throw std::runtime_error("boom"); });
    bool after = false;
    EXPECT_TRUE(queue->sync([&] { after = true; }));
    EXPECT_TRUE(after);
    EXPECT_FALSE(dispatcher.global().sync([] { throw 7; }));
  }
  const std::vector<std::string> warnings = log.lines();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("boom"), std::string::npos);
}

TEST(Dispatch, SharedDispatcherCanBeReplaced) {
  auto mine = std::make_shared<Dispatcher>();
  auto previous = Dispatcher::setShared(mine);
  EXPECT_EQ(Dispatcher::shared(), mine);
  Dispatcher::setShared(previous);
  EXPECT_NE(Dispatcher::shared(), mine);
}

// A dispatch thread whose owner lets it go on that very thread (the pool's last reference
// dropped by its ending worker, the timer service stopped from one of its deliveries) cannot
// join itself: it is handed over and joined, so nothing of it outlives the wait below.
TEST(Dispatch, ThreadLetGoOnItselfIsHandedOverAndJoined) {
  struct Case {
    const char* name;
    // Starts the thread and has it let go of itself; returns what must outlive it.
    std::function<std::shared_ptr<void>()> letGo;
  };
  const Case cases[] = {
      {"pool dropped by its last worker",
       [] {
         platform::dispatch::ThreadPoolOptions options;
         options.idleTimeout = 1ms;
         auto timers = std::make_shared<platform::dispatch::TimerService>(
             platform::dispatch::Clock::steady());
         auto pool = platform::dispatch::ThreadPool::create(options, timers);
         std::promise<void> ran;
         auto done = ran.get_future();
         // The worker stays in its job until the test has let the pool go: had it idled
         // out first, the test's own reference would be the last and nothing be handed over.
         std::promise<void> letGo;
         std::shared_future<void> poolDropped = letGo.get_future().share();
         EXPECT_TRUE(pool->async([&ran, poolDropped] {
           ran.set_value();
           poolDropped.wait();
         }));
         EXPECT_TRUE(ready(done));
         pool.reset();  // the worker now holds the last reference
         letGo.set_value();
         return std::shared_ptr<void>(timers);
       }},
      {"timer service stopped from a delivery",
       [] {
         auto timers = std::make_shared<platform::dispatch::TimerService>(
             platform::dispatch::Clock::steady());
         auto state = std::make_shared<platform::dispatch::detail::CallState>([] {});
         std::promise<void> stopped;
         auto done = stopped.get_future();
         EXPECT_TRUE(timers->schedule(1ms, state, [raw = timers.get(), &stopped] {
           raw->stop();
           stopped.set_value();
         }));
         EXPECT_TRUE(ready(done));
         return std::shared_ptr<void>(timers);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = platform::dispatch::handedOverThreadCount();
    std::shared_ptr<void> keep = c.letGo();
    EXPECT_TRUE(platform::dispatch::waitHandedOverJoined(kPatience, before + 1));
  }
}
