/*
 * Reads one process-wide time source, an installed one or the system's steady clock, and measures
 * elapsed time from a stored start instant. A stopwatch keeps only that instant, so replacing the
 * source also changes what running stopwatches report.
 */
#include "core/common/Timing.h"

#include <mutex>
#include <utility>

namespace sdk::common {

namespace {
std::mutex gSourceMutex;
std::shared_ptr<ClockSource> gSource;

int64_t systemNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int64_t SteadyClock::nowMicros() {
  std::shared_ptr<ClockSource> source;
  {
    // The pointer is copied under the lock and used outside it: a concurrent setSource cannot
    // destroy the source during the call, and the source's own code runs without the mutex held.
    std::lock_guard<std::mutex> guard(gSourceMutex);
    source = gSource;
  }
  return source ? source->nowMicros() : systemNowMicros();
}

std::shared_ptr<ClockSource> SteadyClock::setSource(std::shared_ptr<ClockSource> source) {
  std::lock_guard<std::mutex> guard(gSourceMutex);
  std::swap(gSource, source);
  return source;
}

Timing::Timing() : mStartMicros(SteadyClock::nowMicros()) {}

// std::atomic has no copy constructor, so the start instant is loaded and stored by hand.
Timing::Timing(const Timing& other) : mStartMicros(other.mStartMicros.load()) {}

Timing& Timing::operator=(const Timing& other) {
  mStartMicros.store(other.mStartMicros.load());
  return *this;
}

int64_t Timing::delta() const { return (SteadyClock::nowMicros() - mStartMicros.load()) / 1000; }

void Timing::restart() { mStartMicros.store(SteadyClock::nowMicros()); }

}  // namespace sdk::common
