// Saving received photos into the photo library against a plain copy loop.
// Targets, with the page cache warm, source and library on the same disk:
//   1,000 received 4 MiB photos written into an album   <= 1.5 x a loop that copies each
//                                                          file and fsyncs it once
//   10,000 pending saves held by the queue             <= 16 MiB more resident memory
//
//   resuming 10,000 pending saves                       never holds the database thread for
//                                                          more than 100 ms at a time
//
// The photos (a small JPEG padded to 4 MiB) are made in a temporary folder below
// $BRINDLOW_BENCH_DATA (else build/bench-data) and removed afterwards. Options: --count=N
// (default 1000), --resume=N (default 10000), --json (the figures as one JSON object).
//
// The resumption is measured as at a start after a crash: N rows of table save with their
// received photos (small ones) and item rows, the library's index in its file beside the
// application database as in the program; loadHistoryToSave takes them up and the queue
// writes every photo. The figure is the longest block the database thread ran meanwhile (the
// time every other caller may have had to wait behind one).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWMediaSaveService.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/image/Image.h"
#include "platform/paths/AppHome.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPhotoBytes = 4u << 20;
constexpr double kCopyTarget = 1.5;
constexpr double kQueueTargetMiB = 16.0;
constexpr int kQueued = 10000;
constexpr double kResumeHoldTargetMs = 100.0;

double residentMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The plain loop: read each file, write it to the target folder, fsync it.
double copyLoop(const std::vector<fs::path>& sources, const fs::path& target) {
  fs::create_directories(target);
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (const auto& source : sources) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((target / source.filename()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::abort();
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got <= 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Resumption {
  double longestMs = 0;  // the longest block on the database thread
  double seconds = 0;    // from loadHistoryToSave until the queue is empty
  int64_t blocks = 0;
  int64_t overTarget = 0;  // blocks longer than the target
  std::string overList;    // the first of them: "#ordinal ms" each
  int64_t rowsLeft = -1;
};

// N pending saves taken up at a start: see the comment at the top.
Resumption resume(const fs::path& base, int rows, const std::vector<std::uint8_t>& photo) {
  platform::AppHome::setRoot(base / "home");
  auto& agent = BWDatabaseAgent::databaseAgent();
  if (!agent.reopen()) std::abort();
  const fs::path folder = platform::AppHome::documents() / "Received" / "photo";
  fs::create_directories(folder);
  std::vector<std::string> stored;
  stored.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    std::ofstream((folder / name), std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    stored.push_back(BWUtils::relativePath((folder / name).string()));
  }
  auto loader =
      BWAssetsLoader::create(BWAssetsLoader::openLibrary((base / "resume-library").string()));
  auto service = BWMediaSaveService::create(loader);
  agent.syncExecuteBlock([&] {
    BWContentAgent::prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) std::abort();
    const bool ok = db->inTransaction([&] {
      for (int i = 0; i < rows; ++i) {
        const std::string& path = stored[static_cast<std::size_t>(i)];
        BWItemRow item;
        item.sourceDeviceId = std::string("peer");
        item.contentType = 2;
        item.contentId = "id-" + std::to_string(i);
        item.filePath = path;
        item.name = fs::path(path).filename().string();
        if (!BWContentAgent().insertWithDb(item, db) ||
            !db->executeUpdate("INSERT INTO save (file_path, album, media_type) VALUES (?, ?, 0)",
                               {path, std::string("Trip")})) {
          return false;
        }
      }
      return true;
    });
    if (!ok) std::abort();
  });

  std::atomic<int64_t> longest{0};
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> overTarget{0};
  std::mutex overLock;
  std::string overList;
  agent.setJobObserver([&](std::chrono::nanoseconds held) {
    const int64_t ordinal = ++blocks;
    const double ms = std::chrono::duration<double, std::milli>(held).count();
    if (ms > kResumeHoldTargetMs && ++overTarget <= 10) {
      // Which blocks: the first ones (reading the rows) or any save's.
      std::lock_guard<std::mutex> lock(overLock);
      overList +=
          " #" + std::to_string(ordinal) + " " + std::to_string(static_cast<int>(ms)) + " ms";
    }
    int64_t seen = longest.load();
    while (held.count() > seen && !longest.compare_exchange_weak(seen, held.count())) {
    }
  });
  auto dispatcher = platform::dispatch::Dispatcher::shared();
  const auto start = Clock::now();
  service->loadHistoryToSave();
  while (!service->isIdle()) {
    dispatcher->main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Resumption out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  agent.setJobObserver(nullptr);
  dispatcher->main().runUntilIdle();
  out.longestMs = static_cast<double>(longest.load()) / 1e6;
  out.blocks = blocks.load();
  out.overTarget = overTarget.load();
  out.overList = overList;
  agent.syncExecuteBlock([&] {
    BWResultSet rs = BWDatabaseAgent::sharedDatabase()->executeQuery("SELECT COUNT(*) AS n FROM save");
    if (rs.next()) out.rowsLeft = rs.longLongIntForColumn("n");
  });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int resumed = kQueued;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::atoi(argv[i] + 8);
    if (std::strncmp(argv[i], "--resume=", 9) == 0) resumed = std::atoi(argv[i] + 9);
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  }
  // With --json only the object goes to standard output.
  std::ostream& report = json ? std::cerr : std::cout;
  const char* data = std::getenv("BRINDLOW_BENCH_DATA");
  const fs::path base = fs::path(data && *data ? data : "build/bench-data") /
                        ("save-" + std::to_string(::getpid()));
  fs::create_directories(base / "received");

  auto jpeg = *platform::Image::solid(64, 48, platform::Rgba{200, 40, 40, 255}).encodeJpeg(85);
  jpeg.resize(kPhotoBytes, 0);
  std::vector<fs::path> sources;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    sources.push_back(base / "received" / name);
    std::ofstream(sources.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  // Warm the page cache for both runs alike.
  copyLoop(sources, base / "warm");
  fs::remove_all(base / "warm");

  const double plain = copyLoop(sources, base / "plain");
  platform::photos::PhotoLibrary library(base / "library", base / "index.db");
  const auto start = Clock::now();
  for (const auto& source : sources) {
    if (!platform::photos::PhotoLibrary::isRecognisedImage(source)) std::abort();
    if (!library.writeFile(source, "Received")) std::abort();
  }
  const double saved = std::chrono::duration<double>(Clock::now() - start).count();
  const double ratio = saved / plain;
  report << "copy loop: " << plain << " s, library writes: " << saved << " s, ratio " << ratio
            << " (target <= " << kCopyTarget << ")\n";

  // The memory of the queued items themselves (what the queue holds per pending save).
  const double before = residentMiB();
  std::vector<BWMediaSaveItemPtr> queued;
  queued.reserve(kQueued);
  for (int i = 0; i < kQueued; ++i) {
    auto item = std::make_shared<BWMediaSaveItem>();
    item->obj = BWMediaSaveObject::path("NSDocumentDirectory:/Received/photo/Trip/IMG_" +
                                        std::to_string(i) + ".JPG");
    item->saveGroup = std::string("Trip");
    item->completion = [](const BWContentItemPtr&) {};
    item->errorBlock = [](const BWError&) {};
    queued.push_back(std::move(item));
  }
  const double grown = residentMiB() - before;
  report << kQueued << " pending saves: " << grown << " MiB (target <= " << kQueueTargetMiB
            << ")\n";

  // The resumption's photos are small: the figure is about the database thread, not the disk.
  auto small = *platform::Image::solid(64, 48, platform::Rgba{40, 200, 40, 255}).encodeJpeg(85);
  const Resumption r = resume(base, resumed, small);
  report << "resuming " << resumed << " pending saves: longest database block " << r.longestMs
         << " ms of " << r.blocks << " blocks, " << r.overTarget
         << " over the target (<= " << kResumeHoldTargetMs << " ms"
         << (r.overList.empty() ? "" : ":" + r.overList) << "), all saved in " << r.seconds
         << " s, " << r.rowsLeft << " rows left\n";
  const bool resumeMet = r.longestMs <= kResumeHoldTargetMs && r.rowsLeft == 0;

  if (json) {
    std::cout << "{\"save_count\": " << count << ", \"save_copy_loop_s\": " << plain
              << ", \"save_library_s\": " << saved << ", \"save_ratio\": " << ratio
              << ", \"save_ratio_target\": " << kCopyTarget
              << ", \"save_pending_10000_mib\": " << grown
              << ", \"save_pending_target_mib\": " << kQueueTargetMiB
              << ", \"save_resume_rows\": " << resumed
              << ", \"save_resume_longest_db_block_ms\": " << r.longestMs
              << ", \"save_resume_db_blocks\": " << r.blocks
              << ", \"save_resume_db_blocks_over_target\": " << r.overTarget
              << ", \"save_resume_longest_db_block_target_ms\": " << kResumeHoldTargetMs
              << ", \"save_resume_s\": " << r.seconds << ", \"save_resume_rows_left\": " << r.rowsLeft
              << "}\n";
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return ratio <= kCopyTarget && grown <= kQueueTargetMiB && resumeMet ? 0 : 1;
}
