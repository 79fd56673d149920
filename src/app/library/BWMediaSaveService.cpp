#include "app/library/BWMediaSaveService.h"

#include <glib.h>

#include <any>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/log/PlatformLog.h"
#include "platform/media/MediaProbe.h"
#include "platform/notify/NotificationCenter.h"

namespace photos = platform::photos;
using platform::notify::NotificationCenter;
using platform::notify::Notification;

namespace {

constexpr const char* kTag = "BWMediaSaveService";
constexpr const char* kAssetScheme = "assets-library://";
constexpr const char* kWriteRefused = "could not write to album!";

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

bool prepareSaveTable() { return agent().ensureSchema("save", {BWMediaSaveService::kCreateTable}); }

std::mutex gSharedLock;
std::shared_ptr<BWMediaSaveService> gShared;

std::mutex gReporterLock;
std::function<void()> gFailedImportReporter;  // guarded by gReporterLock

void reportFailedImport() {
  std::function<void()> report;
  {
    std::lock_guard<std::mutex> lock(gReporterLock);
    report = gFailedImportReporter;
  }
  if (report) report();
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The absolute file path an object names, or empty.
std::string filePathOf(const BWMediaSaveObject& obj) {
  if (obj.kind == BWMediaSaveObject::Kind::Path) return BWUtils::absolutePath(obj.text);
  if (obj.kind == BWMediaSaveObject::Kind::FileURL) {
    gchar* path = g_filename_from_uri(obj.text.c_str(), nullptr, nullptr);
    if (!path) return std::string();
    std::string out = path;
    g_free(path);
    return out;
  }
  return std::string();
}

// The name an in-memory picture is stored under.
std::string cameraFileName() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "IMG_%Y%m%d_%H%M%S.JPG", &local);
  return text;
}

void postOnMain(Notification notification) {
  NotificationCenter::defaultCenter().postOnMain(std::move(notification));
}

}  // namespace

BWMediaSaveObject BWMediaSaveObject::path(std::string path) {
  BWMediaSaveObject o;
  o.kind = Kind::Path;
  o.text = std::move(path);
  return o;
}

BWMediaSaveObject BWMediaSaveObject::fileURL(std::string url) {
  BWMediaSaveObject o;
  o.kind = Kind::FileURL;
  o.text = std::move(url);
  return o;
}

BWMediaSaveObject BWMediaSaveObject::ofImage(platform::Image image) {
  BWMediaSaveObject o;
  o.kind = Kind::Image;
  o.image = std::make_shared<const platform::Image>(std::move(image));
  return o;
}

std::shared_ptr<BWMediaSaveService> BWMediaSaveService::defaultSaveService() {
  std::shared_ptr<BWAssetsLoader> loader;
  {
    std::lock_guard<std::mutex> lock(gSharedLock);
    if (gShared) return gShared;
  }
  loader = BWAssetsLoader::defaultAssetsLoader();
  std::lock_guard<std::mutex> lock(gSharedLock);
  if (!gShared) {
    gShared = create(std::move(loader));
    // Where received photos and videos are kept depends on whether the library may be
    // written: asked at the moment of each decision.
    std::weak_ptr<BWMediaSaveService> weak = gShared;
    BWUtils::setAssetAccessCheck([weak] {
      auto self = weak.lock();
      return !self || self->haveAssetAccess();
    });
  }
  return gShared;
}

void BWMediaSaveService::setDefaultSaveServiceForTesting(std::shared_ptr<BWMediaSaveService> service) {
  std::lock_guard<std::mutex> lock(gSharedLock);
  gShared = std::move(service);
}

void BWMediaSaveService::setFailedImportReporter(std::function<void()> report) {
  std::lock_guard<std::mutex> lock(gReporterLock);
  gFailedImportReporter = std::move(report);
}

std::shared_ptr<BWMediaSaveService> BWMediaSaveService::create(std::shared_ptr<BWAssetsLoader> loader) {
  return std::shared_ptr<BWMediaSaveService>(new BWMediaSaveService(std::move(loader)));
}

