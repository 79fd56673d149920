// An audio output watched as the device pulls from it: when the first and the last sound (a
// sample that is not silence) went out, and the silence between sounds (gaps a listener hears).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/mvAudioManager.h"

namespace bench_audio {

using Clock = std::chrono::steady_clock;

class WatchedOutput : public mvAudioManager {
 public:
  // Silence this long or longer between two sounds counts as a gap (a millisecond at 48 kHz).
  static constexpr uint64_t kGapFrames = 48;

  explicit WatchedOutput(mvAudioManager& real) : mReal(real) {}
  bool activateAudioSession() override { return mReal.activateAudioSession(); }
  void deactivateAudioSession() override { mReal.deactivateAudioSession(); }
  bool play() override { return mReal.play(); }
  void pause() override { mReal.pause(); }
  uint32_t numOutputChannels() const override { return mReal.numOutputChannels(); }
  double samplingRate() const override { return mReal.samplingRate(); }
  uint32_t numBytesPerSample() const override { return mReal.numBytesPerSample(); }
  float outputVolume() const override { return mReal.outputVolume(); }
  bool playing() const override { return mReal.playing(); }
  std::string audioRoute() const override { return mReal.audioRoute(); }
  OutputBlock outputBlock() const override { return mReal.outputBlock(); }
  uint64_t framesConsumed() const override { return mReal.framesConsumed(); }
  void setOutputBlock(OutputBlock block) override {
    if (!block) {
      mReal.setOutputBlock(nullptr);
      return;
    }
    mReal.setOutputBlock([this, block](float* data, uint32_t frames, uint32_t channels) {
      block(data, frames, channels);
      watch(data, frames, channels);
    });
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFirst.reset();
    mLast = {};
    mSilentRun = 0;
    mSilentFrames = 0;
    mGaps = 0;
  }
  std::optional<Clock::time_point> first() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFirst;
  }
  Clock::time_point last() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }
  // Silent frames between the first and the last sound in runs that were gaps (a sound's own
  // samples come near 0 where it crosses it), and the gaps.
  uint64_t silentFrames() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSilentFrames;
  }
  uint64_t gaps() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mGaps;
  }

 private:
  void watch(const float* data, uint32_t frames, uint32_t channels) {
    std::lock_guard<std::mutex> lock(mMutex);
    bool heard = false;
    for (uint32_t f = 0; f < frames; ++f) {
      const float* frame = data + static_cast<size_t>(f) * channels;
      const bool silent =
          std::all_of(frame, frame + channels, [](float s) { return std::fabs(s) <= 1e-4f; });
      if (silent) {
        ++mSilentRun;
        continue;
      }
      heard = true;
      // Silence ends: it counts only once sound has come before it.
      if (mFirst && mSilentRun >= kGapFrames) {
        mSilentFrames += mSilentRun;
        ++mGaps;
      }
      mSilentRun = 0;
      if (!mFirst) mFirst = Clock::now();
    }
    if (heard) mLast = Clock::now();
  }

  mvAudioManager& mReal;
  mutable std::mutex mMutex;
  std::optional<Clock::time_point> mFirst;
  Clock::time_point mLast;
  uint64_t mSilentRun = 0;
  uint64_t mSilentFrames = 0;
  uint64_t mGaps = 0;
};

}  // namespace bench_audio
