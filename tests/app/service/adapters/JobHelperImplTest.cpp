/*
 * Installs the job helper over a real dispatcher and checks that jobs reach the global pool, may
 * queue more jobs, overlap in time and are dropped after shutdown. Jobs report through a
 * mutex-guarded count on which the test body blocks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/service/adapters/JobHelperImpl.h"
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
    // The helper goes first, so nothing can queue through JobHelper while the dispatcher shuts
    // down.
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
  // The flag is written before a countDown, so the shared mutex makes it visible here.
  waitFor(2);
  EXPECT_TRUE(onPool);
}

TEST_F(JobHelperImplTest, JobsRunConcurrently) {
  // Four jobs that each wait until all four have started.
  int started = 0;
  for (int i = 0; i < 4; ++i) {
    JobHelper::exec([&] {
      std::unique_lock lock(mMutex);
      ++started;
      mChanged.notify_all();
      // Waiting releases the mutex so the other jobs can start. With fewer than four pool threads
      // this hangs instead of failing.
      mChanged.wait(lock, [&] { return started == 4; });
      ++mCount;
      mChanged.notify_all();
    });
  }
  waitFor(4);
}

TEST_F(JobHelperImplTest, AfterShutdownJobsAreDroppedNotRun) {
  mDispatcher->shutdown();
  bool ran = false;
  JobHelper::exec([&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
