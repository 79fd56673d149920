/*
 * Stores transfer history entries in the history table and turns its rows back into BWShareRecord
 * objects. Calls from outside go through the shared database agent, with prepareTable to set up
 * the table; the functions ending in WithDb expect to run inside such a block and use its
 * connection. detailArguments and shareRecordFromResultSet are the two directions of one column
 * mapping, so a new column means changing both, along with the INSERT and UPDATE texts. Reading
 * leaves rows as they are, except through shareRecordFromHistorySet, which stores a transfer left
 * behind as failed.
 */
#include "app/library/BWShareRecordAgent.h"

#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWError.h"
#include "app/library/BWRecord.h"
#include "app/library/BWRunningTransfers.h"
#include "core/channel/share/ShareRecord.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }


// Serves the lookups that want one record: the first row becomes the record, and no row gives
// null. The queries passed in set no order, so a condition that fits several rows yields whichever
// the database delivers first.
BWShareRecordPtr firstRecord(const std::string& sql, const BWDbArgs& args) {
  BWShareRecordPtr record;
  agent().syncQuery(BWShareRecordAgent::prepareTable, sql, args, [&](BWResultSet& rs) {
    if (rs.next()) record = BWShareRecordAgent::shareRecordFromResultSet(rs);
  });
  return record;
}

}  // namespace

bool BWShareRecordAgent::prepareTable() {
  // Handed as a function to syncQuery, syncUpdate and syncExecuteUpdate. The deletes that use the
  // agent's own helpers call it themselves beforehand.
  return agent().ensureSchema("history", {kCreateTable, kCreateQueryIndex, kCreateIdIndex,
                                          kCreateTimeIndex, kCreateContentIndex});
}

BWDbArgs BWShareRecordAgent::detailArguments(const BWShareRecord& record) {
  // The values are bound by position: these thirteen must keep the order of the columns in both
  // SQL texts. The history id is left out because INSERT needs it first and UPDATE needs it last,
  // in the WHERE clause.
  return {int64_t{record.shareType()},
          BWUtils::stringForDbFromDate(record.timestamp()),
          BWDbText(record.deviceId()),
          BWDbText(record.deviceName()),
          BWDbText(record.memo()),
          int64_t{record.status()},
          int64_t{record.errorCode()},
          int64_t{record.recordType()},
          BWUtils::contentTypeToNSString(record.contentType()),
          BWDbText(record.contentId()),
          BWDbText(record.mimeType()),
          int64_t{record.autoOpen()},
          BWDbText(record.cookie())};
}

BWShareRecordPtr BWShareRecordAgent::shareRecordFromResultSet(const BWResultSet& rs) {
  auto record = std::make_shared<BWShareRecord>();
  // Columns are found by name, so their order in a query is free, but ROWID has to be selected
  // beside the star. The cursor is not moved here; the caller must have called next().
  record->setRowId(rs.longLongIntForColumn("ROWID"));
  record->setHistoryId(rs.stringForColumn("history_id"));
  record->setShareType(rs.intForColumn("history_type"));
  std::optional<std::string> time = rs.stringForColumn("timestamp");
  std::optional<BWShareRecord::Date> date = time ? BWUtils::dateFromDbString(*time) : std::nullopt;
  // An unreadable time gives no date: the record keeps the epoch rather than "now".
  record->setTimestamp(date.value_or(BWShareRecord::Date{}));
  record->setDeviceId(rs.stringForColumn("device_id"));
  record->setDeviceName(rs.stringForColumn("device_name"));
  record->setMemo(rs.stringForColumn("description"));
  record->setStatus(rs.intForColumn("status"));
  record->setErrorCode(rs.intForColumn("error_code"));
  record->setRecordType(rs.intForColumn("record_type"));
  record->setContentType(BWUtils::contentTypeFromNSString(rs.stringForColumn("content_type")));
  record->setContentId(rs.stringForColumn("content_id"));
  record->setMimeType(rs.stringForColumn("mime_type"));
  record->setAutoOpen(rs.intForColumn("auto_open"));
  record->setCookie(rs.stringForColumn("cookie"));
  // File size, progress, user and content are not read from the row: the size stays 0 and the
  // content null until a caller attaches an item or collection.
  return record;
}

