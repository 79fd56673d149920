// The information and profile screens: the feedback conversation over 1,000 exchanges (a
// message and its reply each) opened as the menu opens it, scrolled end to end and back, a
// keystroke in the feedback text; an answer page of the help; a 4000x3000 photo picked for the
// avatar, panned and zoomed in the cropper, and OK.
// Targets: the conversation's first frame <= 300 ms after the screen opens; while it scrolls,
// frames at the UI layer's targets (median <= 16.7 ms, 99th percentile <= 33 ms), each talk's
// text measured once (in the background, as the conversation loads); a keystroke to its frame
// <= 16.7 ms; an answer page drawn <= 50 ms; the picked photo (read from its file, reduced as
// the settings screen reduces it) to the cropper's first frame <= 400 ms; panning and zooming
// frames at the UI layer's targets; OK to the stored avatar file <= 200 ms.
//
// Run it pinned as the targets assume (the window's pixels drawn by llvmpipe, offscreen):
//   taskset -c 0,1 build/bench/bench/InfoScreensBench
// Options: --exchanges=N (default 1000), --step=POINTS (scroll per frame, default 240).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchPresenter.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/info/BWFeedbackController.h"
#include "app/screens/info/BWQuestionViewController.h"
#include "app/screens/settings/BWCustomAvatarController.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// count exchanges of texts of one to six lines, each answered a day later.
bool fillConversation(int count) {
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 2 * count);
  const std::string words =
      "The transfer of the holiday photos stopped when the phone went to sleep, and the "
      "history shows the items twice. Could the list show the size of each file too? ";
  for (int i = 0; i < count; ++i) {
    BWFeedback row;
    row.setFeedbackId(uint32_t(i + 1));
    row.setContent(words.substr(0, std::size_t(30 + (i * 37) % (words.size() - 30))));
    row.setCreateDate(start + std::chrono::hours(48 * i));
    row.setReply("Thank you for writing. " + words.substr(0, std::size_t(20 + (i * 53) % 120)));
    row.setReplyDate(start + std::chrono::hours(48 * i + 24));
    if (!BWFeedbackAgent().insert(row)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  double step = 240;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--exchanges=", 12) == 0)
      count = std::max(1, std::atoi(argv[i] + 12));
    if (std::strncmp(argv[i], "--step=", 7) == 0) step = std::atof(argv[i] + 7);
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path root =
      fs::temp_directory_path() / ("brindlow-info-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  platform::AppHome::setRoot(root);
  platform::AppHome::ensureFolders();
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  BWDatabaseAgent::databaseAgent().reopen();
  if (!fillConversation(count)) {
    std::fprintf(stderr, "the conversation could not be written\n");
    return 1;
  }

  // The photo a user picks: 4000 x 3000, a gradient, as a JPEG file.
  const fs::path photo = root / "photo.jpg";
  {
    const int w = 4000, h = 3000;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto* p = &rgb[(std::size_t(y) * w + std::size_t(x)) * 3];
        p[0] = std::uint8_t(x * 255 / w);
        p[1] = std::uint8_t(y * 255 / h);
        p[2] = std::uint8_t((x + y) % 256);
      }
    }
    if (!platform::Image::fromRgb(rgb.data(), rgb.size(), w, h, std::size_t(w) * 3)
             .saveJpeg(photo, 90)) {
      std::fprintf(stderr, "the photo could not be written\n");
      return 1;
    }
  }

  double opened = 0, answerDrawn = 0, cropperFirst = 0, okStored = 0;
  std::vector<double> scrollFrames, keyFrames, cropFrames;
  std::size_t rows = 0;
  {
    ui::testing::UiTestDriver driver;
    auto previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    BWFeedbackController::registerScene();
    BWQuestionViewController::registerScene();

    BenchPresenter presenter;
    auto frame = [&] {
      driver.app().layoutWindows();
      driver.renderer().render();
      presenter.show(driver.renderer().frame());
    };
    auto base = std::make_shared<ui::ViewController>();
    driver.setRoot(base);
    driver.settle();
    frame();

    // The conversation opens; the first frame with every talk in the table ends the wait.
    auto screen = std::make_shared<BWFeedbackController>();
    const auto t0 = Clock::now();
    base->presentViewController(screen, false);
    const std::size_t want = std::size_t(2 * count + 1);
    while (screen->talks().size() < want) {
      if (driver.dispatcher().main().runUntilIdle() == 0) usleep(100);
    }
    frame();
    opened = ms(Clock::now() - t0);
    rows = screen->talks().size();
    driver.advance(1);  // the scroll to the last row ends

    // Scrolled from the end to the top and back, one step a frame.
    auto& table = *screen->tableView;
    double y = table.maxOffset().y;
    for (int dir = -1, turns = 0; turns < 2;) {
      y += dir * step;
      if (y <= 0 || y >= table.maxOffset().y) {
        y = std::clamp(y, 0.0, table.maxOffset().y);
        dir = -dir;
        ++turns;
      }
      const auto f0 = Clock::now();
      table.setContentOffset({0, y});
      frame();
      scrollFrames.push_back(ms(Clock::now() - f0));
    }

    // Keystrokes in the feedback text, a new line every twelve.
    driver.tap(screen->txtFeedback.get());
    driver.settle();
    frame();
    for (int i = 0; i < 120; ++i) {
      const auto k0 = Clock::now();
      if (i % 12 == 11) {
        driver.pressKey(ui::Key::Return);
      } else {
        driver.typeText(std::string(1, char('a' + i % 26)));
      }
      frame();
      keyFrames.push_back(ms(Clock::now() - k0));
      driver.advance(0.016);
    }
    screen->txtFeedback->resignFirstResponder();
    driver.settle();
    screen->dismissViewController(false);
    driver.settle();
    screen.reset();

    // An answer page of the help.
    auto answer = std::make_shared<BWQuestionViewController>();
    answer->setQuestionNum(4);
    const auto a0 = Clock::now();
    base->presentViewController(answer, false);
    frame();
    answerDrawn = ms(Clock::now() - a0);

    answer->dismissViewController(false);
    driver.settle();
    answer.reset();

    // The avatar: the photo read as the settings screen reads a picked one, into the cropper.
    BWCustomAvatarController::registerScene();
    const auto c0 = Clock::now();
    auto picked = platform::Image::decodeFileAtSize(photo, 4096, 4096);
    auto cropper = std::make_shared<BWCustomAvatarController>();
    if (picked) cropper->setImage(BWImage::imageFitSize(*picked, platform::Size{640, 640}));
    picked.reset();
    bool stored = false;
    cropper->setClipImageBlock([&stored](const platform::Image& result) {
      auto user = BWUserInfo::localUser();
      user->setOriginImage(result);
      BWUserInfo::saveToLocalUserInfo(*user);
      stored = true;
    });
    base->presentViewController(cropper, false);
    frame();
    cropperFirst = ms(Clock::now() - c0);
    // Panned across and back, then zoomed in and out, one step a frame.
    if (auto zoom = cropper->scrollView.lock()) {
      for (int i = 0; i < 120; ++i) {
        const auto f0 = Clock::now();
        const double t = (i % 60) / 59.0;
        zoom->setContentOffset({zoom->maxOffset().x * (i < 60 ? t : 1 - t),
                                zoom->maxOffset().y * (i < 60 ? t : 1 - t)});
        frame();
        cropFrames.push_back(ms(Clock::now() - f0));
      }
      for (int i = 0; i < 120; ++i) {
        const auto f0 = Clock::now();
        const double t = (i % 60) / 59.0;
        zoom->setZoomScale(zoom->minimumZoomScale +
                           (zoom->maximumZoomScale - zoom->minimumZoomScale) *
                               (i < 60 ? t : 1 - t));
        frame();
        cropFrames.push_back(ms(Clock::now() - f0));
      }
    }
    const auto o0 = Clock::now();
    cropper->clickOk();
    okStored = stored ? ms(Clock::now() - o0) : -1;
    driver.settle();
    cropper.reset();

    driver.setRoot(nullptr);
    driver.settle();
    platform::dispatch::Dispatcher::setShared(previous);
  }
  std::error_code ec;
  fs::remove_all(root, ec);

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  const double sMedian = percentile(scrollFrames, 0.5), s99 = percentile(scrollFrames, 0.99);
  const double kMedian = percentile(keyFrames, 0.5), kWorst = percentile(keyFrames, 1.0);
  std::printf("conversation rows          %zu (%d exchanges and the welcome)\n", rows, count);
  std::printf("conversation first frame   %.1f ms   (target <= 300)   %s\n", opened,
              verdict(opened <= 300));
  std::printf(
      "scroll frames              %zu, median %.2f ms, 99th percentile %.2f ms   "
      "(targets <= 16.7, <= 33)   %s\n",
      scrollFrames.size(), sMedian, s99, verdict(sMedian <= 16.7 && s99 <= 33));
  std::printf("keystroke to frame         median %.2f ms, worst %.2f ms   (target <= 16.7)   %s\n",
              kMedian, kWorst, verdict(kWorst <= 16.7));
  std::printf("answer page drawn          %.1f ms   (target <= 50)   %s\n", answerDrawn,
              verdict(answerDrawn <= 50));
  const double cMedian = percentile(cropFrames, 0.5), c99 = percentile(cropFrames, 0.99);
  std::printf("photo to cropper frame     %.1f ms   (target <= 400)   %s\n", cropperFirst,
              verdict(cropperFirst <= 400));
  std::printf(
      "cropper pan and zoom       %zu frames, median %.2f ms, 99th percentile %.2f ms   "
      "(targets <= 16.7, <= 33)   %s\n",
      cropFrames.size(), cMedian, c99, verdict(cMedian <= 16.7 && c99 <= 33));
  std::printf("OK to stored avatar        %.1f ms   (target <= 200)   %s\n", okStored,
              verdict(okStored >= 0 && okStored <= 200));
  return 0;
}
