// Puts the members of a collection walk in place on a thread of its own, so that the walk
// downloads the next member while the last one is synced and moved (still one download on
// the wire at a time).
//
// It holds one member at a time: the walk collects the outcome of the member in hand before
// it hands over the next, and so sees every outcome in the order of the members. All calls
// come from the walk's thread; only the step itself runs on the publisher's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sdk::tasks {

class MemberPublisher {
 public:
  struct Outcome {
    int result = 0;       // an ErrorCode: -1 when the member is in place
    std::string itemId;   // the member published
    std::wstring landed;  // where it was put (its target, or a free name beside it)
  };
  using Step = std::function<Outcome()>;

  MemberPublisher() = default;
  ~MemberPublisher();
  MemberPublisher(const MemberPublisher&) = delete;
  MemberPublisher& operator=(const MemberPublisher&) = delete;

  // Starts the step for the member bound for target. Nothing may be in hand.
  void hand(const std::wstring& target, Step step);
  // Waits for the member in hand and gives its outcome; nullopt when nothing is in hand.
  std::optional<Outcome> collect();
  // The target of the member in hand; empty when there is none.
  const std::wstring& targetInHand() const { return mTarget; }

 private:
  void run();

  std::mutex mMutex;
  std::condition_variable mChanged;
  Step mStep;                        // set: a step waits for the thread
  std::optional<Outcome> mOutcome;   // set: the step has ended
  bool mStopping = false;
  std::wstring mTarget;              // walk thread only
  bool mInHand = false;              // walk thread only
  std::thread mThread;               // started with the first member
};

}  // namespace sdk::tasks
