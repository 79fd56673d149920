#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/log/PlatformLog.h"

using namespace testing_support;
using Impl = mvAudioManagerImpl;

namespace {

// The samples the disk driver wrote, in the device's format; none when it wrote nothing (an
// empty vector has no storage to copy into).
template <typename Sample>
std::vector<Sample> readSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Sample> samples(bytes.size() / sizeof(Sample));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
  return samples;
}

// The device writes silence while it is paused (from its opening to play()): what the
// callback gave starts at the first frame that is not silent.
template <typename Sample>
size_t firstSound(const std::vector<Sample>& samples, size_t channels) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0) return i / channels;
  }
  return samples.size() / channels;
}

class DiskOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  std::filesystem::path file() const { return dir.path() / "out.raw"; }
  TempDir dir;
};

TEST_F(DiskOutput, SixteenBitStereoScalesFullRangeAndInterleavesChannels) {
  Impl output(Impl::Options{Impl::SampleFormat::Int16, 44100, 2, 1024});
  ASSERT_TRUE(output.activateAudioSession());
  ASSERT_EQ(output.numOutputChannels(), 2u);
  ASSERT_EQ(output.numBytesPerSample(), 2u);
  EXPECT_GT(output.samplingRate(), 0.0);
  EXPECT_NE(output.audioRoute().find("disk"), std::string::npos) << output.audioRoute();

  // Channel 0 a full positive scale, channel 1 full negative, with overshoots and a
  // half-scale value mixed in every fourth frame.
  output.setOutputBlock([](float* data, uint32_t frames, uint32_t channels) {
    for (uint32_t i = 0; i < frames; ++i) {
      const bool odd = i % 4 == 3;
      data[i * channels] = odd ? 1.5f : 1.0f;
      data[i * channels + 1] = odd ? -0.5f : -1.0f;
    }
  });
  EXPECT_TRUE(output.play());
  EXPECT_TRUE(output.play()) << "play while playing answers yes";
  ASSERT_TRUE(waitUntil([&] { return output.framesConsumed() >= 8192; }));
  output.deactivateAudioSession();
  EXPECT_FALSE(output.playing());

  const std::vector<int16_t> all = readSamples<int16_t>(file());
  const std::vector<int16_t> samples(all.begin() + static_cast<ptrdiff_t>(2 * firstSound(all, 2)), all.end());
  ASSERT_GE(samples.size(), 8192u);
  for (size_t k = 0; k < 4096; ++k) {
    const bool odd = k % 4 == 3;
    ASSERT_EQ(samples[2 * k], 32767) << "frame " << k;  // 1.5 is clipped to full scale
    ASSERT_EQ(samples[2 * k + 1], odd ? -16383 : -32767) << "frame " << k;  // toward zero
  }
}

TEST_F(DiskOutput, LargeRequestsAreServedInChunksThatFitTheStagingBuffer) {
  // A device buffer of 16384 stereo frames: 32768 samples a request, four times the
  // staging buffer.
  Impl output(Impl::Options{Impl::SampleFormat::Int16, 44100, 2, 16384});
  ASSERT_TRUE(output.activateAudioSession());
  ASSERT_EQ(output.numOutputChannels(), 2u);
  std::atomic<uint32_t> largest{0};
  std::atomic<uint64_t> counter{0};
  output.setOutputBlock([&](float* data, uint32_t frames, uint32_t channels) {
    if (frames > largest) largest = frames;
    for (uint32_t i = 0; i < frames; ++i) {
      // A ramp that keeps counting across calls, to show chunks are placed in order.
      const float v = static_cast<float>(counter++ % 1000 + 1) / 32767.0f;
      for (uint32_t c = 0; c < channels; ++c) data[i * channels + c] = v;
    }
  });
  ASSERT_TRUE(output.play());
  ASSERT_TRUE(waitUntil([&] { return output.framesConsumed() >= 2 * 16384; }));
  output.setOutputBlock(nullptr);
  output.deactivateAudioSession();
  EXPECT_GT(largest.load(), 0u);
  EXPECT_LE(largest.load() * 2, Impl::kStagingSamples);
  const std::vector<int16_t> all = readSamples<int16_t>(file());
  const std::vector<int16_t> samples(all.begin() + static_cast<ptrdiff_t>(2 * firstSound(all, 2)), all.end());
  ASSERT_GE(samples.size(), 2u * 16384);
  for (size_t k = 0; k < 16384; ++k) {
    ASSERT_EQ(samples[2 * k], static_cast<int16_t>(k % 1000 + 1)) << "frame " << k;
    ASSERT_EQ(samples[2 * k + 1], static_cast<int16_t>(k % 1000 + 1)) << "frame " << k;
  }
}

