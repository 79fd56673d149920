/*
 * Runs BWAssetsLoader over real picture and video files and checks the groups it builds, their
 * order and when it announces a reload. A typical test writes files under lib(), makes the loader,
 * starts reloadAssets on the main loop and pumps that loop until the reload counter reaches the
 * expected number; only then does it read getPhotoGroups or getVideoGroups. The dispatcher, the
 * user defaults and the lookup hooks are shared by the whole process, so the fixture swaps or
 * clears them around the tests. Sorting by weight is tested without the fixture, on groups made in
 * memory.
 */
#include "app/library/BWAssetsLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "app/content/BWContentItemUtils.h"
#include "app/content/ContentFixture.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/library/BWContentAgent.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/MediaFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::NotificationCenter;

namespace {

// With no date the picture gets no EXIF data; tests that depend on the order within a group pass
// one, in the EXIF form with colons between year, month and day.
void writeJpeg(const fs::path& path, const std::string& date = "") {
  auto bytes = *testing_support::splitPicture(16, 8).encodeJpeg(80);
  if (!date.empty()) bytes = testing_support::withExifOrientationAndDate(bytes, 1, date);
  testing_support::writeBytes(path, bytes);
}

// A group without a title counts as "", so the result keeps one entry per group and a comparison
// checks number and order together.
std::vector<std::string> titles(const BWAssetsLoader::Groups& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g->title().value_or(""));
  return out;
}

// A loader over a library of the test's own, with the main loop driven by the test and
// every ASSETS_LOADER_RELOAD counted.
class BWAssetsLoaderTest : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    mPrevious = Dispatcher::setShared(mDispatcher);
    // Makes a folder called "Brindlow" count as the program's own album in these tests.
    platform::UserDefaults::standard().setString("album.name", "Brindlow");
    mReloads = NotificationCenter::defaultCenter().addObserver(
        ASSETS_LOADER_RELOAD, [this](const platform::notify::Notification&) { ++reloads; });
  }
  // The order matters. The observer goes first because its block uses this fixture's counter. The
  // loader is stopped and released before its dispatcher shuts down, and the base class comes last
  // because the library lies in its directory. Some tests never make a loader, hence the null
  // check.
  void TearDown() override {
    mReloads.reset();
    if (loader) loader->stop();
    loader.reset();
    mDispatcher->shutdown();
    Dispatcher::setShared(mPrevious);
    // These hooks belong to the process, not to the loader. Left in place, they would carry over
    // into the next test after this loader is gone.
    BWContentItemUtils::setSources({});
    BWContentAgent::setAssetLookup(nullptr);
    BWSetAssetThumbnailProvider(nullptr);
    ContentFixture::TearDown();
  }
  // Only a path: the folder comes into being when a test writes something into it, and the
  // failed-load test relies on its absence.
  fs::path lib() const { return dir.path() / "lib"; }
  void makeLoader() {
    // The index lies beside the library folder, not in it, so writing the index does not change
    // the folder under test.
    loader = BWAssetsLoader::create(
        std::make_shared<platform::photos::PhotoLibrary>(lib(), dir.path() / "index.db"));
  }
  // Runs the main loop until the condition holds (the background pool runs by itself).
  bool pumpUntil(const std::function<bool()>& done) {
    return testing_support::runMainUntil(*mDispatcher, done);
  }
  // Returns once the main loop has nothing queued, so work may capture locals by reference.
  // Background work that it started can still be running, which is why callers go on to pumpUntil.
  void onMain(std::function<void()> work) {
    mDispatcher->main().async(std::move(work));
    mDispatcher->main().runUntilIdle();
  }

  std::shared_ptr<Dispatcher> mDispatcher = std::make_shared<Dispatcher>();
  std::shared_ptr<Dispatcher> mPrevious;
  platform::notify::Registration mReloads;
  // Counts from SetUp on and is not reset, so a test with two reloads waits for 1 and then for 2.
  std::atomic<int> reloads{0};
  std::shared_ptr<BWAssetsLoader> loader;
};

