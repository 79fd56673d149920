// The photo viewer and the album grid over a real photo library, at scale 2 (640 x 1136
// pixels), frames shown through SDL's offscreen driver (llvmpipe where GL is asked for).
// Targets:
//   viewer over an album of 200 JPEGs of 4000 x 3000 (quality 90):
//     first picture drawn <= 300 ms after the transition that opens the viewer;
//     frame time while dragging and in the frames that settle: median <= 16.7 ms, 99th
//     percentile <= 33 ms (no full-size decode on the main loop while a finger moves);
//     the swiped-to picture drawn <= 150 ms after the page settled;
//     the double-tap zoom's frames within the same frame targets;
//     200 swipes forward and 200 back: peak RSS <= the idle UI's RSS + 64 MiB, no growth
//     between the first and the second pass;
//   grid over 2,000 items: thumbnails in the first frame <= 300 ms after the loader's group
//     arrived; a fling at the UI layer's frame targets (median <= 16.7 ms, p99 <= 33 ms).
//
// The large photos are the shared ones (BenchPhotos.h), linked into the library's album (no
// second copy on disk); the grid's 2,000 photos are 640 x 480, made once. Both live under
// build/bench-data (or $BRINDLOW_BENCH_DATA), with the library's index, so later runs measure
// a library already indexed, as a user's is.
//
// Run it pinned as the targets assume: taskset -c 0,1 build/bench/bench/ViewerBench
// Options: --swipes=N (default 200).
#include <sys/resource.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPhotos.h"
#include "app/content/BWContentItemUtils.h"
#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/viewers/BWAlbumPhotoCell.h"
#include "app/screens/viewers/BWPhotoView.h"
#include "app/screens/viewers/BWPreviewPhotoController.h"
#include "app/screens/viewers/BWViewAlbumController.h"
#include "app/screens/viewers/BWViewPhotoController.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/image/Image.h"
#include "platform/paths/AppHome.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

const char* verdict(bool ok) { return ok ? "met" : "MISSED"; }

// The album of the large photos: hard links to the shared ones.
bool linkAlbum(const fs::path& album, int count) {
  if (!bench_photos::ensurePhotos(bench_photos::photosFolder(), count)) return false;
  fs::create_directories(album);
  for (int i = 0; i < count; ++i) {
    const fs::path from = bench_photos::photoPath(bench_photos::photosFolder(), i);
    const fs::path to = bench_photos::photoPath(album, i);
    std::error_code ec;
    if (fs::exists(to, ec)) continue;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
    if (ec) return false;
  }
  return true;
}

