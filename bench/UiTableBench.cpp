// The screens under load: a table of 10,000 rows (57-point rows, an 80 x 80 thumbnail through
// the image fetch, two labels) flung from top to bottom and back, three times, at scale 2.
// Targets: frame time (layout and drawing of the whole screen, and the upload to an SDL
// texture) median <= 16.7 ms and 99th percentile <= 33 ms; peak RSS <= 160 MiB with no growth
// between the first and the third pass; process start to first frame <= 500 ms; an unchanging
// screen draws no frame in 5 s.
//
// Run it pinned as the targets assume: taskset -c 0,1 build/bench/bench/UiTableBench
// Options: --step=POINTS (scroll per frame, default 240), --passes=N (default 3).
#include <sys/resource.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/TableView.h"

namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double rssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

double peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024;
}

// Seconds since the process started (from /proc, so it includes loading the program).
double sinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto close = s.rfind(')');
  std::vector<std::string> fields;
  std::size_t pos = close + 2;
  while (pos < s.size()) {
    auto next = s.find(' ', pos);
    fields.push_back(s.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  const double start = std::atof(fields.at(19).c_str()) / double(sysconf(_SC_CLK_TCK));
  std::ifstream up("/proc/uptime");
  double uptime = 0;
  up >> uptime;
  return uptime - start;
}

struct Rows : ui::TableViewDataSource, ui::TableViewDelegate {
  std::shared_ptr<ui::UiImage> placeholder = ui::UiImage::solid({80, 80}, ui::Color::rgb(220, 220, 220), 1);
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 10000; }
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 57; }
  std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    auto c = t.dequeueReusableCell("row");
    if (!c) c = std::make_shared<ui::TableViewCell>("row");
    c->textLabel()->setText("IMG_" + std::to_string(1000 + ip.row) + ".JPG");
    c->detailTextLabel()->setText("2.4 MB · 2026-12-12 19:" + std::to_string(10 + ip.row % 50));
    c->imageView()->setImageUrl("thumb://" + std::to_string(ip.row), placeholder);
    return c;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  double step = 240;
  int passes = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--step=", 7) == 0) step = std::atof(argv[i] + 7);
    if (std::strncmp(argv[i], "--passes=", 9) == 0) passes = std::max(1, std::atoi(argv[i] + 9));
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);

  // The thumbnail cache: decoded 80 x 80 pictures kept by URL (at most 256), delivered on the
  // main loop as the cache's callbacks are.
  std::map<std::string, std::shared_ptr<ui::UiImage>> cache;
  std::vector<std::string> order;
  double firstFrame = 0;
  std::vector<std::vector<double>> frameTimes;
  std::vector<double> peakAfterPass;
  std::size_t idleFrames = 0;
  {
    ui::testing::UiTestDriver driver;
    ui::setImageFetch([&](const std::string& url, std::function<void(std::shared_ptr<ui::UiImage>)> done) {
      driver.dispatcher().main().async([&, url, done] {
        auto it = cache.find(url);
        if (it == cache.end()) {
          int n = std::atoi(url.c_str() + 8);
          // The thumbnail cache makes pictures of 80 x 80 pixels.
          auto img = ui::UiImage::solid({80, 80}, ui::Color::rgb(40 + n % 200, 120, 200 - n % 150), 1);
          it = cache.emplace(url, img).first;
          order.push_back(url);
          if (order.size() > 256) {
            cache.erase(order.front());
            order.erase(order.begin());
          }
        }
        done(it->second);
      });
    });
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<ui::TableView>(driver.app().screenBounds());
    driver.window().addSubview(table);
    table->setDataSource(rows);
    table->setTableDelegate(rows);
    driver.settle();

    // Frames are shown through SDL as a person's window would show them.
    SDL_Init(SDL_INIT_VIDEO);
    SDL_Window* win = SDL_CreateWindow("bench", 0, 0, 640, 1136, SDL_WINDOW_HIDDEN);
    SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
    SDL_Texture* tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 1136) : nullptr;
    auto frame = [&] {
      driver.renderer().render();
      if (tex) {
        const platform::ui::Bitmap& drawn = driver.renderer().frame();
        SDL_UpdateTexture(tex, nullptr, drawn.data(), drawn.stride());
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
      }
    };
    frame();
    firstFrame = sinceProcessStart();

    const double end = table->maxOffset().y;
    for (int pass = 0; pass < passes; ++pass) {
      std::vector<double> times;
      for (int dir : {1, -1}) {
        double y = dir > 0 ? 0 : end;
        for (;;) {
          y = std::clamp(y + dir * step, 0.0, end);
          auto t0 = Clock::now();
          table->setContentOffset({0, y});
          driver.dispatcher().main().runUntilIdle();  // thumbnails arrive
          frame();
          times.push_back(ms(Clock::now() - t0));
          if (y <= 0 || y >= end) break;
        }
      }
      frameTimes.push_back(times);
      peakAfterPass.push_back(peakMiB());
    }
    // An unchanging screen: once the last thumbnails have arrived and been drawn, nothing asks
    // for a frame for 5 s of the loop's time.
    driver.settle();
    frame();
    const std::size_t before = driver.renderer().framesDrawn();
    for (int i = 0; i < 300; ++i) {
      driver.advance(1.0 / 60);
      if (driver.app().needsDisplay()) frame();
    }
    idleFrames = driver.renderer().framesDrawn() - before;
    if (tex) SDL_DestroyTexture(tex);
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_Quit();
    ui::setImageFetch(nullptr);
  }

  std::vector<double> all;
  for (auto& t : frameTimes) all.insert(all.end(), t.begin(), t.end());
  const double median = percentile(all, 0.5), p99 = percentile(all, 0.99);
  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("frames                %zu (step %.0f pt, %d passes)\n", all.size(), step, passes);
  std::printf("frame time median     %.2f ms   (target <= 16.7)  %s\n", median, verdict(median <= 16.7));
  std::printf("frame time p99        %.2f ms   (target <= 33)    %s\n", p99, verdict(p99 <= 33));
  std::printf("first frame           %.0f ms    (target <= 500)   %s\n", firstFrame * 1000, verdict(firstFrame <= 0.5));
  std::printf("peak RSS              %.1f MiB  (target <= 160)   %s\n", peakAfterPass.back(), verdict(peakAfterPass.back() <= 160));
  const double growth = peakAfterPass.back() - peakAfterPass.front();
  std::printf("RSS growth pass 1->%d  %.1f MiB  (target none)     %s\n", passes, growth, verdict(growth < 1));
  std::printf("idle frames in 5 s    %zu       (target 0)        %s\n", idleFrames, verdict(idleFrames == 0));
  std::printf("RSS now               %.1f MiB\n", rssMiB());
  return 0;
}