BWMediaSaveService::BWMediaSaveService(std::shared_ptr<BWAssetsLoader> loader)
    : mLoader(std::move(loader)),
      mQueue(platform::dispatch::Dispatcher::shared()->serialQueue(kQueueLabel)) {
  agent().syncExecuteBlock([] { prepareSaveTable(); });
}

BWMediaSaveService::~BWMediaSaveService() = default;

bool BWMediaSaveService::haveAssetAccess() {
  std::string why;
  if (mLoader->assetsLibrary()->writeAccess(&why)) return true;
  platform::logWarning(kTag, "the photo library cannot be written: %s", why.c_str());
  return false;
}

std::string BWMediaSaveService::brindlowAlbumName() { return BWAssetsLoader::brindlowAlbumName(); }

void BWMediaSaveService::setErrorBlock(std::function<void(const BWError&)> block) {
  std::lock_guard<std::mutex> lock(mLock);
  mAlertBlock = std::move(block);
}

BWMediaSaveItemPtr BWMediaSaveService::makeItem(BWMediaSaveObject obj, int32_t type,
                                                std::optional<std::string> group,
                                                BWMediaSaveItem::Completion completion,
                                                BWMediaSaveItem::ErrorBlock errorBlock) {
  auto item = std::make_shared<BWMediaSaveItem>();
  item->obj = std::move(obj);
  item->type = type;
  item->saveGroup = std::move(group);
  item->completion = std::move(completion);
  item->errorBlock = std::move(errorBlock);
  item->times = kTimes;
  return item;
}

void BWMediaSaveService::saveMediaTypeWithGroupOnCompletionOnError(
    BWMediaSaveObject obj, int32_t type, std::optional<std::string> group,
    BWMediaSaveItem::Completion completion, BWMediaSaveItem::ErrorBlock errorBlock) {
  auto item = makeItem(std::move(obj), type, std::move(group), std::move(completion),
                       std::move(errorBlock));
  // The row is written before this returns, not when the queue gets to it: a process that
  // ends with saves waiting still finds every one of them at its next start. A path already
  // pending keeps its row (the insert fails on the key).
  if (item->obj.isText()) {
    agent().syncExecuteUpdate(
        prepareSaveTable, "INSERT INTO save (file_path, album, media_type) VALUES (?, ?, ?)",
        {item->obj.text, BWDbText(item->saveGroup), int64_t{item->type}});
  }
  auto self = shared_from_this();
  ++mPending;
  mQueue->async([self, item] {
    if (self->haveAssetAccess()) {
      self->enqueue(item);
    } else {
      self->reportDenied(item);
    }
    --self->mPending;
  });
}

void BWMediaSaveService::saveHistoryMediaTypeWithGroupOnCompletionOnError(
    BWMediaSaveObject obj, int32_t type, std::optional<std::string> group,
    BWMediaSaveItem::Completion completion, BWMediaSaveItem::ErrorBlock errorBlock) {
  auto item = makeItem(std::move(obj), type, std::move(group), std::move(completion),
                       std::move(errorBlock));
  auto self = shared_from_this();
  ++mPending;
  mQueue->async([self, item] {
    self->enqueue(item);
    --self->mPending;
  });
}

void BWMediaSaveService::saveHistoryAssetsToAlbumWithGroup(const BWAssetPtr& asset,
                                                           std::optional<std::string> group) {
  if (!asset) return;
  auto item = makeItem(BWMediaSaveObject::path(asset->asset.url()), 0, std::move(group), nullptr,
                       nullptr);
  item->asset = asset;
  item->assetURL = asset->asset.url();
  auto self = shared_from_this();
  ++mPending;
  mQueue->async([self, item] {
    self->enqueue(item);
    --self->mPending;
  });
}

void BWMediaSaveService::enqueue(const BWMediaSaveItemPtr& item) {
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mToBeSave.push_back(item);
    count = mToBeSave.size();
  }
  // The queue grew from empty: the new item is the one in progress. It starts as a task of
  // its own so that this count is posted before any count of its end.
  if (count == 1) {
    auto self = shared_from_this();
    mQueue->async([self] { self->next(); });
  }
  postCount(count);
}

