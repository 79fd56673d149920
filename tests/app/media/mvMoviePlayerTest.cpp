#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "app/media/mvMoviePlayer.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/audio/mvAudioManager.h"

namespace fs = std::filesystem;
using namespace testing_support;
using platform::dispatch::Dispatcher;

namespace {

class MoviePlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    output = new mvAudioManagerImpl();
    const std::string d = dir->path().string() + "/";
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -g 25 "
                          "-pix_fmt yuv420p -c:a aac " + d + "clip.mp4"));
    ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame " + d +
                          "tone.mp3"));
    ASSERT_TRUE(splitPicture(40, 20).saveJpeg(dir->path() / "cover.jpg", 90));
    ASSERT_TRUE(runFfmpeg("-i " + d + "tone.mp3 -i " + d + "cover.jpg -map 0 -map 1 -c copy "
                          "-id3v2_version 3 " + d + "song.mp3"));
  }
  static void TearDownTestSuite() {
    delete output;
    output = nullptr;
    delete dir;
    dir = nullptr;
    unsetenv("SDL_AUDIODRIVER");
  }
  void SetUp() override { dispatcher = std::make_shared<Dispatcher>(); }
  void TearDown() override {
    player.reset();
    dispatcher->shutdown();
  }
  static std::string at(const std::string& name) { return (dir->path() / name).string(); }

  void open(const std::string& path, mvMovieParameters parameters = {}) {
    mvMoviePlayer::Listener listener;
    listener.opened = [this](const std::shared_ptr<mvMovieDecoder>& decoder) {
      opened = true;
      decoder->setupVideoFrameFormat(mvVideoFrameFormat::YUV);
    };
    listener.failed = [this](const mvMovieDecoderError& error) { failure = error.code; };
    listener.presentVideo = [this](const std::shared_ptr<mvVideoFrame>& frame) {
      shown.push_back(frame->position);
    };
    listener.presentArtwork = [this](const std::shared_ptr<mvArtworkFrame>&) { ++artworks; };
    listener.ended = [this] { ended = true; };
    listener.alert = [this](const std::string&, const std::string& message, const std::string&) {
      alerts.push_back(message);
    };
    player = mvMoviePlayer::movieViewControllerWithContentPathParameters(
        path, parameters, listener, mvMoviePlayer::Options{dispatcher, output, {}});
  }

  // Runs the main loop until `done` holds or `seconds` pass; true when it held.
  bool runUntil(const std::function<bool()>& done, double seconds = 15) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    bool held = false;
    std::function<void()> check;
    check = [&] {
      if (done()) {
        held = true;
        dispatcher->main().stop();
      } else if (std::chrono::steady_clock::now() > deadline) {
        dispatcher->main().stop();
      } else {
        dispatcher->main().after(std::chrono::milliseconds(5), check);
      }
    };
    dispatcher->main().async(check);
    dispatcher->main().run();
    return held;
  }

  static TempDir* dir;
  static mvAudioManagerImpl* output;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<mvMoviePlayer> player;
  bool opened = false;
  int failure = 0;
  bool ended = false;
  int artworks = 0;
  std::vector<float> shown;
  std::vector<std::string> alerts;

  bool shownNear(float target) const {
    for (float position : shown) {
      if (std::fabs(position - target) <= 0.041f) return true;
    }
    return false;
  }
};
TempDir* MoviePlayer::dir = nullptr;
mvAudioManagerImpl* MoviePlayer::output = nullptr;

