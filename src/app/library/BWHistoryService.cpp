#include "app/library/BWHistoryService.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContentItemUtils.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/common/Log.h"
#include "platform/dispatch/ThreadReaper.h"

namespace {

const char* kTag = "BWHistoryService";

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// A photo or video of this device's library is stored by its asset URL: while the library
// still has it, the item gets its asset (and so the library's picture of it). The URL only
// keys the library's lookup.
void attachLibraryAsset(BWAssetItem& item) {
  const std::string path = item.filePath().value_or("");
  if (path.rfind("assets-library://asset", 0) != 0) return;
  const auto lookup = BWContentItemUtils::sources().asset;
  std::optional<std::string> contentId = BWAssetItem::assestIdFromUrl(path);
  if (!lookup || !contentId) return;
  auto found = std::dynamic_pointer_cast<BWAssetItem>(lookup(item.contentType(), *contentId));
  if (found && found->asset()) item.setAsset(found->asset());
}

}  // namespace

// --- BWHistoryPager ---

std::vector<BWShareRecordPtr> BWHistoryPager::fetchRows(std::size_t count,
                                                        const std::atomic<bool>* cancel) {
  std::vector<BWShareRecordPtr> rows;
  if (mPhase == Phase::Done || count == 0) return rows;
  const int64_t limit = static_cast<int64_t>(count);
  agent().syncExecuteBlock([&] {
    BWShareRecordAgent::prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    db->clearError();
    {
      BWResultSet rs =
          mPhase == Phase::First
              ? db->executeQuery(kFirstPageQuery, {limit})
              : mPhase == Phase::Timed
                    ? db->executeQuery(kNextPageQuery, {mLastTimestamp, mLastRowId, limit})
                    : db->executeQuery(kNullTimePageQuery, {mLastRowId, limit});
      while (rs.next()) {
        BWShareRecordPtr record = BWShareRecordAgent::shareRecordFromResultSet(rs);
        if (mPhase != Phase::Untimed) mLastTimestamp = rs.stringForColumn("timestamp").value_or("");
        mLastRowId = record->rowId();
        rows.push_back(std::move(record));
      }
    }
    if (db->lastError()) return;
    // Each record's peer and content, in this same request: a page is one wait for the
    // database thread, not one for every record.
    for (const BWShareRecordPtr& record : rows) {
      if (cancelled(cancel)) break;
      attachRows(*record, mUsers);
    }
    db->clearError();  // a peer or content that cannot be read leaves the record without it
    // Transfers left unfinished by an earlier run are stored as failed, all rows of the page
    // in one transaction; a page of finished transfers (nearly all of a long history) writes
    // nothing and takes no write lock.
    const bool unfinished = std::any_of(rows.begin(), rows.end(), [](const BWShareRecordPtr& r) {
      return r->status() != sdk::channel::STATUS_COMPLETED &&
             r->status() != sdk::channel::STATUS_FAILED;
    });
    if (!unfinished) return;
    db->inTransaction([&] {
      for (const BWShareRecordPtr& record : rows) {
        BWShareRecordAgent::markUnfinished(*record, db);
        if (db->lastError()) return false;
      }
      return true;
    });
  });
  BWDatabaseError error = BWDatabaseAgent::lastError();
  if (error && rows.empty()) {
    // A history that cannot be read ends like an empty one.
    LogMgr::error(kTag, "cannot read the history: %s", error.message.c_str());
    mPhase = Phase::Done;
    mFailed = true;
    return rows;
  }
  mRowsLoaded += static_cast<int64_t>(rows.size());
  if (rows.size() < count) {
    if (mPhase == Phase::Untimed) {
      mPhase = Phase::Done;
    } else {
      // The rows without a time follow the others, from the highest row id down.
      mPhase = Phase::Untimed;
      mLastRowId = std::numeric_limits<int64_t>::max();
    }
  } else if (mPhase == Phase::First) {
    mPhase = Phase::Timed;
  }
  return rows;
}

