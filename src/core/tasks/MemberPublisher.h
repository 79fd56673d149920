// Puts the members of a collection walk in place on threads of its own, so that the walk
// downloads the next member while the last ones are synced and moved (still one download
// on the wire at a time). Several members are synced at once: the file system then
// commits their flushes together instead of one after the other.
//
// The walk hands members over in its order and collects their outcomes in the same order
// (the oldest first), so it reports them as it walked them. All calls come from the walk's
// thread; only the steps run on the publisher's threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace sdk::tasks {

class MemberPublisher {
 public:
  struct Outcome {
    int result = 0;       // an ErrorCode: -1 when the member is in place
    std::string itemId;   // the member published
    std::wstring landed;  // where it was put (its target, or a free name beside it)
  };
  using Step = std::function<Outcome()>;

  // Members in hand at most (and threads at most). The flushes of new files in flight at
  // once are committed together by the file system's journal: one flush at a time waits a
  // whole commit for each file, and four at a time a quarter of one; with 32 the walk
  // seldom waits for a flush, even while the disk is busy with other writers.
  static constexpr std::size_t kDepth = 32;

  explicit MemberPublisher(std::size_t depth = kDepth) : mDepth(depth) {}
  ~MemberPublisher();
  MemberPublisher(const MemberPublisher&) = delete;
  MemberPublisher& operator=(const MemberPublisher&) = delete;

  // Starts the step for a member; paths: the names the step touches (its temporary file,
  // the record beside it, its target). Not when full().
  void hand(std::vector<std::wstring> paths, Step step);
  bool full() const { return mInHand.size() >= mDepth; }
  bool empty() const { return mInHand.empty(); }
  // Whether the step of a member in hand touches one of the paths.
  bool touches(const std::vector<std::wstring>& paths) const;
  // Waits for the oldest member in hand and gives its outcome; nullopt when none is.
  std::optional<Outcome> collect();
  // The outcome of the oldest member in hand when its step has ended already; nullopt
  // (at once) otherwise.
  std::optional<Outcome> collectDone();

 private:
  struct Slot {
    std::vector<std::wstring> paths;  // walk thread only
    Step step;                        // taken by a publisher thread
    std::optional<Outcome> outcome;   // set under mMutex when the step has ended
  };
  void run();

  const std::size_t mDepth;
  std::mutex mMutex;
  std::condition_variable mWork;  // a step waits, or the publisher stops
  std::condition_variable mDone;  // a step has ended
  std::deque<std::shared_ptr<Slot>> mWaiting;  // steps not started yet (under mMutex)
  bool mStopping = false;                      // under mMutex
  std::deque<std::shared_ptr<Slot>> mInHand;   // walk thread only, oldest first
  // The paths of the members in hand (walk thread only): touches() asks before every member.
  std::unordered_multiset<std::wstring> mHeldPaths;
  std::vector<std::thread> mThreads;           // started as members are handed over
};

}  // namespace sdk::tasks
