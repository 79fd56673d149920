#include "app/library/BWMediaSaveService.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "SaveTestSupport.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "fixtures/MediaFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"
#include "platform/notify/NotificationCenter.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

using namespace save_test;

class BWMediaSaveServiceTest : public save_test::SaveServiceFixture {};

TEST_F(BWMediaSaveServiceTest, ReceivedPhotosAreCopiedUnchangedAndTheirRowsFollow) {
  const auto bytes = photoBytes(6);
  const std::string a = received("photo", "IMG_1.JPG", bytes);
  const std::string b = received("photo", "IMG_2.JPG", photoBytes(1));
  itemRow("a", a);
  itemRow("b", b);
  std::vector<BWContentItemPtr> results;
  // Both are queued before the queue takes the first up.
  std::promise<void> release;
  auto hold = release.get_future().share();
  Dispatcher::shared()->serialQueue(BWMediaSaveService::kQueueLabel)->async([hold] { hold.wait(); });
  for (const auto& path : {a, b}) {
    service->saveMediaTypeWithGroupOnCompletionOnError(
        BWMediaSaveObject::path(path), 0, std::string("Trip"),
        [&](const BWContentItemPtr& item) { results.push_back(item); }, nullptr);
  }
  release.set_value();
  ASSERT_TRUE(pumpUntil([&] { return results.size() == 2; }));
  drain();
  EXPECT_EQ(listing(lib() / "Trip"), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));
  EXPECT_EQ(platform::files::readFile(lib() / "Trip" / "IMG_1.JPG"), bytes);
  // The received copies are gone, the rows name the assets.
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(a)));
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(b)));
  auto row = rowOf("a");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->itemExist, 1);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(row->filePath, results[0]->filePath().value_or(""));
  EXPECT_TRUE(row->filePath->rfind("assets-library://", 0) == 0);
  EXPECT_EQ(saveRows(), 0);
  EXPECT_EQ(completed, 2);
  EXPECT_TRUE(errors.empty());
  // Queued, queued, finished, finished.
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 1, 0}));
  EXPECT_FALSE(service->isImporting(a));
}

TEST_F(BWMediaSaveServiceTest, ANonImageIsTriedThreeTimesThenFiledAsUnimportedAndTheQueueGoesOn) {
  // A service with the program's own delay (the fixture's is short); its waits are recorded
  // and cut short.
  service = BWMediaSaveService::create(loader);
  BWMediaSaveService::setDefaultSaveServiceForTesting(service);
  const std::string broken = received("photo", "broken.JPG", {'n', 'o', 'p', 'e'});
  // Each wait, and whether the broken file was still where it was received (not yet filed).
  std::mutex waitsLock;
  std::vector<std::pair<std::chrono::nanoseconds, bool>> waits;
  service->setRetryTimerForTesting([&](std::chrono::nanoseconds delay,
                                       std::function<void()> attempt) {
    {
      std::lock_guard<std::mutex> lock(waitsLock);
      waits.emplace_back(delay, fs::exists(BWUtils::absolutePath(broken)));
    }
    Dispatcher::shared()->serialQueue(BWMediaSaveService::kQueueLabel)->async(std::move(attempt));
  });
  const std::string good = received("photo", "good.JPG", photoBytes());
  itemRow("broken", broken);
  int errorBlocks = 0;
  std::optional<BWError> reported;
  // Both are queued before the queue takes the first up (else the broken one may be filed
  // before the good one is queued, and the queue has nothing to go on with).
  std::promise<void> release;
  auto hold = release.get_future().share();
  Dispatcher::shared()->serialQueue(BWMediaSaveService::kQueueLabel)->async([hold] {
    hold.wait();
  });
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(broken), 0, std::nullopt, nullptr, [&](const BWError& e) {
        ++errorBlocks;
        reported = e;
      });
  bool goodDone = false;
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(good), 0, std::nullopt,
      [&](const BWContentItemPtr&) { goodDone = true; }, nullptr);
  release.set_value();
  ASSERT_TRUE(pumpUntil([&] { return goodDone && errorBlocks == 1; }));
  drain();
  EXPECT_EQ(errorBlocks, 1);
  {
    // Three tries 0.5 s apart, then filed; the queue goes on 0.5 s later.
    std::lock_guard<std::mutex> lock(waitsLock);
    const std::chrono::nanoseconds half = std::chrono::milliseconds(500);
    EXPECT_EQ(waits, (std::vector<std::pair<std::chrono::nanoseconds, bool>>{
                         {half, true}, {half, true}, {half, false}}));
  }
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->errorCode(), BWErrorCode::SaveFailed);
  EXPECT_EQ(errors, std::vector<int32_t>{BWErrorCode::SaveFailed});
  const fs::path unimported = platform::AppHome::documents() / "Received" / "file" /
                              BWLocalizedString("unimport") / "photo" / "broken.JPG";
  EXPECT_TRUE(fs::exists(unimported));
  EXPECT_EQ(BWUtils::absolutePath(rowOf("broken")->filePath.value_or("")), unimported.string());
  EXPECT_EQ(saveRows(), 0);
  // The good photo went into the program album; the broken one never entered the library.
  EXPECT_EQ(listing(lib() / "Brindlow"), std::vector<std::string>{"good.JPG"});
  // The final failure is counted like any other end of an item.
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 0);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 2);
}

