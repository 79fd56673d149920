#include "app/cloud/BWStationService.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/content/BWStationItem.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"
#include "platform/http/HttpClient.h"

namespace {

constexpr const char* kTag = "BWStationService";
// Room for ".jpg" and a temporary file's prefix and suffix within a name's 255 bytes.
constexpr std::size_t kMaxNameBytes = 240;
constexpr int kThumbnailQuality = 85;

std::string joinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The stored path of an item's thumbnail; empty when the item has no usable name.
std::string thumbnailPathOf(const BWContentItem& item) {
  const auto name = BWStationService::safeFileName(item.data2());
  if (!name) return {};
  return joinedPath(BWUtils::dirOfRemoteStoreThumbnail(), *name + ".jpg");
}

std::string sourceOf(const BWContentItem& item) { return item.sourceDeviceId().value_or(""); }

// Writes the item to the item table, inserted or updated under its (source, content id) key;
// the item takes the row id.
void saveItem(BWContentItem& item) {
  BWItemRow row = BWItemRow::fromContentItem(item);
  if (BWContentAgent().save(row)) item.setRowId(row.rowId());
}

// Whether a file (not a folder of that name) is at the absolute path.
bool fileIsAt(const std::string& path) {
  bool folder = false;
  return !path.empty() && platform::files::fileExists(path, &folder) && !folder;
}

}  // namespace

BWStationService& BWStationService::defaultStationService() {
  static BWStationService* service = new BWStationService(std::make_shared<BWSharePeerEngine>());
  return *service;
}

BWStationService::BWStationService(std::shared_ptr<BWSharePeerEngine> engine)
    : mEngine(std::move(engine)) {}

std::optional<std::string> BWStationService::safeFileName(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string name = *raw;
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // A hidden name would be missed by the user, and ".." leads out of the folder.
  const auto visible = name.find_first_not_of('.');
  name.erase(0, visible == std::string::npos ? name.size() : visible);
  if (name.size() > kMaxNameBytes || !sdk::common::isCleanName(name)) return std::nullopt;
  return name;
}

std::string BWStationService::stationFolder() {
  std::string sub = BWLocalizedString("station");
  if (!sdk::common::isCleanName(sub)) sub = "station";
  return BWUtils::dirBaseSubPath(BWUtils::dirOfRemoteStoreMedia(sdk::content::CONTENT_TYPE_FILE),
                                 sub);
}

void BWStationService::loadVideoShareRecords(RowsHandler response) {
  loadShareRecordsType(BWStationItem::kTypeVideo, std::move(response));
}

void BWStationService::loadFileShareRecords(RowsHandler response) {
  loadShareRecordsType(BWStationItem::kTypeFile, std::move(response));
}

void BWStationService::loadShareRecordsType(uint32_t type, RowsHandler response) {
  const std::string key = BWStationItem::stringFromStationItemType(type);
  if (const auto kept = mCache.find(key); kept != mCache.end()) {
    if (response) response(kept->second);
    return;
  }
  mEngine->loadItemsType(
      type,
      [this, key, response](BWSharePeerEngine::Items items) {
        auto rows = buildRows(std::move(items));
        mCache[key] = rows;
        mCached = true;
        if (response) response(rows);
      },
      [response](const BWError& error) {
        LogMgr::info(kTag, "the station's list failed: %s", error.message().c_str());
        if (response) response(std::nullopt);
      });
}

std::vector<BWShareRecordPtr> BWStationService::buildRows(BWSharePeerEngine::Items items) {
  std::vector<BWShareRecordPtr> rows;
  if (!items) return rows;
  rows.reserve(items->size());
  const std::string deviceId = mRemoteUser ? mRemoteUser->deviceId() : std::string();
  const std::string userName = mRemoteUser ? mRemoteUser->userName() : std::string();
  const std::string folder = stationFolder();
  // The history of the station read once, not once per item: the first row of each content
  // id, as a lookup by device and content id answers.
  std::unordered_map<std::string, BWShareRecordPtr> known;
  for (auto& record : BWShareRecordAgent().shareRecordsByDeviceId(deviceId)) {
    if (const auto id = record->contentId()) known.emplace(*id, std::move(record));
  }
  std::unordered_set<std::string> names;
  // Each item is let go once its row is made: a large catalogue is not held twice.
  for (BWStationItemPtr& held : *items) {
    const BWStationItemPtr item = std::move(held);
    item->setSourceDeviceId(deviceId);
    // A name that gives no file here has no local path; its download fails.
    const auto name = safeFileName(item->rawfilename());
    if (name && !folder.empty()) {
      names.insert(*name);
      item->setFilePath(joinedPath(folder, *name));
      item->setItemExist(fileIsAt(BWUtils::absolutePath(*item->filePath())) ? 1 : 0);
    } else {
      item->setFilePath(std::nullopt);
      item->setItemExist(0);
    }
    BWShareRecordPtr record;
    if (auto found = known.find(item->contentId().value_or("")); found != known.end()) {
      // Each row its own copy: two items of one id never share (and rewrite) one record.
      record = std::make_shared<BWShareRecord>(*found->second);
    }
    if (!record) record = std::make_shared<BWShareRecord>();
    if (item->itemExist()) record->setStatus(sdk::channel::STATUS_COMPLETED);
    record->setContentItem(item);
    record->setHistoryId(BWString::uniqueString());
    record->setDeviceId(deviceId);
    record->setDeviceName(userName);
    record->setShareType(BWShareRecord::kShareTypeReceive);
    rows.push_back(std::move(record));
  }
  // Downloads of these items that were killed partway left their hidden temporary files.
  if (!folder.empty() && !names.empty()) {
    platform::http::removeStaleDownloads(BWUtils::absolutePath(folder), names);
  }
  return rows;
}

