/*
 * Posts notifications and checks which observers run, in what order and on which thread, and that
 * ending a registration ends the calls, even during a post or from another thread. An observer
 * stays known to the centre as long as its registration object lives, so the tests steer it by
 * moving, resetting or destroying that object. A direct post runs the observers before it returns;
 * a post to main waits until the dispatcher's loop is run.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fixtures/BlockedThread.h"
#include "fixtures/Poll.h"
#include "platform/dispatch/Dispatcher.h"

using platform::notify::Notification;
using platform::notify::NotificationCenter;
using platform::notify::Registration;
using platform::notify::UserInfo;

namespace {
struct Item {
  int id;
};
}  // namespace

TEST(NotificationCenter, PostCallsMatchingObserversInOrderOnThePostingThread) {
  NotificationCenter center;
  auto item = std::make_shared<Item>(Item{7});
  auto otherItem = std::make_shared<Item>(Item{8});
  std::vector<std::string> calls;
  const auto poster = std::this_thread::get_id();

  auto byName = center.addObserver("saved", [&](const Notification& n) {
    EXPECT_EQ(std::this_thread::get_id(), poster);
    ASSERT_TRUE(n.objectAs<Item>());
    EXPECT_EQ(n.objectAs<Item>()->id, 7);
    // Asking for the wrong type gives an empty result instead of a miscast pointer; info() below
    // does the same for values and for missing keys.
    EXPECT_FALSE(n.objectAs<std::string>());
    ASSERT_TRUE(n.info<int>("count"));
    EXPECT_EQ(*n.info<int>("count"), 3);
    EXPECT_FALSE(n.info<std::string>("count"));
    EXPECT_FALSE(n.info<int>("missing"));
    calls.push_back("byName");
  });
  // An empty name matches notifications of every name.
  auto everything = center.addObserver("", [&](const Notification& n) {
    calls.push_back("all:" + n.name);
  });
  // The last argument limits the observer to one sender, compared by address. byOtherSender has
  // the same name and type of sender and differs in the address alone.
  auto bySender = center.addObserver("saved", [&](const Notification&) {
    calls.push_back("bySender");
  }, item.get());
  auto byOtherSender = center.addObserver("saved", [&](const Notification&) {
    calls.push_back("byOtherSender");
  }, otherItem.get());

  center.post(Notification("saved", item, UserInfo{{"count", 3}}));
  center.post("unrelated");
  EXPECT_EQ(calls, (std::vector<std::string>{"byName", "all:saved", "bySender", "all:unrelated"}));
  EXPECT_EQ(center.observerCount(), 4u);
}

TEST(NotificationCenter, RegistrationEndsObservationWhenDestroyedOrReset) {
  NotificationCenter center;
  int calls = 0;
  {
    auto reg = center.addObserver("n", [&](const Notification&) { ++calls; });
    center.post("n");
    // The move hands the registration over, and the emptied one ends nothing when it is destroyed.
    // The observer is called twice, before and after the move, and no more once the block ends.
    Registration moved = std::move(reg);
    EXPECT_FALSE(reg.active());
    center.post("n");
  }
  center.post("n");
  EXPECT_EQ(calls, 2);
  auto reg = center.addObserver("n", [&](const Notification&) { ++calls; });
  reg.reset();
  center.post("n");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead of the observers so that these can capture them by reference, and after the
  // centre so that they are destroyed before it.
  Registration first;
  Registration second;
  Registration third;
  Registration added;
  first = center.addObserver("n", [&](const Notification&) {
    calls.push_back("first");
    // Ending a registration waits for a running call on another thread, but here the call is its
    // own, and waiting would block for good.
    first.reset();   // itself, while running
    third.reset();   // a later one: it must not be called in this post
    // Registered during a post, so it is first called in the next one.
    added = center.addObserver("n", [&](const Notification&) { calls.push_back("added"); });
  });
  second = center.addObserver("n", [&](const Notification&) {
    calls.push_back("second");
    throw std::runtime_error("observer failure");  // logged; the post goes on
  });
  third = center.addObserver("n", [&](const Notification&) { calls.push_back("third"); });
  auto last = center.addObserver("n", [&](const Notification&) { calls.push_back("last"); });
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "last"}));
  calls.clear();
  center.post("n");
  // The new observer comes last, in the order of registration. The first one is gone, so no second
  // copy is added.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "last", "added"}));
}

// Unregistering on one thread while another thread is inside the observer waits for that call,
// so the observer's state can be destroyed right after.
TEST(NotificationCenter, UnregisteringWaitsForACallRunningOnAnotherThread) {
  NotificationCenter center;
  // On the heap, so that the test can free it right after the unregistering, while the poster
  // thread may still be finishing its post.
  auto alive = std::make_unique<std::atomic<int>>(0);
  std::promise<void> entered;
  std::promise<void> proceed;
  auto proceedFuture = proceed.get_future().share();
  std::atomic<bool> returned{false};
  auto reg = center.addObserver("n", [&, p = alive.get()](const Notification&) {
    entered.set_value();
    proceedFuture.wait();
    p->fetch_add(1);  // must still be valid
    returned = true;
  });
  std::thread poster([&] { center.post("n"); });
  // Makes sure the call is inside the observer before the registration is reset; otherwise it
  // might be removed before it was ever called.
  entered.get_future().wait();
  // The call is let go once the unregistering waits for it.
  const pid_t unregistering = testing_support::currentThreadId();
  // Waits until the test's thread sleeps on a futex, the sign that reset() is blocked. Letting the
  // call go earlier could finish it before reset() began, and the wait would not be tested.
  std::thread releaser([&] {
    testing_support::waitUntil([&] { return testing_support::waitsOnAFutex(unregistering); });
    proceed.set_value();
  });
  reg.reset();
  // Set as the observer's last step, so true here means that reset() outlasted the call.
  EXPECT_TRUE(returned.load());
  alive.reset();
  poster.join();
  releaser.join();
}

TEST(NotificationCenter, PostOnMainRunsOnTheMainLoop) {
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>(
      platform::dispatch::DispatcherOptions{clock, {}});
  // The dispatcher is shared by the whole process, so the previous one is kept and put back at the
  // end for later tests.
  auto previous = platform::dispatch::Dispatcher::setShared(dispatcher);
  int calls = 0;
  {
    NotificationCenter center;
    auto reg = center.addObserver("n", [&](const Notification& n) {
      EXPECT_TRUE(dispatcher->main().isCurrent());
      EXPECT_EQ(n.name, "n");
      ++calls;
    });
    EXPECT_TRUE(center.postOnMain(Notification("n")));
    EXPECT_EQ(calls, 0);
    dispatcher->main().runUntilIdle();
    EXPECT_EQ(calls, 1);
    // Accepted and queued, but the centre and the registration end with this block before the loop
    // runs.
    EXPECT_TRUE(center.postOnMain(Notification("n")));
  }
  // The centre is gone before the loop runs: nothing is delivered, nothing crashes.
  dispatcher->main().runUntilIdle();
  EXPECT_EQ(calls, 1);
  platform::dispatch::Dispatcher::setShared(previous);
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) center.post("n");
    });
  }
  // Each registration lives for one round while three threads post, so adding and removing keep
  // crossing running calls. How many calls arrive depends on timing, so the count is not checked.
  for (int i = 0; i < 300; ++i) {
    auto reg = center.addObserver("n", [&](const Notification&) { ++calls; });
  }
  // Has to come before the joins, as the posting threads loop until they see it.
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(center.observerCount(), 0u);
}
