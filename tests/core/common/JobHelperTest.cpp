#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/JobHelper.h"
#include "fixtures/LogCapture.h"

using sdk::common::IJobHelper;
using sdk::common::JobHelper;

namespace {

// A small pool of worker threads, standing in for the platform's background queue.
class ThreadPoolHelper : public IJobHelper {
 public:
  explicit ThreadPoolHelper(int threads) {
    for (int i = 0; i < threads; ++i) mThreads.emplace_back([this] { run(); });
  }
  ~ThreadPoolHelper() override {
    {
      std::lock_guard lock(mMutex);
      mStopping = true;
    }
    mWake.notify_all();
    for (auto& t : mThreads) t.join();
  }
  void exec(std::function<void()> job) override { push(std::move(job), &mExecCount); }
  void execZ(std::function<void()> job) override { push(std::move(job), &mExecZCount); }
  std::atomic<int> mExecCount{0};
  std::atomic<int> mExecZCount{0};

 private:
  void push(std::function<void()> job, std::atomic<int>* counter) {
    ++*counter;
    {
      std::lock_guard lock(mMutex);
      mJobs.push_back(std::move(job));
    }
    mWake.notify_one();
  }
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mMutex);
        mWake.wait(lock, [this] { return mStopping || !mJobs.empty(); });
        if (mJobs.empty()) return;
        job = std::move(mJobs.front());
        mJobs.pop_front();
      }
      job();
    }
  }
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mJobs;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

// Waits until a count is reached, without any real-time sleep in the test.
class Latch {
 public:
  void countDown() {
    std::lock_guard lock(mMutex);
    ++mCount;
    mDone.notify_all();
  }
  void waitFor(int count) {
    std::unique_lock lock(mMutex);
    mDone.wait(lock, [&] { return mCount >= count; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDone;
  int mCount = 0;
};

class JobHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { JobHelper::setJobHelper(nullptr); }
};

TEST_F(JobHelperTest, WithoutHelperJobsAreRefusedLoudly) {
  testing_support::LogCapture log;
  bool ran = false;
  EXPECT_FALSE(JobHelper::exec([&] { ran = true; }));
  EXPECT_FALSE(JobHelper::execZ([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(2, log.count("no job helper installed"));
}

TEST_F(JobHelperTest, BothFrontsReachTheHelperAndJobsMayQueueJobs) {
  auto helper = std::make_shared<ThreadPoolHelper>(2);
  JobHelper::setJobHelper(helper);
  Latch latch;
  ASSERT_TRUE(JobHelper::exec([&] {
    JobHelper::execZ([&] { latch.countDown(); });
    latch.countDown();
  }));
  latch.waitFor(2);
  EXPECT_EQ(1, helper->mExecCount.load());
  EXPECT_EQ(1, helper->mExecZCount.load());
  EXPECT_FALSE(JobHelper::exec(nullptr));
}

TEST_F(JobHelperTest, JobsRunConcurrently) {
  JobHelper::setJobHelper(std::make_shared<ThreadPoolHelper>(3));
  // Three jobs that each wait for all three to have started: only concurrent running lets
  // them meet. Each waits a bounded time, so jobs run one after another make the test fail
  // with a reason instead of hanging (and the workers can still be joined).
  constexpr auto kBound = std::chrono::seconds(60);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  int metTheOthers = 0;
  Latch finished;
  for (int i = 0; i < 3; ++i) {
    JobHelper::execZ([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, kBound, [&] { return started == 3; })) ++metTheOthers;
      lock.unlock();
      finished.countDown();
    });
  }
  finished.waitFor(3);
  JobHelper::setJobHelper(nullptr);  // joins the workers before the locals they use go away
  EXPECT_EQ(3, metTheOthers) << "jobs did not run side by side";
}

TEST_F(JobHelperTest, EscapingExceptionIsLoggedNotFatal) {
  testing_support::LogCapture log;
  JobHelper::setJobHelper(std::make_shared<ThreadPoolHelper>(1));
  Latch latch;
  JobHelper::exec([] { throw std::runtime_error("job failed"); });
  JobHelper::exec([] { throw 7; });
  JobHelper::exec([&] { latch.countDown(); });
  latch.waitFor(1);
  JobHelper::setJobHelper(nullptr);  // joins the worker: both throwing jobs are done
  EXPECT_EQ(1, log.count("background job threw: job failed"));
  EXPECT_EQ(1, log.count("unknown exception"));
}

}  // namespace
