#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneFiles.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/audio/mvAudioManager.h"

using namespace testing_support;
using platform::audio::AudioFilePlayer;

namespace {

// Tasks the player posts for its owner, run by the test on its own thread.
class TaskBox {
 public:
  AudioFilePlayer::Options options() {
    AudioFilePlayer::Options o;
    o.post = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mMutex);
      mTasks.push_back(std::move(task));
    };
    return o;
  }
  // Runs posted tasks until the condition holds.
  bool runUntil(const std::function<bool()>& done) {
    return waitUntil(
        done, kPollLimit, [this] { runPosted(); }, std::chrono::milliseconds(10));
  }
  // Runs the tasks posted so far.
  void runPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      tasks.swap(mTasks);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;
};

// Waits until the players' device has ended two more pulls: one under way when this began has
// ended and a whole one has followed, so what a pull does after a change has been done (the
// device's own clock: the frames it counts once a pull has returned).
bool twoMorePulls() {
  const mvAudioManagerImpl& device = AudioFilePlayer::outputDevice();
  uint64_t last = device.framesConsumed();
  int ended = 0;
  return waitUntil([&] {
    const uint64_t now = device.framesConsumed();
    if (now != last) {
      ++ended;
      last = now;
    }
    return ended >= 2;
  });
}

using Frames = std::vector<std::pair<float, float>>;

// The stereo frames the device receives for a tone file of writeToneWav at 48 kHz.
Frames toneFrames(double frequency, double seconds) {
  Frames frames;
  for (int i = 0; i < seconds * 48000; ++i) {
    const auto sample =
        static_cast<int16_t>(0.5 * std::sin(2 * M_PI * frequency * i / 48000) * 32767);
    const float value = static_cast<float>(sample) / 32768.0f;
    frames.emplace_back(value, value);
  }
  return frames;
}

Frames stereoFrames(const std::vector<float>& samples) {
  Frames frames;
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    frames.emplace_back(samples[i], samples[i + 1]);
  return frames;
}

bool silent(const std::pair<float, float>& frame) { return frame.first == 0 && frame.second == 0; }

// The frames without silent ones: a lagging decoder may only add silence.
Frames soundFrames(const Frames& frames) {
  Frames sound;
  for (const auto& frame : frames) {
    if (!silent(frame)) sound.push_back(frame);
  }
  return sound;
}

class AudioFilePlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  static void TearDownTestSuite() { unsetenv("SDL_AUDIODRIVER"); }
  // Every test opens the shared device with the driver it asks for, whatever ran before.
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioFilePlayer::outputDevice().deactivateAudioSession();
  }
  void TearDown() override { AudioFilePlayer::outputDevice().deactivateAudioSession(); }
  TempDir dir;
  TaskBox tasks;
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(AudioFilePlayerTest, RefusesWhatIsNotPlayableSound) {
  writeToneWav(at("whole.wav"), 440, 0.5);
  {
    // Cut inside the header.
    std::string bytes = readText(at("whole.wav"));
    writeText(at("truncated.wav"), bytes.substr(0, 30));
  }
  writeText(at("empty.mp3"), "");
  writeText(at("text.mp3"), "This is not a song at all, only words in a file.\n");
  writeText(at("list.m3u"), "#EXTM3U\n#EXTINF:1,tone\n" + at("whole.wav") + "\n");
  writeText(at("list.mp3"), "#EXTM3U\n#EXTINF:1,tone\n" + at("whole.wav") + "\n");
  ASSERT_TRUE(makeSplitVideo(at("video.mp4")));
  ASSERT_TRUE(splitPicture(40, 20).saveJpeg(at("picture.mp3"), 90));

  for (const char* name : {"missing.wav", "truncated.wav", "empty.mp3", "text.mp3", "list.m3u",
                           "list.mp3", "video.mp4", "picture.mp3"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(AudioFilePlayer::open(at(name), &error, tasks.options()), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(AudioFilePlayerTest, PlaysManyChannelsAndOddRatesToTheirEnd) {
  // Six channels at 11,025 Hz: mixed down and resampled to the device's format.
  writeToneWav(at("six.wav"), 440, 0.3, 11025, 6);
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i sine=frequency=440:duration=0.3 -ac 1 -ar 22050 -c:a "
                "libmp3lame '" +
                at("tone.mp3") + "'"));
  for (const char* name : {"six.wav", "tone.mp3"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto player = AudioFilePlayer::open(at(name), &error, tasks.options());
    ASSERT_NE(player, nullptr) << error;
    // An MP3's duration is the container's estimate: its padding counts.
    EXPECT_NEAR(player->duration(), 0.3, 0.08);
    int ends = 0;
    bool success = false;
    player->setFinishHandler([&](bool ok) {
      ++ends;
      success = ok;
    });
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(tasks.runUntil([&] { return ends > 0; }));
    EXPECT_TRUE(success);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 0.3, 0.05);
    // A second report would come from a later pull.
    ASSERT_TRUE(twoMorePulls());
    tasks.runPosted();
    EXPECT_EQ(ends, 1);  // reported once
  }
}

TEST_F(AudioFilePlayerTest, PauseSeekAndVolume) {
  writeToneWav(at("long.wav"), 440, 30, 8000, 1);
  std::string error;
  auto player = AudioFilePlayer::open(at("long.wav"), &error, tasks.options());
  ASSERT_NE(player, nullptr) << error;
  EXPECT_NEAR(player->duration(), 30, 0.01);
  EXPECT_EQ(player->currentTime(), 0);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(tasks.runUntil([&] { return player->currentTime() > 0.1; }));
  player->pause();
  // A pull under way may still count what it took before the pause.
  ASSERT_TRUE(twoMorePulls());
  const double paused = player->currentTime();
  ASSERT_TRUE(twoMorePulls());
  EXPECT_EQ(player->currentTime(), paused);

  player->setCurrentTime(20);
  EXPECT_NEAR(player->currentTime(), 20, 0.001);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(tasks.runUntil([&] { return player->currentTime() > 20.1; }));
  player->setCurrentTime(1e9);  // clamped to the item
  EXPECT_LE(player->currentTime(), 30);
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0);

  player->setVolume(2.0f);
  EXPECT_EQ(player->volume(), 1.0f);
  player->setVolume(0.25f);
  EXPECT_EQ(player->volume(), 0.25f);
}

// The gain scales what reaches the device, and two players in turn feed the one device.
TEST_F(AudioFilePlayerTest, TheLastPlayerStartedFeedsTheDevice) {
  writeToneWav(at("a.wav"), 440, 5);
  writeToneWav(at("b.wav"), 880, 5);
  std::string error;
  auto a = AudioFilePlayer::open(at("a.wav"), &error, tasks.options());
  auto b = AudioFilePlayer::open(at("b.wav"), &error, tasks.options());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->play());
  ASSERT_TRUE(tasks.runUntil([&] { return a->currentTime() > 0.05; }));
  ASSERT_TRUE(b->play());
  ASSERT_TRUE(tasks.runUntil([&] { return b->currentTime() > 0.05; }));
  const double aNow = a->currentTime();
  ASSERT_TRUE(twoMorePulls());
  EXPECT_EQ(a->currentTime(), aNow);  // no longer pulled
  b.reset();                          // the device forgets it before it goes
  // Pulls after its end would read what is gone (the address sanitizer's finding).
  ASSERT_TRUE(twoMorePulls());
}

