// The music screens in the program's own window (SDL's offscreen driver unless SDL_VIDEODRIVER
// says otherwise: `SDL_VIDEODRIVER=x11` under Xvfb), pinned as the targets assume (taskset -c 0,1):
//   the player screen while it plays (the disc turning every 0.05 s, the progress every 0.1 s):
//     CPU beyond the decoding <= 10 % of one core; the base is the same seconds playing with a
//     blank screen, the difference is the screen's (its timers, layout, drawing and the window's
//     update with what changed, at up to 60 frames a second);
//   the music list over 5,000 songs: its first page drawn <= 300 ms after the loader has answered
//     (the songs already read); its songs flung end to end at the UI layer's targets, frames
//     median <= 16.7 ms and 99th percentile <= 33 ms;
//   a move and a delete in the play-list editor over 1,000 songs, each with its frame, within one
//     frame (<= 16.7 ms);
//   the preview's fade-in over the picker's music page: no frame over 33 ms.
//
//   bench/run MusicScreensBench [--seconds=N] [--step=POINTS]   (it pins itself to cores 0-1)
// With BRINDLOW_BENCH_DISPLAY_PID set to an X server's process id (an Xvfb of one's own, with
// DISPLAY and SDL_VIDEODRIVER=x11), the server's CPU while the player plays is told as well.
// The 5,000 songs are the picker benchmark's (made once below build/bench-data/picker/music, or
// $BRINDLOW_BENCH_DATA/picker/music); the played song is made once below
// build/bench-data/music-screens.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSongs.h"
#include "BenchTiming.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWMusicSetup.h"
#include "app/media/BWMusicPlayer.h"
#include "app/screens/music/BWMusicListController.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPreviewView.h"
#include "app/screens/music/BWPlayListController.h"
#include "app/screens/picker/BWPickMusicCell.h"
#include "app/screens/picker/BWPickMusicTableView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/screens/picker/BWPickerSources.h"
#include "platform/music/MusicLibrary.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using bench_timing::Clock;
using bench_timing::ms;
using bench_timing::percentile;

