/*
 * Checks that accept errors reported on another thread reach observers only when the main loop
 * runs, once for each report and without an object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/adapters/WatchDogImpl.h"
#include "core/channel/transport/WatchDog.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

using namespace sdk::channel;

TEST(WatchDogImplTest, EachAcceptErrorIsPostedOnTheMainLoop) {
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  // The watch dog is given no dispatcher, so the shared one is swapped for the test's own and put
  // back at the end.
  auto previous = platform::dispatch::Dispatcher::setShared(dispatcher);
  int posts = 0;
  bool onMain = true;
  auto registration = platform::notify::NotificationCenter::defaultCenter().addObserver(
      app::kWatchDogNotification, [&](const platform::notify::Notification& n) {
        ++posts;
        onMain = onMain && dispatcher->main().isCurrent() && !n.object.has_value();
      });
  WatchDog::set(std::make_shared<app::WatchDogImpl>());
  // Called on another thread, as the accept thread does; it returns at once.
  std::thread acceptThread([] {
    WatchDog::notifyAcceptError();
    WatchDog::notifyAcceptError();
  });
  acceptThread.join();
  // Nothing may be posted before the loop runs.
  EXPECT_EQ(0, posts);
  // Two tasks for two reports: they are not merged.
  EXPECT_EQ(2u, dispatcher->main().runUntilIdle());
  EXPECT_EQ(2, posts);
  EXPECT_TRUE(onMain);
  WatchDog::set(nullptr);
  registration.reset();
  platform::dispatch::Dispatcher::setShared(previous);
  dispatcher->shutdown();
}