// Every sample of the file reaches the device once and in order, whether the device
// pulls at its real pace or as fast as it can (then the decoder is the slower side and
// the device waits for it): the ring's batches, its wrap and the frames resampled
// straight into it lose, repeat or reorder nothing. At the device's own rate and layout
// the conversion is exact, so the samples are compared one by one; a lagging decoder may
// only add silence, so silent frames are left out on both sides.
TEST_F(AudioFilePlayerTest, EverySampleReachesTheDeviceOnceAndInOrder) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  writeToneWav(at("tone.wav"), 440, 2.5, 48000, 2);
  const auto expected = soundFrames(toneFrames(440, 2.5));
  auto& device = AudioFilePlayer::outputDevice();
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "as fast as the device pulls" : "at the device's pace");
    const std::string out = at(fast ? "fast.raw" : "paced.raw");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    if (fast) {
      setenv("SDL_DISKAUDIODELAY", "0", 1);
    } else {
      unsetenv("SDL_DISKAUDIODELAY");
    }
    std::string error;
    auto player = AudioFilePlayer::open(at("tone.wav"), &error, tasks.options());
    ASSERT_NE(player, nullptr) << error;
    ASSERT_EQ(device.samplingRate(), 48000);
    ASSERT_EQ(device.numOutputChannels(), 2u);
    bool ended = false;
    player->setFinishHandler([&](bool) { ended = true; });
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(tasks.runUntil([&] { return ended; }));
    player.reset();
    device.deactivateAudioSession();  // closes the file

    const auto heard = soundFrames(stereoFrames(readFloatSamples(out)));
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i) {
      ASSERT_EQ(heard[i], expected[i]) << "sound frame " << i;
    }
  }
  unsetenv("SDL_DISKAUDIODELAY");
}

// An item that ends inside a device buffer is followed in that same buffer by the next one
// its owner starts on hearing of the end: the two tones reach the device back to back, with
// no silence but the zero crossings of the tones themselves. The owner's loop here wakes as
// soon as a task is posted, as the application's main loop does.
TEST_F(AudioFilePlayerTest, TheNextItemCarriesOnInsideTheBufferWhereOneEnds) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string out = at("both.raw");
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");  // the device's own pace
  // 0.3 s is 14,400 frames: the first tone ends inside a buffer, whatever its size.
  writeToneWav(at("a.wav"), 440, 0.3);
  writeToneWav(at("b.wav"), 660, 0.3);
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  AudioFilePlayer::Options options;
  options.post = [&](std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(task));
    }
    posted.notify_one();
  };
  // What is played is checked, not how soon: the device waits for this loop and for the
  // decoders however loaded the machine is.
  options.handOverWait = std::chrono::seconds(30);
  options.underrunWait = std::chrono::seconds(30);
  const auto runUntil = [&](const bool& done) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
      if (!posted.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); })) {
        return false;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    return true;
  };
  std::string error;
  auto a = AudioFilePlayer::open(at("a.wav"), &error, options);
  auto b = AudioFilePlayer::open(at("b.wav"), &error, options);
  ASSERT_TRUE(a && b) << error;
  bool ended = false;
  a->setFinishHandler([&](bool) { ASSERT_TRUE(b->play()); });
  b->setFinishHandler([&](bool) { ended = true; });
  ASSERT_TRUE(a->play());
  ASSERT_TRUE(runUntil(ended));
  a.reset();
  b.reset();
  AudioFilePlayer::outputDevice().deactivateAudioSession();  // closes the file

  const Frames frames = stereoFrames(readFloatSamples(out));
  Frames expected = toneFrames(440, 0.3);
  const Frames second = toneFrames(660, 0.3);
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_EQ(soundFrames(frames), soundFrames(expected));
  // Silence inside the sound: the tones' own zero crossings are single frames.
  const auto first = std::find_if_not(frames.begin(), frames.end(), silent);
  const auto last = std::find_if_not(frames.rbegin(), frames.rend(), silent).base();
  size_t longest = 0;
  size_t run = 0;
  for (auto frame = first; frame < last; ++frame) {
    run = silent(*frame) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 2u);
}

}  // namespace
