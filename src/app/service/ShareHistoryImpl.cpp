/*
 * Turns the core's share records into database rows and answers the core's questions about them. A
 * write runs inside inOneTransaction: convert first saves the row of the item or collection, then
 * BWShareRecordAgent writes the history row, and a false from either step undoes both. The written
 * flag carries the outcome of the content row from the convert methods to the transaction.
 * Lookups, deletions and counts go straight to the agents, and transfer totals go to the user
 * defaults and the data collection.
 */
#include "app/service/ShareHistoryImpl.h"

#include <vector>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/BWDatabaseAgent.h"
#include "app/foundation/BWShareRecordAgent.h"
#include "app/foundation/BWUserDefaultUtils.h"
#include "app/foundation/BWUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {

const char* kTag = "ShareHistoryImpl";

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// Empty text becomes no value, so a row tells a missing name or path by an unset field, not by an
// empty string.
std::optional<std::string> textOrNone(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  return sdk::common::WStringToString(text);
}

std::string applicationVersionText() {
  return std::to_string(static_cast<int32_t>(BWUserInfo::localUser()->appVer()));
}

// The item row of a core item: what the table keeps of it.
BWItemRowPtr itemRowOfCoreItem(const sdk::content::ContentItemPtr& item) {
  auto row = std::make_shared<BWItemRow>();
  row->contentType = item->getContentType();
  row->contentId = item->getId();
  // A negative size is stored as 0; cast directly, -1 would become 18446744073709551615.
  row->fileSize = item->getFileSize() > 0 ? static_cast<uint64_t>(item->getFileSize()) : 0;
  row->filePath = textOrNone(item->getFilePath());
  row->name = textOrNone(item->getName());
  row->hasThumbnail = item->hasThumbnail();
  row->thumbnailPath = textOrNone(item->getThumbnailPath());
  if (!item->getVer().empty()) row->version = item->getVer();
  if (!item->getRawFileExt().empty()) row->rawExt = item->getRawFileExt();
  return row;
}

// The collection row of a core collection.
BWCollectionRowPtr collectionRowOfCoreCollection(const ShareCollectionPtr& collection) {
  auto row = std::make_shared<BWCollectionRow>();
  row->contentId = collection->mId;
  row->contentType = collection->mContentType;
  row->name = textOrNone(collection->mName);
  row->filePath = textOrNone(collection->mPath);
  row->fileSize = collection->mSize > 0 ? static_cast<uint64_t>(collection->mSize) : 0;
  row->itemCount = collection->mItemCount;
  if (!collection->mVersion.empty()) row->version = collection->mVersion;
  row->hasThumbnail = collection->mHasThumbnail;
  return row;
}

// Runs the writes as one transaction on the database thread; false (all undone) when one failed.
bool inOneTransaction(const std::function<bool(BWDatabaseConnection*)>& writes) {
  // Stays false when there is no database, so that case is logged and reported like a failed
  // write.
  bool ok = false;
  // The call waits for the block to finish, which is what lets it capture ok and writes by
  // reference.
  agent().syncExecuteBlock([&] {
    // All three tables are prepared before the transaction opens, because the writes may touch the
    // history, an item or a collection.
    BWShareRecordAgent::prepareTable();
    BWContentAgent::prepareTable();
    BWContainerAgent::prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    // The result of writes decides: true keeps everything it wrote, false rolls it all back. A
    // step that fails must therefore return false and not merely log.
    ok = db->inTransaction([&] { return writes(db); });
  });
  if (!ok) {
    LogMgr::error(kTag, "the history was not written: %s", BWDatabaseAgent::lastError().message.c_str());
  }
  return ok;
}

}  // namespace

std::list<ShareRecordPtr> ShareHistoryImpl::listShareRecords() {
  logAssertionFailed("listShareRecords not implemented");
  return {};
}

ShareRecordPtr ShareHistoryImpl::queryShareRecord() {
  logAssertionFailed("queryShareRecord not implemented");
  return nullptr;
}

void ShareHistoryImpl::updateItemStatus() {
  logAssertionFailed("updateItemStaus by sourceDeviceId is not implemented");
}

