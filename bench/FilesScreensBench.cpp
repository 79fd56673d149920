// The received-files browser and the station screen under load, drawn offscreen as the window
// draws them (layout, drawing, the upload to an SDL texture):
// - a folder of 10,000 files: rows on screen <= 300 ms after the browser opens (types from the
//   names, no file opened), then flung down and up at the UI layer's targets (median <= 16.7 ms,
//   99th percentile <= 33 ms);
// - 1,000 files arriving in the shown folder at 100 a second, announced as arrivals are: every
//   frame <= 33 ms (the re-sorting is coalesced per frame, not per notification);
// - a station catalogue of 1,000 videos from a loopback station: listed <= 200 ms after the
//   station is reported;
// - three downloads ticking their progress while the banners page: frames at the targets, and
//   the screen between ticks (the loop woken each frame with nothing to do but the pager) under
//   2 % of a core.
//
// Run it pinned as the targets assume (llvmpipe, offscreen):
//   taskset -c 0,1 build/bench/bench/FilesScreensBench
// Options: --files=N (default 10000), --arrivals=N (default 1000), --items=N (default 1000).
#include <sys/resource.h>
#include <unistd.h>

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchPresenter.h"
#include "app/cloud/BWSharePeerEngine.h"
#include "app/cloud/BWStationService.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/files/BWFileListController.h"
#include "app/screens/station/BWStationCell.h"
#include "app/screens/station/BWStationController.h"
#include "app/screens/station/BWStationImageSource.h"
#include "app/service/TestHttpServer.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/image/Image.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/RemoteImage.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;
using brindlow::test::HttpReply;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const char* verdict(bool ok) { return ok ? "met" : "MISSED"; }

HttpReply reply(const std::string& body) {
  return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body});
}

// The window: the driver's tree drawn and uploaded each frame.
class Screen {
 public:
  Screen() : driver(ui::ScreenSpec{}) {
    previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    auto base = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(base);
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
  }
  ~Screen() {
    nav.reset();
    driver.setRoot(nullptr);
    driver.settle();
    platform::dispatch::Dispatcher::setShared(previous);
  }
  void frame() {
    driver.app().layoutWindows();
    driver.renderer().render();
    presenter.show(driver.renderer().frame());
  }
  // Runs what is due on the main loop (the background pool answers on its own threads).
  void run() { driver.dispatcher().main().runUntilIdle(); }

  ui::testing::UiTestDriver driver;
  std::shared_ptr<ui::NavigationController> nav;

 private:
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  BenchPresenter presenter;
};

// Frames at 60 a second in real time until done() holds; each frame's time from the start of
// its work to the upload. before(i) runs at the start of frame i.
std::vector<double> framesUntil(Screen& screen, const std::function<bool()>& done,
                                const std::function<void(int)>& before, double seconds) {
  std::vector<double> frames;
  const auto start = Clock::now();
  const auto period = std::chrono::microseconds(16667);
  for (int i = 0; !done() && Clock::now() - start < std::chrono::duration<double>(seconds); ++i) {
    const auto t0 = Clock::now();
    if (before) before(i);
    // A window's turn: what is due on the main loop, then the frame. Work on the background
    // pool (downloads, file notes) goes on meanwhile and is not waited for.
    screen.driver.turn(1.0 / 60);
    screen.frame();
    frames.push_back(ms(Clock::now() - t0));
    std::this_thread::sleep_until(start + period * (i + 1));
  }
  return frames;
}

void printFrames(const char* what, const std::vector<double>& frames) {
  std::printf("%s: %zu frames, median %.2f ms (<= 16.7 %s), 99th %.2f ms (<= 33 %s), worst %.2f\n",
              what, frames.size(), percentile(frames, 0.5),
              verdict(percentile(frames, 0.5) <= 16.7), percentile(frames, 0.99),
              verdict(percentile(frames, 0.99) <= 33), worst(frames));
}

