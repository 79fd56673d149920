#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/adapters/JobHelperImpl.h"
#include "core/common/JobHelper.h"
#include "platform/dispatch/Dispatcher.h"

using sdk::common::JobHelper;

namespace {

class JobHelperImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDispatcher = std::make_shared<platform::dispatch::Dispatcher>();
    JobHelper::setJobHelper(std::make_shared<app::JobHelperImpl>(mDispatcher));
  }
  void TearDown() override {
    JobHelper::setJobHelper(nullptr);
    mDispatcher->shutdown();
  }

  // Waits (without a real-time sleep) until `count` countDown calls were made.
  void waitFor(int count) {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [&] { return mCount >= count; });
  }
  void countDown() {
    std::lock_guard lock(mMutex);
    ++mCount;
    mChanged.notify_all();
  }

  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
};

TEST_F(JobHelperImplTest, JobsRunOnPoolThreadsAndMayQueueJobs) {
  bool onPool = false;
  ASSERT_TRUE(JobHelper::execZ([&] {
    onPool = mDispatcher->global().isCurrent();
    JobHelper::exec([&] { countDown(); });
    countDown();
  }));
  waitFor(2);
  EXPECT_TRUE(onPool);
}

TEST_F(JobHelperImplTest, JobsRunConcurrently) {
  // Four jobs that each wait until all four have started. Jobs that ran one after another
  // would wait for ever: each waits a bounded time instead and says whether the others came,
  // so the test fails with a reason rather than hanging until the suite's time-out.
  constexpr auto kBound = std::chrono::seconds(60);
  int started = 0;
  int metTheOthers = 0;
  for (int i = 0; i < 4; ++i) {
    JobHelper::exec([&] {
      std::unique_lock lock(mMutex);
      ++started;
      mChanged.notify_all();
      if (mChanged.wait_for(lock, kBound, [&] { return started == 4; })) ++metTheOthers;
      ++mCount;
      mChanged.notify_all();
    });
  }
  std::unique_lock lock(mMutex);
  ASSERT_TRUE(mChanged.wait_for(lock, 4 * kBound, [&] { return mCount >= 4; }))
      << "the four jobs did not all end";
  EXPECT_EQ(4, metTheOthers) << "jobs did not run side by side: only " << started
                             << " had started while the first waited";
}

TEST_F(JobHelperImplTest, AfterShutdownJobsAreDroppedNotRun) {
  mDispatcher->shutdown();
  bool ran = false;
  JobHelper::exec([&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