TEST_F(MoviePlayer, PlaysEveryPictureInOrderToTheEndWithSound) {
  open(at("clip.mp4"));
  player->appear();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t consumedBefore = output->framesConsumed();
  float mostBuffered = 0;
  // (How closely sound and picture keep together is a figure of bench/PlayTimingBench.)
  ASSERT_TRUE(runUntil([&] {
    mostBuffered = std::max(mostBuffered, player->bufferedDuration());
    return ended;
  }));
  // The queue holds at most the maximum and the batch that crossed it.
  EXPECT_GT(mostBuffered, 0.0f);
  EXPECT_LE(mostBuffered, player->maxBufferedDuration() + 0.2f);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(player->playing());
  ASSERT_EQ(shown.size(), 75u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
  EXPECT_NEAR(shown.back(), 2.96f, 0.01f);
  EXPECT_NEAR(player->moviePosition(), 2.96f, 0.01f);
  // Paced by the clock, never faster (slow builds may stall to buffer: no upper bound).
  EXPECT_GT(wall, 2.8) << "played in real time";
  // The output pulled about the clip's length of sound from the player.
  const double heard = static_cast<double>(output->framesConsumed() - consumedBefore) / output->samplingRate();
  EXPECT_GT(heard, 2.0);

  // Left at the end: nothing to resume.
  player->disappear();
  EXPECT_FALSE(mvMoviePlayer::savedPosition(at("clip.mp4")));
}

TEST_F(MoviePlayer, BufferLimitsFollowTheParametersAndThePresenceOfAPicture) {
  struct Case {
    const char* clip;
    mvMovieParameters parameters;
    float minimum;
    float maximum;
  } cases[] = {
      {"clip.mp4", {}, 2.0f, 4.0f},
      {"song.mp3", {}, 20.0f, 4.0f},  // sound alone: ten times the minimum
      {"clip.mp4", {{mvMovieParameterMinBufferedDuration, 5.0}}, 5.0f, 10.0f},
      {"clip.mp4", {{mvMovieParameterMinBufferedDuration, 1.0}, {mvMovieParameterMaxBufferedDuration, 8.0}}, 1.0f, 8.0f},
      {"song.mp3", {{mvMovieParameterMaxBufferedDuration, 30.0}}, 20.0f, 30.0f},
  };
  for (const auto& c : cases) {
    opened = false;
    open(at(c.clip), c.parameters);
    ASSERT_TRUE(runUntil([&] { return opened; })) << c.clip;
    EXPECT_FLOAT_EQ(player->minBufferedDuration(), c.minimum) << c.clip;
    EXPECT_FLOAT_EQ(player->maxBufferedDuration(), c.maximum) << c.clip;
    EXPECT_FALSE(player->playing()) << "not on screen yet";
  }
}

TEST_F(MoviePlayer, AFileThatDoesNotOpenReportsItsError) {
  writeText(dir->path() / "broken.mp4", std::string(1000, 'x'));
  open(at("broken.mp4"));
  player->appear();
  ASSERT_TRUE(runUntil([&] { return failure != 0; }));
  EXPECT_EQ(failure, 1);
  EXPECT_FALSE(player->playing());
  EXPECT_FALSE(player->decoder());
}

TEST_F(MoviePlayer, SeeksWhilePausedShowThePictureAtTheTargetWithinTheClip) {
  struct Case {
    float target;
    float expected;
  } cases[] = {
      {1.5f, 1.5f}, {-5.0f, 0.0f}, {100.0f, 2.0f},  // duration - 1 at most
      {0.0f, 0.0f}, {2.2f, 2.0f},
  };
  open(at("clip.mp4"));
  ASSERT_TRUE(runUntil([&] { return opened; }));
  for (const auto& c : cases) {
    shown.clear();
    player->setMoviePosition(c.target);
    ASSERT_TRUE(runUntil([&] { return !shown.empty(); })) << c.target;
    EXPECT_NEAR(shown.front(), c.expected, 0.041f) << c.target;
    EXPECT_NEAR(player->moviePosition(), shown.front(), 1e-6f);
    EXPECT_FALSE(player->playing());
  }
  // A seek while playing keeps playing from there (playing now from 2.0 on, so a picture
  // near 1.0 can only come from the seek).
  player->play();
  ASSERT_TRUE(runUntil([&] { return player->moviePosition() > 2.1f; }));
  shown.clear();
  player->setMoviePosition(1.0f);
  ASSERT_TRUE(runUntil([&] { return shownNear(1.0f); }));
  EXPECT_TRUE(player->playing());
  ASSERT_TRUE(runUntil([&] { return ended; }));
}

TEST_F(MoviePlayer, LeavingMidFileResumesThereNextTime) {
  open(at("clip.mp4"));
  player->appear();
  ASSERT_TRUE(runUntil([&] { return player->moviePosition() > 1.0f; }));
  player->disappear();
  EXPECT_FALSE(player->playing());
  const auto saved = mvMoviePlayer::savedPosition(at("clip.mp4"));
  ASSERT_TRUE(saved);
  EXPECT_NEAR(*saved, player->moviePosition(), 1e-6f);
  player->play();
  EXPECT_FALSE(player->playing()) << "a player that left never plays again";

  shown.clear();
  open(at("clip.mp4"));
  player->appear();
  ASSERT_TRUE(runUntil([&] { return !shown.empty(); }));
  EXPECT_NEAR(shown.front(), *saved, 0.041f);
  EXPECT_TRUE(player->playing());
  // Left at 0 (a rewind while paused): the entry goes.
  player->pause();
  player->setMoviePosition(0);
  ASSERT_TRUE(runUntil([&] { return shownNear(0.0f); }));
  player->disappear();
  EXPECT_FALSE(mvMoviePlayer::savedPosition(at("clip.mp4")));
}

TEST_F(MoviePlayer, MemoryWarningsDropTheLimitsThenCloseTheDecoder) {
  open(at("clip.mp4"));
  player->appear();
  ASSERT_TRUE(runUntil([&] { return player->moviePosition() > 0.4f; }));
  player->didReceiveMemoryWarning();
  EXPECT_EQ(player->minBufferedDuration(), 0.0f);
  EXPECT_EQ(player->maxBufferedDuration(), 0.0f);
  const float before = player->moviePosition();
  shown.clear();
  ASSERT_TRUE(runUntil([&] { return player->playing() && player->moviePosition() > before + 0.5f; }))
      << "plays on without a buffer";
  // Nothing of what was dropped is skipped: play goes on from where it was.
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.front(), before + 0.2f);
  EXPECT_FALSE(player->buffered());

  player->didReceiveMemoryWarning();
  EXPECT_FALSE(player->playing());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "Out of memory");
  const auto decoder = player->decoder();
  ASSERT_TRUE(runUntil([&] { return !decoder->validVideo() && !decoder->validAudio(); }));
  EXPECT_TRUE(decoder->decodeFrames(0.1f).empty());
}

