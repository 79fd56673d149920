// What the picker's tests share: a fresh application home with its database, English texts
// and the source tree's artwork, the picker's interface files, loaders of the test's own over
// fixture folders (photo library, music library, Documents, address book), stand-ins for the
// screens the picker leads to, and PNG renders into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWContentObject.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWMusicSetup.h"
#include "app/screens/picker/BWMediaPickerController.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "fixtures/SongFiles.h"
#include "platform/music/MusicLibrary.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/view/Storyboard.h"

namespace picker_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;

inline fs::path pngDir() {
  auto dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "picker";
  fs::create_directories(dir);
  return dir;
}

// A small picture file of the colour (PNG or JPEG by extension).
inline void writePicture(const fs::path& path, platform::Rgba colour, int side = 24) {
  fs::create_directories(path.parent_path());
  auto image = platform::Image::solid(side, side, colour);
  if (path.extension() == ".png") {
    ASSERT_TRUE(image.savePng(path)) << path;
  } else {
    ASSERT_TRUE(image.saveJpeg(path, 85)) << path;
  }
}

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The music library of the picker's tests, made once in the build tree (the library is read
// once per process, so every test sets it before anything reads it). Album "Blue" by Ann:
// Apple, Berry, Cherry, Date, Elder; album "Red" by Bob: Fig, Grape, Hazel; "Kiwi" without
// album or artist.
inline fs::path musicFixture() {
  const fs::path folder = fs::path(BRINDLOW_BINARY_DIR) / "test-fixtures" / "picker-music-1";
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // Made aside and moved in whole: test programs running side by side never see half of it.
    const fs::path aside = folder.string() + ".part-" + std::to_string(::getpid());
    fs::create_directories(aside / "Blue");
    fs::create_directories(aside / "Red");
    struct Song {
      const char* file;
      const char* title;
      const char* album;
      const char* artist;
    };
    const Song songs[] = {{"Blue/1.mp3", "Apple", "Blue", "Ann"},
                          {"Blue/2.mp3", "Berry", "Blue", "Ann"},
                          {"Blue/3.mp3", "Cherry", "Blue", "Ann"},
                          {"Blue/4.mp3", "Date", "Blue", "Ann"},
                          {"Blue/5.mp3", "Elder", "Blue", "Ann"},
                          {"Red/1.mp3", "Fig", "Red", "Bob"},
                          {"Red/2.mp3", "Grape", "Red", "Bob"},
                          {"Red/3.mp3", "Hazel", "Red", "Bob"},
                          {"kiwi.mp3", "Kiwi", "", ""}};
    // One song made, the others copies of its audio with tags of their own.
    const fs::path first = aside / "template.mp3";
    testing_support::makeTaggedSong(first, {{"title", "x"}}, 3, {}, 0.2);
    for (const Song& song : songs) {
      std::vector<std::pair<std::string, std::string>> tags{{"title", song.title}};
      if (*song.album) tags.emplace_back("album", song.album);
      if (*song.artist) tags.emplace_back("artist", song.artist);
      testing_support::runFfmpeg("-i '" + first.string() + "' -map 0:a -c copy -map_metadata -1" +
                                 testing_support::metadataArgs(tags) + " -id3v2_version 3 '" +
                                 (aside / song.file).string() + "'");
    }
    fs::remove(first, ec);
    fs::rename(aside, folder, ec);
    if (ec) fs::remove_all(aside, ec);  // another program made it first
  }
  platform::music::MusicLibrary::setFolder(folder);
  return folder;
}

// Stands in for the scan screen and the send screen until they are registered: keeps what it
// was given.
class SendDestination : public ui::ViewController, public BWSendItemsDestination {
 public:
  explicit SendDestination(std::string name) : mName(std::move(name)) {}
  const char* className() const override { return mName.c_str(); }
  void setItems(std::vector<BWContentObjectPtr> list) override { items = std::move(list); }
  void setPermitContinueSend(bool permit) override { permitContinueSend = permit; }
  void setReceiver(const BWUserInfoPtr& user) override { receiver = user; }
  std::vector<BWContentObjectPtr> items;
  bool permitContinueSend = false;
  BWUserInfoPtr receiver;

 private:
  std::string mName;
};

