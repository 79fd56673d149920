// The video player screen playing H.264/AAC clips in a window on cores 0 and 1, its frames
// drawn on the CPU and shown through the window host as a person's are (SDL's offscreen driver by
// default; `bench/run VideoScreenBench` also runs it in an X server, Xvfb, where the copy into
// the window costs more, and a 4K clip there on every core). Sound goes to SDL's dummy driver,
// which pulls in real time. Each clip is then played by ffplay, in a window of the same size on
// the same cores and display, and its figures are printed beside ours with their ratio.
//
// For a 1080p clip at 30 and at 60 frames per second (60 s each; or one 4K clip at 30), from a
// list whose row opens the player as the file screens do (BWUtils's entry, presented modally and
// animated):
//   tap on the row to the first picture shown; target <= 500 ms;
//   pictures presented late: shown more than one frame duration after their time, or never
//     shown; target <= 1 % of the pictures of the clip. A picture's time is its position in the
//     clip from the schedule the earliest-shown picture of the first second sets; "shown" is the
//     end of the window frame that first carries it;
//   the sound's distance from the picture after the first second (the player's sound clock
//     against its picture clock at every frame shown, outside buffering), largest and final;
//     target <= 0.1 s; the silence the output played between the first and the last sound
//     (gaps of a millisecond or more, counted too); target <= 0.1 s;
//   CPU share of one core (the whole process) with the display shown (first half) and hidden
//     by a tap on the picture (second half);
//   opened again from the row, three taps on fast-forward: each tap to the first picture 10 s
//     on shown; target <= 300 ms;
//   peak RSS of each clip's run (from the tap to the list shown again); target <= 1.5 x
//     ffplay's on the clip; and the most the player's picture queue held;
//   the RSS once the player has closed against the RSS before it opened (the idle window's);
//     target <= 50 MiB more;
//   against ffplay on the same clip: peak RSS, CPU share, pictures late or never shown (ffplay's
//     own count of pictures it dropped as late), the sound's distance from the picture at the
//     end (ffplay's A-V).
// The clips (testsrc2 pictures, a 1 kHz tone; a key frame every 2 s, as cameras and streaming
// encoders make them) are made once into build/bench-data/video-screen (or
// $BRINDLOW_BENCH_DATA).
//   --seconds=N   clips of N seconds instead (new files)
//   --fps=30|60   one of the two clips only
//   --size=4k     the 4K clip at 30 frames per second instead of the 1080p ones
//   --cores=LIST  the cores to run on, as taskset takes them (0,1; "all": every core)
//   --no-ffplay   without the reference runs
//   --width=W --height=H   the window's size in points at scale 1 (1024 x 576: the largest
//                 16:9 window SDL's offscreen display takes)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchAudio.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/media/mvMoviePlayer.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/view/TableView.h"
#include "platform/ui/view/Window.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

fs::path dataDir() {
  if (const char* data = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(data) / "video-screen";
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "video-screen";
}

double since(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double>(to - from).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024;
  }
  return 0;
}

// The peak RSS starts again from the current RSS.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

bool makeClip(const fs::path& clip, const std::string& size, int fps, int seconds) {
  if (fs::exists(clip)) return true;
  std::fprintf(stderr, "making %s\n", clip.c_str());
  const std::string d = std::to_string(seconds);
  const std::string make =
      "nice -n 10 ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + size +
      ":r=" + std::to_string(fps) + ":d=" + d +
      " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + d +
      " -c:v libx264 -preset veryfast -g " + std::to_string(2 * fps) +
      " -pix_fmt yuv420p -c:a aac -f mp4 '" + clip.string() + ".part' && mv '" + clip.string() +
      ".part' '" + clip.string() + "'";
  return std::system(make.c_str()) == 0;
}

// What ffplay did with a clip.
struct Reference {
  bool ran = false;
  double wall = 0, cpu = 0, peakRss = 0;  // seconds, share of one core, MiB
  long dropped = -1;                      // pictures it dropped as late ("fd=")
  double drift = 0;                       // its last A-V
};

