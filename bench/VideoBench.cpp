// The video engine against the ffmpeg tool, on a 1080p H.264/AAC clip, pinned to two cores
// (0 and 1, like `taskset -c 0,1`):
//   decoding alone: frames per second of our decoder (YUV pictures, sound resampled for the
//     output) against `ffmpeg -i clip -f null -` on the same cores; target >= 0.9x;
//   decoding and drawing offscreen: the same with every picture drawn by the GL view;
//   real-time play through the player (dummy sound driver): its CPU share, the drift of the
//     sound from the picture (largest after the first second, and final; target <= 0.1 s),
//     wall time against the clip's length (target within 1 %), and peak RSS against the
//     frame queues' size + 96 MiB.
// The clip (60 s) is made once into build/bench-data/video (or $BRINDLOW_BENCH_DATA/video).
//   --seconds=N   a clip of N seconds instead (a new file)
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/media/mvMoviePlayer.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/media/mvMovieDecoder.h"
#include "platform/media/mvMovieGLView.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path dataDir() {
  if (const char* data = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(data) / "video";
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "video";
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Decodes the whole clip; pictures handed to `picture`. Answers the pictures decoded.
template <typename OnPicture>
long decodeAll(const std::string& clip, mvAudioManager* output, OnPicture picture) {
  auto decoder = std::make_shared<mvMovieDecoder>(output);
  if (!decoder->openFileError(clip)) return -1;
  decoder->setupVideoFrameFormat(mvVideoFrameFormat::YUV);
  long pictures = 0;
  picture(decoder, nullptr);
  while (!decoder->isEOF()) {
    for (const auto& frame : decoder->decodeFrames(0.1f)) {
      if (frame->type() != mvMovieFrameType::Video) continue;
      ++pictures;
      picture(decoder, std::static_pointer_cast<mvVideoFrame>(frame));
    }
  }
  return pictures;
}

}  // namespace