void BWHistoryPager::attachRows(BWShareRecord& record,
                                std::map<std::string, BWUserInfoPtr>& users) {
  const std::string deviceId = record.deviceId().value_or("");
  if (!deviceId.empty()) {
    auto found = users.find(deviceId);
    BWUserInfoPtr user;
    if (found != users.end()) {
      user = found->second;
    } else {
      // A peer that is not in the user table is asked for again at its next record.
      user = BWUserAgent().userInfoByDeviceId(deviceId);
      if (user) users[deviceId] = user;
    }
    record.setUser(user);
  }
  const std::string contentId = record.contentId().value_or("");
  if (record.recordType() == BWShareRecord::kRecordTypeItem) {
    BWItemRowPtr row = BWContentAgent().contentItemByIdWithContentTypeAndSourceId(
        contentId, record.contentType(), record.sourceDeviceId());
    record.setContentItem(row ? row->toContentItem() : nullptr);
  } else if (record.recordType() == BWShareRecord::kRecordTypeCollection) {
    BWCollectionRowPtr row =
        BWContainerAgent().containerByIdAndSourceId(contentId, record.sourceDeviceId());
    record.setContentContainer(row ? row->toContentContainer() : nullptr);
  }
}

void BWHistoryPager::attachAsset(BWShareRecord& record) {
  if (auto asset = std::dynamic_pointer_cast<BWAssetItem>(record.contentItem())) {
    attachLibraryAsset(*asset);
  }
}

BWShareRecordPtr BWHistoryPager::readRecord(int64_t rowId) {
  std::vector<BWShareRecordPtr> records = readRecords({rowId});
  return records.empty() ? nullptr : records.front();
}

std::vector<BWShareRecordPtr> BWHistoryPager::readRecords(const std::vector<int64_t>& rowIds) {
  std::vector<BWShareRecordPtr> records;
  std::map<std::string, BWUserInfoPtr> users;
  const std::size_t count = std::min(rowIds.size(), kMaxRecordsRead);
  // A few records a request: each request reads the rows with their peers and contents at
  // once (the agents' own requests run inline on the database thread), and a request of
  // another thread waits behind a short one only.
  for (std::size_t start = 0; start < count; start += kRecordsPerRequest) {
    agent().syncExecuteBlock([&] {
      BWShareRecordAgent::prepareTable();
      BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
      if (!db) return;
      for (std::size_t i = start; i < count && i < start + kRecordsPerRequest; ++i) {
        BWShareRecordPtr record;
        {
          BWResultSet rs = db->executeQuery(kRecordQuery, {rowIds[i]});
          if (rs.next()) record = BWShareRecordAgent::shareRecordFromResultSet(rs);
        }
        if (!record) continue;
        attachRows(*record, users);
        records.push_back(std::move(record));
      }
    });
  }
  // The photo library answers on its own, outside the database thread.
  for (const BWShareRecordPtr& record : records) attachAsset(*record);
  return records;
}

BWHistoryPager::Batch BWHistoryPager::nextPage(std::size_t count, const std::atomic<bool>* cancel) {
  Batch batch;
  std::size_t added = 0;
  while (added < count && !atEnd() && !cancelled(cancel)) {
    std::vector<BWShareRecordPtr> rows = fetchRows(count - added, cancel);
    for (BWShareRecordPtr& record : rows) {
      if (cancelled(cancel)) return batch;
      attachAsset(*record);
      std::string day = BWUtils::stringUiDateFromDate(record->timestamp());
      if (!mLastDay || *mLastDay != day) {
        mLastDay = day;
        batch.emplace_back(day);
      }
      batch.emplace_back(std::move(record));
      ++added;
    }
  }
  return batch;
}

// --- BWHistoryService ---

BWHistoryService::BWHistoryService(BatchBlock begin, BatchBlock progress, CompleteBlock complete)
    : mBegin(std::move(begin)), mProgress(std::move(progress)), mComplete(std::move(complete)) {}

std::shared_ptr<BWHistoryService> BWHistoryService::loadHistoryProgressCompletion(
    BatchBlock begin, BatchBlock progress, CompleteBlock complete) {
  std::shared_ptr<BWHistoryService> service(
      new BWHistoryService(std::move(begin), std::move(progress), std::move(complete)));
  // The thread uses the service, which joins it before it goes.
  service->mThread = std::thread([raw = service.get()] { raw->main(); });
  return service;
}

