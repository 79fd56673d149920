// What the viewers' tests share: a fresh application home, English texts and the source tree's
// artwork, the viewers' scenes and interface files, a data source of the test's own (coloured
// pictures, titles, marks, counted calls), a photo library over a fixture folder with a picture
// cache on the test's loop, and PNG renders into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/content/BWContentItemUtils.h"
#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/viewers/BWAlbumPhotoCell.h"
#include "app/screens/viewers/BWPhotoView.h"
#include "app/screens/viewers/BWPreviewPhotoController.h"
#include "app/screens/viewers/BWViewAlbumController.h"
#include "app/screens/viewers/BWViewPhotoController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "app/ui/views/BWNoDataView.h"
#include "fixtures/MediaFiles.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/view/Storyboard.h"

namespace viewers_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;

inline fs::path pngDir() {
  auto dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "viewers";
  fs::create_directories(dir);
  return dir;
}

// The colour that tells photo i: its red part.
inline platform::Rgba colourOf(std::uint32_t i) {
  return {std::uint8_t(10 + 20 * (i % 12)), 120, 200, 255};
}
inline std::int64_t photoOfColour(platform::Rgba c) {
  if (c.g != 120 || c.b != 200 || c.r < 10 || (c.r - 10) % 20 != 0) return -1;
  return (c.r - 10) / 20;
}

// The photo a page shows, by its picture's colour; -1 for none.
inline std::int64_t shownOn(const BWPhotoView& page) {
  auto image = page.image();
  return image ? photoOfColour(image->image().pixel(0, 0)) : -1;
}

// Photos of 400 x 300 in the colours above, titled "P0", "P1", ...: the data source and the
// delegate of the test's viewers, keeping what it was asked.
class Photos : public BWViewPhotoControllerDatasource, public BWViewPhotoControllerDelegate {
 public:
  explicit Photos(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      titles.push_back("P" + std::to_string(i));
      pictures.push_back(platform::Image::solid(400, 300, colourOf(i)));
    }
  }
  bool viewPhotoControllerCanSelectd() override {
    note("canSelect");
    return canSelect;
  }
  std::uint32_t viewPhotoControllerNumberOfPhoto() override {
    note("count");
    return std::uint32_t(titles.size());
  }
  std::string viewPhotoControllerTitleForIndex(std::uint32_t i) override {
    note("title " + std::to_string(i));
    return i < titles.size() ? titles[i] : std::string();
  }
  std::optional<platform::Image> viewPhotoControllerImageForIndex(std::uint32_t i) override {
    note("image " + std::to_string(i));
    return i < pictures.size() ? pictures[i] : std::nullopt;
  }
  ImageLoader viewPhotoControllerImageLoaderForIndex(std::uint32_t i) override {
    if (!async) return {};
    note("loader " + std::to_string(i));
    auto picture = i < pictures.size() ? pictures[i] : std::nullopt;
    auto threads = loaderThreads;
    return [picture, threads] {
      std::lock_guard<std::mutex> lock(threads->mutex);
      threads->ids.insert(std::this_thread::get_id());
      return picture;
    };
  }
  bool viewPhotoControllerSelectedForIndex(std::uint32_t i) override {
    note("selected " + std::to_string(i));
    return marks.count(i) != 0;
  }
  bool viewPhotoControllerRespondsToSelectedForIndex() override { return keepsMarks; }
  void viewPhotoControllerCurrentIndexChanged(std::uint32_t) override {}
  void viewPhotoControllerIndexSelected(std::uint32_t i, bool on) override {
    toggles.emplace_back(i, on);
    if (!keepsMarks) return;
    if (on) {
      marks.insert(i);
    } else {
      marks.erase(i);
    }
  }

  std::vector<std::string> taken() { return std::exchange(asked, {}); }

  std::vector<std::string> titles;
  std::vector<std::optional<platform::Image>> pictures;
  bool canSelect = false;
  bool keepsMarks = true;
  bool async = false;
  std::set<std::uint32_t> marks;
  std::vector<std::pair<std::uint32_t, bool>> toggles;
  std::vector<std::string> asked;
  struct Threads {
    std::mutex mutex;
    std::set<std::thread::id> ids;
  };
  std::shared_ptr<Threads> loaderThreads = std::make_shared<Threads>();

 private:
  void note(const std::string& what) { asked.push_back(what); }
};