TEST_F(MoviePlayer, TheQueueStopsWithinOneFrameOfItsMaximum) {
  // A clip longer than the maximum: a batch that would cross it is cut to the room left.
  open(at("clip.mp4"), {{mvMovieParameterMinBufferedDuration, 0.5}, {mvMovieParameterMaxBufferedDuration, 1.0}});
  player->appear();
  // To the end: the pictures the decoder's frame threads still hold when the file has been read
  // come a batch at a time too.
  float mostBuffered = 0;
  ASSERT_TRUE(runUntil([&] {
    mostBuffered = std::max(mostBuffered, player->bufferedDuration());
    return ended;
  }));
  EXPECT_GE(mostBuffered, 0.96f);
  EXPECT_LE(mostBuffered, 1.0f + 0.04f + 1e-3f) << "one picture past the maximum at most";
  EXPECT_EQ(shown.size(), 75u);
}

// Seconds of 4K pictures are hundreds of megabytes (12 MiB each, even as YUV): the queue stops at
// its bytes, short of its buffered durations, ends buffering there, and plays every picture in
// order to the end.
TEST_F(MoviePlayer, A4KPictureQueueStaysWithinItsBytes) {
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i testsrc2=s=3840x2160:r=10:d=1.5 -c:v libx264 -preset ultrafast "
                "-pix_fmt yuv420p " +
                at("4k.mp4")));
  open(at("4k.mp4"));
  player->appear();
  ASSERT_TRUE(runUntil([&] { return ended; }, 120));
  const size_t picture = size_t{3840} * 2160 * 3 / 2;
  EXPECT_LE(player->peakBufferedBytes(), mvMoviePlayer::kMaxBufferedBytes);
  EXPECT_GT(player->peakBufferedBytes() + picture, mvMoviePlayer::kMaxBufferedBytes)
      << "the bytes, not the durations, bounded the queue";
  ASSERT_EQ(shown.size(), 15u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
  player->disappear();
}