namespace {

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of the display server whose process id BRINDLOW_BENCH_DISPLAY_PID gives (an
// Xvfb of one's own): what showing the frames costs the server, which getrusage does not
// count. Negative without one.
double displayCpuSeconds() {
  const char* pid = std::getenv("BRINDLOW_BENCH_DISPLAY_PID");
  if (!pid || !*pid) return -1;
  std::ifstream in(std::string("/proc/") + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::atof(field.c_str());
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

fs::path dataRoot() {
  if (const char* env = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(env);
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data";
}

// The picker benchmark's songs, made here when that benchmark has not made them yet.
void makeSongs(const fs::path& folder) {
  if (fs::exists(folder / ".done")) return;
  fs::remove_all(folder);
  fs::create_directories(folder);
  bench_songs::makeSongs(folder);
  std::ofstream(folder / ".done") << "done";
}

// A ten-minute 128 kbit/s MP3 tone with tags, made once.
fs::path makeTone(const fs::path& folder) {
  const fs::path song = folder / "tone-600s.mp3";
  if (fs::exists(song)) return song;
  fs::create_directories(folder);
  const fs::path part = folder / "tone.part.mp3";
  const int made = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=600 "
               "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -metadata title=Tone -metadata "
               "artist=Bench '" +
               part.string() + "'")
                  .c_str());
  if (made != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", song.c_str());
  fs::rename(part, song);
  return song;
}

// The window's frames as the program shows them: the program's own window host (SDL's
// offscreen driver, or X11 under Xvfb) lays out, draws what changed straight into the window's
// pixels and hands only those rectangles to the display.
class Frames {
 public:
  explicit Frames(ui::testing::UiTestDriver& driver) : mHost(driver.app(), driver.renderer()) {
    const ui::ScreenSpec screen = driver.app().screen();
    // The window at the screen's size, as if the user had left it so.
    ui::WindowOptions options{"bench", ui::Rect{0, 0, screen.width, screen.height},
                              std::to_string(screen.scale)};
    mOpen = mHost.open(options);
    if (!mOpen) {
      std::fprintf(stderr, "MusicScreensBench: no display\n");
      return;
    }
    // A display smaller than the window (the offscreen driver's) gave it a size of its own.
    const int w = int(std::lround(screen.width * screen.scale));
    const int h = int(std::lround(screen.height * screen.scale));
    if (SDL_Window* window = SDL_GetWindowFromID(1);
        window && (mHost.windowPixels().width != w || mHost.windowPixels().height != h)) {
      SDL_SetWindowSize(window, w, h);
    }
    mHost.runPending();
    std::printf("window %.0fx%.0f pixels (%s)\n", mHost.windowPixels().width,
                mHost.windowPixels().height, SDL_GetCurrentVideoDriver());
  }
  bool open() const { return mOpen; }
  // One frame; whether anything was drawn.
  bool frame() {
    const std::size_t before = mHost.framesShown();
    mHost.runPending();
    return mHost.framesShown() != before;
  }

 private:
  ui::WindowHost mHost;
  bool mOpen = false;
};

// Runs the window in real time for that long, 60 frames a second (the driver's clock moved on
// by the time that passed); answers the CPU seconds the process used meanwhile.
double runFor(ui::testing::UiTestDriver& driver, Frames& frames, double seconds,
              std::size_t* drawn = nullptr) {
  const double cpu0 = cpuSeconds();
  const auto start = Clock::now();
  auto last = start;
  auto next = start;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    const auto now = Clock::now();
    driver.advance(std::chrono::duration<double>(now - last).count());
    last = now;
    if (frames.frame() && drawn) ++*drawn;
  }
  return cpuSeconds() - cpu0;
}

BWMediaItemPtr songOf(const fs::path& file, int i) {
  auto song = std::make_shared<BWMediaItem>();
  song->setContentId("i.music.loc.bench" + std::to_string(i));
  song->setName("Song " + std::to_string(i));
  song->setArtist(std::string("Bench"));
  song->setFilePath(file.string());
  song->setDuration(600);
  song->setMediaType(1);
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  // Cores 0 and 1, as `taskset -c 0,1` would (the targets assume two cores).
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  sched_setaffinity(0, sizeof cores, &cores);
  double seconds = 10, step = 240;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      seconds = std::max(1.0, std::atof(argv[i] + 10));
    if (std::strncmp(argv[i], "--step=", 7) == 0) step = std::max(1.0, std::atof(argv[i] + 7));
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path data = dataRoot();
  std::printf("making the songs once below %s ...\n", data.c_str());
  std::fflush(stdout);
  makeSongs(data / "picker" / "music");
  const fs::path tone = makeTone(data / "music-screens");
  const fs::path home =
      fs::temp_directory_path() / ("brindlow-music-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  platform::AppHome::setRoot(home);
  platform::AppHome::ensureFolders();
  BWDatabaseAgent::databaseAgent().reopen();
  platform::Resources::setDirectory(fs::path(BRINDLOW_SOURCE_DIR) / "resources");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  platform::music::MusicLibrary::setFolder(data / "picker" / "music");

  double baseCpu = 0, screenCpu = 0, firstPage = 0, burst = 0;
  double baseDisplay = 0, screenDisplay = 0;
  std::size_t screenFrames = 0;
  std::vector<double> flingFrames, moveFrames, deleteFrames, fadeFrames;
  std::size_t listed = 0;
  {
    ui::testing::UiTestDriver driver;
    auto previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    BWRegisterPickerNibs();
    BWMusicPlayerController::registerScene();
    BWMusicListController::registerScene();
    BWPlayListController::registerScene();
    BWRegisterMusicPreviewViewNib();
    BWMusicPlayer::Environment env;
    env.clock = driver.sharedDispatcher()->clock();
    env.usageEvent = [](const std::string&, int32_t) {};
    auto dispatcher = driver.sharedDispatcher();
    env.post = [dispatcher](std::function<void()> task) {
      dispatcher->main().async(std::move(task));
    };
    env.connectNowPlaying = false;
    BWMusicPlayer player(env);
    BWMusicPlayerView::setMusicPlayerOverride(&player);
    Frames frames(driver);
    if (!frames.open()) return 1;

    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    frames.frame();

    // --- the player screen while it plays, against the same seconds with a blank screen ---
    std::vector<BWMediaItemPtr> songs;
    for (int i = 0; i < 1000; ++i) songs.push_back(songOf(tone, i));
    player.setPlayList(BWMusicPlayList::initWithMusics(songs));
    player.play();
    runFor(driver, frames, 1);  // the output started
    const double baseDisplay0 = displayCpuSeconds();
    baseCpu = runFor(driver, frames, seconds);
    baseDisplay = displayCpuSeconds() - baseDisplay0;
    auto screen = std::make_shared<BWMusicPlayerController>();
    nav->pushViewController(screen, false);
    driver.settle();
    runFor(driver, frames, 1);
    const double screenDisplay0 = displayCpuSeconds();
    screenCpu = runFor(driver, frames, seconds, &screenFrames);
    screenDisplay = displayCpuSeconds() - screenDisplay0;
    // A burst of 300 Next commands as the desktop's media keys send them, then one frame.
    player.listenRemoteControl();
    {
      const auto t0 = Clock::now();
      platform::nowplaying::RemoteControlEvent next;
      next.subtype = platform::nowplaying::RemoteControlEvent::kNextTrack;
      for (int i = 0; i < 300; ++i) {
        dispatcher->main().async([&player, next] { player.remoteControlReceivedWithEvent(next); });
      }
      driver.settle();
      frames.frame();
      burst = ms(Clock::now() - t0);
    }
    player.stop();
    nav->popViewController(false);
    driver.settle();
    screen.reset();

    // --- the play-list editor over 1,000 songs: a move and a delete, each with its frame ---
    auto editor = std::make_shared<BWPlayListController>();
    nav->pushViewController(editor, false);
    driver.settle();
    frames.frame();
    auto table = editor->tableView.lock();
    for (int i = 0; i < 60; ++i) {
      auto t0 = Clock::now();
      table->moveRow(std::size_t(i % 5), std::size_t(500 + i));
      frames.frame();
      moveFrames.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      table->deleteRow(std::size_t(2 + i % 4));
      driver.settle();  // the row's animation set up
      frames.frame();
      deleteFrames.push_back(ms(Clock::now() - t0));
      driver.advance(0.4);  // the delete animation over
      frames.frame();
    }
    editor->clickClose();
    driver.advance(1);
    editor.reset();

    // --- the music list over 5,000 songs: first page, then flung end to end ---
    BWMusicSetup::install();
    auto files = std::make_shared<BWFileLoader>();
    files->start();
    BWPickerSources::setFileLoader(files);
    auto music = std::make_shared<BWMediaQueryLoader>("en", files);
    music->loadNow();  // the loader has answered
    BWPickerSources::setMediaQueryLoader(music);
    auto list = std::make_shared<BWMusicListController>();
    const auto opened = Clock::now();
    nav->pushViewController(list, false);
    for (;;) {
      driver.dispatcher().main().runUntilIdle();
      frames.frame();
      auto chooser = list->musicPicker.lock();
      if (chooser && !chooser->tableViews().empty() &&
          !chooser->tableViews()[0]->visibleCells().empty())
        break;
      if (Clock::now() - opened > std::chrono::seconds(30)) break;
      usleep(100);
    }
    firstPage = ms(Clock::now() - opened);
    auto& songsTable = *list->musicPicker.lock()->tableViews()[0];
    for (int sec = 0; sec < songsTable.numberOfSections(); ++sec)
      listed += std::size_t(songsTable.numberOfRowsInSection(sec));
    double y = 0;
    int dir = 1;
    for (int pass = 0; pass < 2;) {
      const auto t0 = Clock::now();
      y += dir * step;
      if (y >= songsTable.maxOffset().y || y <= 0) {
        y = std::clamp(y, 0.0, songsTable.maxOffset().y);
        dir = -dir;
        ++pass;
      }
      songsTable.setContentOffset({0, y});
      driver.dispatcher().main().runUntilIdle();
      frames.frame();
      flingFrames.push_back(ms(Clock::now() - t0));
    }
    nav->popViewController(false);
    driver.settle();
    list.reset();

    // --- the preview's fade-in over the picker's music page ---
    auto pages = ui::Storyboard::shared().loadNibNamed(BWPickerMusicView::kNibName, nullptr);
    auto page = std::dynamic_pointer_cast<BWPickerMusicView>(pages.at(0));
    page->setFrame(nav->topViewController()->view()->bounds());
    nav->topViewController()->view()->addSubview(page);
    page->loadData();
    driver.settle();
    frames.frame();
    auto& pickTable = *page->tableViews[0];
    std::shared_ptr<BWPickMusicCell> cell;
    for (const auto& c : pickTable.visibleCells()) {
      if ((cell = std::dynamic_pointer_cast<BWPickMusicCell>(c))) break;
    }
    if (cell) {
      auto t0 = Clock::now();
      pickTable.pickMusicCellLongPressed(*cell);
      driver.settle();
      frames.frame();
      fadeFrames.push_back(ms(Clock::now() - t0));
      for (int i = 0; i < 24; ++i) {  // 0.4 s at 60 frames a second
        t0 = Clock::now();
        driver.advance(1.0 / 60);
        frames.frame();
        fadeFrames.push_back(ms(Clock::now() - t0));
      }
    }
    player.stop();
    page->removeFromSuperview();
    page.reset();
    nav.reset();
    driver.setRoot(nullptr);
    driver.settle();
    BWMusicPlayerView::setMusicPlayerOverride(nullptr);
    platform::dispatch::Dispatcher::setShared(previous);
  }
  std::error_code ec;
  fs::remove_all(home, ec);

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  const double share = 100 * (screenCpu - baseCpu) / seconds;
  std::printf("player playing, blank screen   %.1f %% of one core (decoding and output)\n",
              100 * baseCpu / seconds);
  std::printf("player screen shown            %.1f %% of one core, %zu frames drawn in %.0f s\n",
              100 * screenCpu / seconds, screenFrames, seconds);
  std::printf("  the screen's share           %.1f %%   (target <= 10)   %s\n", share,
              verdict(share <= 10));
  if (std::getenv("BRINDLOW_BENCH_DISPLAY_PID")) {
    std::printf("  the display server meanwhile %.1f %% of one core (blank screen %.1f %%)\n",
                100 * screenDisplay / seconds, 100 * baseDisplay / seconds);
  }
  std::printf("300 Next commands in a burst, to the frame after   %.1f ms (%.2f ms each)\n", burst,
              burst / 300);
  std::printf(
      "music list, %zu songs: first page drawn %.1f ms after the loader   (target <= "
      "300)   %s\n",
      listed, firstPage, verdict(firstPage <= 300));
  std::printf(
      "  flung end to end: %zu frames, median %.2f ms, 99th percentile %.2f ms   "
      "(targets <= 16.7, <= 33)   %s\n",
      flingFrames.size(), percentile(flingFrames, 0.5), percentile(flingFrames, 0.99),
      verdict(percentile(flingFrames, 0.5) <= 16.7 && percentile(flingFrames, 0.99) <= 33));
  std::printf(
      "editor over 1,000 songs: move with its frame median %.2f, worst %.2f ms; delete "
      "median %.2f, worst %.2f ms   (target <= 16.7)   %s\n",
      percentile(moveFrames, 0.5), worst(moveFrames), percentile(deleteFrames, 0.5),
      worst(deleteFrames), verdict(worst(moveFrames) <= 16.7 && worst(deleteFrames) <= 16.7));
  std::printf("preview fade-in: %zu frames, worst %.2f ms   (target <= 33)   %s\n",
              fadeFrames.size(), worst(fadeFrames),
              verdict(!fadeFrames.empty() && worst(fadeFrames) <= 33));
  return 0;
}