// Plays the clip with ffplay in a window of width x height on the cores, on the display the
// bench runs on, and reads its status line (the last one printed before it ended).
Reference playWithFfplay(const fs::path& clip, const std::string& cores, int width, int height) {
  Reference r;
  std::vector<std::string> args = {"taskset",
                                   "-c",
                                   cores,
                                   "ffplay",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-stats",
                                   "-autoexit",
                                   "-x",
                                   std::to_string(width),
                                   "-y",
                                   std::to_string(height),
                                   "-window_title",
                                   "reference",
                                   clip.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int err[2];
  if (pipe(err) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, "taskset", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    return r;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, std::size_t(n));
  close(err[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "VideoScreenBench: ffplay failed: %s\n", output.c_str());
    return r;
  }
  r.ran = true;
  r.wall = since(start);
  r.cpu = (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
          r.wall;
  r.peakRss = double(usage.ru_maxrss) / 1024;
  // Status lines end in a carriage return: "  12.34 A-V:  0.001 fd=   3 aq= ...".
  const std::size_t at = output.rfind("A-V:");
  if (at != std::string::npos) {
    r.drift = std::atof(output.c_str() + at + 4);
    const std::size_t fd = output.find("fd=", at);
    if (fd != std::string::npos) r.dropped = std::atol(output.c_str() + fd + 3);
  }
  return r;
}

// "0,1", "0-3", "all" as a set of cores.
bool parseCores(const std::string& text, cpu_set_t& cores) {
  CPU_ZERO(&cores);
  if (text == "all") return sched_getaffinity(0, sizeof cores, &cores) == 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    const std::size_t dash = part.find('-');
    const int first = std::atoi(part.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    if (first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (int c = first; c <= last; ++c) CPU_SET(c, &cores);
    at = comma + 1;
  }
  return CPU_COUNT(&cores) > 0;
}

// The list the user taps a video in: one row per clip; a row opens the player over it.
class ClipList : public ui::ViewController,
                 public ui::TableViewDataSource,
                 public ui::TableViewDelegate {
 public:
  std::vector<fs::path> clips;
  mvAudioManager* output = nullptr;  // the shared output, watched
  std::shared_ptr<mvMoviePlayerController> player;
  std::shared_ptr<ui::TableView> table;

  void loadView() override {
    table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 480});
    table->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto self = std::dynamic_pointer_cast<ClipList>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    setView(table);
  }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(clips.size()); }
  std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                    ui::IndexPath ip) override {
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->textLabel()->setText(clips[std::size_t(ip.row)].filename().string());
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    t.deselectRowAtIndexPath(ip, false);
    // As BWUtils's entry does for an MP4 file, the sound through the watched output.
    player = mvMoviePlayerController::movieViewControllerWithContentPathParameters(
        clips[std::size_t(ip.row)].string(), {}, mvMoviePlayer::Options{nullptr, output, {}});
    presentViewController(player, true);
  }
};

// Steps run by the window's own loop: each starts with its action and is done when its
// condition holds, checked after every frame shown and every 50 ms.
class Script {
 public:
  struct Step {
    const char* name;
    std::function<void()> action;
    std::function<bool()> until;
    double timeout = 120;
  };
  Script(ui::WindowHost& host, platform::dispatch::Dispatcher& dispatcher)
      : mHost(host), mDispatcher(dispatcher) {}
  void add(const char* name, std::function<void()> action, std::function<bool()> until,
           double timeout = 120) {
    mSteps.push_back({name, std::move(action), std::move(until), timeout});
  }
  // Runs every step; false when one ran out of time.
  bool run(std::function<void()> everyFrame) {
    mHost.onFrame = [this, everyFrame](std::size_t) {
      if (everyFrame) everyFrame();
      next();
    };
    poll();
    mHost.run();
    mHost.onFrame = nullptr;
    return !mFailed;
  }