// The grid's album: 2,000 photos of 640 x 480, made from the shared large ones.
bool makeGridAlbum(const fs::path& album, int count) {
  fs::create_directories(album);
  std::vector<std::vector<std::uint8_t>> sources;
  for (int i = 0; i < count; ++i) {
    const fs::path to = bench_photos::photoPath(album, i);
    std::error_code ec;
    if (fs::exists(to, ec)) continue;
    if (sources.empty()) {
      for (int k = 0; k < 10; ++k) {
        auto small = platform::Image::decodeFileAtSize(
            bench_photos::photoPath(bench_photos::photosFolder(), k), 640, 480);
        if (!small) return false;
        sources.push_back(*small->encodeJpeg(90));
      }
    }
    const auto& bytes = sources[std::size_t(i) % sources.size()];
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return true;
}

struct Presenter {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  ui::testing::UiTestDriver* driver = nullptr;
  void open(ui::testing::UiTestDriver& d) {
    driver = &d;
    SDL_Init(SDL_INIT_VIDEO);
    window = SDL_CreateWindow("bench", 0, 0, 640, 1136, SDL_WINDOW_HIDDEN);
    renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, 640, 1136)
                       : nullptr;
  }
  // Lays out, draws and shows one frame.
  void frame() {
    driver->renderer().render();
    if (!texture) return;
    const platform::ui::Bitmap& frame = driver->renderer().frame();
    SDL_UpdateTexture(texture, nullptr, frame.data(), frame.stride());
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }
  void close() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Runs the main loop and the pool, without moving the loop's clock, until the condition holds.
bool pumpUntil(ui::testing::UiTestDriver& driver, const std::function<bool()>& done,
               double seconds = 30) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    driver.dispatcher().main().runUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  int swipes = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--swipes=", 9) == 0) swipes = std::max(1, std::atoi(argv[i] + 9));
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path data = bench_photos::dataFolder();
  const fs::path library = data / "viewer-library";
  if (!linkAlbum(library / "Large", 200) || !makeGridAlbum(library / "Grid", 2000)) {
    std::fprintf(stderr, "ViewerBench: cannot make the albums under %s\n", library.c_str());
    return 1;
  }
  platform::AppHome::setRoot(data / "viewer-home");
  platform::AppHome::ensureFolders();
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");

  std::vector<double> dragFrames, zoomFrames, gridFrames, swipedToDrawn;
  double firstPictureAfterTransition = 0, firstPictureFromTap = 0, idleRss = 0, peakPass1 = 0,
         peakPass2 = 0;
  double gridFirstFrame = 0;
  std::size_t gridFramesWithoutThumbnails = 0;
  {
    ui::testing::UiTestDriver driver;
    auto previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    BWRegisterNoDataViewNib();
    BWViewPhotoController::registerScene();
    BWPreviewPhotoController::registerScene();
    BWViewAlbumController::registerScene();
    auto loader = BWAssetsLoader::create(std::make_shared<platform::photos::PhotoLibrary>(
        library, data / "viewer-home" / "photo-index.db"));
    loader->installLookups();
    BWViewAlbumController::setAssetsLoader(loader);
    BWImageCacheOptions cacheOptions;
    cacheOptions.hooks = BWLocalThumbnailCacheHooks();
    cacheOptions.dispatcher = driver.sharedDispatcher();
    cacheOptions.diskFolder = data / "viewer-home" / "image-cache";
    BWInstallImageFetch(BWImageCache::create(cacheOptions));
    Presenter show;
    show.open(driver);

    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    show.frame();
    idleRss = rssMiB();

    // ---- the viewer ----
    auto grid = std::make_shared<BWViewAlbumController>();
    grid->setAlbumName("Large");
    grid->setShowImage(true);
    nav->pushViewController(grid, false);
    pumpUntil(
        driver, [&] { return grid->group() != nullptr; }, 600);
    driver.settle();
    show.frame();
    // The tap, then frames as a window draws them: the loop's clock follows the wall clock, the
    // push animates for its duration while the pictures decode on the pool.
    auto clock =
        std::dynamic_pointer_cast<platform::dispatch::VirtualClock>(driver.dispatcher().clock());
    const auto tap = Clock::now();
    grid->openItemAtRow(0);
    auto* viewer = dynamic_cast<BWViewPhotoController*>(nav->topViewController());
    if (!viewer || !clock) {
      std::fprintf(stderr, "ViewerBench: the viewer did not open\n");
      return 1;
    }
    auto middleHasPicture = [&] {
      return viewer->pages().size() > 1 && viewer->pages()[1]->image();
    };
    auto last = tap;
    while (!middleHasPicture() && Clock::now() - tap < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      const auto now = Clock::now();
      clock->advance(std::chrono::duration_cast<platform::dispatch::Clock::duration>(now - last));
      last = now;
      driver.dispatcher().main().runUntilIdle();
      show.frame();
    }
    show.frame();
    firstPictureFromTap = ms(Clock::now() - tap);
    firstPictureAfterTransition =
        std::max(0.0, firstPictureFromTap - ui::kTransitionDuration * 1000);
    driver.advance(ui::kTransitionDuration);  // whatever of the push is left
    auto allLoaded = [&] {
      for (auto& page : viewer->pages()) {
        if (page->loading()) return false;
      }
      return true;
    };
    pumpUntil(driver, allLoaded);

    auto& app = driver.app();
    auto swipe = [&](bool forward) {
      const double from = forward ? 300 : 20, to = forward ? 40 : 280;
      auto t0 = Clock::now();
      app.touchDown({from, 300});
      show.frame();
      dragFrames.push_back(ms(Clock::now() - t0));
      for (int i = 1; i <= 12; ++i) {
        driver.advance(1.0 / 60);
        t0 = Clock::now();
        app.touchMove({from + (to - from) * i / 12, 300});
        driver.dispatcher().main().runUntilIdle();
        show.frame();
        dragFrames.push_back(ms(Clock::now() - t0));
      }
      t0 = Clock::now();
      app.touchUp({to, 300});
      show.frame();
      dragFrames.push_back(ms(Clock::now() - t0));
      auto pager = viewer->scrollView.lock();
      while (pager && pager->isSettling()) {
        driver.advance(1.0 / 60);
        t0 = Clock::now();
        driver.dispatcher().main().runUntilIdle();
        show.frame();
        dragFrames.push_back(ms(Clock::now() - t0));
      }
      // Settled: the picture swiped to, drawn.
      const auto settled = Clock::now();
      if (!middleHasPicture()) {
        pumpUntil(driver, middleHasPicture);
        show.frame();
      }
      swipedToDrawn.push_back(ms(Clock::now() - settled));
      // The user looks at it while the neighbours come.
      pumpUntil(driver, allLoaded);
    };
    for (int i = 0; i < swipes; ++i) swipe(true);
    peakPass1 = peakMiB();
    for (int i = 0; i < swipes; ++i) swipe(false);
    peakPass2 = peakMiB();

    // The double-tap zoom in and out again, frame by frame.
    for (int round = 0; round < 3; ++round) {
      driver.tapAt({160, 284});
      driver.tapAt({160, 284});
      for (int f = 0; f < 24; ++f) {
        driver.advance(1.0 / 60);
        const auto t0 = Clock::now();
        driver.dispatcher().main().runUntilIdle();
        show.frame();
        zoomFrames.push_back(ms(Clock::now() - t0));
      }
    }
    nav->popToRootViewController(false);
    driver.settle();

    // ---- the grid ----
    auto many = std::make_shared<BWViewAlbumController>();
    many->setAlbumName("Grid");
    many->setShowImage(true);
    nav->pushViewController(many, false);
    pumpUntil(
        driver, [&] { return many->group() != nullptr; }, 600);
    const auto arrived = Clock::now();
    auto thumbnailsShown = [&] {
      auto view = many->collectionView.lock();
      view->layoutIfNeeded();
      auto cells = view->visibleCells();
      if (cells.empty()) return false;
      for (auto& cell : cells) {
        auto album = std::dynamic_pointer_cast<BWAlbumPhotoCell>(cell);
        if (!album || !album->imageView.lock()->image()) return false;
      }
      return true;
    };
    pumpUntil(driver, thumbnailsShown);
    show.frame();
    gridFirstFrame = ms(Clock::now() - arrived);
    auto view = many->collectionView.lock();
    const double end = view->maxOffset().y;
    for (int dir : {1, -1}) {
      double y = dir > 0 ? 0 : end;
      for (;;) {
        y = std::clamp(y + dir * 240, 0.0, end);
        const auto t0 = Clock::now();
        view->setContentOffset({0, y});
        driver.dispatcher().main().runUntilIdle();  // thumbnails that came
        show.frame();
        gridFrames.push_back(ms(Clock::now() - t0));
        if (!thumbnailsShown()) ++gridFramesWithoutThumbnails;
        if (y <= 0 || y >= end) break;
      }
    }
    show.close();
    driver.setRoot(nullptr);
    driver.settle();
    ui::setImageFetch(nullptr);
    BWSetAssetThumbnailProvider(nullptr);
    BWContentItemUtils::setSources({});
    BWViewAlbumController::setAssetsLoader(nullptr);
    ui::Storyboard::shared().clear();
    platform::dispatch::Dispatcher::setShared(previous);
  }

  const double dragMedian = percentile(dragFrames, 0.5), dragP99 = percentile(dragFrames, 0.99);
  const double zoomMedian = percentile(zoomFrames, 0.5), zoomP99 = percentile(zoomFrames, 0.99);
  const double gridMedian = percentile(gridFrames, 0.5), gridP99 = percentile(gridFrames, 0.99);
  const double drawnMax =
      swipedToDrawn.empty() ? 0 : *std::max_element(swipedToDrawn.begin(), swipedToDrawn.end());
  std::printf("viewer over 200 photos of 4000x3000, %d swipes each way\n", swipes);
  std::printf(
      "  first picture after the transition %7.1f ms  (target <= 300)  %s   (%.1f ms from the tap,"
      " the push taking %.0f ms)\n",
      firstPictureAfterTransition, verdict(firstPictureAfterTransition <= 300), firstPictureFromTap,
      ui::kTransitionDuration * 1000);
  std::printf("  drag and settle frames: median     %7.2f ms  (target <= 16.7) %s   (%zu frames)\n",
              dragMedian, verdict(dragMedian <= 16.7), dragFrames.size());
  std::printf("  drag and settle frames: p99        %7.2f ms  (target <= 33)   %s\n", dragP99,
              verdict(dragP99 <= 33));
  std::printf("  swiped-to picture drawn: median    %7.1f ms, worst %.1f ms  (target <= 150)  %s\n",
              percentile(swipedToDrawn, 0.5), drawnMax, verdict(drawnMax <= 150));
  std::printf("  zoom frames: median                %7.2f ms  (target <= 16.7) %s\n", zoomMedian,
              verdict(zoomMedian <= 16.7));
  std::printf("  zoom frames: p99                   %7.2f ms  (target <= 33)   %s\n", zoomP99,
              verdict(zoomP99 <= 33));
  std::printf("  idle UI RSS                        %7.1f MiB\n", idleRss);
  std::printf("  peak RSS                           %7.1f MiB  (target <= %.1f) %s\n", peakPass2,
              idleRss + 64, verdict(peakPass2 <= idleRss + 64));
  std::printf("  peak growth pass 1 -> 2            %7.1f MiB  (target none)   %s\n",
              peakPass2 - peakPass1, verdict(peakPass2 - peakPass1 < 1));
  std::printf("grid over 2,000 photos of 640x480\n");
  std::printf("  thumbnails in the first frame      %7.1f ms  (target <= 300)  %s\n",
              gridFirstFrame, verdict(gridFirstFrame <= 300));
  std::printf("  fling frames: median               %7.2f ms  (target <= 16.7) %s   (%zu frames)\n",
              gridMedian, verdict(gridMedian <= 16.7), gridFrames.size());
  std::printf("  fling frames: p99                  %7.2f ms  (target <= 33)   %s\n", gridP99,
              verdict(gridP99 <= 33));
  std::printf("  fling frames drawn before all their thumbnails came: %zu\n",
              gridFramesWithoutThumbnails);
  return 0;
}
