// The window as a desktop shows it: the gallery's table in a window filling the display,
// flung from top to bottom and back, three times, with the frames shown through the window
// host as a person's would be; then the gallery's text field with its caret blinking; then the
// table left alone.
// Targets (taskset -c 0,1, Xvfb, no GPU):
//   at 1920x1080 scale 1: frame median <= 8 ms, 99th percentile <= 16.7 ms
//   at 3840x2160 scale 2: frame median <= 16.7 ms, 99th percentile <= 33 ms
//   a blinking caret redraws at most 1 % of the window's pixels per frame
//   idle: no frame and no CPU time in 3 s
// (start to the first frame of the program itself, <= 300 ms, is bench/shell_bench.py's.)
//
// Run it on a display of the size asked for (`bench/run UiWindowBench` starts Xvfb at both):
//   taskset -c 0,1 build/bench/bench/UiWindowBench --width=1920 --height=1080 --scale=1
#include <sys/resource.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GalleryScreens.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/view/TableView.h"

namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

template <class T>
T* findView(ui::View& v, const std::string& outlet) {
  if (v.outlet() == outlet) return dynamic_cast<T*>(&v);
  for (auto& s : v.subviews()) {
    if (T* f = findView<T>(*s, outlet)) return f;
  }
  return nullptr;
}

// Runs the loop for the time given (real seconds), as the program's own loop would.
void runFor(ui::WindowHost& host, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    host.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  double width = 1920, height = 1080, scale = 1;
  int passes = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--width=", 8) == 0) width = std::atof(argv[i] + 8);
    if (std::strncmp(argv[i], "--height=", 9) == 0) height = std::atof(argv[i] + 9);
    if (std::strncmp(argv[i], "--scale=", 8) == 0) scale = std::atof(argv[i] + 8);
    if (std::strncmp(argv[i], "--passes=", 9) == 0) passes = std::max(1, std::atoi(argv[i] + 9));
  }
  ui::UiImage::setImagesFolder(std::string(BRINDLOW_SOURCE_DIR) + "/resources/images");
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  std::vector<double> fling, flingDraw;
  double caretWorst = 0, caretWindow = 0;
  std::size_t caretFrames = 0, idleFrames = 0;
  double idleCpu = 0;
  ui::Size windowPixels;
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    // The window filling the display: kept there as if the user had left it so.
    ui::WindowOptions options{"Brindlow bench", ui::Rect{0, 0, width / scale, height / scale},
                              std::to_string(scale)};
    if (!host.open(options)) {
      std::fprintf(stderr, "UiWindowBench: no display\n");
      return 1;
    }
    windowPixels = host.windowPixels();
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->setBackgroundColor(ui::Color::white());
    window->makeKeyAndVisible();
    gallery::buildScreen("table", *window);
    runFor(host, 0.5);
    auto* table = findView<ui::TableView>(*window, "table");
    if (!table) {
      std::fprintf(stderr, "UiWindowBench: the gallery has no table\n");
      return 1;
    }
    host.takeFrameStats();

    // Flings: a quick drag of a third of the window, let go, and the content decelerates.
    const double x = app.screenBounds().midX();
    const double h = app.screenBounds().size.height;
    for (int pass = 0; pass < passes; ++pass) {
      for (int dir : {1, -1}) {
        for (int n = 0; n < 200; ++n) {
          const bool atEnd = dir > 0 ? table->contentOffset().y >= table->maxOffset().y - 0.5
                                     : table->contentOffset().y <= table->minOffset().y + 0.5;
          if (atEnd) break;
          const double from = dir > 0 ? h * 0.7 : h * 0.3;
          app.touchDown({x, from});
          for (int step = 1; step <= 6; ++step) {
            runFor(host, 0.008);
            app.touchMove({x, from - dir * h * 0.06 * step});
          }
          app.touchUp({x, from - dir * h * 0.36});
          // Until it stops.
          while (table->isDecelerating()) runFor(host, 0.004);
          runFor(host, 0.02);
        }
      }
      for (const auto& f : host.takeFrameStats()) {
        fling.push_back(f.ms);
        flingDraw.push_back(f.drawMs);
      }
    }

    // The caret: the controls screen's field focused, blinking for two seconds.
    window->setRootViewController(nullptr);
    for (auto& s : std::vector(window->subviews())) s->removeFromSuperview();
    gallery::buildScreen("controls", *window);
    runFor(host, 0.3);
    if (auto* field = findView<ui::TextField>(*window, "nameField")) {
      field->becomeFirstResponder();
      app.keyText("some text");
    }
    runFor(host, 0.3);
    host.takeFrameStats();
    runFor(host, 2.2);
    caretWindow = windowPixels.width * windowPixels.height;
    for (const auto& f : host.takeFrameStats()) {
      ++caretFrames;
      caretWorst = std::max(caretWorst, double(f.pixelsRedrawn) / caretWindow);
    }

    // Idle: the field let go, nothing moves for three seconds.
    window->setRootViewController(nullptr);
    for (auto& s : std::vector(window->subviews())) s->removeFromSuperview();
    gallery::buildScreen("table", *window);
    runFor(host, 1.5);  // its indicators go
    host.takeFrameStats();
    const double cpu0 = cpuSeconds();
    const std::size_t frames0 = host.framesShown();
    // The program's own loop, which sleeps until something happens, for three seconds.
    auto stopLater = dispatcher->main().after(std::chrono::seconds(3), [&host] { host.stop(); });
    host.run();
    idleFrames = host.framesShown() - frames0;
    idleCpu = cpuSeconds() - cpu0;
    window->setRootViewController(nullptr);
  }
  dispatcher->shutdown();

  const double median = percentile(fling, 0.5), p99 = percentile(fling, 0.99);
  const bool big = scale >= 2;
  const double medianTarget = big ? 16.7 : 8, p99Target = big ? 33 : 16.7;
  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("window                %.0fx%.0f pixels at scale %g\n", windowPixels.width,
              windowPixels.height, scale);
  std::printf("fling frames          %zu (%d passes end to end and back)\n", fling.size(), passes);
  std::printf("frame time median     %.2f ms   (target <= %g)  %s\n", median, medianTarget,
              verdict(median <= medianTarget));
  std::printf("frame time p99        %.2f ms   (target <= %g)  %s\n", p99, p99Target,
              verdict(p99 <= p99Target));
  std::printf(
      "  of which drawing    median %.2f ms, p99 %.2f ms (the rest: the copy into the window)\n",
      percentile(flingDraw, 0.5), percentile(flingDraw, 0.99));
  std::printf(
      "caret frames          %zu, the largest redrew %.3f %% of the window (target <= 1 %%)  %s\n",
      caretFrames, caretWorst * 100, verdict(caretFrames > 0 && caretWorst <= 0.01));
  std::printf("idle 3 s              %zu frames, %.3f s CPU (target none)  %s\n", idleFrames,
              idleCpu, verdict(idleFrames == 0 && idleCpu < 0.01));
  std::printf(
      "json {\"median_ms\": %.3f, \"p99_ms\": %.3f, \"caret_max_percent\": %.4f, "
      "\"idle_frames\": %zu, \"idle_cpu_s\": %.4f}\n",
      median, p99, caretWorst * 100, idleFrames, idleCpu);
  return 0;
}