class PickerTest : public shell_test::ShellUiTest {
 protected:
  explicit PickerTest(ui::ScreenSpec screen = {}) : ui(screen) {}
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    BWRegisterPickerNibs();
    musicFixture();
    BWMediaPickerController::setStopSharing([this] {
      std::lock_guard<std::mutex> lock(mMutex);
      ++stops;
    });
    BWContactLoader::setContactsFolder(mHome.path() / "contacts");
    // Whatever reaches the process's photo library reaches the test's.
    BWAssetsLoader::setLibraryFolderOverride(photos().string());
    // Thumbnails through a picture cache on this test's loop.
    BWImageCacheOptions cache;
    cache.hooks = BWLocalThumbnailCacheHooks();
    cache.dispatcher = ui.sharedDispatcher();
    cache.diskFolder = mHome.path() / "image-cache";
    BWInstallImageFetch(BWImageCache::create(cache));
  }
  void TearDown() override {
    ui.setRoot(nullptr);
    ui.settle();
    BWPickerSources::setAssetsLoader(nullptr);
    BWPickerSources::setMediaQueryLoader(nullptr);
    BWPickerSources::setFileLoader(nullptr);
    BWMediaPickerController::setStopSharing(nullptr);
    BWContactLoader::setContactsFolder(std::nullopt);
    BWAssetsLoader::setLibraryFolderOverride(std::nullopt);
    ui::setImageFetch(nullptr);
    BWSetAssetThumbnailProvider(nullptr);
    BWContentItemUtils::setSources({});
    if (assets) assets->stop();
    assets.reset();
    music.reset();
    files.reset();
    BWFileManager::setAddedFileDescriber(nullptr);
    shell_test::ShellUiTest::TearDown();
  }

  fs::path documents() const { return platform::AppHome::root() / "Documents"; }
  fs::path photos() const { return mHome.path() / "photos"; }
  fs::path contacts() const { return mHome.path() / "contacts"; }

  // Loaders of the test's own over the fixture folders, made the picker's sources.
  void useAssets() {
    assets = BWAssetsLoader::create(
        std::make_shared<platform::photos::PhotoLibrary>(photos(), mHome.path() / "index.db"));
    assets->installLookups();
    BWPickerSources::setAssetsLoader(assets);
  }
  void useFiles() {
    BWMusicSetup::install();
    files = std::make_shared<BWFileLoader>();
    files->start();
    BWPickerSources::setFileLoader(files);
  }
  void useMusic() {
    musicFixture();
    if (!files) useFiles();
    music = std::make_shared<BWMediaQueryLoader>("en", files);
    music->start();
    BWPickerSources::setMediaQueryLoader(music);
    waitFor([&] { return !music->isFirstLoading(); });
  }
  // Runs the main loop and the pool until the condition holds (background work is real).
  bool waitFor(const std::function<bool()>& done) {
    return testing_support::waitUntil(done, testing_support::kPollLimit, [this] { ui.settle(); });
  }

  // The picker pushed on a navigation stack over a plain first screen, with stand-ins for the
  // screens Next leads to.
  std::shared_ptr<BWMediaPickerController> showPicker() {
    auto& board = ui::Storyboard::shared();
    board.registerScene("scanStandIn", [this] {
      return scan = std::make_shared<SendDestination>("BWScanReceiverController");
    });
    board.registerScene("sendStandIn", [this] {
      return send = std::make_shared<SendDestination>("BWSendProgressController");
    });
    board.registerTransition("BWMediaPickerController", "send_items", "scanStandIn",
                             ui::SegueKind::Push);
    board.registerTransition("BWMediaPickerController", "continue_send", "sendStandIn",
                             ui::SegueKind::Push);
    picker = std::make_shared<BWMediaPickerController>();
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    nav->pushViewController(picker, false);
    ui.settle();
    return picker;
  }
  bool render(const std::string& name) { return ui.renderPng(pngDir() / (name + ".png")); }

  shell_test::ShellUi ui;
  std::mutex mMutex;
  int stops = 0;
  std::shared_ptr<BWAssetsLoader> assets;
  std::shared_ptr<BWFileLoader> files;
  std::shared_ptr<BWMediaQueryLoader> music;
  std::shared_ptr<BWMediaPickerController> picker;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<SendDestination> scan, send;
};

}  // namespace picker_test