TEST_F(DiskOutput, FloatOutputCopiesSamplesAsTheyAre) {
  Impl output(Impl::Options{Impl::SampleFormat::Float32, 48000, 2, 1024});
  ASSERT_TRUE(output.activateAudioSession());
  ASSERT_EQ(output.numBytesPerSample(), 4u);
  output.setOutputBlock([](float* data, uint32_t frames, uint32_t channels) {
    for (uint32_t i = 0; i < frames * channels; ++i) data[i] = i % 2 ? -0.25f : 0.75f;
  });
  ASSERT_TRUE(output.play());
  ASSERT_TRUE(waitUntil([&] { return output.framesConsumed() >= 4096; }));
  output.deactivateAudioSession();
  const std::vector<float> all = readSamples<float>(file());
  const size_t first = 2 * firstSound(all, 2);
  ASSERT_GE(all.size(), first + 4096);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(all[first + i], i % 2 ? -0.25f : 0.75f);
}

class DummyOutput : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(DummyOutput, InterruptionsResumeOnlyWhatWasPlaying) {
  Impl output;
  EXPECT_EQ(output.numOutputChannels(), 0u) << "nothing known before activation";
  EXPECT_FLOAT_EQ(output.outputVolume(), 0.5f);

  ASSERT_TRUE(output.play()) << "play activates the output when needed";
  output.interruptionBegan();
  EXPECT_FALSE(output.playing());
  EXPECT_TRUE(output.playAfterSessionEndInterruption());
  output.interruptionEnded();
  EXPECT_TRUE(output.playing());
  EXPECT_FALSE(output.playAfterSessionEndInterruption());

  output.pause();
  output.interruptionBegan();
  output.interruptionEnded();
  EXPECT_FALSE(output.playing()) << "paused before the interruption, paused after it";

  // Deactivated, a later play opens the device again.
  output.deactivateAudioSession();
  EXPECT_TRUE(output.play());
  output.deactivateAudioSession();
}

TEST_F(DummyOutput, ReplacingTheSourceWaitsForARunningCallback) {
  Impl output;
  ASSERT_TRUE(output.play());
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> calls{0};
  output.setOutputBlock([&calls, alive](float* data, uint32_t frames, uint32_t channels) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(alive->load()) << "ran after it was removed";
    std::fill_n(data, frames * channels, 0.0f);
  });
  ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
  output.setOutputBlock(nullptr);
  alive->store(false);
  // The device pulls on: once a later source has been called, any call of the removed one
  // would have come before it (the device calls its source from one thread, in turn).
  std::atomic<bool> later{false};
  output.setOutputBlock([&later](float* data, uint32_t frames, uint32_t channels) {
    later = true;
    std::fill_n(data, frames * channels, 0.0f);
  });
  ASSERT_TRUE(waitUntil([&] { return later.load(); }));
  output.setOutputBlock(nullptr);
  output.deactivateAudioSession();
}

// Without a sound card (or with one the configuration names that is not there), the ALSA
// driver's search fails; what the library says about each step goes to the log, not to the
// terminal, and the output only answers no.
TEST(AlsaOutput, AFailedDeviceSearchPrintsNothingOnTheTerminal) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("ALSA_CARD", "NoSuchCardHere", 1);
  std::vector<std::string> logged;
  std::mutex loggedLock;
  platform::setLogOnlySink(
      [&](platform::LogLevel, const char* tag, const std::string& message) {
        std::lock_guard<std::mutex> lock(loggedLock);
        logged.push_back(std::string(tag) + ": " + message);
      },
      platform::LogLevel::Debug);
  ::testing::internal::CaptureStderr();
  {
    Impl output;
    EXPECT_FALSE(output.activateAudioSession());
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  platform::setLogOnlySink(nullptr, platform::LogLevel::Debug);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("ALSA_CARD");
  EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
  // Where the library is installed, what it said is in the log.
  if (dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    std::lock_guard<std::mutex> lock(loggedLock);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.rfind("alsa: ", 0) == 0; }));
  }
}

TEST(SharedAudioOutput, IsOneObjectForEveryThread) {
  std::vector<mvAudioManager*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &mvAudioManager::audioManager(); });
  }
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
