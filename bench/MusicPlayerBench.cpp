// The music engine, pinned to two cores (0 and 1, like `taskset -c 0,1`):
//   CPU time to play a 10-minute MP3 through the disk driver as fast as it pulls, against
//     `ffmpeg -i song.mp3 -f s16le -ar 48000 -ac 2 -` into /dev/null; target <= 1.3x.
//     The same command's start-up (loading its libraries, measured on a 1-second song) is
//     part of ffmpeg's figure but not of ours, which plays inside a running process: the
//     figure is also given against ffmpeg's decoding alone, with that start-up taken off;
//   silence between two items in the output (real-time disk driver); target <= 50 ms;
//   peak RSS while playing a 2-hour file (the start, the middle and the end); target
//     <= 48 MiB;
//   Next over a private session bus to the new title on the bus; target <= 50 ms.
// The songs are made once into build/bench-data/music-player (or $BRINDLOW_BENCH_DATA).
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/media/BWMusicPlayer.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/audio/mvAudioManager.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path dataDir() {
  if (const char* data = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(data) / "music-player";
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "music-player";
}

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads by name (threads of one name added up).
std::map<std::string, double> threadCpu() {
  std::map<std::string, double> seconds;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && rest >> field; ++i) {
    }
    long utime = 0;
    long stime = 0;
    rest >> utime >> stime;
    seconds[name] += static_cast<double>(utime + stime) / tick;
  }
  return seconds;
}

// Times this process's threads went to sleep (waits, sleeps and locks): the wake-ups.
long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool make(const fs::path& file, const std::string& arguments) {
  if (fs::exists(file)) return true;
  fs::create_directories(file.parent_path());
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " '" +
                              file.string() + ".part.mp3' && mv '" + file.string() +
                              ".part.mp3' '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Tasks the player posts, run by whoever calls run(). Like the application's main loop
// it sleeps until a task comes, or at most `poll` for a condition that no task changes.
struct Loop {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> tasks;
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    posted.notify_one();
  }
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
  bool runUntil(const std::function<bool()>& done, double seconds,
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      run();
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex);
      posted.wait_for(lock, poll, [&] { return !tasks.empty(); });
    }
    return false;
  }
};

BWMediaItemPtr song(const std::string& id, const fs::path& path) {
  auto item = std::make_shared<BWMediaItem>();
  item->setContentId(id);
  item->setName(id);
  item->setFilePath(path.string());
  return item;
}

BWMusicPlayer::Environment environment(Loop& loop, bool bus) {
  BWMusicPlayer::Environment env;
  env.post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
  env.usageEvent = [](const std::string&, int32_t) {};
  env.connectNowPlaying = bus;
  return env;
}

void report(const char* what, double value, const char* unit, double target, bool atMost) {
  const bool met = atMost ? value <= target : value >= target;
  std::printf("%-58s %10.3f %-5s target %s %.3f: %s\n", what, value, unit,
              atMost ? "<=" : ">=", target, met ? "met" : "NOT met");
}

}  // namespace