 private:
  void poll() {
    next();
    if (mIndex < mSteps.size() && !mFailed) {
      mPoll = mDispatcher.main().after(std::chrono::milliseconds(50), [this] { poll(); });
    }
  }
  void next() {
    while (mIndex < mSteps.size() && !mFailed) {
      Step& step = mSteps[mIndex];
      if (!mBegun) {
        mBegun = true;
        mStarted = Clock::now();
        if (step.action) step.action();
      }
      if (step.until && !step.until()) {
        if (since(mStarted) > step.timeout) {
          std::fprintf(stderr, "VideoScreenBench: no end to \"%s\" within %.0f s\n", step.name,
                       step.timeout);
          mFailed = true;
          mHost.stop();
        }
        return;
      }
      ++mIndex;
      mBegun = false;
    }
    if (mIndex >= mSteps.size() || mFailed) {
      mPoll.cancel();
      mHost.stop();
    }
  }
  ui::WindowHost& mHost;
  platform::dispatch::Dispatcher& mDispatcher;
  std::vector<Step> mSteps;
  std::size_t mIndex = 0;
  bool mBegun = false;
  bool mFailed = false;
  Clock::time_point mStarted;
  platform::dispatch::DelayedCall mPoll;
};

// A picture when it was first shown: seconds since the tap, and its position in the clip.
struct Shown {
  double at;
  double position;
};

struct Figures {
  int fps = 0;
  std::string name;
  fs::path clip;
  double seconds = 0;  // of the clip
  Reference ffplay;
  double rssBefore = 0, rssAfter = 0;  // the open's, the close's
  std::size_t peakQueued = 0;          // the picture queue's bytes, at most
  double firstPicture = 0, firstPictureAgain = 0;
  std::size_t pictures = 0, shownLate = 0, neverShown = 0;
  double latenessMedianMs = 0, latenessWorstMs = 0;
  double largestDrift = 0, finalDrift = 0;
  double cpuShown = 0, cpuHidden = 0;
  std::vector<double> forwards;
  double peakRss = 0;
  double playWall = 0;  // from the first picture to the end of play
  std::uint64_t gaps = 0;
  double silence = 0;                       // seconds, between the first and the last sound
  int pictureWidth = 0, pictureHeight = 0;  // as the decoder hands them to the screen
};

}  // namespace