TEST_F(BWMediaSaveServiceTest, AVideoTheLibraryCannotTakeIsRefusedAtOnce) {
  const std::string empty = received("video", "empty.mp4", {});
  std::vector<int32_t> codes;
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(empty), 1, std::nullopt, nullptr,
      [&](const BWError& e) { codes.push_back(e.errorCode()); });
  ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
  drain();
  EXPECT_EQ(codes, std::vector<int32_t>{BWErrorCode::SaveFailed});
  EXPECT_TRUE(fs::exists(platform::AppHome::documents() / "Received" / "file" /
                         BWLocalizedString("unimport") / "video" / "empty.mp4"));
  EXPECT_FALSE(fs::exists(lib() / "Brindlow"));
}

TEST_F(BWMediaSaveServiceTest, WithoutAccessEachSaveIsRefusedAndResumedOnceAccessReturns) {
  // A regular file where the library folder should be.
  testing_support::writeBytes(lib(), {1});
  std::vector<int32_t> handler;
  std::vector<int32_t> block;
  service->setErrorBlock([&](const BWError& e) { handler.push_back(e.errorCode()); });
  const std::string photo = received("photo", "p.JPG", photoBytes());
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(photo), 0, std::string("Trip"), nullptr,
      [&](const BWError& e) { block.push_back(e.errorCode()); });
  drain();
  EXPECT_EQ(handler, std::vector<int32_t>{BWErrorCode::SysAuthFailed});
  EXPECT_EQ(block, std::vector<int32_t>{BWErrorCode::SysAuthFailed});
  EXPECT_EQ(saveRows(), 1);
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(photo)));
  // Access is asked again at each save: once the folder is back, the row is taken up.
  fs::remove(lib());
  service->loadHistoryToSave();
  drain();
  EXPECT_EQ(saveRows(), 0);
  EXPECT_EQ(listing(lib() / "Trip"), std::vector<std::string>{"p.JPG"});
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(photo)));
}

// The rows cannot be pointed at the new asset (the database refuses the write): the received
// file stays with its save row, and the next start finishes from the library's copy.
TEST_F(BWMediaSaveServiceTest, RowsThatCannotFollowTheirAssetKeepTheReceivedFile) {
  const std::string photo = received("photo", "IMG_7.JPG", photoBytes());
  itemRow("r", photo);
  ASSERT_TRUE(exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON item BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  bool done = false;
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(photo), 0, std::string("Trip"),
      [&](const BWContentItemPtr&) { done = true; }, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  drain();
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(photo)));
  EXPECT_EQ(rowOf("r")->filePath, photo);
  EXPECT_EQ(saveRows(), 1);

  ASSERT_TRUE(exec("DROP TRIGGER refuse"));
  service->loadHistoryToSave();
  drain();
  EXPECT_EQ(saveRows(), 0);
  EXPECT_EQ(listing(lib() / "Trip"), std::vector<std::string>{"IMG_7.JPG"});
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(photo)));
  EXPECT_EQ(rowOf("r")->filePath.value_or("").rfind("assets-library://", 0), 0u);
}

// Killed once the item rows name the new asset but before the received copy went: the next
// start finds the library's copy (writing nothing twice) and removes the received file.
TEST_F(BWMediaSaveServiceTest, AKillBeforeTheReceivedCopyWentIsFinishedAtTheNextStart) {
  const std::string photo = received("photo", "IMG_9.JPG", photoBytes());
  itemRow("k", photo);
  const auto namesAsset = [&] {
    auto row = rowOf("k");
    return row && row->filePath.value_or("").rfind("assets-library://", 0) == 0;
  };
  service->stopAfterRowsMovedForTesting();
  service->saveMediaTypeWithGroupOnCompletionOnError(BWMediaSaveObject::path(photo), 0,
                                                     std::string("Trip"), nullptr, nullptr);
  ASSERT_TRUE(pumpUntil(namesAsset));
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(photo)));
  EXPECT_EQ(saveRows(), 1);

  // The next start: a new service over the same database and library.
  service = BWMediaSaveService::create(loader);
  BWMediaSaveService::setDefaultSaveServiceForTesting(service);
  service->loadHistoryToSave();
  drain();
  EXPECT_EQ(saveRows(), 0);
  EXPECT_EQ(listing(lib() / "Trip"), std::vector<std::string>{"IMG_9.JPG"});
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(photo)));
  EXPECT_TRUE(namesAsset());
}