void browser(int files, int arrivals) {
  const fs::path folder = BWUtils::absolutePath(BWUtils::dirOfRemoteStoreRoot());
  fs::create_directories(folder);
  const char* extensions[] = {".jpg", ".mp4", ".txt", ".pdf", ".mp3", ".zip", ".docx", ""};
  for (int i = 0; i < files; ++i) {
    std::ofstream(folder / ("File " + std::to_string(100000 + i) + extensions[i % 8])) << "x";
  }
  Screen screen;
  BWRegisterNoDataViewNib();
  BWFileListController::registerScene();
  auto list = std::make_shared<BWFileListController>();
  const auto opened = Clock::now();
  screen.nav->pushViewController(list, false);
  while (list->data().size() < std::size_t(files)) {
    screen.run();
    usleep(100);
  }
  screen.frame();
  const double firstRows = ms(Clock::now() - opened);
  std::printf("browser, %d files: rows on screen %.1f ms (<= 300 %s)\n", files, firstRows,
              verdict(firstRows <= 300));

  auto& table = *list->tableView;
  double y = 0, dir = 1;
  const auto flung = framesUntil(
      screen, [] { return false; },
      [&](int) {
        y += dir * 240;
        if (y >= table.maxOffset().y || y <= 0) {
          y = std::clamp(y, 0.0, table.maxOffset().y);
          dir = -dir;
        }
        table.setContentOffset({0, y});
      },
      5);
  printFrames("browser, flung down and up", flung);

  // Arrivals at 100 a second, announced as a transfer announces them.
  table.setContentOffset({0, 0});
  int arrived = 0;
  const auto start = Clock::now();
  const auto frames = framesUntil(
      screen, [&] { return list->data().size() >= std::size_t(files + arrivals); },
      [&](int) {
        const int due = std::min(
            arrivals, int(std::chrono::duration<double>(Clock::now() - start).count() * 100));
        for (; arrived < due; ++arrived) {
          const std::string name = "Arrival " + std::to_string(100000 + arrived) + ".jpg";
          std::ofstream(folder / name) << "x";
          BWFileManager::defaultManager().onReceivedFile(BWUtils::dirOfRemoteStoreRoot() + "/" +
                                                         name);
        }
      },
      arrivals / 100.0 + 20);
  std::printf(
      "browser, %d arrivals at 100/s: %zu rows; %zu frames, worst %.2f ms (<= 33 %s), "
      "median %.2f\n",
      arrivals, list->data().size(), frames.size(), worst(frames), verdict(worst(frames) <= 33),
      percentile(frames, 0.5));
  screen.nav->popViewController(false);
  screen.driver.settle();
}