TEST_F(MoviePlayer, SoundIsFedByItsDistanceFromThePictureClock) {
  // With a picture, the clock is the picture's: sound more than 0.1 s ahead waits (silence),
  // sound more than 0.1 s behind is dropped unless it is the last one queued.
  struct Case {
    const char* name;
    std::vector<float> soundAt;  // positions, each 0.05 s of one value: 0.1, 0.2, ...
    float heard;                 // the first value handed out (0: silence)
    size_t leftQueued;           // sounds still queued after the pull
  } cases[] = {
      {"0.2 s ahead waits", {1.2f}, 0.0f, 1},
      {"within 0.1 s plays", {1.05f}, 0.1f, 0},
      {"behind is dropped for the next", {0.5f, 1.0f}, 0.2f, 0},
      {"behind but last still plays", {0.5f}, 0.1f, 0},
      {"behind then ahead: dropped, then wait", {0.5f, 1.3f}, 0.0f, 1},
  };
  for (const auto& c : cases) {
    opened = false;
    open(at("clip.mp4"));
    ASSERT_TRUE(runUntil([&] { return opened; })) << c.name;
    player->setMoviePositionForTesting(1.0f);
    const uint32_t channels = output->numOutputChannels();
    const uint32_t rate = static_cast<uint32_t>(output->samplingRate());
    const size_t perSound = static_cast<size_t>(rate / 20) * channels;
    mvMovieDecoder::Frames frames;
    float value = 0.1f;
    for (float position : c.soundAt) {
      auto sound = std::make_shared<mvAudioFrame>();
      sound->position = position;
      sound->duration = 0.05f;
      sound->samples.assign(perSound, value);
      value += 0.1f;
      frames.push_back(sound);
    }
    player->addFramesForTesting(frames);
    // One pull of 0.01 s.
    std::vector<float> pulled(static_cast<size_t>(rate / 100) * channels, -1.0f);
    player->audioCallbackFillData(pulled.data(), rate / 100, channels);
    EXPECT_FLOAT_EQ(pulled.front(), c.heard) << c.name;
    EXPECT_FLOAT_EQ(pulled.back(), c.heard) << c.name << ": the whole pull from one sound";
    // What stays queued is heard once the clock reaches it.
    player->setMoviePositionForTesting(2.0f);
    size_t left = 0;
    for (int pull = 0; pull < 50; ++pull) {
      std::fill(pulled.begin(), pulled.end(), -1.0f);
      player->audioCallbackFillData(pulled.data(), rate / 100, channels);
      if (pulled.front() != 0.0f && pulled.front() != c.heard) ++left;
    }
    EXPECT_EQ(left > 0, c.leftQueued > 0) << c.name;
  }
}

TEST_F(MoviePlayer, SoundAloneShowsItsCoverOnceAndItsClockFollowsTheSound) {
  open(at("song.mp3"));
  player->appear();
  std::vector<float> clock;
  ASSERT_TRUE(runUntil([&] {
    clock.push_back(player->moviePosition());
    return ended;
  }));
  EXPECT_EQ(artworks, 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(std::is_sorted(clock.begin(), clock.end()));
  EXPECT_GT(clock.back(), 1.8f);
}

TEST(MovieTimeFormat, MinutesHoursAndRemainingTimes) {
  struct Case {
    float seconds;
    bool remaining;
    const char* text;
  } cases[] = {
      {75.4f, false, "1:15"}, {3725.0f, false, "1:02:05"}, {75.4f, true, "-1:15"},
      {0.3f, true, "0:00"},   {-4.0f, false, "0:00"},       {59.99f, false, "0:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(mvMoviePlayer::formatTime(c.seconds, c.remaining), c.text);
}

}  // namespace