void BWMediaSaveService::reportDenied(const BWMediaSaveItemPtr& item) {
  std::function<void(const BWError&)> alert;
  {
    std::lock_guard<std::mutex> lock(mLock);
    alert = mAlertBlock;
  }
  if (alert) alert(BWError(BWErrorCode::SysAuthFailed, BWLocalizedString("asset_write_denied")));
  if (item->errorBlock) item->errorBlock(BWError(BWErrorCode::SysAuthFailed, "asset write denied"));
}

void BWMediaSaveService::postCount(std::size_t count) {
  postOnMain(Notification(BWMediaSaveServiceCountChange, std::any(static_cast<int64_t>(count)),
                          nullptr));
}

std::size_t BWMediaSaveService::count() {
  std::lock_guard<std::mutex> lock(mLock);
  return mToBeSave.size();
}

bool BWMediaSaveService::isSaving(const std::string& albumName) {
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& item : mToBeSave) {
    if (item->saveGroup && *item->saveGroup == albumName) return true;
  }
  return false;
}

bool BWMediaSaveService::isImporting(const std::string& path) {
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& item : mToBeSave) {
    if (item->obj.isText() && item->obj.text == path) return true;
  }
  return false;
}

bool BWMediaSaveService::isIdle() { return mPending.load() == 0 && count() == 0; }

bool BWMediaSaveService::waitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A marker through the queue: the item in progress has finished its step when it runs.
    auto seen = std::make_shared<std::atomic<int64_t>>(-1);
    auto self = shared_from_this();
    mQueue->async([self, seen] {
      seen->store(static_cast<int64_t>(self->count()) + self->mPending.load());
    });
    while (seen->load() < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (seen->load() == 0 && mPending.load() == 0 && count() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string BWMediaSaveService::createOrGetAssetsGroupByName(const std::optional<std::string>& name) {
  std::string folder = name ? photos::PhotoLibrary::safeAlbumName(*name) : std::string();
  if (folder.empty()) folder = photos::PhotoLibrary::safeAlbumName(brindlowAlbumName());
  return folder;
}

void BWMediaSaveService::next() {
  BWMediaSaveItemPtr item;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mToBeSave.empty()) {
      mGroups.clear();
      return;
    }
    item = mToBeSave.front();
  }
  if (!item->assetsGroup) {
    const std::string key = item->saveGroup.value_or("");
    std::optional<std::string> cached;
    {
      std::lock_guard<std::mutex> lock(mLock);
      auto it = mGroups.find(key);
      if (it != mGroups.end()) cached = it->second;
    }
    if (!cached) {
      cached = createOrGetAssetsGroupByName(item->saveGroup);
      std::lock_guard<std::mutex> lock(mLock);
      mGroups[key] = *cached;
    }
    item->assetsGroup = cached;
  }
  item->times -= 1;
  if (!item->assetURL) {
    saveToSystem(item);
  } else {
    // An asset already written: it went straight into its album folder, so only the row
    // remains to be finished.
    continueNext();
  }
}

void BWMediaSaveService::nextAtOnce() {
  const std::size_t left = count();
  postCount(left);
  if (left == 0) return;
  auto self = shared_from_this();
  mQueue->async([self] { self->next(); });
}

