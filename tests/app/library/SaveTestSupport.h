// A save service over a photo library of the test's own, in a fresh application home.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <thread>

#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWMediaSaveService.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/MediaFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"
#include "platform/notify/NotificationCenter.h"

namespace save_test {

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::Notification;
using platform::notify::NotificationCenter;

inline std::vector<std::uint8_t> photoBytes(int orientation = 6) {
  auto bytes = *testing_support::splitPicture(16, 8).encodeJpeg(80);
  return testing_support::withExifOrientationAndDate(bytes, orientation, "2021:05:06 07:08:09");
}

inline std::vector<std::string> listing(const fs::path& folder) {
  return platform::files::list(folder).value_or(std::vector<std::string>{});
}

// A save service over a library of the test's own, in a fresh application home, with the
// main loop driven by the test and every notification of the service recorded.
class SaveServiceFixture : public brindlow_test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    mPrevious = Dispatcher::setShared(mDispatcher);
    platform::UserDefaults::standard().setString("album.name", "Brindlow");
    // The process-wide loader (the importer reaches the writing entries through it) looks
    // at this test's library, never the user's Pictures.
    BWAssetsLoader::setLibraryFolderOverride(lib().string());
    loader = BWAssetsLoader::create(
        std::make_shared<platform::photos::PhotoLibrary>(lib(), mRoot / "index.db"));
    service = BWMediaSaveService::create(loader);
    service->setRetryDelayForTesting(std::chrono::milliseconds(20));
    BWMediaSaveService::setDefaultSaveServiceForTesting(service);
    auto& center = NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(BWMediaSaveServiceCountChange, [this](const Notification& n) {
      counts.push_back(std::any_cast<int64_t>(n.object));
    }));
    mObservers.push_back(center.addObserver(BWMediaSaveServiceItemCompelete,
                                            [this](const Notification&) { ++completed; }));
    mObservers.push_back(center.addObserver(BWMediaSaveServiceItemError, [this](const Notification& n) {
      const BWError* error = n.info<BWError>("error");
      errors.push_back(error ? error->errorCode() : -1);
    }));
  }
  void TearDown() override {
    if (service) service->waitUntilIdle(std::chrono::seconds(5));
    mObservers.clear();
    BWMediaSaveService::setDefaultSaveServiceForTesting(nullptr);
    service.reset();
    loader.reset();
    BWAssetsLoader::stopDefaultAssetsLoader();
    BWAssetsLoader::setLibraryFolderOverride(std::nullopt);
    mDispatcher->shutdown();
    Dispatcher::setShared(mPrevious);
    DatabaseTest::TearDown();
  }
  fs::path lib() const { return mRoot / "lib"; }
  // A received file below Documents/Received/<sub>, answered in stored form.
  std::string received(const std::string& sub, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
    const fs::path path = platform::AppHome::documents() / "Received" / sub / name;
    fs::create_directories(path.parent_path());
    testing_support::writeBytes(path, bytes);
    return BWUtils::relativePath(path.string());
  }
  // An item row of a received file.
  void itemRow(const std::string& id, const std::string& storedPath, int32_t type = 2) {
    BWItemRow row;
    row.sourceDeviceId = std::string("peer");
    row.contentId = id;
    row.contentType = type;
    row.filePath = storedPath;
    ASSERT_TRUE(BWContentAgent().save(row));
  }
  BWItemRowPtr rowOf(const std::string& id, int32_t type = 2) {
    return BWContentAgent().contentItemByIdWithContentTypeAndSourceId(id, type, "peer");
  }
  int64_t saveRows() { return queryNumber("SELECT COUNT(*) AS n FROM save"); }
  bool pumpUntil(const std::function<bool()>& done) {
    return testing_support::runMainUntil(*mDispatcher, done);
  }
  void drain() {
    ASSERT_TRUE(service->waitUntilIdle(testing_support::kPollLimit));
    // What the queue handed to the main thread, and what that handed on.
    ASSERT_TRUE(testing_support::runUntilIdle(*mDispatcher));
  }

  std::shared_ptr<Dispatcher> mDispatcher = std::make_shared<Dispatcher>();
  std::shared_ptr<Dispatcher> mPrevious;
  std::vector<platform::notify::Registration> mObservers;
  std::shared_ptr<BWAssetsLoader> loader;
  std::shared_ptr<BWMediaSaveService> service;
  std::vector<int64_t> counts;
  std::vector<int32_t> errors;
  int completed = 0;
};

}  // namespace save_test
