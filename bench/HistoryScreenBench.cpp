// The history screen over a history of 100,000 records (each with its item row, over 100 days):
// the screen opened as the menu opens it, its first ten rows drawn, the rest paged in while the
// list is flung down and up, then rows erased.
// Targets: the first 10 rows drawn <= 150 ms after the screen opens; no frame that takes in a
// batch of 100 over 33 ms; while loading goes on, frames (scroll, batches, layout, drawing and
// the upload to an SDL texture) at the UI layer's targets, median <= 16.7 ms and 99th
// percentile <= 33 ms; memory per loaded record <= 1 KiB; erasing a row within one frame
// (<= 16.7 ms, the row's database work aside, which runs in the background). The frames taking
// batches, while loading and erasing are also split into the main thread's own work, its wait
// for a core and the time it was blocked (the scheduler's counts), to tell the screen's work
// from a busy machine.
//
// Run it pinned as the targets assume (the window's pixels drawn by llvmpipe, offscreen):
//   taskset -c 0,1 build/bench/bench/HistoryScreenBench
// Options: --records=N (default 100000), --step=POINTS (scroll per frame, default 240).
#include <malloc.h>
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
#include "BenchTiming.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWHistoryService.h"
#include "app/library/BWShareRecordAgent.h"
#include "app/screens/history/BWHistoryController.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using bench_timing::Clock;
using bench_timing::ms;
using bench_timing::percentile;