void BWMediaSaveService::saveToSystem(const BWMediaSaveItemPtr& item) {
  auto library = mLoader->assetsLibrary();
  const std::string album = item->assetsGroup.value_or("");
  if (!haveAssetAccess()) {
    // Access went away while the item waited: it is put back for a later start, its row kept.
    {
      std::lock_guard<std::mutex> lock(mLock);
      std::erase(mToBeSave, item);
    }
    reportDenied(item);
    nextAtOnce();
    return;
  }
  std::error_code ec;
  std::optional<photos::Asset> written;
  std::optional<BWError> failure;
  if (item->type != 0) {
    const std::string path = filePathOf(item->obj);
    if (path.empty()) {
      importFailedError(item, BWError(BWErrorCode::SaveFailed, kWriteRefused));
      return;
    }
    auto tracks = platform::media::probeTracks(path);
    if (!tracks || !tracks->videoLibraryCompatible) {
      reportFailedImport();
      importFailedError(item, BWError(BWErrorCode::SaveFailed, kWriteRefused));
      return;
    }
    written = library->writeFile(path, album, &ec);
  } else if (item->obj.kind == BWMediaSaveObject::Kind::Image) {
    auto jpeg = item->obj.image ? item->obj.image->encodeJpeg(92) : std::nullopt;
    if (!jpeg) {
      importFailedError(item, BWError(BWErrorCode::SaveFailed, kWriteRefused));
      return;
    }
    written = library->writeData(*jpeg, cameraFileName(), album, &ec);
  } else {
    const std::string path = filePathOf(item->obj);
    if (path.empty()) {
      importFailedError(item, BWError(BWErrorCode::SaveFailed, kWriteRefused));
      return;
    }
    if (!photos::PhotoLibrary::isRecognisedImage(path)) {
      // Tried again like any failed write: the file may still be arriving.
      failure = BWError(BWErrorCode::SaveFailed, "the file is not an image");
    } else {
      written = library->writeFile(path, album, &ec);
    }
  }
  if (!written && !failure && (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)) {
    // A full disk is no fault of the file: it stays where it was received, its row waits
    // for a later start, and the queue goes on with the others.
    {
      std::lock_guard<std::mutex> lock(mLock);
      std::erase(mToBeSave, item);
    }
    BWError full(BWErrorCode::SaveFailed, "the photo library's disk is full: " + ec.message());
    BWThreadUtils::mainAsyncRun([item, full] {
      platform::notify::UserInfo info;
      info["error"] = full;
      NotificationCenter::defaultCenter().post(Notification(BWMediaSaveServiceItemError, item, info));
      if (item->errorBlock) item->errorBlock(full);
    });
    nextAtOnce();
    return;
  }
  if (!written && !failure) failure = BWError(BWErrorCode::SaveFailed, ec.message());
  BWAssetPtr asset = written ? mLoader->syncLoadALAssetFromUrl(written->url()) : nullptr;
  saveMediaBackUrlError(item, written ? std::optional<std::string>(written->url()) : std::nullopt,
                        asset, failure);
}

void BWMediaSaveService::saveMediaBackUrlError(const BWMediaSaveItemPtr& item,
                                               const std::optional<std::string>& url,
                                               const BWAssetPtr& asset,
                                               const std::optional<BWError>& error) {
  if (!url) {
    if (item->times >= 1) {
      platform::logWarning(kTag, "write failed, tried again: %s",
                           error ? error->message().c_str() : "");
      delayNext();
      return;
    }
    BWError finalError = error ? *error : BWError(BWErrorCode::SaveFailed);
    reportFailedImport();
    importFailedError(item, finalError);
    return;
  }
  // The copy is flushed and in place: the received file may go now. The item rows are moved
  // first, so that a crash in between leaves a received file over, never a row that names a
  // file no longer there; the save row keeps naming the received file until it is gone, so
  // that a crash before then finishes it at the next start (the library answers with the
  // copy already made, and the file goes then).
  if (item->obj.kind == BWMediaSaveObject::Kind::Path) {
    const std::string queued = item->obj.text;
    const std::string absolute = BWUtils::absolutePath(queued);
    const std::string stored = BWUtils::relativePath(queued);
    std::vector<std::string> thumbnails;
    bool moved = false;
    agent().syncExecuteBlock([&] {
      BWContentAgent::prepareTable();
      auto* db = BWDatabaseAgent::sharedDatabase();
      if (!db) return;
      // One transaction: every form of the path names the asset together, and the database
      // thread waits for one commit's flush, not one per statement.
      moved = db->inTransaction([&] {
        for (const std::string& form : {queued, stored, absolute}) {
          if (form.empty()) continue;
          auto rs = db->executeQuery("SELECT thumbnail_path FROM item WHERE file_path = ?", {form});
          while (rs.next()) {
            if (auto t = rs.stringForColumn("thumbnail_path")) thumbnails.push_back(*t);
          }
          rs.close();
          if (!db->executeUpdate(
                  "UPDATE item SET file_path = ?, item_exist = 1 WHERE file_path = ?",
                  {*url, form})) {
            return false;
          }
        }
        return true;
      });
    });
    // A kill here is what a test stops at: the rows name the asset, the received file is left.
    if (moved && mStopAfterRowsMovedForTesting) return;
    auto& files = BWFileManager::defaultManager();
    if (!moved) {
      // The rows still name the received file (and the save row keeps it queued): it stays,
      // and the next start finds the library's copy and finishes the rows.
      platform::logWarning(kTag, "the rows of %s could not be pointed at its asset",
                           stored.c_str());
      thumbnails.clear();
    }
    for (const auto& thumbnail : thumbnails) {
      const std::string path = BWUtils::absolutePath(thumbnail);
      if (!path.empty() && files.fileExistsAtPath(path)) files.removeItemAtPathError(path, nullptr);
    }
    if (moved) {
      std::error_code removal;
      if (!absolute.empty() && files.fileExistsAtPath(absolute) &&
          !files.removeItemAtPathError(absolute, &removal)) {
        // Kept queued: the next start tries again.
        platform::logWarning(kTag, "the received copy of %s cannot be removed: %s", stored.c_str(),
                             removal.message().c_str());
      } else {
        agent().syncExecuteUpdate(prepareSaveTable, "DELETE FROM save WHERE file_path = ?",
                                  {queued});
      }
    }
  }
  {
    // isImporting reads the queued objects from other threads.
    std::lock_guard<std::mutex> lock(mLock);
    item->obj = BWMediaSaveObject::path(*url);
    item->assetURL = url;
  }
  item->asset = asset;
  BWContentItemPtr result = asset ? mLoader->itemFromAsset(asset) : nullptr;
  // The item names its asset, as the item rows now do.
  if (result) result->setFilePath(*url);
  item->times = kTimes;
  auto completion = std::move(item->completion);
  item->completion = nullptr;
  // Handed to the main thread before the item leaves the queue, so that whoever sees the
  // queue empty finds the answer already on its way.
  BWThreadUtils::mainAsyncRun([result, completion] {
    NotificationCenter::defaultCenter().post(Notification(BWMediaSaveServiceItemCompelete, result));
    if (completion) completion(result);
  });
  continueNext();
}

