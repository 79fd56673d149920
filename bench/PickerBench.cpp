// The media picker over large libraries, drawn at 320 x 568 points, scale 2.
// Targets:
//   photo page over 10,020 pictures in 20 groups: the first frame with every visible
//     thumbnail <= 300 ms after the loader's groups arrive; scrolling through all of them at
//     the screens' frame targets (median <= 16.7 ms, p99 <= 33 ms); select-all <= 50 ms with
//     one report;
//   Next with 10,000 selected photos to the next screen <= 200 ms (no song exports);
//   music page over 5,000 songs: a reload of its three tables <= 100 ms (with the frame after);
//   contact page over 2,000 contacts shown <= 200 ms after the loader answers (with its frame);
//   file page over a folder of 100,000 entries: listed and drawn (reported; no target);
//   peak RSS within the picture cache's bound (32 MiB) plus what the models need (reported).
//
// The libraries are made once below build/bench-data/picker (or $BRINDLOW_BENCH_DATA/picker):
// pictures written by the image library, songs copied from one made by ffmpeg with their tags
// rewritten by TagLib, vCards, and the 100,000 empty files of a Documents folder.
// Run it pinned as the targets assume: taskset -c 0,1 build/bench/bench/PickerBench
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSongs.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWMusicSetup.h"
#include "app/screens/picker/BWMediaPickerController.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "app/screens/picker/BWPickerFileView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/image/Image.h"
#include "platform/music/MusicLibrary.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Linux gives ru_maxrss in KiB, so one division makes MiB. It is the high-water mark of the whole
// process and never falls, so a run that first has to make the libraries counts that work in its
// peak too.
double peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024;
}

// The second field of statm is the resident size in pages, hence the page size in the product. If
// the file cannot be read the answer is 0.
double rssMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Takes the vector by value because it sorts it; the caller's frames keep their order. The rank is
// rounded to the nearest: for five values and p = 0.5 the index is int(0.5 * 4 + 0.5) = 2, the
// third smallest. An empty vector answers 0, which a "<= target" check would count as met.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

const char* verdict(bool ok) { return ok ? "met" : "MISSED"; }

fs::path dataRoot() {
  if (const char* env = std::getenv("BRINDLOW_BENCH_DATA")) return fs::path(env) / "picker";
  return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "picker";
}

constexpr int kGroups = 20;
// 20 groups of 501 make the 10,020 pictures of the photo page. The odd one in each group is there
// for the Next measurement, which leaves one photo of each group out: 20 * 500 = 10,000.
constexpr int kPerGroup = 501;
constexpr int kContacts = 2000;
constexpr int kEntries = 100000;

// Made once; a "done" mark says the folder is complete.
void makeOnce(const fs::path& folder, const std::function<void(const fs::path&)>& make) {
  // The mark is written only after make() has returned, so a run broken off half way leaves none
  // and the next run starts again from an empty folder. The mark knows nothing of the counts
  // above: after changing one of them, delete the folder to have it made anew.
  if (fs::exists(folder / ".done")) return;
  fs::remove_all(folder);
  fs::create_directories(folder);
  make(folder);
  std::ofstream(folder / ".done") << "done";
}

void makePhotos(const fs::path& folder) {
  for (int g = 0; g < kGroups; ++g) {
    // The first group lies directly in the library's folder, the other 19 in "Album 1" to "Album
    // 19". The file names repeat from folder to folder.
    const fs::path dir = g == 0 ? folder : folder / ("Album " + std::to_string(g));
    fs::create_directories(dir);
    for (int i = 0; i < kPerGroup; ++i) {
      // Each channel stays within a byte for the counts above: red 40 to 239, green 60 to 231 (60
      // + 19 * 9), blue 51 to 200. Raising kGroups beyond 22 would wrap the green.
      const platform::Rgba c{static_cast<std::uint8_t>(40 + (i * 7) % 200),
                             static_cast<std::uint8_t>(60 + g * 9),
                             static_cast<std::uint8_t>(200 - (i * 3) % 150), 255};
      platform::Image::solid(160, 120, c)
          .saveJpeg(dir / ("IMG_" + std::to_string(1000 + i) + ".JPG"), 80);
    }
  }
}