// Builds the history of an item record and saves the item's row with it. The outcome comes back in
// two parts: the history itself, and written, which is false when the item's row could not be
// stored. Callers have to check both.
BWShareRecordPtr ShareHistoryImpl::convertItemRecord(const ShareRecordPtr& record, bool& written) {
  written = true;
  sdk::content::ContentItemPtr coreItem = record->getItem();
  BWItemRowPtr item = coreItem ? itemRowOfCoreItem(coreItem) : nullptr;
  if (!item) logAssertionFailed("contentItemByContentItem nil in ShareHistoryImpl convert");
  BWShareRecordPtr history = BWShareRecord::initWithCShareRecord(record);
  if (!item) return history;

  sdk::content::ContentType kind = sdk::content::contentTypeFromExtension(item->rawExt.value_or(""));
  if (history->shareType() == BWShareRecord::kShareTypeReceive) {
    // This changes the core's own item, not just the row, so the caller's record carries the
    // subtype afterwards.
    coreItem->setSubType(kind);
    if (coreItem->getContentType() == sdk::content::CONTENT_TYPE_FILE) {
      // The row keeps FILE as its content type; the kind found from the extension is kept beside
      // it in data1.
      item->data1 = BWUtils::contentTypeToNSString(kind);
    }
  }
  const std::string source = history->sourceDeviceId();
  // Has to be set before the save, since an item's row is looked up by its content id together
  // with the device it came from.
  item->sourceDeviceId = source;
  history->setContentItem(item);

  BWContentAgent items;
  const std::string contentId = item->contentId.value_or("");
  if (history->shareType() != BWShareRecord::kShareTypeReceive) {
    // A sent item's row always carries the running application's version.
    item->version = applicationVersionText();
    written = items.saveWithSourceIdWithContentId(*item, source, contentId);
  } else if (!items.contentItemByIdWithContentTypeAndSourceId(contentId, item->contentType,
                                                              source)) {
    // A received item already catalogued keeps its row as it is.
    written = items.saveWithSourceIdWithContentId(*item, source, contentId);
  } else {
    // Nothing is saved on this path, so success is read from the database's last error instead of
    // from a save.
    written = !BWDatabaseAgent::lastError();
  }
  return history;
}

// Unlike an item, a collection is saved on every call, received ones included, without looking for
// an existing row.
BWShareRecordPtr ShareHistoryImpl::convertCollectionRecord(const ShareRecordPtr& record,
                                                           bool& written) {
  written = true;
  ShareCollectionPtr coreCollection = record->getCollection();
  BWCollectionRowPtr container =
      coreCollection ? collectionRowOfCoreCollection(coreCollection) : nullptr;
  if (!container) logAssertionFailed("initWithCppCollection nil in ShareHistoryImpl convert");
  BWShareRecordPtr history = BWShareRecord::initWithCShareRecord(record);
  if (!container) return history;
  if (history->shareType() == BWShareRecord::kShareTypeSend) {
    // Only a sent collection takes the running application's version; a received one keeps the
    // version the core gave it.
    container->version = applicationVersionText();
  }
  container->sourceDeviceId = history->sourceDeviceId();
  history->setContentContainer(container);
  written = BWContainerAgent().save(*container);
  return history;
}

// Null means there was no record or its type is neither item nor collection, and written stays
// true then. insert and updateStatus treat null as a failure, while batchInsert passes over it.
BWShareRecordPtr ShareHistoryImpl::convert(const ShareRecordPtr& record, bool& written) {
  written = true;
  if (!record) return nullptr;
  if (record->mRecordType == kRecordTypeCollection) return convertCollectionRecord(record, written);
  if (record->mRecordType == kRecordTypeItem) return convertItemRecord(record, written);
  return nullptr;
}

bool ShareHistoryImpl::exists(ShareType shareType, const std::string& recordId,
                              const std::string& deviceId) {
  return BWShareRecordAgent().existOfTypeByIdByDeviceId(shareType, recordId, deviceId);
}

