// Flushes the folders a batch of published members landed in, on a thread of its own, so
// that a collection walk downloads on while the file system commits their new names. One
// batch at a time: the walk hands a batch over, goes on, and waits for it (usually long
// done) before it reports those members and hands over the next.
//
// Calls come from one thread at a time (the walk's, or its owner's under the owner's lock:
// MemberReports); only the flushes run on the flusher's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace sdk::tasks {

class FolderFlusher {
 public:
  FolderFlusher() = default;
  // Waits for the batch in hand (a folder flush is never left half done) and ends the thread.
  ~FolderFlusher();
  FolderFlusher(const FolderFlusher&) = delete;
  FolderFlusher& operator=(const FolderFlusher&) = delete;

  // Starts flushing the folders. Not while busy().
  void start(std::set<std::wstring> folders);
  // Whether a batch was handed over and not waited for yet.
  bool busy() const { return mInHand; }
  // Whether the batch in hand has ended (wait() would not block); true when none is in hand.
  bool finished();
  // Waits for the batch in hand: true when every one of its folders was flushed (and when
  // none is in hand).
  bool wait();

 private:
  void run();

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::optional<std::set<std::wstring>> mWaiting;  // the batch not started yet (under mMutex)
  bool mDone = false;                               // the last batch ended (under mMutex)
  bool mSynced = true;                              // its outcome (under mMutex)
  bool mStopping = false;                           // under mMutex
  bool mInHand = false;                             // the calling thread's
  std::thread mThread;                              // started with the first batch
};

}  // namespace sdk::tasks