void makeContacts(const fs::path& folder) {
  for (int i = 0; i < kContacts; ++i) {
    // The initial runs through the alphabet, so the names are spread over 26 letters: contact 27
    // is "Blex Person 27".
    const std::string name = std::string(1, char('A' + i % 26)) + "lex Person " + std::to_string(i);
    std::ofstream(folder / ("c" + std::to_string(i) + ".vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" << name << "\r\nN:" << name << ";;;;\r\nTEL:+1 555 "
        << 100000 + i << "\r\nEND:VCARD\r\n";
  }
}

void makeEntries(const fs::path& folder) {
  // Opening a temporary stream for writing and dropping it at once is enough to create an empty
  // file.
  for (int i = 0; i < kEntries; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));
}

// Stands in for the screen that Next leads to. It notes the moment the items are handed over, so
// the measurement ends there and not when the waiting loop next looks.
class Destination : public ui::ViewController, public BWSendItemsDestination {
 public:
  const char* className() const override { return "BWScanReceiverController"; }
  void setItems(std::vector<BWContentObjectPtr> list) override {
    items = std::move(list);
    at = Clock::now();
  }
  void setPermitContinueSend(bool) override {}
  std::vector<BWContentObjectPtr> items;
  Clock::time_point at;
};

// Counts how often the page reports its selection, whatever number it reports; select-all has to
// manage with a single report.
struct Reports : BWBasePickerViewDelegate {
  int count = 0;
  void pickerViewSelectedNumber(BWBasePickerView&, int32_t) override { ++count; }
};

// A bare view of the benchmark's screen size that the pages measured on their own are put into.
class Host : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

// Whether every visible photo cell shows its thumbnail rather than the placeholder.
bool thumbnailsShown(ui::CollectionView& grid) {
  for (const auto& cell : grid.visibleCells()) {
    auto* asset = dynamic_cast<BWPickerAssetCell*>(cell.get());
    // Cells of another class in the grid have no thumbnail to wait for.
    if (!asset) continue;
    auto image = asset->imgThumbnail.lock();
    // The image's name tells a picture of the library from the placeholder. rfind with position 0
    // looks only at the start of the name, so this is a "starts with" test.
    if (!image || !image->image() || image->image()->name().rfind("assets-library:", 0) != 0)
      return false;
  }
  return true;
}

}  // namespace