void BWShareRecordAgent::markUnfinished(BWShareRecord& record, BWDatabaseConnection* db) {
  // Completed and failed are final. Every other status counts as unfinished, unless the transfer
  // is found running below; a record without a history id cannot be looked up there and so is
  // marked.
  if (record.status() == sdk::channel::STATUS_COMPLETED || record.status() == sdk::channel::STATUS_FAILED) return;
  // A transfer of this process that still runs was not left unfinished: it is only under way.
  if (record.historyId() && BWRunningTransfers::isRunning(*record.historyId())) return;
  // The object is changed even without a connection, so the caller sees the failed state whether
  // or not the row could be written.
  record.setStatus(sdk::channel::STATUS_FAILED);
  record.setErrorCode(BWErrorCode::Unfinished);
  // Only the row that was read: other rows of the same history id keep their own values.
  if (db) {
    db->executeUpdate("UPDATE history SET status = ?, error_code = ? WHERE ROWID = ?",
                      {int64_t{sdk::channel::STATUS_FAILED}, int64_t{BWErrorCode::Unfinished}, record.rowId()});
  }
}

BWShareRecordPtr BWShareRecordAgent::shareRecordFromHistorySet(const BWResultSet& rs) {
  BWShareRecordPtr record = shareRecordFromResultSet(rs);
  // The connection is used inside a block of the agent, as the other writes do. The call is
  // synchronous, so the captured reference stays valid and the returned record already carries the
  // corrected status.
  agent().syncExecuteBlock([&] { markUnfinished(*record, BWDatabaseAgent::sharedDatabase()); });
  return record;
}

bool BWShareRecordAgent::insertWithDb(BWShareRecord& record, BWDatabaseConnection* db) {
  // Fourteen placeholders: the history id, then the thirteen values of detailArguments. The record
  // is not const because a successful insert gives it the id of its new row.
  return BWDatabaseAgent::insertRow(
      db, record,
      "INSERT INTO history (history_id, history_type, timestamp, device_id, device_name, "
      "description, status, error_code, record_type, content_type, content_id, mime_type, "
      "auto_open, cookie) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      BWDbConcat({{BWDbText(record.historyId())}, detailArguments(record)}));
}

bool BWShareRecordAgent::insert(BWShareRecord& record) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return insertWithDb(record, &db); });
}

bool BWShareRecordAgent::batchInsert(const std::vector<BWShareRecordPtr>& records) {
  if (records.empty()) return true;
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    std::vector<int64_t> before;
    before.reserve(records.size());
    // A null entry gets a 0 merely to keep the positions of both lists equal; the restore loop
    // below skips it.
    for (const BWShareRecordPtr& record : records) before.push_back(record ? record->rowId() : 0);
    // All or nothing. With three records of which the second is null, the first is inserted, the
    // second returns false, the third is not tried, and the first row is undone.
    bool ok = db.inTransaction([&] {
      for (const BWShareRecordPtr& record : records) {
        if (!record || !insertWithDb(*record, &db)) return false;
      }
      return true;
    });
    if (!ok) {
      // The rows were undone: no record names one.
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i]) records[i]->setRowId(before[i]);
      }
      // A null record fails without any statement failing, so an error is noted to give the caller
      // a reason. One left by a failed statement is kept.
      if (!db.lastError()) db.noteError(BWDatabaseErrorKind::Other, "a null history record");
    }
    return ok;
  });
}

