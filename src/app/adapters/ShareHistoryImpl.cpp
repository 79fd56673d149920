/*
 * Writes the core's share records into the application's database and answers the core's lookups
 * from it. A record passes through convert, which builds the history row with its item or
 * container and saves that content row where needed; the history row is then inserted, or its
 * status updated, in the same transaction, so that a failure undoes both. The `written` flag
 * carries a failed save out of the conversion, and the transaction body must answer false on it.
 * Inserted transfers are also registered as running before their rows are written.
 */
#include "app/adapters/ShareHistoryImpl.h"

#include <vector>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItem.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWRunningTransfers.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace app {

using sdk::channel::ErrorCode;
using sdk::channel::kRecordTypeCollection;
using sdk::channel::kRecordTypeItem;
using sdk::channel::SHARE_TYPE_SEND;
using sdk::channel::ShareCollectionPtr;
using sdk::channel::ShareRecordPtr;
using sdk::channel::ShareType;
using sdk::channel::STATUS_COMPLETED;
using sdk::channel::STATUS_FAILED;

namespace {

const char* kTag = "ShareHistoryImpl";

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

std::string applicationVersionText() {
  return std::to_string(BWUserInfo::localUser()->appVer());
}

// Runs the writes as one transaction on the database thread; false (all undone) when one failed.
bool inOneTransaction(const std::function<bool(BWDatabaseConnection*)>& writes) {
  bool ok = false;
  // The block has ended when syncExecuteBlock returns, which is what lets it set `ok` and use the
  // caller's variables by reference. Without a database connection `ok` stays false and the
  // failure is logged.
  agent().syncExecuteBlock([&] {
    // The tables are prepared before the transaction opens, since the writes may touch history,
    // item and container rows together.
    BWShareRecordAgent::prepareTable();
    BWContentAgent::prepareTable();
    BWContainerAgent::prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    ok = db->inTransaction([&] { return writes(db); });
  });
  if (!ok) {
    LogMgr::error(kTag, "the history was not written: %s", BWDatabaseAgent::lastError().message.c_str());
  }
  return ok;
}

// Notes a transfer this process runs: its row reads as running, not as left unfinished, until
// the core record says it ended (or is gone).
void noteRunning(const ShareRecordPtr& record) {
  if (!record) return;
  // Held weakly, so that the registered check does not itself keep the record of an ended transfer
  // alive.
  std::weak_ptr<sdk::channel::ShareRecord> weak = record;
  BWRunningTransfers::add(record->getUniqueId(), [weak] {
    ShareRecordPtr held = weak.lock();
    if (!held) return false;
    const sdk::channel::Status status = held->getStatus();  // atomic: any thread may read it
    return status != STATUS_COMPLETED && status != STATUS_FAILED;
  });
}

}  // namespace

std::list<ShareRecordPtr> ShareHistoryImpl::listShareRecords() {
  // Where the assertion lets the program go on, the core gets an empty history.
  BW_ASSERT_NOT_REACHED("the history is listed by the application, never through the core");
  return {};
}

ShareRecordPtr ShareHistoryImpl::queryShareRecord() {
  BW_ASSERT_NOT_REACHED("the history is queried by the application, never through the core");
  return nullptr;
}

void ShareHistoryImpl::updateItemStatus() {
  BW_ASSERT_NOT_REACHED("item statuses are not updated by source device");
}