void BWMediaSaveService::delayNext() {
  BWMediaSaveItemPtr first;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mToBeSave.empty()) return;
    first = mToBeSave.front();
  }
  // The retry belongs to the item that is first now; when an album deletion has dropped it
  // meanwhile, the deletion has started the next one and this retry does nothing, so that
  // one item at a time is in progress.
  std::weak_ptr<BWMediaSaveService> weak = weak_from_this();
  std::weak_ptr<BWMediaSaveItem> expected = first;
  auto attempt = [weak, expected] {
    auto self = weak.lock();
    auto item = expected.lock();
    if (!self || !item) return;
    {
      std::lock_guard<std::mutex> lock(self->mLock);
      if (self->mToBeSave.empty() || self->mToBeSave.front() != item) return;
    }
    self->next();
  };
  if (mRetryTimer) {
    mRetryTimer(mRetryDelay, std::move(attempt));
  } else {
    mQueue->after(mRetryDelay, std::move(attempt));
  }
}

void BWMediaSaveService::continueNext() {
  BWMediaSaveItemPtr first;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mToBeSave.empty()) first = mToBeSave.front();
  }
  if (first) removeObject(first);
  // One item in progress at a time: a queue that ran dry is started again by the next
  // item queued (enqueue), never also from here.
  const std::size_t left = count();
  if (left > 0) {
    auto self = shared_from_this();
    mQueue->async([self] { self->next(); });
  } else {
    std::lock_guard<std::mutex> lock(mLock);
    mGroups.clear();
  }
  postCount(left);
}

void BWMediaSaveService::removeObject(const BWMediaSaveItemPtr& item) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase(mToBeSave, item);
  }
  if (item->obj.isText()) {
    agent().syncExecuteUpdate(prepareSaveTable, "DELETE FROM save WHERE file_path = ?",
                              {item->obj.text});
  }
}