bool BWShareRecordAgent::updateWithDb(const BWShareRecord& record, BWDatabaseConnection* db) {
  if (!db) return false;
  // Goes by history id, not by row id as markUnfinished does, so all rows sharing the id get the
  // same values.
  return db->executeUpdate(
      "UPDATE history SET history_type = ?, timestamp = ?, device_id = ?, device_name = ?, "
      "description = ?, status = ?, error_code = ?, record_type = ?, content_type = ?, "
      "content_id = ?, mime_type = ?, auto_open = ?, cookie = ? WHERE history_id = ?",
      BWDbConcat({detailArguments(record), {BWDbText(record.historyId())}}));
}

bool BWShareRecordAgent::update(const BWShareRecord& record) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return updateWithDb(record, &db); });
}

bool BWShareRecordAgent::updateASRecordWithDb(const BWRecord& record, BWDatabaseConnection* db) {
  // The core record must be set, since the field functions of BWRecord used below read through it.
  if (!db || !record.getRecord()) return false;
  // The row as the transfer would be inserted now (its time is the time of this rewrite),
  // then what only the service's view knows.
  BWShareRecordPtr row = BWShareRecord::initWithCShareRecord(record.getRecord());
  // Replaces the id copied from the core: an empty collection id becomes the placeholder album id,
  // which the plain copy does not do.
  row->setContentId(BWRecord::contentIdOfRecord(record));
  row->setErrorCode(record.errorCode());
  BWShareRecord::OptString name;
  // The user table is read inline: this runs inside a block of the database thread already.
  if (BWUserInfoPtr user = BWUserAgent().userInfoByDeviceIdWithDb(BWRecord::deviceIdOfRecord(record), db)) {
    name = user->userName();
  }
  // Set even when no user was found: the name is then absent, and the device name copied from the
  // core record is not kept.
  row->setDeviceName(name);
  return updateWithDb(*row, db);
}

bool BWShareRecordAgent::updateASRecord(const BWRecord& record) {
  // The user lookup and the rewrite share one block and one connection.
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    return updateASRecordWithDb(record, &db);
  });
}

bool BWShareRecordAgent::save(BWShareRecord& record) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    auto insert = [&] { return insertWithDb(record, &db); };
    if (!record.historyId()) {
      // Without a history id no row can be the record's: it is inserted.
      return BWDatabaseAgent::saveInTransaction(db, record, [&] {
        db.clearError();
        return insert();
      });
    }
    // The history id is the key here: the query looks for an existing row, and both ways of
    // writing are handed over, update for a known id and insert for a new one.
    return BWDatabaseAgent::saveByKey(db, record, "SELECT ROWID FROM history WHERE history_id = ?",
                                      {*record.historyId()},
                                      [&] { return updateWithDb(record, &db); }, insert);
  });
}

bool BWShareRecordAgent::updateStatusWithErrorById(int32_t status, int32_t errorCode,
                                                   const std::string& historyId) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // Reading the old state and writing the new one form one transaction, so the decision to keep
    // a row rests on the state that would be overwritten.
    return db.inTransaction([&] {
      // Needed for the lastError check below: an error left by an earlier statement would
      // otherwise make this call fail.
      db.clearError();
      bool keep = false;
      {
        // The inner braces end the result set before the UPDATE runs on the same connection.
        BWResultSet rs = db.executeQuery(
            "SELECT status, error_code FROM history WHERE history_id = ?", {historyId});
        if (rs.next()) {
          // A failed row gives way only to a higher error code. Stored 5 against a new 3 is kept,
          // against a new 6 is overwritten. The new status plays no part, so a failed row with
          // code 5 also withstands a success with code -1. A row that is not failed is
          // overwritten.
          keep = rs.intForColumn("status") == sdk::channel::STATUS_FAILED &&
                 rs.intForColumn("error_code") >= errorCode;
        }
      }
      // Tells a failed read from a missing row; both leave keep false, but a missing row goes on
      // to an UPDATE that matches nothing.
      if (db.lastError()) return false;
      // Keeping the stored failure counts as success for the caller.
      if (keep) return true;
      return db.executeUpdate("UPDATE history SET status = ?,error_code = ? WHERE history_id = ?",
                              {int64_t{status}, int64_t{errorCode}, historyId});
    });
  });
}