int main(int argc, char** argv) {
  int clipSeconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) clipSeconds = std::max(2, std::atoi(argv[i] + 10));
  }
  fs::create_directories(dataDir());
  const std::string clip = (dataDir() / ("clip-1080p-" + std::to_string(clipSeconds) + "s.mp4")).string();
  if (!fs::exists(clip)) {
    std::fprintf(stderr, "making %s\n", clip.c_str());
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" +
        std::to_string(clipSeconds) + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
        std::to_string(clipSeconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -f mp4 '" +
        clip + ".part' && mv '" + clip + ".part' '" + clip + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }

  // Two cores, as the reference gets them.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  sched_setaffinity(0, sizeof cores, &cores);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  mvAudioManager& output = mvAudioManager::audioManager();
  output.activateAudioSession();

  // Real-time play.
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  bool ended = false;
  mvMoviePlayer::Listener listener;
  listener.opened = [](const std::shared_ptr<mvMovieDecoder>& decoder) {
    decoder->setupVideoFrameFormat(mvVideoFrameFormat::YUV);
  };
  listener.ended = [&] {
    ended = true;
    dispatcher->main().stop();
  };
  listener.failed = [&](const mvMovieDecoderError&) { dispatcher->main().stop(); };
  auto player = mvMoviePlayer::movieViewControllerWithContentPathParameters(
      clip, {}, listener, mvMoviePlayer::Options{dispatcher, &output, {}});
  player->appear();
  double largestDrift = 0;
  double finalDrift = 0;
  Clock::time_point playStart{};
  double cpuAtStart = 0;
  std::function<void()> sample;
  sample = [&] {
    if (player->playing() && playStart == Clock::time_point{}) {
      playStart = Clock::now();
      cpuAtStart = cpuSeconds();
    }
    const double clock = player->moviePosition();
    if (player->playing() && clock > 1.0 && !player->buffered()) {
      finalDrift = player->audioClock() - clock;
      largestDrift = std::max(largestDrift, std::fabs(finalDrift));
    }
    if (!ended) dispatcher->main().after(std::chrono::milliseconds(10), sample);
  };
  dispatcher->main().async(sample);
  dispatcher->main().run();
  const double playWall = seconds(playStart);
  const double playCpu = cpuSeconds() - cpuAtStart;
  const float duration = player->decoder() ? player->decoder()->duration() : 0;
  player->disappear();
  player.reset();
  dispatcher->shutdown();
  // Measured before the other runs: the peak of playing alone.
  const double playPeakRss = peakRssMiB();

  // The reference: the ffmpeg tool decoding every stream into nothing. Both are run three
  // times, alternately, and the best run of each counts (the machine may be shared).
  const std::string reference = "taskset -c 0,1 ffmpeg -nostdin -loglevel error -i '" + clip + "' -f null -";
  double referenceSeconds = 1e9;
  double decodeSeconds = 1e9;
  long decoded = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (std::system(reference.c_str()) != 0) return 1;
    referenceSeconds = std::min(referenceSeconds, seconds(start));
    start = Clock::now();
    decoded = decodeAll(clip, &output, [](auto&, auto&&) {});
    decodeSeconds = std::min(decodeSeconds, seconds(start));
    if (decoded <= 0) return 1;
  }
  const double referenceFps = static_cast<double>(decoded) / referenceSeconds;
  const double decodeFps = static_cast<double>(decoded) / decodeSeconds;

  std::unique_ptr<mvMovieGLView> view;
  auto start = Clock::now();
  decodeAll(clip, &output, [&view](const std::shared_ptr<mvMovieDecoder>& decoder,
                                   const std::shared_ptr<mvVideoFrame>& frame) {
    if (!frame) {
      view = mvMovieGLView::initWithFrameDecoder(1920, 1080, decoder);
    } else if (view) {
      view->render(frame);
    }
  });
  const double renderSeconds = seconds(start);
  const bool drew = view != nullptr;
  view.reset();

  // Four seconds of 1080p 4:2:0 pictures at 25 per second: the most the queues hold.
  const double queueMiB = 4.0 * 25 * 1920 * 1080 * 1.5 / (1024 * 1024);
  std::printf("%-44s %12s %12s %8s %s\n", "figure", "brindlow", "reference", "ratio", "target");
  std::printf("%-44s %12.1f %12.1f %8.2f %s\n", "decoding, frames/s (2 cores)", decodeFps,
              referenceFps, decodeFps / referenceFps, decodeFps >= 0.9 * referenceFps ? ">= 0.9x met" : ">= 0.9x MISSED");
  std::printf("%-44s %12.1f %12s %8s %s\n", "decoding + offscreen drawing, frames/s",
              drew ? static_cast<double>(decoded) / renderSeconds : 0.0, "", "", drew ? "" : "(no GL view)");
  std::printf("%-44s %11.1f%% %12s %8s\n", "real-time play, CPU share of one core", 100.0 * playCpu / playWall, "", "");
  std::printf("%-44s %12.3f %12s %8s %s\n", "A/V drift after 1 s, largest (s)", largestDrift, "", "",
              largestDrift <= 0.1 ? "<= 0.1 met" : "<= 0.1 MISSED");
  std::printf("%-44s %12.3f %12s %8s %s\n", "A/V drift, final (s)", finalDrift, "", "",
              std::fabs(finalDrift) <= 0.1 ? "<= 0.1 met" : "<= 0.1 MISSED");
  std::printf("%-44s %12.2f %12.2f %8.4f %s\n", "play wall time vs clip (s)", playWall, duration,
              playWall / duration, std::fabs(playWall / duration - 1) <= 0.01 ? "within 1% met" : "within 1% MISSED");
  std::printf("%-44s %12.1f %12.1f %8s %s\n", "play peak RSS vs queues + 96 MiB (MiB)", playPeakRss,
              queueMiB + 96, "", playPeakRss <= queueMiB + 96 ? "met" : "MISSED");
  return ended ? 0 : 1;
}
