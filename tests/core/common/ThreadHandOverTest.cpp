#include "core/common/ThreadHandOver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/dispatch/ThreadReaper.h"

using namespace std::chrono_literals;

namespace {

// Restores the process's joiner (none) when the test ends.
struct JoinerScope {
  explicit JoinerScope(sdk::common::ThreadJoiner joiner) { sdk::common::setThreadJoiner(joiner); }
  ~JoinerScope() { sdk::common::setThreadJoiner(nullptr); }
};

// A thread that owns itself (as a channel's loop does once a listener stops the channel
// from it) lets itself go on its own thread; returns once it has.
void letGoOnItself() {
  auto self = std::make_shared<std::thread>();
  std::promise<void> go;
  std::promise<void> done;
  auto started = go.get_future().share();
  *self = std::thread([self, started, &done]() mutable {
    started.wait();
    sdk::common::joinOrHandOver(*self);
    EXPECT_FALSE(self->joinable());
    self.reset();
    done.set_value();
  });
  auto finished = done.get_future();
  go.set_value();
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
}

}  // namespace

// With the reaper installed, a thread let go of on itself is joined by it; with none, it is
// detached rather than joining itself (which would throw and end the process).
TEST(ThreadHandOver, ThreadLetGoOnItselfIsHandedToTheInstalledJoiner) {
  {
    JoinerScope scope(&platform::dispatch::joinOrHandOver);
    const std::size_t before = platform::dispatch::handedOverThreadCount();
    letGoOnItself();
    EXPECT_TRUE(platform::dispatch::waitHandedOverJoined(30s, before + 1));
  }
  const std::size_t before = platform::dispatch::handedOverThreadCount();
  letGoOnItself();
  EXPECT_EQ(platform::dispatch::handedOverThreadCount(), before);
}

// Any other thread is joined in place: what it did is done on return.
TEST(ThreadHandOver, OtherThreadIsJoinedInPlace) {
  bool ran = false;
  std::thread thread([&ran] { ran = true; });
  sdk::common::joinOrHandOver(thread);
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(ran);
  std::thread none;
  sdk::common::joinOrHandOver(none);  // not joinable: nothing happens
}