int main(int argc, char** argv) {
  int clipSeconds = 60;
  int onlyFps = 0;
  bool fourK = false;
  bool reference = true;
  std::string coreList = "0,1";
  double width = 1024, height = 576;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      clipSeconds = std::max(20, std::atoi(argv[i] + 10));
    if (std::strncmp(argv[i], "--fps=", 6) == 0) onlyFps = std::atoi(argv[i] + 6);
    if (std::strcmp(argv[i], "--size=4k") == 0) fourK = true;
    if (std::strncmp(argv[i], "--cores=", 8) == 0) coreList = argv[i] + 8;
    if (std::strcmp(argv[i], "--no-ffplay") == 0) reference = false;
    if (std::strncmp(argv[i], "--width=", 8) == 0) width = std::atof(argv[i] + 8);
    if (std::strncmp(argv[i], "--height=", 9) == 0) height = std::atof(argv[i] + 9);
  }
  std::vector<int> rates;
  for (int fps : {30, 60}) {
    if ((onlyFps == 0 && !(fourK && fps == 60)) || onlyFps == fps) rates.push_back(fps);
  }
  fs::create_directories(dataDir());
  const std::string size = fourK ? "3840x2160" : "1920x1080";
  const std::string sizeName = fourK ? "4k" : "1080p";
  std::vector<fs::path> clips;
  for (int fps : rates) {
    clips.push_back(dataDir() / ("clip-" + sizeName + std::to_string(fps) + "-" +
                                 std::to_string(clipSeconds) + "s.mp4"));
    if (!makeClip(clips.back(), size, fps, clipSeconds)) return 1;
  }

  // Two cores, as the targets assume (or those asked for), for this thread and every thread
  // it starts.
  cpu_set_t cores;
  if (!parseCores(coreList, cores)) {
    std::fprintf(stderr, "VideoScreenBench: no cores in \"%s\"\n", coreList.c_str());
    return 1;
  }
  sched_setaffinity(0, sizeof cores, &cores);
  coreList.clear();  // ffplay's: the same cores, listed
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &cores)) coreList += (coreList.empty() ? "" : ",") + std::to_string(c);
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");

  bench_audio::WatchedOutput output(mvAudioManager::audioManager());
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  auto previous = platform::dispatch::Dispatcher::setShared(dispatcher);
  std::vector<Figures> results;
  double idleRss = 0;
  ui::Size windowPixels;
  bool ok = true;
  {
    ui::Application app(dispatcher, ui::ScreenSpec::desktop(width, height, 1));
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    if (!host.open(ui::WindowOptions{"Brindlow bench", ui::Rect{0, 0, width, height}, "1"})) {
      std::fprintf(stderr, "VideoScreenBench: no display\n");
      return 1;
    }
    windowPixels = host.windowPixels();
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->setBackgroundColor(ui::Color::white());
    auto list = std::make_shared<ClipList>();
    list->clips = clips;
    list->output = &output;
    window->setRootViewController(list);
    window->makeKeyAndVisible();

    // What one clip's run saw.
    struct Run {
      Figures f;
      std::shared_ptr<ui::UiImage> shownImage;  // the picture on show
      std::vector<Shown> shown;                 // each picture of the first play, when shown
      bool measuring = false;
      Clock::time_point tap;
      double firstPicture = -1;  // since the tap
      double firstPosition = -1;
      double cpuMark = 0;
      Clock::time_point wallMark;
      double forwardFrom = -1;
      Clock::time_point forwardTap;
    };
    std::vector<std::unique_ptr<Run>> runs;
    Run* current = nullptr;

    auto screen = [&] { return list->player; };
    auto player = [&]() -> mvMoviePlayer* {
      auto s = screen();
      return s ? s->player().get() : nullptr;
    };
    auto position = [&] { return player() ? double(player()->moviePosition()) : 0.0; };
    // After every frame shown: which picture it carried, and the clocks.
    auto everyFrame = [&] {
      Run* r = current;
      auto s = screen();
      auto view = s ? s->imageView.lock() : nullptr;
      auto image = view ? view->image() : nullptr;
      if (!r || !image || image == r->shownImage) return;
      r->shownImage = image;
      r->f.pictureWidth = int(std::lround(image->size().width * image->scale()));
      r->f.pictureHeight = int(std::lround(image->size().height * image->scale()));
      const double at = since(r->tap);
      if (r->firstPicture < 0) {
        r->firstPicture = at;
        if (r->measuring) {
          r->f.firstPicture = at;
        } else {
          r->f.firstPictureAgain = at;
        }
      }
      if (r->forwardFrom >= 0 && position() >= r->forwardFrom + 9) {
        r->f.forwards.push_back(since(r->forwardTap));
        r->forwardFrom = -1;
      }
      if (!r->measuring) return;
      r->shown.push_back({at, position()});
      if (r->firstPosition < 0) r->firstPosition = position();
      auto* p = player();
      if (p && p->playing() && !p->buffered() && position() > r->firstPosition + 1) {
        r->f.finalDrift = p->audioClock() - position();
        r->f.largestDrift = std::max(r->f.largestDrift, std::fabs(r->f.finalDrift));
      }
    };
    auto tapAt = [&](ui::Point point) {
      app.touchDown(point);
      app.touchUp(point);
    };
    auto tapRow = [&](int row) {
      list->player.reset();
      current->shownImage.reset();
      current->firstPicture = -1;
      const ui::Rect r = list->table->rectForRowAtIndexPath({0, row});
      current->tap = Clock::now();
      tapAt(r.center());
    };
    auto tapOutlet = [&](const char* outlet) {
      auto s = screen();
      if (!s || !s->isViewLoaded()) return;
      std::function<ui::View*(ui::View&)> find = [&](ui::View& v) -> ui::View* {
        if (v.outlet() == outlet) return &v;
        for (auto& sub : v.subviews()) {
          if (auto* found = find(*sub)) return found;
        }
        return nullptr;
      };
      if (auto* v = find(*s->view())) tapAt(v->convertRectToView(v->bounds(), nullptr).center());
    };
    auto close = [&] {
      if (auto s = screen()) s->doneDidTouch();
    };
    auto closed = [&] { return list->presentedViewController() == nullptr; };
    auto waitFor = [&](double seconds) {
      auto start = std::make_shared<Clock::time_point>();
      return std::make_pair([start] { *start = Clock::now(); },
                            [start, seconds] { return since(*start) > seconds; });
    };
    const double half = clipSeconds / 2.0;

    Script script(host, *dispatcher);
    {
      auto wait = waitFor(1.0);
      script.add("the list shown", wait.first, wait.second);
      script.add(
          "the idle RSS", [&] { idleRss = statusMiB("VmRSS"); }, nullptr);
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
      runs.push_back(std::make_unique<Run>());
      Run* r = runs.back().get();
      r->f.fps = rates[i];
      r->f.name = sizeName + std::to_string(rates[i]);
      r->f.clip = clips[i];
      r->f.seconds = clipSeconds;
      const int row = int(i);
      script.add(
          "the first picture",
          [&, r, row] {
            current = r;
            r->f.rssBefore = statusMiB("VmRSS");
            resetPeak();
            output.reset();
            r->measuring = true;
            tapRow(row);
          },
          [r] { return r->firstPicture >= 0; });
      script.add("two seconds of play", nullptr, [&] { return position() >= 2; });
      script.add(
          "the first half, the display shown",
          [r] {
            r->cpuMark = cpuSeconds();
            r->wallMark = Clock::now();
          },
          [&] { return position() >= half; });
      script.add(
          "the display hidden",
          [&, r] {
            r->f.cpuShown = (cpuSeconds() - r->cpuMark) / since(r->wallMark);
            tapAt(app.screenBounds().center());
          },
          [&] { return screen() && screen()->hiddenHUD(); });
      script.add(
          "the second half, the display hidden",
          [r] {
            r->cpuMark = cpuSeconds();
            r->wallMark = Clock::now();
          },
          [&] { return position() >= clipSeconds - 1.5; });
      script.add(
          "the end",
          [&output, r] {
            r->f.cpuHidden = (cpuSeconds() - r->cpuMark) / since(r->wallMark);
            r->f.playWall = since(r->tap) - r->firstPicture;
            r->f.gaps = output.gaps();
            r->f.silence = double(output.silentFrames()) / std::max(1.0, output.samplingRate());
          },
          [&] { return player() && !player()->playing(); });
      script.add(
          "the queue's peak", [&, r] { r->f.peakQueued = player()->peakBufferedBytes(); }, nullptr);
      script.add(
          "closed",
          [&, r] {
            r->measuring = false;
            close();
          },
          closed, 10);
      script.add(
          "opened again", [&, row] { tapRow(row); }, [r] { return r->firstPicture >= 0; });
      for (double at : {5.0, 20.0, 35.0}) {
        if (at + 12 > clipSeconds) break;
        script.add("playing on", nullptr,
                   [&, at] { return position() >= at && player() && player()->playing(); });
        script.add(
            "forward 10 s",
            [&, r] {
              r->forwardFrom = position();
              r->forwardTap = Clock::now();
              tapOutlet("fforwardBtn");
            },
            [r] { return r->forwardFrom < 0; }, 10);
      }
      script.add("closed", close, closed, 10);
      auto wait = waitFor(1.0);
      script.add(
          "the list again",
          [&, begin = wait.first] {
            list->player.reset();
            begin();
          },
          wait.second);
      script.add(
          "the peak RSS",
          [r] {
            r->f.peakRss = statusMiB("VmHWM");
            r->f.rssAfter = statusMiB("VmRSS");
          },
          nullptr);
    }
    ok = script.run(everyFrame);
    list->player.reset();
    window->setRootViewController(nullptr);

    for (auto& r : runs) {
      Figures& f = r->f;
      const double frameDuration = 1.0 / f.fps;
      // Late pictures: the schedule is set by the earliest-shown picture of the first second.
      const auto& shown = r->shown;
      if (!shown.empty()) {
        double offset = 1e9;
        for (const auto& s : shown) {
          if (s.position > shown.front().position + 1) break;
          offset = std::min(offset, s.at - s.position);
        }
        std::vector<double> lateness;
        for (const auto& s : shown) {
          const double late = s.at - (s.position + offset);
          lateness.push_back(late * 1000);
          if (late > frameDuration) ++f.shownLate;
        }
        const double span = shown.back().position - shown.front().position;
        f.pictures = std::size_t(std::lround(span * f.fps)) + 1;
        f.neverShown = f.pictures > shown.size() ? f.pictures - shown.size() : 0;
        f.latenessMedianMs = percentile(lateness, 0.5);
        f.latenessWorstMs = percentile(lateness, 1.0);
      }
      results.push_back(f);
    }
  }
  dispatcher->shutdown();
  platform::dispatch::Dispatcher::setShared(previous);
  // The reference, in a window of the size of ours on the same display and cores.
  if (reference && ok) {
    for (auto& f : results) {
      std::fprintf(stderr, "ffplay %s\n", f.clip.filename().c_str());
      f.ffplay =
          playWithFfplay(f.clip, coreList, int(windowPixels.width), int(windowPixels.height));
    }
  }

  const char* driver = std::getenv("SDL_VIDEODRIVER");
  std::printf("window %.0fx%.0f pixels (%s), UI idle RSS %.1f MiB, %d s clips\n",
              windowPixels.width, windowPixels.height, driver ? driver : "?", idleRss, clipSeconds);
  std::printf("%-46s", "figure");
  for (const auto& f : results) std::printf(" %12s", f.name.c_str());
  std::printf("  target\n");
  auto row = [&](const char* name, int decimals, auto value, auto pass, const char* target) {
    std::printf("%-46s", name);
    bool all = true;
    for (const auto& f : results) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.*f", decimals, double(value(f)));
      std::printf(" %12s", cell);
      all = all && pass(f);
    }
    if (target[0]) std::printf("  %s %s", target, verdict(all));
    std::printf("\n");
    return all;
  };
  auto none = [](const Figures&) { return true; };
  bool met = ok;
  met &= row(
      "tap on the row to the first picture (ms)", 0,
      [](const Figures& f) { return f.firstPicture * 1000; },
      [](const Figures& f) { return f.firstPicture >= 0 && f.firstPicture <= 0.5; }, "<= 500");
  row(
      "  opened again (ms)", 0, [](const Figures& f) { return f.firstPictureAgain * 1000; }, none,
      "");
  row(
      "picture width as converted (pixels)", 0, [](const Figures& f) { return f.pictureWidth; },
      none, "");
  row(
      "pictures of the clip", 0, [](const Figures& f) { return double(f.pictures); }, none, "");
  met &= row(
      "late or never shown (%)", 2,
      [](const Figures& f) {
        return f.pictures ? 100.0 * double(f.shownLate + f.neverShown) / double(f.pictures) : 100.0;
      },
      [](const Figures& f) {
        return f.pictures && double(f.shownLate + f.neverShown) <= 0.01 * double(f.pictures);
      },
      "<= 1 %");
  row(
      "  shown late", 0, [](const Figures& f) { return double(f.shownLate); }, none, "");
  row(
      "  never shown", 0, [](const Figures& f) { return double(f.neverShown); }, none, "");
  row(
      "  lateness median (ms)", 1, [](const Figures& f) { return f.latenessMedianMs; }, none, "");
  row(
      "  lateness worst (ms)", 1, [](const Figures& f) { return f.latenessWorstMs; }, none, "");
  met &= row(
      "A/V drift after 1 s, largest (s)", 3, [](const Figures& f) { return f.largestDrift; },
      [](const Figures& f) { return f.largestDrift <= 0.1; }, "<= 0.1");
  met &= row(
      "A/V drift, final (s)", 3, [](const Figures& f) { return f.finalDrift; },
      [](const Figures& f) { return std::fabs(f.finalDrift) <= 0.1; }, "<= 0.1");
  row(
      "sound: gaps between sounds", 0, [](const Figures& f) { return double(f.gaps); }, none, "");
  met &= row(
      "sound: silence between sounds (s)", 3, [](const Figures& f) { return f.silence; },
      [](const Figures& f) { return f.silence <= 0.1; }, "<= 0.1");
  row(
      "CPU share of one core, display shown (%)", 1,
      [](const Figures& f) { return 100 * f.cpuShown; }, none, "");
  row(
      "CPU share of one core, display hidden (%)", 1,
      [](const Figures& f) { return 100 * f.cpuHidden; }, none, "");
  met &= row(
      "forward 10 s to the new picture, worst (ms)", 0,
      [](const Figures& f) {
        return f.forwards.empty() ? -1.0
                                  : 1000 * *std::max_element(f.forwards.begin(), f.forwards.end());
      },
      [](const Figures& f) {
        return !f.forwards.empty() &&
               *std::max_element(f.forwards.begin(), f.forwards.end()) <= 0.3;
      },
      "<= 300");
  row(
      "  median (ms)", 0, [](const Figures& f) { return 1000 * percentile(f.forwards, 0.5); }, none,
      "");
  row(
      "peak RSS (MiB)", 1, [](const Figures& f) { return f.peakRss; }, none, "");
  row(
      "  the picture queue at most (MiB)", 1,
      [](const Figures& f) { return double(f.peakQueued) / (1024 * 1024); }, none, "");
  met &= row(
      "RSS after close - before open (MiB)", 1,
      [](const Figures& f) { return f.rssAfter - f.rssBefore; },
      [](const Figures& f) { return f.rssAfter - f.rssBefore <= 50; }, "<= 50");
  row(
      "play time / clip", 3, [](const Figures& f) { return f.playWall / f.seconds; }, none, "");

  // Against ffplay: its figure, and ours as a multiple of it.
  const bool compared =
      !results.empty() &&
      std::all_of(results.begin(), results.end(), [](const Figures& f) { return f.ffplay.ran; });
  if (compared) {
    std::printf("\n%-46s", "against ffplay (ours / ffplay)");
    for (const auto& f : results) std::printf(" %25s", f.name.c_str());
    std::printf("  target\n");
    auto versus = [&](const char* name, int decimals, auto ours, auto theirs, double limit) {
      std::printf("%-46s", name);
      bool all = true;
      for (const auto& f : results) {
        const double a = ours(f), b = theirs(f);
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.*f / %.*f = %.2fx", decimals, a, decimals, b,
                      b > 0 ? a / b : 0.0);
        std::printf(" %25s", cell);
        all = all && (limit <= 0 || (b > 0 && a <= limit * b));
      }
      if (limit > 0) std::printf("  <= %.1fx %s", limit, verdict(all));
      std::printf("\n");
      return all;
    };
    met &= versus(
        "peak RSS (MiB)", 0, [](const Figures& f) { return f.peakRss; },
        [](const Figures& f) { return f.ffplay.peakRss; }, 1.5);
    versus(
        "CPU share of one core (%)", 0,
        [](const Figures& f) { return 50 * (f.cpuShown + f.cpuHidden); },
        [](const Figures& f) { return 100 * f.ffplay.cpu; }, 0);
    versus(
        "wall time / clip", 3, [](const Figures& f) { return f.playWall / f.seconds; },
        [](const Figures& f) { return f.ffplay.wall / f.seconds; }, 0);
    row(
        "ffplay: pictures dropped as late (%)", 2,
        [](const Figures& f) {
          return f.pictures ? 100.0 * double(f.ffplay.dropped) / double(f.pictures) : 0.0;
        },
        none, "");
    row(
        "ffplay: A-V at the end (s)", 3, [](const Figures& f) { return f.ffplay.drift; }, none, "");
  } else if (reference) {
    std::printf("no ffplay figures: it did not run\n");
  }
  std::printf("%s\n", !ok ? "the run did not finish" : met ? "all targets met" : "targets MISSED");
  return ok ? 0 : 1;
}