TEST(BWAssetsLoaderOrder, GroupsSortByWeight) {
  struct Row {
    uint32_t type;
    const char* title;
  };
  // Two rows share the title "Brindlow". The one of type 2 rises to third place, behind types 16
  // and 32, while the other type 2 row, "Other", stays sixth.
  const Row rows[] = {{2, "Other"}, {4, "Brindlow"}, {2, "Brindlow"}, {32, "Stream"},
                      {1, "Library"}, {16, "Saved"}, {8, "Faces"}};
  BWAssetsLoader::Groups groups;
  for (const auto& r : rows) {
    auto g = std::make_shared<BWAssetGroup>();
    g->setAssetsGroupType(r.type);
    g->setTitle(std::string(r.title));
    groups.push_back(g);
  }
  BWAssetsLoader::sortGroups(groups, "Brindlow");
  // An event bearing the program album's name keeps the event's weight.
  EXPECT_EQ(titles(groups), (std::vector<std::string>{"Saved", "Stream", "Brindlow", "Faces",
                                                      "Brindlow", "Other", "Library"}));
  // The titles alone cannot tell the two "Brindlow" groups apart, so their types are checked as
  // well.
  EXPECT_EQ(groups[2]->assetsGroupType(), 2u);
  EXPECT_EQ(groups[4]->assetsGroupType(), 4u);
}

TEST_F(BWAssetsLoaderTest, AlbumNameOfOnlyWhiteSpaceBecomesTheDisplayName) {
  platform::UserDefaults::standard().setString("album.name", "  \n ");
  const std::string name = BWAssetsLoader::brindlowAlbumName();
  EXPECT_EQ(name, BWUtils::systemDisplayName());
  // The replacement is also written back to the defaults, not just returned.
  EXPECT_EQ(platform::UserDefaults::standard().getString("album.name"), name);
}