class ViewerTest : public shell_test::ShellUiTest {
 protected:
  explicit ViewerTest(ui::ScreenSpec screen = {}) : ui(screen) {}
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWRegisterNoDataViewNib();
    BWViewPhotoController::registerScene();
    BWPreviewPhotoController::registerScene();
    BWViewAlbumController::registerScene();
  }
  void TearDown() override {
    // What a test left open (the video player too) closes before the window goes.
    ui.closePresented();
    ui.setRoot(nullptr);
    ui.settle();
    BWViewAlbumController::setAssetsLoader(nullptr);
    BWViewAlbumController::setVideoOpener(nullptr);
    ui::setImageFetch(nullptr);
    BWSetAssetThumbnailProvider(nullptr);
    BWContentItemUtils::setSources({});
    if (assets) assets->stop();
    assets.reset();
    shell_test::ShellUiTest::TearDown();
  }

  // A plain first screen on a navigation stack without a bar, as the application has.
  void showRoot(std::shared_ptr<ui::ViewController> first = nullptr) {
    nav = std::make_shared<ui::NavigationController>(
        first ? first : std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    ui.settle();
  }
  // The viewer over the data source, pushed as its openers push it.
  std::shared_ptr<BWViewPhotoController> showViewer(const std::shared_ptr<Photos>& photos,
                                                    std::int32_t start, bool withDelegate = false) {
    if (!nav) showRoot();
    auto viewer = std::make_shared<BWViewPhotoController>();
    viewer->setDatasource(photos);
    if (withDelegate) viewer->setDelegate(photos);
    viewer->setCurrentIndex(start);
    nav->pushViewController(viewer, false);
    ui.settle();
    return viewer;
  }

  // The photo library of the test over home/photos, its loader the album grid's, and thumbnails
  // through a picture cache on the test's loop.
  fs::path photos() const { return mHome.path() / "photos"; }
  void useLibrary() {
    fs::create_directories(photos());
    assets = BWAssetsLoader::create(
        std::make_shared<platform::photos::PhotoLibrary>(photos(), mHome.path() / "index.db"));
    assets->installLookups();
    BWViewAlbumController::setAssetsLoader(assets);
    BWImageCacheOptions cache;
    cache.hooks = BWLocalThumbnailCacheHooks();
    cache.dispatcher = ui.sharedDispatcher();
    cache.diskFolder = mHome.path() / "image-cache";
    BWInstallImageFetch(BWImageCache::create(cache));
  }
  // A JPEG in the album, of one colour, modified at the given second (the library lists the
  // newest first).
  void addPhoto(const std::string& album, const std::string& name, platform::Rgba colour,
                int second, int width = 64, int height = 48) {
    const fs::path file = photos() / album / name;
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::Image::solid(width, height, colour).saveJpeg(file, 90));
    touch(file, second);
  }
  void touch(const fs::path& file, int second) {
    fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1700000000 + second)));
  }

  // The album grid opened as the receive screen opens it.
  std::shared_ptr<BWViewAlbumController> showAlbum(const std::string& name, bool images,
                                                   bool videos) {
    if (!nav) showRoot();
    auto grid = std::make_shared<BWViewAlbumController>();
    grid->setAlbumName(name);
    grid->setShowImage(images);
    grid->setShowVideo(videos);
    nav->pushViewController(grid, false);
    settleAll();
    return grid;
  }

  BWViewPhotoController* topViewer() const {
    auto stack = ui.stack();
    return stack.empty() ? nullptr : dynamic_cast<BWViewPhotoController*>(stack.back());
  }
  std::string title() const {
    auto* label = dynamic_cast<ui::Label*>(ui.find("lblTitle"));
    return label ? label->text() : "<none>";
  }
  // Swipes on the pager: forward (to the next photo) or back, a quick flick, then settles.
  void swipe(bool forward) {
    if (forward) {
      ui.drag({300, 300}, {40, 300}, 0.05);
    } else {
      ui.drag({20, 300}, {280, 300}, 0.05);
    }
    ui.advance(1);
  }
  // The loop until idle, then once more for what the last layout asked for (thumbnails of
  // cells laid out at its end).
  void settleAll() {
    ui.settle();
    ui.settle();
  }
  bool render(const std::string& name) {
    settleAll();
    return ui.renderPng(pngDir() / (name + ".png"));
  }

  shell_test::ShellUi ui;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<BWAssetsLoader> assets;
};

}  // namespace viewers_test
