#include "platform/dispatch/ThreadReaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "platform/log/PlatformLog.h"

namespace platform::dispatch {

namespace {

class Reaper {
 public:
  // At the end of the process: the reaper's thread joins what it holds and ends.
  void shutdown() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
      thread = std::move(mThread);
    }
    mWork.notify_all();
    if (thread.joinable()) thread.join();
  }

  void adopt(std::thread thread) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mStopping) {
        // The process is ending (a thread still running at exit let go of its owner).
        thread.detach();
        return;
      }
      if (!mThread.joinable() && !startLocked()) {
        // Nothing could join it: it ends by itself, unjoined, as the only way left.
        logWarning("Dispatch", "no reaper thread; a thread that ended its owner is detached");
        thread.detach();
        return;
      }
      mQueue.push_back(std::move(thread));
      ++mHanded;
    }
    mWork.notify_one();
    mJoinedChanged.notify_all();
  }

  std::size_t handed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHanded;
  }

  bool waitJoined(std::chrono::milliseconds limit, std::size_t atLeast) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mJoinedChanged.wait_for(
        lock, limit, [this, atLeast] { return mJoined == mHanded && mJoined >= atLeast; });
  }

 private:
  bool startLocked() {
    try {
      mThread = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error& e) {
      logWarning("Dispatch", "cannot start the reaper thread: %s", e.what());
      return false;
    }
  }

  // Joins each thread as it comes; at the end of the process, the last ones first.
  void run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWork.wait(lock, [this] { return mStopping || !mQueue.empty(); });
      if (mQueue.empty()) return;
      std::thread thread = std::move(mQueue.front());
      mQueue.pop_front();
      lock.unlock();
      thread.join();
      lock.lock();
      ++mJoined;
      mJoinedChanged.notify_all();
    }
  }

  std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mJoinedChanged;
  std::deque<std::thread> mQueue;  // guarded by mMutex
  std::size_t mHanded = 0;         // guarded by mMutex
  std::size_t mJoined = 0;         // guarded by mMutex
  bool mStopping = false;          // guarded by mMutex
  std::thread mThread;             // guarded by mMutex
};

// Joins the reaper's thread when the process ends.
struct ReaperShutdown {
  Reaper* reaper;
  ~ReaperShutdown() { reaper->shutdown(); }
};

Reaper& reaper() {
  // Never destroyed: a thread still running at exit may hand itself over after the static
  // objects are gone; it then finds the reaper shut down (and is detached).
  static Reaper* const instance = new Reaper;
  static ReaperShutdown atExit{instance};
  return *instance;
}

}  // namespace

void joinOrHandOver(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    reaper().adopt(std::move(thread));
  } else {
    thread.join();
  }
}

std::size_t handedOverThreadCount() { return reaper().handed(); }

bool waitHandedOverJoined(std::chrono::milliseconds limit, std::size_t atLeast) {
  return reaper().waitJoined(limit, atLeast);
}

}  // namespace platform::dispatch