int main() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  sched_setaffinity(0, sizeof cores, &cores);

  const fs::path dir = dataDir();
  const fs::path tenMinutes = dir / "ten-minutes.mp3";
  const fs::path twoHours = dir / "two-hours.mp3";
  const fs::path oneSecond = dir / "one-second.mp3";
  if (!make(oneSecond,
            "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a libmp3lame -b:a "
            "192k") ||
      !make(tenMinutes,
            "-f lavfi -i sine=frequency=440:duration=600 -ac 2 -ar 44100 -c:a "
            "libmp3lame -b:a 192k") ||
      !make(twoHours,
            "-f lavfi -i sine=frequency=330:duration=7200 -ac 2 -ar 44100 -c:a "
            "libmp3lame -b:a 64k")) {
    std::fprintf(stderr, "cannot make the songs (ffmpeg with libmp3lame)\n");
    return 1;
  }
  const fs::path out = dir / "sound.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);  // the driver pulls as fast as it can

  // 1. Peak RSS while playing the 2-hour file: its start, middle and end.
  Loop loop;
  double rssTwoHours = 0;
  if (!std::getenv("BW_BENCH_SKIP_RSS")) {
    BWMusicPlayer player(environment(loop, false));
    player.setMusicItem(song("two-hours", twoHours));
    player.play();
    for (double at : {0.0, 3600.0, 7180.0}) {
      std::fprintf(stderr, "two-hour file: from %.0f s\n", at);
      player.setCurrentTime(at);
      const double from = player.currentTime();
      loop.runUntil([&] { return player.currentTime() > from + 15; }, 30);
    }
    rssTwoHours = peakRssMiB();
    player.stop();
  }

  // 2. CPU time of the 10-minute song, as fast as the driver pulls, against ffmpeg.
  double ours = 1e9;
  double reference = 1e9;
  double referenceStart = 1e9;  // ffmpeg's start-up: the same command on a 1-second song
  const char* roundsText = std::getenv("BW_BENCH_ROUNDS");  // more rounds on a busy machine
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 5;
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "the 10-minute song, round %d\n", round);
    // The device's thread goes with the device (the player opens it again): an idle
    // device still writes silence, here as fast as it can, and would share ffmpeg's cores.
    platform::audio::AudioFilePlayer::outputDevice().deactivateAudioSession();
    const auto ffmpeg = [](const fs::path& song) {
      const double before = cpuSeconds(RUSAGE_CHILDREN);
      const std::string command = "taskset -c 0,1 ffmpeg -nostdin -loglevel error -i '" +
                                  song.string() + "' -f s16le -ar 48000 -ac 2 - > /dev/null";
      if (std::system(command.c_str()) != 0) return -1.0;
      return cpuSeconds(RUSAGE_CHILDREN) - before;
    };
    const double theirs = ffmpeg(tenMinutes);
    const double theirStart = ffmpeg(oneSecond);
    if (theirs < 0 || theirStart < 0) return 1;
    reference = std::min(reference, theirs);
    referenceStart = std::min(referenceStart, theirStart);

    const double start = cpuSeconds(RUSAGE_SELF);
    const long switchesBefore = contextSwitches();
    const auto startWall = Clock::now();
    const auto threadsBefore = threadCpu();
    std::map<std::string, double> threadsAtEnd;
    BWMusicPlayer::Environment env = environment(loop, false);
    bool ended = false;
    env.playListEnded = [&] {
      ended = true;
      threadsAtEnd = threadCpu();
    };
    BWMusicPlayer player(env);
    auto list = BWMusicPlayList::initWithMusics({song("ten-minutes", tenMinutes)});
    list->setCycleMode(BWMusicPlayList::kList);
    player.setPlayList(list);
    player.play();
    // Only a task ends the item: the loop sleeps until one comes.
    if (!loop.runUntil([&] { return ended; }, 600, std::chrono::milliseconds(500))) return 1;
    const double used = cpuSeconds(RUSAGE_SELF) - start;
    ours = std::min(ours, used);
    // Where the time went (clock ticks, so to about 10 ms), on standard error.
    std::fprintf(stderr,
                 "  ours %.3f s CPU in %.3f s, %ld sleeps; ffmpeg %.3f s CPU (%.3f s on the "
                 "1-second song); by thread:",
                 used, std::chrono::duration<double>(Clock::now() - startWall).count(),
                 contextSwitches() - switchesBefore, theirs, theirStart);
    double listed = 0;
    for (const auto& [name, seconds] : threadsAtEnd) {
      const auto was = threadsBefore.find(name);
      const double spent = seconds - (was == threadsBefore.end() ? 0.0 : was->second);
      listed += spent;
      if (spent >= 0.005) std::fprintf(stderr, " %s %.2f", name.c_str(), spent);
    }
    // The item's decode thread has ended by the time the list does (the list rewinds to
    // its last item with a new one): its time is what the living threads do not account for.
    std::fprintf(stderr, " ended threads (the decoder) %.2f\n", used - listed);
  }

  // 3. Silence between two items, at the driver's real pace (the device is opened anew).
  double gapMs = -1;
  {
    platform::audio::AudioFilePlayer::outputDevice().deactivateAudioSession();
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    const fs::path a = dir / "a.wav";
    const fs::path b = dir / "b.wav";
    if (!make(a, "-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le -f wav") ||
        !make(b, "-f lavfi -i sine=frequency=660:duration=1 -c:a pcm_s16le -f wav")) {
      return 1;
    }
    BWMusicPlayer::Environment env = environment(loop, false);
    bool ended = false;
    env.playListEnded = [&] { ended = true; };
    BWMusicPlayer player(env);
    auto list = BWMusicPlayList::initWithMusics({song("a", a), song("b", b)});
    list->setCycleMode(BWMusicPlayList::kList);
    player.setPlayList(list);
    player.play();
    loop.runUntil([&] { return ended; }, 30);
    player.stop();
    platform::audio::AudioFilePlayer::outputDevice().deactivateAudioSession();
    // The longest run of silence between the first and the last sound.
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const auto& device = platform::audio::AudioFilePlayer::outputDevice();
    const size_t channels = std::max<uint32_t>(1, device.numOutputChannels());
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] != 0) {
        first = std::min(first, i);
        last = i;
      }
    }
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = first; i < last; i += channels) {
      // A sine crosses zero: count frames of exact silence only.
      run = samples[i] == 0 && samples[i + 1 < samples.size() ? i + 1 : i] == 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    gapMs = 1000.0 * static_cast<double>(longest) / std::max(1.0, device.samplingRate());
  }

  // 4. Next over a private session bus until the new title is on the bus.
  std::atomic<double> nextMs{-1};
  {
    const fs::path socket = dir / "bus";
    fs::remove(socket);
    const std::string addressOption = "--address=unix:path=" + socket.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"),         const_cast<char*>("--session"),
                    const_cast<char*>(addressOption.c_str()), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"),         nullptr};
    pid_t daemon = -1;
    if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) return 1;
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    {
      BWMusicPlayer player(environment(loop, true));
      player.listenRemoteControl();
      player.setPlayList(BWMusicPlayList::initWithMusics(
          {song("title-a", dir / "a.wav"), song("title-b", dir / "b.wav")}));
      player.play();
      sd_bus* bus = nullptr;
      if (sd_bus_open_user(&bus) >= 0) {
        std::thread client([&] {
          const auto start = Clock::now();
          sd_bus_call_method(bus, "org.mpris.MediaPlayer2.brindlow", "/org/mpris/MediaPlayer2",
                             "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr, "");
          for (int i = 0; i < 5000; ++i) {
            sd_bus_message* reply = nullptr;
            if (sd_bus_get_property(bus, "org.mpris.MediaPlayer2.brindlow",
                                    "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                    "Metadata", nullptr, &reply, "a{sv}") >= 0) {
              // The title's text is in the reply's bytes; look for it plainly.
              const char* contents = nullptr;
              bool found = false;
              sd_bus_message_enter_container(reply, 'a', "{sv}");
              while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(reply, "s", &key);
                if (key && std::strcmp(key, "xesam:title") == 0 &&
                    sd_bus_message_read(reply, "v", "s", &contents) >= 0 && contents &&
                    std::strcmp(contents, "title-b") == 0) {
                  found = true;
                } else {
                  sd_bus_message_skip(reply, "v");
                }
                sd_bus_message_exit_container(reply);
              }
              sd_bus_message_unref(reply);
              if (found) {
                nextMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        });
        loop.runUntil([&] { return nextMs >= 0; }, 10);
        client.join();
        sd_bus_flush_close_unref(bus);
      }
      player.stop();
    }
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
  }

  std::printf("music engine on cores 0-1\n");
  std::printf("  10-minute MP3: ours %.3f s CPU, ffmpeg %.3f s CPU (%.3f s of it its start-up)\n",
              ours, reference, referenceStart);
  report("CPU time of the 10-minute song against ffmpeg (x)", ours / reference, "x", 1.3, true);
  report("  the same against ffmpeg's decoding alone (x)", ours / (reference - referenceStart), "x",
         1.3, true);
  report("silence between two items", gapMs, "ms", 50, true);
  report("peak RSS while playing the 2-hour file", rssTwoHours, "MiB", 48, true);
  report("Next over the bus to the new title on the bus", nextMs.load(), "ms", 50, true);
  return 0;
}