// Builds the history row of an item record, completes the application item and saves its catalogue
// row where needed. The record must not be null. `written` turns false only on a database failure:
// a record without an item gives a history row without content and leaves `written` true.
BWShareRecordPtr ShareHistoryImpl::convertItemRecord(const ShareRecordPtr& record, bool& written) {
  written = true;
  sdk::content::ContentItemPtr coreItem = record->getItem();
  // The application item the core item was made from, or a new one of its kind.
  BWContentItemPtr appItem = coreItem ? BWContentItem::contentItemByContentItem(coreItem) : nullptr;
  BW_ASSERT(appItem, "an item record converts to an application item");
  BWShareRecordPtr history = BWShareRecord::initWithCShareRecord(record);
  // This return has to come before the code below, which uses coreItem without testing it for
  // null.
  if (!appItem) return history;

  sdk::content::ContentType kind =
      sdk::content::contentTypeFromExtension(appItem->rawExt().value_or(""));
  // The kind comes from the extension, a missing one counting as empty text. It is set on the core
  // item, so converting a received record changes the record's own item; a plain file also carries
  // the kind as text in data1.
  if (history->shareType() == BWShareRecord::kShareTypeReceive) {
    coreItem->setSubType(kind);
    if (coreItem->getContentType() == sdk::content::CONTENT_TYPE_FILE) {
      appItem->setData1(BWUtils::contentTypeToNSString(kind));
    }
  }
  const std::string source = history->sourceDeviceId();
  appItem->setSourceDeviceId(source);
  if (history->shareType() != BWShareRecord::kShareTypeReceive) {
    // A sent item's row always carries the running application's version.
    appItem->setVersion(applicationVersionText());
  }
  // The row is made from the item as it stands now, so data1, source device and version have to be
  // set before this.
  auto item = std::make_shared<BWItemRow>(BWItemRow::fromContentItem(*appItem));
  history->setContentItem(appItem);

  BWContentAgent items;
  const std::string contentId = item->contentId.value_or("");
  // A sent item skips the lookup and is saved at each conversion; a received one is saved only
  // when no row has its content id, type and source device.
  if (history->shareType() != BWShareRecord::kShareTypeReceive ||
      !items.contentItemByIdWithContentTypeAndSourceId(contentId, item->contentType, source)) {
    // A received item already catalogued keeps its row as it is. A new one names no file
    // yet: the path in the offer is the sender's, and a file of this device that happens to
    // lie there must not pass for the received item.
    if (history->shareType() == BWShareRecord::kShareTypeReceive) item->filePath.reset();
    // Finding no row proves the item new only if the lookup did not fail, so nothing is saved
    // while an error is noted.
    written = !BWDatabaseAgent::lastError() &&
              items.saveWithSourceIdWithContentId(*item, source, contentId);
    if (written) appItem->setRowId(item->rowId());
  } else {
    written = !BWDatabaseAgent::lastError();
  }
  return history;
}

// Builds the history row of a collection record. Unlike a received item already catalogued, a
// container is saved at each conversion, whether sent or received. Version and source device are
// set first because the row is made from them, and the row's id goes back to the container only
// after a successful save.
BWShareRecordPtr ShareHistoryImpl::convertCollectionRecord(const ShareRecordPtr& record,
                                                           bool& written) {
  written = true;
  ShareCollectionPtr coreCollection = record->getCollection();
  BWContentContainerPtr appContainer =
      coreCollection ? BWContentContainer::initWithCppCollection(coreCollection) : nullptr;
  BW_ASSERT(appContainer, "a collection record converts to an application container");
  BWShareRecordPtr history = BWShareRecord::initWithCShareRecord(record);
  if (!appContainer) return history;
  if (history->shareType() == BWShareRecord::kShareTypeSend) {
    appContainer->setVersion(applicationVersionText());
  }
  appContainer->setSourceDeviceId(history->sourceDeviceId());
  auto container =
      std::make_shared<BWCollectionRow>(BWCollectionRow::fromContentContainer(*appContainer));
  history->setContentContainer(appContainer);
  written = BWContainerAgent().save(*container);
  if (written) appContainer->setRowId(container->rowId());
  return history;
}

// A null answer with `written` true means that the record is null or neither item nor collection;
// `written` false means that the database failed. Callers test the two separately.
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

// The answer comes from the item catalogue and not from the history rows, so the share type plays
// no part.
bool ShareHistoryImpl::existsItem(ShareType /*shareType*/, const std::string& deviceId,
                                  sdk::content::ContentType contentType,
                                  const std::string& itemId) {
  return BWContentAgent().existOfTypeDeviceIdContentIdObj(contentType, deviceId, itemId, nullptr);
}

