// The video player screen playing 1080p H.264/AAC clips in a window on cores 0 and 1, its frames
// drawn on the CPU and shown through the window host as a person's are (SDL's offscreen driver by
// default; `bench/run VideoScreenBench` also runs it in an X server, Xvfb, where the copy into
// the window costs more). Sound goes to SDL's dummy driver, which pulls in real time.
//
// For a 30 and a 60 frames-per-second clip (60 s each), from a list whose row opens the player
// as the file screens do (BWUtils's entry, presented modally and animated):
//   tap on the row to the first picture shown; target <= 500 ms;
//   pictures presented late: shown more than one frame duration after their time, or never
//     shown; target <= 1 % of the pictures of the clip. A picture's time is its position in the
//     clip from the schedule the earliest-shown picture of the first second sets; "shown" is the
//     end of the window frame that first carries it;
//   the sound's distance from the picture after the first second (the player's sound clock
//     against its picture clock at every frame shown, outside buffering), largest and final;
//     target <= 0.1 s;
//   CPU share of one core (the whole process) with the display shown (first half) and hidden
//     by a tap on the picture (second half);
//   opened again from the row, three taps on fast-forward: each tap to the first picture 10 s
//     on shown; target <= 300 ms;
//   peak RSS of each clip's run against the UI's idle RSS (the window with the list, before any
//     play) + the player's frame queues (its largest buffered duration of RGB pictures) +
//     96 MiB.
// The clips (testsrc2 pictures, a 1 kHz tone; a key frame every 2 s, as cameras and streaming
// encoders make them) are made once into build/bench-data/video-screen (or
// $BRINDLOW_BENCH_DATA).
//   --seconds=N   clips of N seconds instead (new files)
//   --fps=30|60   one of the two clips only
//   --width=W --height=H   the window's size in points at scale 1 (1024 x 576: the largest
//                 16:9 window SDL's offscreen display takes)
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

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

bool makeClip(const fs::path& clip, int fps, int seconds) {
  if (fs::exists(clip)) return true;
  std::fprintf(stderr, "making %s\n", clip.c_str());
  const std::string d = std::to_string(seconds);
  const std::string make =
      "nice -n 10 ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=" +
      std::to_string(fps) + ":d=" + d +
      " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + d +
      " -c:v libx264 -preset veryfast -g " + std::to_string(2 * fps) +
      " -pix_fmt yuv420p -c:a aac -f mp4 '" + clip.string() + ".part' && mv '" + clip.string() +
      ".part' '" + clip.string() + "'";
  return std::system(make.c_str()) == 0;
}

// The list the user taps a video in: one row per clip; a row opens the player over it.
class ClipList : public ui::ViewController,
                 public ui::TableViewDataSource,
                 public ui::TableViewDelegate {
 public:
  std::vector<fs::path> clips;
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
    player = mvMoviePlayerController::playVideoWithController(clips[std::size_t(ip.row)].string(),
                                                              {}, *this);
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
  double firstPicture = 0, firstPictureAgain = 0;
  std::size_t pictures = 0, shownLate = 0, neverShown = 0;
  double latenessMedianMs = 0, latenessWorstMs = 0;
  double largestDrift = 0, finalDrift = 0;
  double cpuShown = 0, cpuHidden = 0;
  std::vector<double> forwards;
  double peakRss = 0, queuesMiB = 0;
  int pictureWidth = 0, pictureHeight = 0;  // as the decoder hands them to the screen
};

}  // namespace

int main(int argc, char** argv) {
  int clipSeconds = 60;
  int onlyFps = 0;
  double width = 1024, height = 576;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      clipSeconds = std::max(20, std::atoi(argv[i] + 10));
    if (std::strncmp(argv[i], "--fps=", 6) == 0) onlyFps = std::atoi(argv[i] + 6);
    if (std::strncmp(argv[i], "--width=", 8) == 0) width = std::atof(argv[i] + 8);
    if (std::strncmp(argv[i], "--height=", 9) == 0) height = std::atof(argv[i] + 9);
  }
  std::vector<int> rates;
  for (int fps : {30, 60}) {
    if (onlyFps == 0 || onlyFps == fps) rates.push_back(fps);
  }
  fs::create_directories(dataDir());
  std::vector<fs::path> clips;
  for (int fps : rates) {
    clips.push_back(dataDir() / ("clip-1080p" + std::to_string(fps) + "-" +
                                 std::to_string(clipSeconds) + "s.mp4"));
    if (!makeClip(clips.back(), fps, clipSeconds)) return 1;
  }

  // Two cores, as the targets assume.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  sched_setaffinity(0, sizeof cores, &cores);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");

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
      r->f.pictureWidth = image->image().width();
      r->f.pictureHeight = image->image().height();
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
      const int row = int(i);
      script.add(
          "the first picture",
          [&, r, row] {
            current = r;
            resetPeak();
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
          "the end", [r] { r->f.cpuHidden = (cpuSeconds() - r->cpuMark) / since(r->wallMark); },
          [&] { return player() && !player()->playing(); });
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
          "the peak RSS", [r] { r->f.peakRss = statusMiB("VmHWM"); }, nullptr);
    }
    ok = script.run(everyFrame);
    list->player.reset();
    window->setRootViewController(nullptr);

    for (auto& r : runs) {
      Figures& f = r->f;
      const double frameDuration = 1.0 / f.fps;
      // The queues: the largest buffered duration (4 s) of RGB pictures of the size shown.
      f.queuesMiB = 4.0 * f.fps * f.pictureWidth * f.pictureHeight * 3 / (1024.0 * 1024.0);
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

  const char* driver = std::getenv("SDL_VIDEODRIVER");
  std::printf("window %.0fx%.0f pixels (%s), UI idle RSS %.1f MiB, %d s clips\n",
              windowPixels.width, windowPixels.height, driver ? driver : "?", idleRss, clipSeconds);
  std::printf("%-46s", "figure");
  for (const auto& f : results) std::printf(" %12s", (std::to_string(f.fps) + " fps").c_str());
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
  met &= row(
      "peak RSS (MiB)", 1, [](const Figures& f) { return f.peakRss; },
      [&](const Figures& f) { return f.peakRss <= f.queuesMiB + idleRss + 96; },
      "<= queues + idle + 96");
  row(
      "  limit: queues + idle + 96 (MiB)", 1,
      [&](const Figures& f) { return f.queuesMiB + idleRss + 96; }, none, "");
  std::printf("%s\n", !ok ? "the run did not finish" : met ? "all targets met" : "targets MISSED");
  return ok ? 0 : 1;
}