void BWMediaSaveService::importFailedError(const BWMediaSaveItemPtr& item, const BWError& failure) {
  BWError error = failure;
  auto& files = BWFileManager::defaultManager();
  if (item->obj.kind == BWMediaSaveObject::Kind::Path) {
    const std::string old = item->obj.text;
    const std::string absolute = BWUtils::absolutePath(old);
    if (!absolute.empty() && files.fileExistsAtPath(absolute)) {
      std::string unimport = photos::PhotoLibrary::safeAlbumName(BWLocalizedString("unimport"));
      if (unimport.empty()) unimport = "unimport";
      const std::string folder = BWUtils::dirBaseSubPath(
          BWUtils::dirOfRemoteStoreMedia(5),
          unimport + "/" + BWUtils::contentTypeToNSString(item->type == 0 ? 2 : 1));
      if (!folder.empty()) {
        // Another file may take the free name first: the move never replaces, so try the next.
        for (int attempt = 0; attempt < 8; ++attempt) {
          const std::string target = BWUtils::filePathWithDirNameExt(
              folder, BWUtils::getFileName(absolute), BWPathExtension(absolute));
          std::error_code ec;
          if (files.moveItemAtPathToPathError(absolute, BWUtils::absolutePath(target), &ec)) {
            BWContentAgent agentOfItems;
            agentOfItems.replaceFilePathToPath(old, target);
            error.setFilePath(target);
            const std::string stored = BWUtils::relativePath(old);
            if (!stored.empty() && stored != old) agentOfItems.replaceFilePathToPath(stored, target);
            break;
          }
          if (ec != std::errc::file_exists) {
            platform::logWarning(kTag, "cannot move the unsaved file: %s", ec.message().c_str());
            break;
          }
        }
      }
    }
  }
  BWThreadUtils::mainAsyncRun([item, error] {
    platform::notify::UserInfo info;
    info["error"] = error;
    NotificationCenter::defaultCenter().post(Notification(BWMediaSaveServiceItemError, item, info));
    if (item->errorBlock) item->errorBlock(error);
  });
  removeObject(item);
  postCount(count());
  // The next item starts after the usual pause; a queue that ran dry is started again by
  // the next item queued.
  delayNext();
}

void BWMediaSaveService::loadHistoryToSave() {
  struct Row {
    std::string path;
    std::optional<std::string> album;
    int32_t type = 0;
  };
  auto rows = std::make_shared<std::vector<Row>>();
  // One short block reads every row; the rows are then taken up on the save queue, so the
  // database thread never waits for the library.
  agent().syncExecuteBlock([&] {
    prepareSaveTable();
    auto* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    auto rs = db->executeQuery("SELECT file_path, album, media_type FROM save", {});
    while (rs.next()) {
      auto path = rs.stringForColumn("file_path");
      if (!path) continue;
      rows->push_back({*path, rs.stringForColumn("album"), rs.intForColumn("media_type")});
    }
    rs.close();
  });
  auto self = shared_from_this();
  ++mPending;
  mQueue->async([self, rows] {
    for (const auto& row : *rows) {
      if (!self->haveAssetAccess()) {
        self->reportDenied(std::make_shared<BWMediaSaveItem>());
        break;
      }
      self->resumeRow(row.path, row.album, row.type);
    }
    --self->mPending;
  });
}

void BWMediaSaveService::resumeRow(const std::string& path, const std::optional<std::string>& album,
                                   int32_t type) {
  std::string stored = BWRelativePathAgent::updateFilePathToRelative(path).value_or(path);
  if (stored.empty()) stored = path;
  auto forget = [&stored] {
    agent().syncExecuteUpdate(prepareSaveTable, "DELETE FROM save WHERE file_path = ?", {stored});
  };
  if (startsWith(stored, kAssetScheme)) {
    if (auto asset = mLoader->syncLoadALAssetFromUrl(stored)) {
      saveHistoryAssetsToAlbumWithGroup(asset, album);
    } else {
      forget();
    }
    return;
  }
  const std::string absolute = BWUtils::absolutePath(stored);
  if (absolute.empty() || !BWFileManager::defaultManager().fileExistsAtPath(absolute)) {
    forget();
    return;
  }
  saveHistoryMediaTypeWithGroupOnCompletionOnError(BWMediaSaveObject::path(stored), type, album,
                                                   [](const BWContentItemPtr&) {},
                                                   [](const BWError&) {});
}
