// The transfer screens under load, and the unpacking of a received archive.
//
// Targets:
// - the scan screen's turning ring (a step every 40 ms, each drawn) costs <= 15 % of one core;
// - a peer flooding progress (100 reports per frame over 200 rows, every frame drawn) keeps
//   the receive screen's frames within the UI layer's targets: median <= 16.7 ms, 99th
//   percentile <= 33 ms;
// - unpacking a 1 GiB zip runs at >= 0.8x the speed of `bsdtar -xf` on the same file (when
//   bsdtar is installed; scripts/setup installs it).
//
// Run it pinned as the targets assume: taskset -c 0,1 build/bench/bench/TransferScreensBench
// Options: --zip-mib=N (default 1024; the zip is made once under build/bench-data),
// --steps=N (ring steps, default 500), --frames=N (flood frames, default 200).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWScanReceiverController.h"
#include "app/screens/transfer/BWTransferScenes.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

#include <archive.h>
#include <archive_entry.h>

namespace fs = std::filesystem;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time used by the whole process, over its threads together, not wall time. Time spent asleep
// adds nothing, so the difference between two readings is work done.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Compares each argument with "--name=" and reads the number right after it: for "--steps=50" the
// prefix is 8 characters long and atol sees "50". The first match wins. The fallback applies when
// the option is absent; a value that isn't a number reads as 0.
long option(int argc, char** argv, const char* name, long fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return std::atol(argv[i] + prefix.size());
  }
  return fallback;
}

// A sharing service that answers nothing: the screens run on their own.
BWTransferSharing quietSharing(std::vector<BWUserInfoPtr> users) {
  BWTransferSharing s;
  // The lambda holds its own copy of the list, so it stays valid after the caller's vector is
  // gone.
  s.remoteUsers = [users] { return users; };
  s.networkInfo = [] { return std::make_shared<BWNetworkInfo>(); };
  return s;
}

BWUserInfoPtr receiver(int i) {
  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId("device-" + std::to_string(i));
  user->setUserName("Receiver " + std::to_string(i));
  user->setStatus(2);
  user->setOnline(true);
  // Icons cycle through 1 to 8: i = 7 gives 8 and i = 8 starts again at 1.
  user->setUserIcon(i % 8 + 1);
  return user;
}

// Builds a file item from its properties, makes a receiving core record around it, and wraps that
// for the screens. The core record stays reachable through getRecord(), which progressFlood uses
// for its reports.
BWRecordPtr record(int i) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put("id", "item-" + std::to_string(i));
  map->put("name", std::wstring(L"file-") + std::to_wstring(i) + L".bin");
  // The same size that progressFlood passes as the total with its reports.
  map->put("file_size", 100000000LL);
  auto item = std::make_shared<sdk::content::FileItem>(map);
  auto core =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
  core->setDevice("peer", L"Peer");
  core->setStatus(sdk::channel::STATUS_TRANSFERRING);
  return BWRecord::initWitchRecievedShareRecordPtr(core);
}

