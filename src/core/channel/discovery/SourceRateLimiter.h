// Limits how often something is done for one source (a peer's address): each source has
// a bucket of `burst` tokens that refills at `perSecond`, and a source whose bucket is
// empty is refused. Used for the answers to presences that ask for one, so that one
// address flooding such presences gets a bounded number of answers while every other
// address is still answered.
//
// Memory is bounded: the table holds at most `maxSources` sources. A new source takes
// the place of the one heard from longest ago, so a crowd of addresses cannot grow the
// table, and the address that floods (always the latest heard) keeps its empty bucket.
//
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sdk::channel {

class SourceRateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Limits {
    double burst = 4;        // answers one source may have at once
    double perSecond = 1;    // and then one this often
    std::size_t maxSources = 256;
  };

  // An empty clock is the steady clock.
  explicit SourceRateLimiter(Limits limits, Clock clock = {});
  SourceRateLimiter(const SourceRateLimiter&) = delete;
  SourceRateLimiter& operator=(const SourceRateLimiter&) = delete;

  // True, taking one token, when the source may have one more; false when it has had its
  // share for now (or no source may have any: a burst below one).
  bool allow(const std::string& source);

  // Sources in the table.
  std::size_t size() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    double tokens = 0;
    TimePoint refilled;
    std::list<std::string>::iterator recent;  // its place in mRecent
  };

  TimePoint now() const;

  const Limits mLimits;
  const Clock mClock;
  mutable std::mutex mMutex;
  std::unordered_map<std::string, Entry> mSources;
  std::list<std::string> mRecent;  // the most recently heard source first
};

}  // namespace sdk::channel