TEST_F(BWAssetsLoaderTest, ReloadSplitsPhotosAndVideosAndOrdersGroups) {
  // Files directly in the library folder form the "Saved Photos" group, and each subfolder becomes
  // a group under its own name.
  writeJpeg(lib() / "old.jpg", "2019:01:01 00:00:00");
  writeJpeg(lib() / "new.jpg", "2023:01:01 00:00:00");
  writeJpeg(lib() / "Trip" / "t.jpg");
  writeJpeg(lib() / "Brindlow" / "b.jpg");
  fs::create_directories(lib() / "Clips");
  ASSERT_TRUE(testing_support::makeSplitVideo(lib() / "Clips" / "clip.mp4"));
  ASSERT_TRUE(testing_support::makeSplitVideo(lib() / "Trip" / "trip.mp4"));
  makeLoader();
  EXPECT_TRUE(loader->isFirstLoading());
  onMain([&] { loader->reloadAssets(); });
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 1; }));
  EXPECT_FALSE(loader->isFirstLoading());
  auto photos = *loader->getPhotoGroups();
  // Both loose files are photos, so the reloaded video list has no "Saved Photos" group, unlike
  // the on-demand list below.
  auto videos = *loader->getVideoGroups();
  EXPECT_EQ(titles(photos), (std::vector<std::string>{"Saved Photos", "Brindlow", "Trip"}));
  // The video-only album is only among the videos; Trip is in both lists.
  EXPECT_EQ(titles(videos), (std::vector<std::string>{"Clips", "Trip"}));
  auto saved = photos[0]->children();
  ASSERT_EQ(saved.size(), 2u);
  // Newest first: 2023 comes before 2019, although old.jpg was written first.
  EXPECT_EQ(std::static_pointer_cast<BWAssetItem>(saved[0])->name(), "new.jpg");
  EXPECT_TRUE(std::dynamic_pointer_cast<BWVideoItem>(
      std::static_pointer_cast<BWAssetItem>(videos[0]->children()[0])));

  // On demand: the empty saved-photos group is listed; a missing album gives null once.
  BWAssetsLoader::Groups onDemand;
  bool done = false;
  loader->loadGroupsTypeOnCompletion(2, [&](BWAssetsLoader::Groups g) {
    onDemand = std::move(g);
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(titles(onDemand), (std::vector<std::string>{"Saved Photos", "Clips", "Trip"}));
  int calls = 0;
  loader->loadGroupTypeByAlbumNameOnCompletion(1, "Nowhere", [&](BWAssetGroupPtr g) {
    ++calls;
    EXPECT_FALSE(g);
  });
  // Checked without pumping: for a missing album the callback has already run when the call
  // returns.
  EXPECT_EQ(calls, 1);
}

// A phone's "Saved Photos" received as an album lands in a folder of that name: the lists show
// its photos within the saved photos, by date, and no second group of the same name.
TEST_F(BWAssetsLoaderTest, AnAlbumNamedAsTheSavedPhotosIsShownWithinThem) {
  writeJpeg(lib() / "loose-old.jpg", "2019:01:01 00:00:00");
  writeJpeg(lib() / "loose-new.jpg", "2023:01:01 00:00:00");
  // The date lies between those of the two loose files, so appending the album to either end of
  // the saved photos would fail the check.
  writeJpeg(lib() / "Saved Photos" / "received.jpg", "2021:01:01 00:00:00");
  writeJpeg(lib() / "Trip" / "t.jpg");
  makeLoader();
  onMain([&] { loader->reloadAssets(); });
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 1; }));
  const auto check = [](const BWAssetsLoader::Groups& photos, const char* how) {
    // A failed ASSERT leaves only this lambda. That keeps photos[0] from being read in an empty
    // list and still lets the second check run.
    ASSERT_EQ(titles(photos), (std::vector<std::string>{"Saved Photos", "Trip"})) << how;
    std::vector<std::string> names;
    for (const auto& child : photos[0]->children())
      names.push_back(std::static_pointer_cast<BWAssetItem>(child)->name().value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"loose-new.jpg", "received.jpg", "loose-old.jpg"}))
        << how;
  };
  check(*loader->getPhotoGroups(), "reloaded");
  check(loader->loadGroupsType(BWAssetsLoader::kKindPhotos), "on demand");
}

TEST_F(BWAssetsLoaderTest, AFailedFirstLoadLeavesNoListsAndPostsOnce) {
  makeLoader();  // the library folder does not exist
  onMain([&] { loader->reloadAssets(); });
  // A failed load also posts the notification and ends the first-loading state, so waiting for it
  // does not hang. The getters then give no list at all, rather than an empty one.
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 1 && !loader->isFirstLoading(); }));
  EXPECT_FALSE(loader->getPhotoGroups());
  EXPECT_FALSE(loader->getVideoGroups());
}

TEST_F(BWAssetsLoaderTest, ChangesDuringAReloadGiveExactlyOneMoreAndNoCommit) {
  writeJpeg(lib() / "a.jpg");
  makeLoader();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  // Holds the first run on its pool thread until the test releases it, so the changes below surely
  // arrive in the middle of a reload. The wait tests the flag under the mutex, so a notification
  // sent early is not lost.
  loader->setReloadStartHookForTesting([&] {
    if (started.fetch_add(1) != 0) return;  // only the first run waits
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  onMain([&] { loader->reloadAssets(); });
  ASSERT_TRUE(pumpUntil([&] { return started.load() == 1; }));
  for (int i = 0; i < 3; ++i) loader->assetLibararyChanged();
  // The three changes run on the main loop (the first run still holds a pool thread).
  ASSERT_TRUE(pumpUntil([&] { return mDispatcher->main().queuedCount() == 0; }));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() >= 1; }));
  // A run more, or a commit more, would have happened once the dispatcher is idle.
  ASSERT_TRUE(testing_support::runUntilIdle(*mDispatcher));
  // Two starts: the interrupted run and a single further one that stands for all three changes.
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(reloads.load(), 1);  // the interrupted run committed nothing
  ASSERT_TRUE(loader->getPhotoGroups());
}