void ringCost(long steps) {
  ui::testing::UiTestDriver driver;
  // The driver owns this dispatcher, so the shared pointer gets a deleter that does nothing; a
  // normal one would free it a second time. For the same reason the previous dispatcher has to be
  // put back before the driver goes out of scope.
  auto previous = platform::dispatch::Dispatcher::setShared(
      std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
  std::vector<BWUserInfoPtr> users;
  for (int i = 0; i < 5; ++i) users.push_back(receiver(i));
  BWTransferSharing::set(quietSharing(users));
  BWRegisterTransferScreens();
  auto scan = std::make_shared<BWScanReceiverController>();
  auto nav = std::make_shared<ui::NavigationController>(scan);
  nav->setNavigationBarHidden(true);
  driver.setRoot(nav);
  // Settling and drawing one frame before the first CPU reading keeps the cost of building the
  // screen out of the figure.
  driver.settle();
  driver.renderer().render();
  const double cpu0 = cpuSeconds();
  for (long i = 0; i < steps; ++i) {
    // Moves the driver's clock on by one ring interval without waiting for it, so the loop runs as
    // fast as the drawing allows.
    driver.advance(BWScanUsersView::kTurnInterval);
    driver.renderer().render();
  }
  const double cpu = cpuSeconds() - cpu0;
  // CPU time is divided by the time the steps stand for, not by the time the loop took. At 40 ms a
  // step, 500 steps stand for 20 s, so 3 s of CPU gives 15 %.
  const double share = cpu / (static_cast<double>(steps) * BWScanUsersView::kTurnInterval);
  std::printf(
      "ring: %ld steps drawn, %.2f ms of CPU per step, %.1f %% of one core (target <= 15 %%): %s\n",
      steps, cpu * 1000 / static_cast<double>(steps), share * 100,
      share <= 0.15 ? "met" : "NOT met");
  // The screens are let go and pending work is run while the driver's dispatcher is still the
  // shared one.
  driver.setRoot(nullptr);
  driver.settle();
  platform::dispatch::Dispatcher::setShared(previous);
}

void progressFlood(long frames) {
  ui::testing::UiTestDriver driver;
  auto previous = platform::dispatch::Dispatcher::setShared(
      std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
  BWTransferSharing::set(quietSharing({}));
  BWRegisterTransferScreens();
  auto screen = std::make_shared<BWReceiveProgressController>();
  screen->setShareSender(receiver(0));
  auto nav = std::make_shared<ui::NavigationController>(screen);
  nav->setNavigationBarHidden(true);
  driver.setRoot(nav);
  driver.settle();
  std::vector<BWRecordPtr> records;
  for (int i = 0; i < 200; ++i) records.push_back(record(i));
  screen->shareRecordBeginReceive(records);
  driver.renderer().render();
  std::vector<double> times;
  // A fixed seed, so runs report on the same sequence of rows.
  std::mt19937 random(7);
  for (long f = 0; f < frames; ++f) {
    const auto start = Clock::now();
    for (int k = 0; k < 100; ++k) {
      auto& r = records[random() % records.size()];
      // Wraps the row's core record anew for the report instead of passing the wrapper the screen
      // was given at the start. The received count rises by 1000 with each report, so a row never
      // goes backwards; with 200 frames it ends at 19,999,000 of 100,000,000, and no transfer
      // completes.
      screen->shareRecordReceivedTotal(BWRecord::initWitchRecievedShareRecordPtr(r->getRecord()),
                                       static_cast<uint64_t>(f * 100 + k) * 1000, 100000000);
    }
    // Time spent here is part of the frame: the measure runs from the first report through the
    // work this step triggers to the end of drawing.
    driver.advance(1.0 / 60);
    driver.renderer().render();
    times.push_back(seconds(Clock::now() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  // Indexes into the sorted times: with 200 frames the median is entry 100 and the 99th percentile
  // entry 198, the second slowest frame.
  const double median = times[times.size() / 2], p99 = times[times.size() * 99 / 100];
  std::printf(
      "progress flood: %ld frames of 100 reports, frame median %.2f ms, p99 %.2f ms "
      "(targets 16.7 / 33 ms): %s\n",
      frames, median, p99, median <= 16.7 && p99 <= 33 ? "met" : "NOT met");
  driver.setRoot(nullptr);
  driver.settle();
  platform::dispatch::Dispatcher::setShared(previous);
}

// A deflated zip of about `mib` MiB of half-compressible data in files of 8 MiB, made once.
fs::path makeZip(const fs::path& dir, long mib) {
  const fs::path zip = dir / ("unpack-" + std::to_string(mib) + ".zip");
  // The size is part of the name, so a zip made for another --zip-mib is not reused by mistake.
  if (fs::exists(zip)) return zip;
  fs::create_directories(dir);
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Written under a temporary name and renamed after closing, so a run cut off midway doesn't
  // leave a partial zip that the check above would accept.
  archive_write_open_filename(a, (zip.string() + ".part").c_str());
  std::mt19937_64 random(1);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  // Rounds up to whole 8 MiB files: 1024 gives 128 files, while 10 gives 2 files, 16 MiB in all.
  for (long file = 0; file * 8 < mib; ++file) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("data/part-" + std::to_string(file) + ".bin").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry before its header is written and must match the eight 1 MiB
    // blocks that follow.
    archive_entry_set_size(e, 8ll << 20);
    archive_write_header(a, e);
    for (int m = 0; m < 8; ++m) {
      // Odd words are random and hardly compress; even words hold their small index, mostly zero
      // bytes, and compress well.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2) ? random() : i;
      archive_write_data(a, block.data(), block.size() * sizeof(uint64_t));
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  fs::rename(zip.string() + ".part", zip);
  return zip;
}

void unpack(long mib) {
  const fs::path data = fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data";
  const fs::path zip = makeZip(data, mib);
  const fs::path ours = data / "unpacked-ours", theirs = data / "unpacked-bsdtar";
  // Leftovers of an earlier run are cleared and flushed before the clock starts, so they don't
  // weigh on the timing.
  fs::remove_all(ours);
  fs::remove_all(theirs);
  ::sync();
  platform::archive::ArchiveExtractor x(zip);
  x.setDestinationPath(ours);
  platform::archive::Limits limits;
  limits.reserveBytes = 0;
  x.setLimits(limits);
  x.setNameCheck([](std::string_view) { return true; });
  auto start = Clock::now();
  const bool ok = x.extract();
  ::sync();
  // Read after the sync, so the time includes getting the unpacked files to disk; the bsdtar run
  // is timed the same way.
  const double ourTime = seconds(Clock::now() - start);
  std::printf("unpack %ld MiB zip: %.2f s (%.0f MiB/s)%s\n", mib, ourTime,
              static_cast<double>(mib) / ourTime, ok ? "" : (" FAILED: " + x.error()).c_str());
  fs::remove_all(ours);
  // The shell's lookup gives a non-zero status when bsdtar isn't found; our own figure has been
  // printed by then.
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) {
    std::printf(
        "unpack: bsdtar is not installed (scripts/setup installs libarchive-tools): no "
        "comparison\n");
    return;
  }
  // bsdtar's -C changes into this folder, so it has to exist beforehand.
  fs::create_directories(theirs);
  ::sync();
  start = Clock::now();
  const std::string command = "bsdtar -xf '" + zip.string() + "' -C '" + theirs.string() + "'";
  const int rc = std::system(command.c_str());
  ::sync();
  const double theirTime = seconds(Clock::now() - start);
  fs::remove_all(theirs);
  // Both sides unpack the same zip, so the speed ratio is the inverse ratio of times: 4 s for
  // bsdtar against 5 s for ours gives 0.8, just enough.
  const double ratio = theirTime / ourTime;
  std::printf("bsdtar -xf: %.2f s (exit %d); speed %.2fx of bsdtar (target >= 0.8x): %s\n",
              theirTime, rc, ratio, ratio >= 0.8 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  // Strings, language and images are set up before ringCost builds the first screen.
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  std::printf("The machine is shared: figures vary from run to run.\n");
  ringCost(option(argc, argv, "steps", 500));
  progressFlood(option(argc, argv, "frames", 200));
  unpack(option(argc, argv, "zip-mib", 1024));
  // A missed target shows in the printed lines, not in the exit status.
  return 0;
}