void station(int items) {
  std::vector<std::string> videos;
  Json::FastWriter writer;
  auto catalogue = [&](const std::string& kind, int count, const std::string& prefix) {
    Json::Value list(Json::objectValue);
    list["items"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
      Json::Value v;
      v["id"] = prefix + std::to_string(i);
      v["name"] = "Station video " + std::to_string(i) + ".mp4";
      v["filesize"] = Json::UInt64(64 * 16384);
      v["type"] = kind;
      v["rawfilename"] = prefix + std::to_string(i) + ".mp4";
      list["items"].append(v);
    }
    return writer.write(list);
  };
  const std::string videoList = catalogue("eccmovievideo", items, "v");
  const std::string bannerList = catalogue("eccmoviebanner", 3, "b");
  const auto picture = platform::Image::solid(640, 240, {30, 90, 160, 255}).encodePng();
  const std::string png(picture->begin(), picture->end());
  brindlow::test::TestHttpServer server([&](const std::string& request) {
    if (request.find("/sclist?") != std::string::npos) {
      const auto kind = brindlow::test::queryValue(request, "type");
      if (kind == "eccmovievideo") return reply(videoList);
      if (kind == "eccmoviebanner") return reply(bannerList);
      return reply(R"({"items":[]})");
    }
    const auto id = brindlow::test::queryValue(request, "metadataid");
    if (!id.empty() && id[0] == 'b') return reply(png);
    // A video: 64 pieces of 16 KiB, a tenth of a second apart (progress ticks).
    std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Length: " +
                                    std::to_string(64 * 16384) + "\r\nConnection: close\r\n\r\n"};
    for (int i = 0; i < 64; ++i) pieces.push_back(std::string(16384, 'v'));
    HttpReply r(pieces);
    r.pause = std::chrono::milliseconds(100);
    return r;
  });

  Screen screen;
  BWEngineOptions options;
  options.dispatcher = screen.driver.sharedDispatcher();
  auto engine = std::make_shared<BWSharePeerEngine>("127.0.0.1:" + std::to_string(server.port()),
                                                    BWStationLimits{}, options);
  auto service = std::make_unique<BWStationService>(engine);
  BWSetStationServiceInUse(service.get());
  ui::setDefaultImageSource(std::make_shared<BWStationImageSource>(engine));
  BWStationController::Sharing sharing;
  sharing.networkAddress = [] { return std::string("192.168.43.17"); };
  BWStationController::setSharing(sharing);
  BWStationController::registerScene();
  auto stationScreen = std::make_shared<BWStationController>();
  screen.nav->pushViewController(stationScreen, false);
  screen.driver.advance(BWStationController::kConnectDelay + 0.1);
  screen.frame();

  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId("station");
  user->setUserName("Station");
  user->setHostAddress(BWStationController::kStationHost);
  const auto reported = Clock::now();
  stationScreen->remoteUserChanged(user, 4);
  auto& table = *stationScreen->tableView;
  while (table.numberOfRowsInSection(0) < items) {
    screen.run();
    usleep(100);
  }
  screen.frame();
  const double listed = ms(Clock::now() - reported);
  std::printf("station, %d videos: listed %.1f ms after the station was reported (<= 200 %s)\n",
              items, listed, verdict(listed <= 200));

  // Three downloads from the rows on screen while the banners page.
  int started = 0;
  for (const auto& cell : table.visibleCells()) {
    auto row = std::dynamic_pointer_cast<BWStationCell>(cell);
    if (!row || started == 3) continue;
    row->clickDownload();
    ++started;
  }
  auto downloading = [&] {
    int running = 0;
    for (const auto& record : stationScreen->shareRecords()) running += record->status() == 1;
    return running;
  };
  const auto ticking = framesUntil(
      screen, [&] { return downloading() == 0; }, {}, 60);
  printFrames("station, three downloads and the banner paging", ticking);

  // Between ticks: ten seconds of frames with nothing to draw but the pager's turns. Drawn only
  // when something moves, as the window draws.
  const double cpu0 = cpuSeconds();
  const auto idleStart = Clock::now();
  const auto period = std::chrono::microseconds(16667);
  for (int i = 0; Clock::now() - idleStart < std::chrono::seconds(10); ++i) {
    screen.driver.turn(1.0 / 60);
    if (ui::runningAnimations() > 0) screen.frame();
    std::this_thread::sleep_until(idleStart + period * (i + 1));
  }
  const double share =
      (cpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - idleStart).count();
  std::printf("station, between ticks: %.2f %% of a core (< 2 %s)\n", share * 100,
              verdict(share < 0.02));
  screen.nav->popViewController(false);
  stationScreen.reset();
  screen.driver.settle();
  ui::setDefaultImageSource(nullptr);
  BWSetStationServiceInUse(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000, arrivals = 1000, items = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) files = std::max(1, std::atoi(argv[i] + 8));
    if (std::strncmp(argv[i], "--arrivals=", 11) == 0)
      arrivals = std::max(1, std::atoi(argv[i] + 11));
    if (std::strncmp(argv[i], "--items=", 8) == 0) items = std::max(1, std::atoi(argv[i] + 8));
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path root =
      fs::temp_directory_path() / ("brindlow-files-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  platform::AppHome::setRoot(root);
  platform::AppHome::ensureFolders();
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  BWDatabaseAgent::databaseAgent().reopen();
  browser(files, arrivals);
  station(items);
  BWDatabaseAgent::databaseAgent().setCancel(true);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