TEST_F(BWAssetsLoaderTest, SelectionIsCarriedOverAReload) {
  writeJpeg(lib() / "a.jpg", "2020:01:01 00:00:00");
  writeJpeg(lib() / "b.jpg", "2021:01:01 00:00:00");
  makeLoader();
  onMain([&] { loader->reloadAssets(); });
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 1; }));
  // Newest first, so index 1 is a.jpg from 2020.
  auto first = std::static_pointer_cast<BWAssetItem>((*loader->getPhotoGroups())[0]->children()[1]);
  first->setSelectedForUi(true);
  writeJpeg(lib() / "c.jpg", "2022:01:01 00:00:00");
  onMain([&] { loader->reloadAssets(); });
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 2; }));
  auto group = (*loader->getPhotoGroups())[0];
  ASSERT_EQ(group->numberOfChildren(), 3u);
  EXPECT_EQ(group->numberOfSelected(), 1u);
  // The new c.jpg pushes a.jpg from index 1 to index 2. The selection must therefore follow the
  // asset and not its position.
  auto again = std::static_pointer_cast<BWAssetItem>(group->children()[2]);
  EXPECT_EQ(again->assetURL(), first->assetURL());
  EXPECT_TRUE(again->selectedForUi());
}

TEST_F(BWAssetsLoaderTest, FilesAddedWhileWatchingAppearAfterOneReload) {
  writeJpeg(lib() / "a.jpg");
  makeLoader();
  loader->start();
  // The first load comes from start() itself. Waiting for it before writing b.jpg keeps the new
  // file out of that load, so the second reload can only come from watching the folder.
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 1; }));
  writeJpeg(lib() / "b.jpg");
  ASSERT_TRUE(pumpUntil([&] { return reloads.load() == 2; }));
  EXPECT_EQ((*loader->getPhotoGroups())[0]->numberOfChildren(), 2u);
}

TEST_F(BWAssetsLoaderTest, LookupsFindAssetsByIdAndRefuseBadIds) {
  writeJpeg(lib() / "IMG_1.JPG");
  fs::create_directories(lib() / "Clips");
  ASSERT_TRUE(testing_support::makeSplitVideo(lib() / "Clips" / "clip.mp4"));
  makeLoader();
  loader->installLookups();
  auto groups = loader->loadGroupsType(0);
  auto photo = std::static_pointer_cast<BWAssetItem>(groups[0]->children()[0]);
  const std::string id = *photo->contentId();

  auto found = BWContentItemUtils::generateItemByTypeByContentId("photo", id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fileSize(), photo->fileSize());
  // The id is a real one, but it belongs to a photo, so asking for a video must find nothing.
  EXPECT_FALSE(BWContentItemUtils::generateItemByTypeByContentId("video", id));
  EXPECT_TRUE(makeLocalThumbnail(*photo->assetURL()));
  // Malformed, overlong and unknown ids must all give no item. The last one keeps the real id
  // except for its first three characters, so a match on the remainder alone is not enough.
  for (const std::string& bad : std::vector<std::string>{
           "JPG_../../etc/passwd", "JPG_", "_", std::string(10240, 'A'),
           "JPG_" + std::string(16, 'Z'), "PNG" + id.substr(3)}) {
    EXPECT_FALSE(BWContentItemUtils::generateItemByTypeByContentId("photo", bad)) << bad.substr(0, 40);
  }
  auto item = loader->syncLoadAssetItemForUrl(*photo->assetURL());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->filePath(), photo->assetURL());
}

}  // namespace
