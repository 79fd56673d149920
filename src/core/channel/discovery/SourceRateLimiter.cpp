#include "core/channel/discovery/SourceRateLimiter.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace sdk::channel {

SourceRateLimiter::SourceRateLimiter(Limits limits, Clock clock)
    : mLimits(limits), mClock(std::move(clock)) {}

SourceRateLimiter::TimePoint SourceRateLimiter::now() const {
  return mClock ? mClock() : std::chrono::steady_clock::now();
}

std::size_t SourceRateLimiter::size() const {
  std::lock_guard lock(mMutex);
  return mSources.size();
}

bool SourceRateLimiter::allow(const std::string& source) {
  if (mLimits.burst < 1 || mLimits.maxSources == 0) return false;
  const TimePoint at = now();
  std::lock_guard lock(mMutex);
  auto it = mSources.find(source);
  if (it == mSources.end()) {
    if (mSources.size() >= mLimits.maxSources) {
      // The source heard from longest ago gives its place; a source that comes back later
      // starts with a full bucket, as one never heard from would.
      mSources.erase(mRecent.back());
      mRecent.pop_back();
    }
    mRecent.push_front(source);
    it = mSources.emplace(source, Entry{mLimits.burst, at, mRecent.begin()}).first;
  } else {
    mRecent.splice(mRecent.begin(), mRecent, it->second.recent);
    const double seconds = std::chrono::duration<double>(at - it->second.refilled).count();
    // A clock that went back refills nothing.
    if (seconds > 0) {
      it->second.tokens =
          std::min(mLimits.burst, it->second.tokens + seconds * std::max(0.0, mLimits.perSecond));
      it->second.refilled = at;
    }
  }
  assert(mSources.size() == mRecent.size() && "every source has one place in the recency list");
  assert(mSources.size() <= mLimits.maxSources && "the table never outgrows its bound");
  if (it->second.tokens < 1) return false;
  it->second.tokens -= 1;
  return true;
}

}  // namespace sdk::channel
