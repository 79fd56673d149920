// Durations and their percentiles, as the frame benchmarks report them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace bench_timing {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which the share p (0 to 1) of the values lie; 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The calling thread's time so far on a core and waiting in the queue for one, in
// milliseconds, as the scheduler counts them (zeros where the system does not say). Over a
// frame, its wall time less both is the time the thread was blocked: waiting for another
// thread (a lock, a request to the database thread) or for the disk.
struct ThreadTimes {
  double running = 0;
  double waitingForCore = 0;
};

inline ThreadTimes threadTimes() {
  ThreadTimes t;
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    unsigned long long run = 0, wait = 0;
    if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
      t.running = double(run) / 1e6;
      t.waitingForCore = double(wait) / 1e6;
    }
    std::fclose(f);
  }
  return t;
}

// A frame's wall time split into the thread's own work, its wait for a core, and the rest
// (blocked).
struct FrameSplit {
  double wall = 0, running = 0, waitingForCore = 0;
  double blocked() const { return std::max(0.0, wall - running - waitingForCore); }
};

class FrameClock {
 public:
  FrameClock() : mStart(Clock::now()), mTimes(threadTimes()) {}
  FrameSplit split() const {
    const ThreadTimes now = threadTimes();
    return {ms(Clock::now() - mStart), now.running - mTimes.running,
            now.waitingForCore - mTimes.waitingForCore};
  }

 private:
  Clock::time_point mStart;
  ThreadTimes mTimes;
};

}  // namespace bench_timing