TEST_F(BWMediaSaveServiceTest, ResumptionDropsRowsWhoseFilesOrAssetsAreGone) {
  const std::string present = received("photo", "here.JPG", photoBytes());
  auto existing = loader->assetsLibrary()->writeFile(BWUtils::absolutePath(received("x", "w.JPG", photoBytes(3))), "Trip");
  ASSERT_TRUE(existing);
  struct Row {
    std::string path;
    const char* album;
  };
  const Row rows[] = {
      {present, "Trip"},
      {BWUtils::relativePath((platform::AppHome::documents() / "gone.JPG").string()), "Trip"},
      {"assets-library://asset/asset.JPG?id=0123456789ABCDEF&ext=JPG", "Trip"},
      {existing->url(), "Trip"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(exec("INSERT INTO save (file_path, album, media_type) VALUES (?, ?, 0)",
                     {row.path, std::string(row.album)}));
  }
  service->loadHistoryToSave();
  drain();
  EXPECT_EQ(saveRows(), 0);
  // The written asset was not written again; the pending file was.
  EXPECT_EQ(listing(lib() / "Trip"), (std::vector<std::string>{"here.JPG", "w.JPG"}));
}

TEST_F(BWMediaSaveServiceTest, AnImageWithoutAFileWritesAJpegAndNoRow) {
  BWContentItemPtr result;
  bool done = false;
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::ofImage(testing_support::splitPicture(8, 8)), 0, std::nullopt,
      [&](const BWContentItemPtr& item) {
        result = item;
        done = true;
      },
      nullptr);
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  drain();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->contentType(), 2);
  const auto files = listing(lib() / "Brindlow");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(platform::photos::PhotoLibrary::isRecognisedImage(lib() / "Brindlow" / files[0]));
  EXPECT_EQ(saveRows(), 0);
}

TEST_F(BWMediaSaveServiceTest, WritingEntriesCheckFilesAndChooseAlbums) {
  std::vector<BWError> errorsSeen;
  loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(
      "/nonexistent/x.jpg", std::string("Trip"), nullptr,
      [&](const BWError& e) { errorsSeen.push_back(e); });
  ASSERT_EQ(errorsSeen.size(), 1u);
  EXPECT_EQ(errorsSeen[0].errorCode(), 201);
  EXPECT_EQ(errorsSeen[0].message(), "/nonexistent/x.jpg is not Exists!");
  EXPECT_EQ(saveRows(), 0);

  int done = 0;
  auto count = [&](const BWContentItemPtr&) { ++done; };
  // A blank album name is the program album; a peer's hostile name stays inside the library.
  loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(received("photo", "a.JPG", photoBytes()),
                                                               std::string("  "), count, nullptr);
  loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(received("photo", "b.JPG", photoBytes(3)),
                                                               std::string("../../.ssh"), count, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
  drain();
  EXPECT_EQ(listing(lib()), (std::vector<std::string>{"Brindlow", "_.._.ssh"}));
  EXPECT_EQ(listing(lib() / "Brindlow"), std::vector<std::string>{"a.JPG"});
  EXPECT_FALSE(fs::exists(mRoot / ".ssh"));
}

TEST_F(BWMediaSaveServiceTest, AFullDiskKeepsTheFileAndItsRowForALaterStart) {
  fs::create_directories(lib());
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", lib().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  auto bytes = photoBytes();
  bytes.resize(512 * 1024, 0);
  const std::string photo = received("photo", "big.JPG", bytes);
  std::vector<int32_t> codes;
  service->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(photo), 0, std::string("Trip"), nullptr,
      [&](const BWError& e) { codes.push_back(e.errorCode()); });
  ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
  drain();
  EXPECT_EQ(codes, std::vector<int32_t>{BWErrorCode::SaveFailed});
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(photo)));
  EXPECT_EQ(saveRows(), 1);
  EXPECT_TRUE(listing(lib() / "Trip").empty());
  EXPECT_EQ(counts.back(), 0);
  ::umount(lib().c_str());
}

}  // namespace