namespace {

// Bytes the allocator has handed out and not got back, the blocks it maps on their own (a long
// list's storage) included.
double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks) + double(info.hblkhd);
}

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// count records, sent and received in turn, one every 86 seconds back from now, each with the
// item row of a photo, a song, a file or a contact, written in chunks of 10,000.
bool fillHistory(int count) {
  const auto now = std::chrono::system_clock::now();
  const std::string local = BWUserInfo::localUser()->deviceId();
  for (int chunk = 0; chunk < count; chunk += 10000) {
    std::vector<BWShareRecordPtr> records;
    std::vector<BWItemRow> items;
    for (int i = chunk; i < std::min(count, chunk + 10000); ++i) {
      const int32_t type = std::array<int32_t, 4>{2, 0, 5, 4}[static_cast<std::size_t>(i % 4)];
      auto record = std::make_shared<BWShareRecord>();
      record->setHistoryId("0.s" + std::to_string(i) + ".peer");
      record->setShareType(i % 2);
      record->setDeviceId("peer" + std::to_string(i % 7));
      record->setDeviceName("Peer");
      record->setStatus(i % 50 == 0 ? 3 : 2);
      record->setErrorCode(i % 50 == 0 ? 6 : -1);
      record->setContentType(type);
      record->setContentId("c" + std::to_string(i));
      record->setTimestamp(now - std::chrono::seconds(86LL * i));
      records.push_back(record);
      BWItemRow item;
      item.sourceDeviceId = i % 2 ? "peer" + std::to_string(i % 7) : local;
      item.contentType = type;
      item.contentId = "c" + std::to_string(i);
      item.fileSize = 100000 + static_cast<uint64_t>(i);
      item.name = "IMG_" + std::to_string(10000 + i) +
                  (type == 0   ? ".mp3"
                   : type == 4 ? ".vcf"
                               : ".jpg");
      item.filePath = std::string(BWUtils::kDocumentBase) + "/Received/" + *item.name;
      items.push_back(item);
    }
    if (!BWShareRecordAgent().batchInsert(records)) return false;
    const bool written =
        agent().syncUpdate(BWContentAgent::prepareTable, [&](BWDatabaseConnection& db) {
          return db.inTransaction([&] {
            for (BWItemRow& item : items) {
              if (!BWContentAgent().insertWithDb(item, &db)) return false;
            }
            return true;
          });
        });
    if (!written) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100000;
  double step = 240;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) count = std::max(1, std::atoi(argv[i] + 10));
    if (std::strncmp(argv[i], "--step=", 7) == 0) step = std::atof(argv[i] + 7);
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path root =
      fs::temp_directory_path() / ("brindlow-history-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  platform::AppHome::setRoot(root);
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  agent().reopen();
  const auto fillStart = Clock::now();
  if (!fillHistory(count)) {
    std::fprintf(stderr, "the history could not be written\n");
    return 1;
  }
  std::printf("history of %d records written in %.1f s\n", count,
              ms(Clock::now() - fillStart) / 1000);

  double firstRows = 0;
  std::vector<double> batchFrames, batchTaking, loadingFrames, eraseFrames;
  std::vector<bench_timing::FrameSplit> batchSplits, loadingSplits, eraseSplits;
  double perRecord = 0;
  std::size_t loaded = 0;
  {
    ui::testing::UiTestDriver driver;
    auto previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    BWRegisterNoDataViewNib();
    BWHistoryController::registerScene();

    BenchPresenter presenter;
    auto frame = [&] {
      driver.app().layoutWindows();
      driver.renderer().render();
      presenter.show(driver.renderer().frame());
    };
    auto base = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(base);
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    frame();
    const double heapBefore = heapInUse();

    // The screen opens; the first frame with ten records in it ends the wait.
    auto screen = std::make_shared<BWHistoryController>();
    const auto opened = Clock::now();
    nav->pushViewController(screen, false);
    for (;;) {
      driver.dispatcher().main().runUntilIdle();
      std::size_t records = 0;
      for (const auto& entry : screen->histories())
        records += std::holds_alternative<BWHistoryController::RecordRow>(entry);
      if (records >= std::min<std::size_t>(10, std::size_t(count))) break;
      usleep(100);
    }
    frame();
    firstRows = ms(Clock::now() - opened);

    // The rest pages in while the list is flung down and up.
    auto& table = *screen->tableView;
    double y = 0;
    int dir = 1;
    while (screen->historyService() && screen->historyService()->loading()) {
      const bench_timing::FrameClock clock;
      const auto t0 = Clock::now();
      const std::size_t before = screen->histories().size();
      y += dir * step;
      if (y >= table.maxOffset().y || y <= 0) {
        y = std::clamp(y, 0.0, table.maxOffset().y);
        dir = -dir;
      }
      table.setContentOffset({0, y});
      const auto t1 = Clock::now();
      driver.dispatcher().main().runUntilIdle();  // the batches that came meanwhile
      const double taking = ms(Clock::now() - t1);
      frame();
      const double t = ms(Clock::now() - t0);
      const bench_timing::FrameSplit split = clock.split();
      loadingFrames.push_back(t);
      loadingSplits.push_back(split);
      if (screen->histories().size() != before) {
        batchFrames.push_back(t);
        batchTaking.push_back(taking);
        batchSplits.push_back(split);
      }
    }
    loaded = screen->histories().size();
    perRecord = (heapInUse() - heapBefore) / double(count);

    // Erasing rows in the middle of the list, one a frame. An erase comes from a row's command
    // panel, opened and closed (0.3 s) by the user over many turns of the loop: the list is at
    // rest where it was scrolled to before the first one.
    table.scrollToRowAtIndexPath({0, static_cast<int>(loaded / 2)}, ui::ScrollPosition::Middle,
                                 false);
    frame();
    driver.settle();
    frame();
    for (int i = 0; i < 20; ++i) {
      table.layoutIfNeeded();
      std::shared_ptr<BWHistoryCell> cell;
      for (const auto& c : table.visibleCells()) {
        if ((cell = std::dynamic_pointer_cast<BWHistoryCell>(c))) break;
      }
      if (!cell) break;
      const bench_timing::FrameClock clock;
      const auto t0 = Clock::now();
      screen->earseRecord(*cell);
      frame();
      eraseFrames.push_back(ms(Clock::now() - t0));
      eraseSplits.push_back(clock.split());
      // What came for the main loop meanwhile, before the next frame, as a window's loop
      // takes it between frames.
      driver.dispatcher().main().runUntilIdle();
    }
    driver.settle();
    nav.reset();
    screen.reset();
    driver.setRoot(nullptr);
    driver.settle();
    platform::dispatch::Dispatcher::setShared(previous);
  }
  agent().setCancel(true);
  std::error_code ec;
  fs::remove_all(root, ec);

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  const double worstBatch =
      batchFrames.empty() ? 0 : *std::max_element(batchFrames.begin(), batchFrames.end());
  const double median = percentile(loadingFrames, 0.5), p99 = percentile(loadingFrames, 0.99);
  const double worstErase =
      eraseFrames.empty() ? 0 : *std::max_element(eraseFrames.begin(), eraseFrames.end());
  std::printf("entries loaded            %zu (records and day headings)\n", loaded);
  std::printf("first 10 rows drawn       %.1f ms   (target <= 150)   %s\n", firstRows,
              verdict(firstRows <= 150));
  std::printf("frames taking a batch     %zu, worst %.2f ms   (target <= 33)   %s\n",
              batchFrames.size(), worstBatch, verdict(worstBatch <= 33));
  std::printf("  of which taking it in   median %.2f ms, 99th percentile %.2f ms\n",
              percentile(batchTaking, 0.5), percentile(batchTaking, 0.99));
  std::printf("  frame, median / 99th    %.2f / %.2f ms\n", percentile(batchFrames, 0.5),
              percentile(batchFrames, 0.99));
  std::printf("frames while loading      %zu (step %.0f pt)\n", loadingFrames.size(), step);
  std::printf("  median                  %.2f ms   (target <= 16.7)  %s\n", median,
              verdict(median <= 16.7));
  std::printf("  99th percentile         %.2f ms   (target <= 33)    %s\n", p99,
              verdict(p99 <= 33));
  std::printf("memory per loaded record  %.0f B    (target <= 1024)  %s\n", perRecord,
              verdict(perRecord <= 1024));
  std::printf("erase a row, worst of %zu  %.2f ms   (target <= 16.7)  %s\n", eraseFrames.size(),
              worstErase, verdict(worstErase <= 16.7));
  std::printf("  median                  %.2f ms\n", percentile(eraseFrames, 0.5));
  // Where the long frames went: the main thread's own work, its wait for a core (another
  // program, or this one's other threads, on the two cores), and blocked (waiting for the
  // database thread or the disk).
  auto splits = [](const char* what, const std::vector<bench_timing::FrameSplit>& frames) {
    if (frames.empty()) return;
    std::vector<double> running, waiting, blocked;
    const bench_timing::FrameSplit* worst = &frames.front();
    for (const auto& f : frames) {
      running.push_back(f.running);
      waiting.push_back(f.waitingForCore);
      blocked.push_back(f.blocked());
      if (f.wall > worst->wall) worst = &f;
    }
    std::printf("%-26sworst frame %.2f ms = work %.2f + waiting for a core %.2f + blocked %.2f\n",
                what, worst->wall, worst->running, worst->waitingForCore, worst->blocked());
    std::printf(
        "%-26swork: median %.2f, 99th %.2f, worst %.2f ms; waiting for a core: worst "
        "%.2f ms; blocked: worst %.2f ms\n",
        "", percentile(running, 0.5), percentile(running, 0.99),
        *std::max_element(running.begin(), running.end()),
        *std::max_element(waiting.begin(), waiting.end()),
        *std::max_element(blocked.begin(), blocked.end()));
  };
  splits("main thread, batch frames", batchSplits);
  splits("main thread, loading", loadingSplits);
  splits("main thread, erase frames", eraseSplits);
  return 0;
}