void BWStationService::loadBannerImages(BannersHandler response) {
  mEngine->loadItemsType(
      BWStationItem::kTypeBanner,
      [response](BWSharePeerEngine::Items items) {
        std::vector<std::string> addresses;
        if (items) {
          for (const auto& item : *items) addresses.push_back(item->rawUrl().value_or(""));
        }
        if (response) response(addresses);
      },
      [response](const BWError&) {
        if (response) response(std::nullopt);
      });
}

void BWStationService::downloadShareRecord(const BWShareRecordPtr& record) {
  const BWContentItemPtr item = record->contentItem();
  if (!item) return;
  BWContentAgent items;
  if (const BWItemRowPtr stored = items.contentItemByIdWithContentTypeAndSourceId(
          item->contentId().value_or(""), item->contentType(), sourceOf(*item));
      stored && stored->filePath && fileIsAt(BWUtils::absolutePath(*stored->filePath))) {
    finish(record);
    return;
  }
  const auto name = safeFileName(item->data2());
  const std::string target =
      item->filePath() ? BWUtils::absolutePath(*item->filePath()) : std::string();
  // A row shown completed because its file is here is complete without a request; one whose
  // file has gone since is a row never downloaded (the engine ignores completed rows, and the
  // caller would wait for nothing).
  if (record->status() == sdk::channel::STATUS_COMPLETED) {
    if (fileIsAt(target)) {
      finish(record);
      return;
    }
    record->setStatus(sdk::channel::STATUS_NEW);
  }
  if (!name || target.empty()) {
    fail(record, BWError(BWErrorCode::HttpError,
                         "The station's file name \"" +
                             sdk::common::escapeForDisplay(item->data2().value_or("")) +
                             "\" cannot be stored here"));
    return;
  }
  record->setStatus(sdk::channel::STATUS_TRANSFERRING);
  BWShareRecordAgent().save(*record);
  mEngine->download(
      *record, target,
      [this, record](double fraction) {
        // The transfer's thread: the record is only touched on the main loop.
        mEngine->dispatcher()->main().async([this, record, fraction] {
          if (record->status() != sdk::channel::STATUS_TRANSFERRING) return;
          // A hostile station's size may be near 2^64, where the product rounds past what an
          // unsigned 64-bit count holds (and NaN holds nothing): the cast stays within range.
          const double part = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
          const double done = part * static_cast<double>(record->fileSize());
          record->setProgress(done < 0x1p64 ? static_cast<uint64_t>(done) : record->fileSize());
          if (mDownloadBlock) mDownloadBlock(record);
        });
      },
      [this, record, item](const std::string&) {
        item->setItemExist(1);
        saveItem(*item);
        finish(record);
      },
      [this, record](const BWError& error) { fail(record, error); });
}

void BWStationService::finish(const BWShareRecordPtr& record) {
  record->setProgress(record->fileSize());
  record->setStatus(sdk::channel::STATUS_COMPLETED);
  BWShareRecordAgent().save(*record);
  if (mDownloadBlock) mDownloadBlock(record);
}

void BWStationService::fail(const BWShareRecordPtr& record, const BWError& error) {
  record->setProgress(0);
  record->setStatus(sdk::channel::STATUS_FAILED);
  record->setErrorCode(error.errorCode());
  BWShareRecordAgent().save(*record);
  if (mErrorBlock) mErrorBlock(record, error);
}

void BWStationService::resetShareRecord(const BWShareRecordPtr& record) {
  record->setStatus(sdk::channel::STATUS_NEW);
  record->setProgress(0);
  BWShareRecordAgent().save(*record);
  if (const BWContentItemPtr item = record->contentItem()) {
    item->setItemExist(0);
    saveItem(*item);
  }
}

BWPeerOperationPtr BWStationService::loadShareRecordThumbnailBlock(const BWShareRecordPtr& record,
                                                                   ThumbnailBlock block) {
  const BWContentItemPtr item = record->contentItem();
  if (!item) return nullptr;
  const std::string path = thumbnailPathOf(*item);
  if (path.empty()) return nullptr;
  item->setThumbnailPath(path);
  if (auto kept = platform::Image::decodeFile(BWUtils::absolutePath(path))) {
    if (block) block(record, *kept);
    return nullptr;
  }
  return mEngine->downloadThumbnail(
      *record,
      [record, item, path, block](const platform::Image& picture) {
        if (block) block(record, picture);
        if (!picture.saveJpeg(BWUtils::absolutePath(path), kThumbnailQuality,
                              platform::files::WriteMode::Replace)) {
          LogMgr::warn(kTag, "the thumbnail could not be written");
          return;
        }
        item->setThumbnailPath(path);
        if (record->status() >= sdk::channel::STATUS_TRANSFERRING) saveItem(*item);
      },
      nullptr);
}

void BWStationService::clearCache() {
  mCached = false;
  mCache.clear();
}