bool BWShareRecordAgent::deleteAll() {
  // The agent's deleteAll takes no prepare function, so the table is set up in a block of its own
  // first; otherwise a delete on a new database could meet no table.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteAll("history");
}

bool BWShareRecordAgent::deleteByRowId(int64_t rowId) {
  // Same order as in deleteAll, for the same reason.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "history");
}

bool BWShareRecordAgent::deleteOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                                    const std::string& deviceId) {
  // All three values must match, so a row with the same history id but from another peer, or in
  // the other direction, stays.
  return agent().syncExecuteUpdate(
      prepareTable, "DELETE FROM history WHERE history_id = ? AND history_type = ? AND device_id = ?",
      {historyId, int64_t{shareType}, deviceId});
}

BWShareRecordPtr BWShareRecordAgent::shareRecordByRowId(int64_t rowId) {
  return firstRecord("SELECT *, ROWID FROM history WHERE ROWID = ?", {rowId});
}

BWShareRecordPtr BWShareRecordAgent::shareRecordByDeviceIdAndContentId(const std::string& deviceId,
                                                                       const std::string& contentId) {
  // The same content may have gone to or come from one peer several times, in either direction;
  // one of those rows is returned.
  return firstRecord("SELECT *, ROWID FROM history WHERE device_id = ? AND content_id = ?",
                     {deviceId, contentId});
}

std::vector<BWShareRecordPtr> BWShareRecordAgent::shareRecordsByDeviceId(
    const std::string& deviceId) {
  std::vector<BWShareRecordPtr> records;
  // The row order keeps the list the same from call to call. Rows come with their stored status: a
  // transfer left unfinished is not marked here.
  agent().syncQuery(prepareTable, "SELECT *, ROWID FROM history WHERE device_id = ? ORDER BY ROWID",
                    {deviceId}, [&](BWResultSet& rs) {
                      while (rs.next()) records.push_back(shareRecordFromResultSet(rs));
                    });
  return records;
}

BWShareRecordPtr BWShareRecordAgent::shareRecordOfTypeByIdByDeviceId(int32_t shareType,
                                                                     const std::string& historyId,
                                                                     const std::string& deviceId) {
  // Matches on the same three values as deleteOfTypeByIdByDeviceId, so it finds what that call
  // would remove.
  return firstRecord(
      "SELECT *, ROWID FROM history WHERE history_id = ? AND history_type = ? AND device_id = ?",
      {historyId, int64_t{shareType}, deviceId});
}

bool BWShareRecordAgent::existOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                                   const std::string& deviceId) {
  // Builds the whole record just to test for it. A query that delivers no row reads as "does not
  // exist", whatever the cause.
  return shareRecordOfTypeByIdByDeviceId(shareType, historyId, deviceId) != nullptr;
}

std::vector<BWShareRecordPtr> BWShareRecordAgent::array() {
  std::vector<BWShareRecordPtr> records;
  // Loads the whole table into memory, in no promised order and with the stored status unchanged.
  agent().syncQuery(prepareTable, "SELECT *, ROWID FROM history", {}, [&](BWResultSet& rs) {
    while (rs.next()) records.push_back(shareRecordFromResultSet(rs));
  });
  return records;
}

int64_t BWShareRecordAgent::countOfShareType(int32_t shareType) {
  int64_t count = 0;
  agent().syncQuery(prepareTable,
                    "SELECT COUNT(*) countOfShareType FROM history WHERE history_type = ?",
                    {int64_t{shareType}}, [&](BWResultSet& rs) {
                      // The column name must equal the alias in the query. The count stays 0 if
                      // the query delivers no row.
                      if (rs.next()) count = rs.longLongIntForColumn("countOfShareType");
                    });
  return count;
}