BWHistoryService::~BWHistoryService() {
  mCancel = true;
  std::lock_guard<std::mutex> lock(mJoinMutex);
  // Released on its own thread (by a block it runs), the thread is joined by the reaper.
  platform::dispatch::joinOrHandOver(mThread);
}

void BWHistoryService::waitUntilFinished() {
  std::lock_guard<std::mutex> lock(mJoinMutex);
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void BWHistoryService::deliver(Batch batch, bool first) {
  BatchBlock block = first ? mBegin : mProgress;
  auto shared = std::make_shared<const Batch>(std::move(batch));
  BWThreadUtils::mainAsyncRun([block, shared] {
    if (block) block(shared);
  });
}

void BWHistoryService::main() {
  BWHistoryPager pager;
  bool first = true;
  while (!mCancel) {
    Batch batch = pager.nextPage(first ? kFirstBatchSize : kBatchSize, &mCancel);
    mRowsLoaded = pager.rowsLoaded();
    if (pager.failed()) mReadFailed = true;
    if (mCancel) break;
    if (!batch.empty()) {
      deliver(std::move(batch), first);
      first = false;
    }
    if (pager.atEnd()) {
      if (first) {
        // Nothing was ever delivered: the history is empty.
        BatchBlock begin = mBegin;
        BWThreadUtils::mainAsyncRun([begin] {
          if (begin) begin(nullptr);
        });
      }
      CompleteBlock complete = mComplete;
      std::shared_ptr<std::atomic<bool>> loading = mLoading;
      BWThreadUtils::mainAsyncRun([complete, loading] {
        *loading = false;
        if (complete) complete();
      });
      mCancel = true;
      break;
    }
  }
  // The queued deliveries hold their own references. A block may hold the last reference to
  // this service: they are let go of last, after which nothing of the service is touched (its
  // destructor may run right here, on this thread, and hand the thread to the reaper).
  BatchBlock begin = std::exchange(mBegin, nullptr);
  BatchBlock progress = std::exchange(mProgress, nullptr);
  CompleteBlock complete = std::exchange(mComplete, nullptr);
}

bool BWHistoryService::deleteRecord(const BWShareRecord& record) {
  const bool received = record.shareType() != BWShareRecord::kShareTypeSend;
  const std::string source = received ? record.deviceId().value_or("")
                                      : BWUserInfo::localUser()->deviceId();
  const std::string contentId = record.contentId().value_or("");
  return agent().syncUpdate(BWShareRecordAgent::prepareTable, [&](BWDatabaseConnection& db) {
    return db.inTransaction([&] {
      if (!BWShareRecordAgent().deleteByRowId(record.rowId())) return false;
      int64_t count = -1;
      {
        BWResultSet rs =
            received ? db.executeQuery(kReceivedCopiesQuery,
                                       {int64_t{1}, record.deviceId().value_or(""), contentId})
                     : db.executeQuery(kSentCopiesQuery, {int64_t{0}, contentId});
        if (rs.next()) count = rs.longLongIntForColumn("n");
      }
      if (db.lastError() || count < 0) return false;
      if (count > 0) return true;
      if (record.contentItem()) {
        return BWContentAgent().deleteWithItemIdAndSourceDeviceId(contentId, source);
      }
      if (record.contentContainer()) {
        return BWContainerAgent().deleteWithItemIdAndSourceDeviceId(contentId, source);
      }
      return true;
    });
  });
}

bool BWHistoryService::clearAllHistory() {
  auto prepareTables = [] {
    BWContentAgent::prepareTable();
    BWShareRecordAgent::prepareTable();
    return BWContainerAgent::prepareTable();
  };
  return agent().syncUpdate(prepareTables, [](BWDatabaseConnection& db) {
    return db.inTransaction([] {
      return agent().deleteAll("item") && agent().deleteAll("history") &&
             agent().deleteAll("collection");
    });
  });
}
