// How soon the players sound and how soon they end, on a 5-second song (MP3) and a 5-second
// 320x240 H.264/AAC clip, through the real sound output (SDL's dummy driver, which pulls in
// real time):
//   opening to the first sample that is not silence, handed to the device; target <= 50 ms
//     ("opening": the decoder opened the file, the player's `opened` event);
//   opening to the `ended` event against the clip's length D; target <= D + 0.2 s;
//   the last sound handed to the device to `ended`; for information;
//   the largest distance between the sound clock and the picture clock while both play
//     (after the first second, to 0.2 s before the end, outside buffering stalls), on the
//     clip; target <= 0.15 s;
//   the `brindlow play` command from its start to its exit (dummy driver, offscreen pictures),
//     and from its start to its "opened" line; for information (start-up is the process's:
//     libraries, home, database).
// Each figure is the worst of --rounds=N (5) runs. The files are made once into
// build/bench-data/play-timing (or $BRINDLOW_BENCH_DATA/play-timing).
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BenchAudio.h"
#include "app/media/mvMovieOutput.h"
#include "app/media/mvMoviePlayer.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/media/mvMovieDecoder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path dataDir() {
  if (const char* data = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(data) / "play-timing";
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "play-timing";
}

bool make(const fs::path& file, const std::string& arguments) {
  if (fs::exists(file)) return true;
  fs::create_directories(file.parent_path());
  const std::string part = file.string() + ".part" + file.extension().string();
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " '" + part +
                              "' && mv '" + part + "' '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

using bench_audio::WatchedOutput;

double since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Round {
  bool ended = false;
  double duration = 0;        // the decoder's
  double toFirstSound = 1e9;  // opened -> first sound
  double toEnded = 1e9;       // opened -> ended
  double soundToEnded = 1e9;  // last sound -> ended
  double drift = 0;           // largest |sound clock - picture clock| while both play
};

Round playOnce(const std::string& file, WatchedOutput& output) {
  output.reset();
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  Round round;
  Clock::time_point opened{};
  // The pictures go where the command line's go: an offscreen view, made ready while the file
  // opens, as `play` does, so that the view is made at once when the file has opened.
  mvMovieOutput pictures;
  pictures.prepareFor(file);
  mvMoviePlayer::Listener listener;
  listener.opened = [&](const std::shared_ptr<mvMovieDecoder>& decoder) {
    opened = Clock::now();
    round.duration = decoder->duration();
    if (decoder->validVideo()) pictures.open(decoder);
  };
  listener.presentVideo = [&](const std::shared_ptr<mvVideoFrame>& frame) {
    pictures.render(frame);
  };
  listener.ended = [&] {
    const auto now = Clock::now();
    round.ended = true;
    round.toEnded = since(opened, now);
    if (auto first = output.first()) {
      round.toFirstSound = since(opened, *first);
      round.soundToEnded = since(output.last(), now);
    }
    dispatcher->main().stop();
  };
  listener.failed = [&](const mvMovieDecoderError&) { dispatcher->main().stop(); };
  auto player = mvMoviePlayer::movieViewControllerWithContentPathParameters(
      file, {}, listener, mvMoviePlayer::Options{dispatcher, &output, {}});
  // Sound and picture compared every 5 ms on the main loop, where the player keeps both.
  std::function<void()> sample = [&] {
    if (round.ended) return;
    const float clock = player->moviePosition();
    if (player->decoder() && player->decoder()->validVideo() && player->decoder()->validAudio() &&
        clock > 1.0f && clock < round.duration - 0.2 && !player->buffered()) {
      round.drift = std::max(round.drift, static_cast<double>(std::fabs(player->audioClock() - clock)));
    }
    dispatcher->main().after(std::chrono::milliseconds(5), sample);
  };
  dispatcher->main().async(sample);
  player->appear();
  dispatcher->main().run();
  player->disappear();
  player.reset();
  dispatcher->shutdown();
  pictures.close();
  return round;
}

// Runs the command line's `play` on the file; seconds from its start to the "opened" line and
// to its exit.
std::pair<double, double> commandOnce(const std::string& file) {
  const fs::path home = dataDir() / "home";
  const std::string command = "SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen '" BRINDLOW_BINARY
                              "' --home '" +
                              home.string() + "' play '" + file + "'";
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {1e9, 1e9};
  double openedAt = 1e9;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::strncmp(line, "opened", 6) == 0) openedAt = since(start, Clock::now());
  }
  const int status = pclose(pipe);
  const double total = since(start, Clock::now());
  return {openedAt, status == 0 ? total : 1e9};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const fs::path song = dataDir() / "song-5s.mp3";
  const fs::path clip = dataDir() / "clip-5s.mp4";
  if (!make(song, "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -c:a libmp3lame") ||
      !make(clip,
            "-f lavfi -i testsrc2=s=320x240:r=25:d=5 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=5 -c:v libx264 -pix_fmt yuv420p "
            "-c:a aac -shortest")) {
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  WatchedOutput output(mvAudioManager::audioManager());
  if (!output.activateAudioSession()) {
    std::fprintf(stderr, "no sound output\n");
    return 1;
  }

  bool allMet = true;
  std::printf("%-44s %10s %10s %s\n", "figure (worst of rounds)", "seconds", "limit", "target");
  for (const auto& [name, file] :
       std::array<std::pair<const char*, fs::path>, 2>{{{"song", song}, {"clip", clip}}}) {
    Round worst;
    worst.toFirstSound = 0;
    worst.toEnded = 0;
    worst.soundToEnded = 0;
    for (int i = 0; i < rounds; ++i) {
      const Round r = playOnce(file.string(), output);
      if (!r.ended) {
        std::fprintf(stderr, "%s did not play to its end\n", name);
        return 1;
      }
      worst.duration = r.duration;
      worst.toFirstSound = std::max(worst.toFirstSound, r.toFirstSound);
      worst.toEnded = std::max(worst.toEnded, r.toEnded);
      worst.soundToEnded = std::max(worst.soundToEnded, r.soundToEnded);
      worst.drift = std::max(worst.drift, r.drift);
    }
    const bool firstMet = worst.toFirstSound <= 0.050;
    const bool endMet = worst.toEnded <= worst.duration + 0.2;
    allMet = allMet && firstMet && endMet;
    std::printf("%-44s %10.3f %10.3f %s\n", (std::string(name) + ": opened to first sound").c_str(),
                worst.toFirstSound, 0.050, firstMet ? "met" : "MISSED");
    std::printf("%-44s %10.3f %10.3f %s\n", (std::string(name) + ": opened to ended").c_str(),
                worst.toEnded, worst.duration + 0.2, endMet ? "met" : "MISSED");
    std::printf("%-44s %10.3f\n", (std::string(name) + ": last sound to ended").c_str(),
                worst.soundToEnded);
    if (std::string(name) == "clip") {
      const bool driftMet = worst.drift <= 0.15;
      allMet = allMet && driftMet;
      std::printf("%-44s %10.3f %10.3f %s\n", "clip: sound to picture, largest distance",
                  worst.drift, 0.15, driftMet ? "met" : "MISSED");
    }
  }
  output.deactivateAudioSession();

  for (const auto& [name, file] :
       std::array<std::pair<const char*, fs::path>, 2>{{{"song", song}, {"clip", clip}}}) {
    double opened = 0;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto [o, t] = commandOnce(file.string());
      opened = std::max(opened, o);
      total = std::max(total, t);
    }
    std::printf("%-44s %10.3f\n", (std::string("`play` ") + name + ": start to opened").c_str(),
                opened);
    std::printf("%-44s %10.3f\n", (std::string("`play` ") + name + ": start to exit").c_str(),
                total);
  }
  return allMet ? 0 : 1;
}