std::set<std::string> ShareHistoryImpl::existingItems(ShareType /*shareType*/,
                                                     const std::string& deviceId,
                                                     sdk::content::ContentType contentType,
                                                     const std::vector<std::string>& itemIds) {
  return BWContentAgent().existingOfTypeDeviceIdContentIds(contentType, deviceId, itemIds);
}

bool ShareHistoryImpl::existsCollection(ShareType /*shareType*/, const std::string& deviceId,
                                        sdk::content::ContentType contentType,
                                        const std::string& collectionId) {
  return BWContainerAgent().existOfTypeDeviceIdCollectionId(contentType, deviceId, collectionId);
}

void ShareHistoryImpl::updateStatus(ShareType /*shareType*/, const ShareRecordPtr& record,
                                    bool success, ErrorCode code) {
  if (!BW_ASSERT(record, "a status update names its record")) return;
  // Converting again may save the content row anew before the status is set. If the history row
  // has no id, the false answer undoes that save too.
  inOneTransaction([&](BWDatabaseConnection*) {
    bool written = true;
    BWShareRecordPtr history = convert(record, written);
    if (!history || !written || !history->historyId()) return false;
    return BWShareRecordAgent().updateStatusWithErrorById(
        success ? STATUS_COMPLETED : STATUS_FAILED, code, *history->historyId());
  });
}

void ShareHistoryImpl::insert(const ShareRecordPtr& record) {
  // Registered before the row is written, so that whoever reads the new row finds the transfer
  // already running.
  noteRunning(record);
  inOneTransaction([&](BWDatabaseConnection* db) {
    bool written = true;
    BWShareRecordPtr history = convert(record, written);
    if (!BW_ASSERT(history, "an inserted record converts to a history row")) {
      // No database call has failed at this point, so an error is noted by hand to give
      // inOneTransaction a reason to log.
      db->noteError(BWDatabaseErrorKind::Other, "a record that is neither item nor collection");
      return false;
    }
    return written && BWShareRecordAgent().insertWithDb(*history, db);
  });
}

void ShareHistoryImpl::batchInsert(const std::list<ShareRecordPtr>& records) {
  if (records.empty()) return;
  for (const ShareRecordPtr& record : records) noteRunning(record);
  inOneTransaction([&](BWDatabaseConnection* db) {
    std::vector<BWShareRecordPtr> histories;
    histories.reserve(records.size());
    for (const ShareRecordPtr& record : records) {
      bool written = true;
      BWShareRecordPtr history = convert(record, written);
      // A failed save ends the whole batch: content rows already saved for earlier records are
      // undone with it.
      if (!written) return false;
      // Where the assertion lets the program go on, a record that does not convert is left out and
      // the others are still written, whereas insert fails on such a record.
      if (BW_ASSERT(history, "every inserted record converts to a history row")) {
        histories.push_back(history);
      }
    }
    // History rows go in only after the whole list has converted. If the third of five fails, the
    // first two and the content rows of all five are undone.
    for (const BWShareRecordPtr& history : histories) {
      if (!BWShareRecordAgent().insertWithDb(*history, db)) return false;
    }
    return true;
  });
}

void ShareHistoryImpl::deleteRecord(ShareType shareType, const std::string& recordId,
                                    const std::string& deviceId) {
  // Only the history agent is asked to delete; no call is made here for the item or container
  // rows.
  BWShareRecordAgent().deleteOfTypeByIdByDeviceId(shareType, recordId, deviceId);
}

void ShareHistoryImpl::deleteAll() { BWShareRecordAgent().deleteAll(); }

void ShareHistoryImpl::addTransferStatistics(ShareType shareType,
                                             sdk::content::ContentType contentType, int32_t count,
                                             int64_t size) {
  // A negative size counts as 0 bytes: cast directly, -1 would become 18446744073709551615 and
  // swamp the totals. The count is passed on unchanged.
  uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
  // Any share type other than send is added to the received totals.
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

}  // namespace app