int main() {
  // The last argument 0 keeps a driver already chosen in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path data = dataRoot();
  std::printf("making the libraries once below %s ...\n", data.c_str());
  std::fflush(stdout);
  makeOnce(data / "photos", makePhotos);
  makeOnce(data / "music", bench_songs::makeSongs);
  makeOnce(data / "contacts", makeContacts);
  // This home is kept between runs, unlike a temporary one. The photo index and the image cache's
  // disk folder lie in it, so a first run and later ones can differ in their figures.
  const fs::path home = data / "home";
  makeOnce(home / "Documents" / "many", makeEntries);
  platform::AppHome::setRoot(home);
  platform::AppHome::ensureFolders();
  BWDatabaseAgent::databaseAgent().reopen();
  platform::Resources::setDirectory(fs::path(BRINDLOW_SOURCE_DIR) / "resources");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  platform::music::MusicLibrary::setFolder(data / "music");
  BWContactLoader::setContactsFolder(data / "contacts");
  BWContactLoader::installItemSources();
  platform::UserDefaults::standard().setString("album.name", "Brindlow");
  // The base for the later RSS figures, taken before the driver, the image cache and the loaders
  // exist.
  const double rssStart = rssMiB();

  ui::testing::UiTestDriver driver;
  // From here on the shared dispatcher is the driver's, and its main queue is run by this thread
  // alone, through settle() and runUntilIdle(). That is why each wait below has to keep calling
  // one of them: a loop that only slept would never see its answer.
  auto previous = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
  BWRegisterPickerNibs();
  BWImageCacheOptions cacheOptions;
  cacheOptions.hooks = BWLocalThumbnailCacheHooks();
  cacheOptions.dispatcher = driver.sharedDispatcher();
  cacheOptions.diskFolder = home / "image-cache";
  BWInstallImageFetch(BWImageCache::create(cacheOptions));

  auto assets = BWAssetsLoader::create(
      std::make_shared<platform::photos::PhotoLibrary>(data / "photos", home / "index.db"));
  assets->installLookups();
  BWPickerSources::setAssetsLoader(assets);
  BWMusicSetup::install();
  auto files = std::make_shared<BWFileLoader>();
  files->start();
  BWPickerSources::setFileLoader(files);
  auto music = std::make_shared<BWMediaQueryLoader>("en", files);
  auto t = Clock::now();
  music->loadNow();
  const double musicLoad = ms(Clock::now() - t);
  BWPickerSources::setMediaQueryLoader(music);

  auto host = std::make_shared<Host>();
  driver.setRoot(host);
  driver.settle();
  // Loads a page's nib, gives its first view the host's bounds and puts it into the host. The view
  // comes back as its base type, so callers cast it to the page they asked for, and they take it
  // out of the host when done.
  auto load = [&](const char* nib) {
    auto views = ui::Storyboard::shared().loadNibNamed(nib, nullptr);
    views.at(0)->setFrame(host->view()->bounds());
    host->view()->addSubview(views.at(0));
    return views.at(0);
  };

  // --- photo page ---
  t = Clock::now();
  // Timed apart from the page, since the first-frame target counts from the arrival of the groups.
  auto groups = assets->loadGroupsType(BWPickerAssetView::kPhotos);
  const double photoLoad = ms(Clock::now() - t);
  auto photos = std::static_pointer_cast<BWPickerAssetView>(load(BWPickerAssetView::kNibName));
  auto reports = std::make_shared<Reports>();
  photos->delegate = reports;
  auto grid = photos->collectionView.lock();
  t = Clock::now();
  // Runs the queue, draws and looks again until the visible thumbnails are there. The short sleep
  // leaves the processor to the work in the background. After 10 s the loop gives up, and the time
  // it then reports misses the target by itself.
  photos->groupsLoaded(groups);
  for (;;) {
    driver.dispatcher().main().runUntilIdle();
    driver.renderer().render();
    if (thumbnailsShown(*grid)) break;
    if (ms(Clock::now() - t) > 10000) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double firstFrame = ms(Clock::now() - t);
  // Every group open: 10,020 cells to scroll through.
  for (const auto& g : *photos->groups()) g->setExtended(true);
  photos->reloadData();
  driver.settle();
  std::vector<double> frames;
  // Read only after the opened groups have been reloaded and settled, as the height of the content
  // depends on them.
  const double end = grid->maxOffset().y;
  // Steps of 240 points, the last one cut so that the bottom is drawn exactly: an end of 500 gives
  // frames at 0, 240, 480 and 500. A grid too short to scroll still gives one frame.
  for (double y = 0;; y = std::min(end, y + 240)) {
    auto f0 = Clock::now();
    grid->setContentOffset({0, y});
    driver.dispatcher().main().runUntilIdle();  // thumbnails that arrived
    driver.renderer().render();
    frames.push_back(ms(Clock::now() - f0));
    if (y >= end) break;
  }
  // Reports sent while the page loaded and opened its groups are not select-all's, so only the
  // difference counts.
  const int before = reports->count;
  t = Clock::now();
  photos->selectAll();
  const double selectAll = ms(Clock::now() - t);
  const int selectAllReports = reports->count - before;
  const double rssPhotos = rssMiB();
  photos->removeFromSuperview();
  photos.reset();
  driver.settle();

  // --- Next with 10,000 selected photos ---
  std::shared_ptr<Destination> destination;
  // The factory keeps the screen it makes in the local pointer as well, so a pointer that is no
  // longer null tells the loop below that the picker has asked for its next screen.
  ui::Storyboard::shared().registerScene(
      "scan", [&] { return destination = std::make_shared<Destination>(); });
  ui::Storyboard::shared().registerTransition("BWMediaPickerController", "send_items", "scan",
                                              ui::SegueKind::Push);
  // Replaces the picker's stop-sharing action with one that does nothing.
  BWMediaPickerController::setStopSharing([] {});
  auto picker = std::make_shared<BWMediaPickerController>();
  auto nav = std::make_shared<ui::NavigationController>(picker);
  driver.setRoot(nav);
  driver.settle();
  BWPickerAssetView* pickerPhotos = nullptr;
  for (const auto& v : picker->pickerViews()) {
    // The class alone does not settle it, since an asset view also has a type; the photo page is
    // the one whose type is kPhotos. The picker owns the view, so the raw pointer is good only
    // while the picker lives.
    if (auto* p = dynamic_cast<BWPickerAssetView*>(v.get());
        p && p->assetType() == BWPickerAssetView::kPhotos)
      pickerPhotos = p;
  }
  pickerPhotos->loadData();
  // loadData() answers later through the main queue, and groups() is null until then. Selecting
  // before that would have nothing to work on.
  while (!pickerPhotos->groups()) {
    driver.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pickerPhotos->selectAll();
  // One photo of each group left out: 10,000 photos, none of the groups whole.
  for (std::size_t g = 0; g < pickerPhotos->groups()->size(); ++g) {
    pickerPhotos->groupIndexPathIncreaseSelected(pickerPhotos->indexPathOfChild(g, 0), false);
  }
  t = Clock::now();
  picker->clickNext();
  // The loop ends when the screen has been made, and its time and items are read straight after.
  // This relies on setItems() having been called by the time runUntilIdle() returns.
  while (!destination) {
    driver.dispatcher().main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Taken from the stamp set in setItems(), so the loop's sleep after the hand-over is not
  // counted.
  const double next = ms(destination->at - t);
  const std::size_t handed = destination->items.size();
  driver.settle();

  // --- music page: a reload of its three tables ---
  BWPickerMusicView* songs = nullptr;
  for (const auto& v : picker->pickerViews()) {
    if (auto* p = dynamic_cast<BWPickerMusicView*>(v.get())) songs = p;
  }
  songs->loadData();
  driver.settle();
  // The screen pushed by Next still lies on top; without going back, the frames timed below would
  // draw that one instead of the picker.
  nav->popToViewController(picker.get(), false);
  picker->setSelectedIndex(2);
  driver.settle();
  std::vector<double> reloads;
  for (int i = 0; i < 5; ++i) {
    t = Clock::now();
    // The notification is what makes the page reload, and the time takes in the frame drawn after
    // it. Of the five runs the median is reported, so one slow run does not decide the verdict.
    platform::notify::NotificationCenter::defaultCenter().post(MUSIC_LOADER_RELOAD);
    driver.renderer().render();
    reloads.push_back(ms(Clock::now() - t));
  }
  const double musicReload = percentile(reloads, 0.5);
  const std::size_t songCount = songs->numberOfItems();
  const double rssMusic = rssMiB();
  driver.setRoot(host);
  driver.settle();

  // --- contact page ---
  std::optional<BWError> error;
  auto contactItems = BWContactLoader::allContactItems(&error);
  // If the contacts cannot be read, an empty list is grouped and the count printed at the end
  // shows it.
  auto contactGroups =
      BWContactLoader::groupsOfItems(contactItems.value_or(std::vector<BWContactItemPtr>{}));
  auto people = std::static_pointer_cast<BWPickerContactView>(load(BWPickerContactView::kNibName));
  // Starts after the contacts have been read and grouped: the target is for showing them, not for
  // loading them.
  t = Clock::now();
  people->showGroups(contactGroups);
  driver.renderer().render();
  const double contactsShown = ms(Clock::now() - t);
  const uint32_t contactCount = people->numberOfItems();
  people->removeFromSuperview();

  // --- file page over 100,000 entries: the loader's listing, then the page's ---
  std::size_t listed = 0;
  t = Clock::now();
  files->loadFolderContent(
      BWUtils::dirOfRoot() + "/many",
      [&](std::vector<BWContentObjectPtr> entries) { listed = entries.size(); });
  // listed stays 0 until the callback has run on the main queue. The limit of 60 s ends the wait
  // if no entries come.
  while (listed == 0 && ms(Clock::now() - t) < 60000) {
    driver.dispatcher().main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A run of its own: the page below lists the same folder again, with its own clock.
  const double loaderListing = ms(Clock::now() - t);
  auto filesPage = std::static_pointer_cast<BWPickerFileView>(load(BWPickerFileView::kNibName));
  filesPage->setupUi();
  t = Clock::now();
  filesPage->loadFolder(BWUtils::dirOfRoot() + "/many");
  // Waits until the page holds all the entries, then draws once. When the 60 s run out first, the
  // count printed with the time tells how far it got.
  while (filesPage->data().size() < std::size_t(kEntries)) {
    driver.dispatcher().main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ms(Clock::now() - t) > 60000) break;
  }
  driver.renderer().render();
  const double manyListed = ms(Clock::now() - t);
  const std::size_t manyCount = filesPage->data().size();
  const double rssMany = rssMiB();

  // The views go first, and what their release has queued is run while the driver's dispatcher is
  // still the shared one; only then is the previous dispatcher put back.
  ui::setImageFetch(nullptr);
  driver.setRoot(nullptr);
  driver.settle();
  platform::dispatch::Dispatcher::setShared(previous);

  std::printf("loader: %d photos in %d groups read in %.0f ms; %zu songs read in %.0f ms\n",
              kGroups * kPerGroup, kGroups, photoLoad, music->medias().size(), musicLoad);
  std::printf("photo page first frame with thumbnails  %.1f ms   (target <= 300)  %s\n", firstFrame,
              verdict(firstFrame <= 300));
  const double median = percentile(frames, 0.5), p99 = percentile(frames, 0.99);
  std::printf("photo grid scroll: %zu frames, median    %.2f ms   (target <= 16.7) %s\n",
              frames.size(), median, verdict(median <= 16.7));
  std::printf("photo grid scroll p99                    %.2f ms   (target <= 33)   %s\n", p99,
              verdict(p99 <= 33));
  // Both conditions must hold: a fast select-all that reports more than once is a miss.
  std::printf("photo page select-all                    %.1f ms, %d report  (target <= 50, 1) %s\n",
              selectAll, selectAllReports, verdict(selectAll <= 50 && selectAllReports == 1));
  // The count must be exactly 10,000, so a quick hand-over of the wrong selection does not pass.
  std::printf("Next with %zu photos to the next screen  %.1f ms   (target <= 200)  %s\n", handed,
              next, verdict(next <= 200 && handed == 10000));
  std::printf("music page reload of 3 tables, %zu songs  %.1f ms   (target <= 100)  %s\n",
              songCount, musicReload, verdict(musicReload <= 100));
  std::printf("contact page, %u contacts shown          %.1f ms   (target <= 200)  %s\n",
              contactCount, contactsShown, verdict(contactsShown <= 200));
  std::printf(
      "file page, %zu entries listed and drawn  %.0f ms (of which the loader's listing alone %.0f "
      "ms)\n",
      manyCount, manyListed, loaderListing);
  std::printf(
      "RSS: start %.1f MiB, photo page %.1f, music %.1f, 100,000 entries %.1f; peak %.1f MiB\n",
      rssStart, rssPhotos, rssMusic, rssMany, peakMiB());
  // Missed targets are only printed; the exit status stays 0, so a script has to read the
  // verdicts.
  return 0;
}