// The share type is ignored: an item of that device counts as existing whether it was sent or
// received.
bool ShareHistoryImpl::existsItem(ShareType /*shareType*/, const std::string& deviceId,
                                  sdk::content::ContentType contentType,
                                  const std::string& itemId) {
  return BWContentAgent().existOfTypeDeviceIdContentIdObj(contentType, deviceId, itemId, nullptr);
}

bool ShareHistoryImpl::existsCollection(ShareType /*shareType*/, const std::string& deviceId,
                                        sdk::content::ContentType contentType,
                                        const std::string& collectionId) {
  return BWContainerAgent().existOfTypeDeviceIdCollectionId(contentType, deviceId, collectionId);
}

void ShareHistoryImpl::updateStatus(ShareType /*shareType*/, const ShareRecordPtr& record,
                                    bool success, ErrorCode code) {
  if (!record) {
    logAssertionFailed("shareRecord nil in ShareHistoryImpl updateStatus");
    return;
  }
  inOneTransaction([&](BWDatabaseConnection*) {
    bool written = true;
    BWShareRecordPtr history = convert(record, written);
    // Without a historyId there is no row to address. Returning false also undoes the item or
    // collection row that convert has just saved.
    if (!history || !written || !history->historyId()) return false;
    return BWShareRecordAgent().updateStatusWithErrorById(
        success ? STATUS_COMPLETED : STATUS_FAILED, code, *history->historyId());
  });
}

void ShareHistoryImpl::insert(const ShareRecordPtr& record) {
  inOneTransaction([&](BWDatabaseConnection* db) {
    bool written = true;
    BWShareRecordPtr history = convert(record, written);
    if (!history) {
      logAssertionFailed("shareRecord nil in ShareHistoryImpl insert");
      // No database call has failed here, so the reason is noted by hand for inOneTransaction to
      // log.
      db->noteError(BWDatabaseErrorKind::Other, "a record that is neither item nor collection");
      return false;
    }
    // The history row is tried only once its content row is stored, so no history is left pointing
    // at missing content.
    return written && BWShareRecordAgent().insertWithDb(*history, db);
  });
}

// The whole list is one transaction: if the third of three records fails, the rows of the first
// two are undone as well. An empty list returns before the database is touched.
void ShareHistoryImpl::batchInsert(const std::list<ShareRecordPtr>& records) {
  if (records.empty()) return;
  inOneTransaction([&](BWDatabaseConnection* db) {
    std::vector<BWShareRecordPtr> histories;
    histories.reserve(records.size());
    for (const ShareRecordPtr& record : records) {
      bool written = true;
      BWShareRecordPtr history = convert(record, written);
      if (!written) return false;
      if (history) {
        histories.push_back(history);
      } else {
        logAssertionFailed("shareRecord nil in ShareHistoryImpl batchInsert");
      }
    }
    // History rows are written in a second pass, in the order of the list, after all content rows
    // are stored.
    for (const BWShareRecordPtr& history : histories) {
      if (!BWShareRecordAgent().insertWithDb(*history, db)) return false;
    }
    return true;
  });
}

void ShareHistoryImpl::deleteRecord(ShareType shareType, const std::string& recordId,
                                    const std::string& deviceId) {
  BWShareRecordAgent().deleteOfTypeByIdByDeviceId(shareType, recordId, deviceId);
}

void ShareHistoryImpl::deleteAll() { BWShareRecordAgent().deleteAll(); }

void ShareHistoryImpl::addTransferStatistics(ShareType shareType,
                                             sdk::content::ContentType contentType, int32_t count,
                                             int64_t size) {
  // A negative size counts as 0 bytes, so -5 cannot wrap round to a huge total.
  uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
  // Every type other than SEND is added to the received totals.
  if (shareType != SHARE_TYPE_SEND) {
    BWUserDefaultUtils::increaseReceivedWithCountWithSize(count, bytes);
  } else {
    BWUserDefaultUtils::increaseSendWithCountWithSize(count, bytes);
  }
  BWDataCollection::transferShareTypeWithContentTypeWithSize(shareType, contentType, bytes);
}

int32_t ShareHistoryImpl::countOfShareType(ShareType shareType) {
  return static_cast<int32_t>(BWShareRecordAgent().countOfShareType(shareType));
}

}  // namespace sdk::channel
