/*
 * Stores share records as rows of the "history" table and turns rows back into records. Operations
 * run their database work in a block given to syncExecuteBlock, because a connection refuses calls
 * from any thread but its owner's; inside it they prepare the table first and then fetch the
 * shared connection. Results leave the block through captured locals that start out as false,
 * null, empty or 0, which is also what the caller gets when there is no connection. The functions
 * taking a connection open no block of their own, so that several of them can share one
 * transaction.
 */
#include "app/foundation/BWShareRecordAgent.h"

#include "app/foundation/BWDatabaseAgent.h"
#include "app/foundation/BWError.h"
#include "app/foundation/BWUtils.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// The two final states: markUnfinished leaves records with either of them alone.
constexpr int32_t kStatusCompleted = 2;
constexpr int32_t kStatusFailed = 3;

// Gives the first row of the query as a record, or null when there is no row or the query failed.
// The statement must name ROWID beside the *, since * leaves out SQLite's implicit row id and the
// record reads it by name.
BWShareRecordPtr firstRecord(const std::string& sql, const BWDbArgs& args) {
  BWShareRecordPtr record;
  agent().syncExecuteBlock([&] {
    BWShareRecordAgent::prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    BWResultSet rs = db->executeQuery(sql, args);
    if (rs.next()) record = BWShareRecordAgent::shareRecordFromResultSet(rs);
  });
  return record;
}

}  // namespace

// Callers in this class ignore the answer: if the table could not be made, the statement that
// follows fails and reports it.
bool BWShareRecordAgent::prepareTable() {
  return agent().ensureSchema("history",
                              {kCreateTable, kCreateQueryIndex, kCreateIdIndex, kCreateTimeIndex});
}

// The 13 values follow the column order of both the INSERT and the UPDATE, which bind by position.
// The history id is left out because the INSERT needs it first and the UPDATE last, for its WHERE.
// A new column must be added here and in both statements at the same place.
BWDbArgs BWShareRecordAgent::detailArguments(const BWShareRecord& record) {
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

// The cursor must stand on a row, that is, next() must have answered true. The status is taken as
// stored; see shareRecordFromHistorySet for the variant that corrects it.
BWShareRecordPtr BWShareRecordAgent::shareRecordFromResultSet(const BWResultSet& rs) {
  auto record = std::make_shared<BWShareRecord>();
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
  return record;
}

// Turns a record that is in neither final state into a failed one: status 1 becomes status 3 with
// error code 1001. The record in memory changes even when there is no connection or the row cannot
// be written.
void BWShareRecordAgent::markUnfinished(BWShareRecord& record, BWDatabaseConnection* db) {
  if (record.status() == kStatusCompleted || record.status() == kStatusFailed) return;
  record.setStatus(kStatusFailed);
  record.setErrorCode(BWErrorCode::Unfinished);
  // Only the row that was read: other rows of the same history id keep their own values.
  if (db) {
    db->executeUpdate("UPDATE history SET status = ?, error_code = ? WHERE ROWID = ?",
                      {int64_t{kStatusFailed}, int64_t{BWErrorCode::Unfinished}, record.rowId()});
  }
}

// Unlike the other readers, this one can write: a row still in progress is marked as failed in the
// table as well as in the returned record.
BWShareRecordPtr BWShareRecordAgent::shareRecordFromHistorySet(const BWResultSet& rs) {
  BWShareRecordPtr record = shareRecordFromResultSet(rs);
  agent().syncExecuteBlock([&] { markUnfinished(*record, BWDatabaseAgent::sharedDatabase()); });
  return record;
}

// Leaves the record's row id untouched on failure.
bool BWShareRecordAgent::insertWithDb(BWShareRecord& record, BWDatabaseConnection* db) {
  if (!db) return false;
  BWDbArgs args = {BWDbText(record.historyId())};
  BWDbArgs details = detailArguments(record);
  args.insert(args.end(), details.begin(), details.end());
  bool ok = db->executeUpdate(
      "INSERT INTO history (history_id, history_type, timestamp, device_id, device_name, "
      "description, status, error_code, record_type, content_type, content_id, mime_type, "
      "auto_open, cookie) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      args);
  // Must be read before anything else is inserted on this connection, as it tells only the latest
  // insert.
  if (ok) record.setRowId(db->lastInsertRowId());
  return ok;
}

// Does not look for a row that already has the history id; save does.
bool BWShareRecordAgent::insert(BWShareRecord& record) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    ok = insertWithDb(record, BWDatabaseAgent::sharedDatabase());
  });
  return ok;
}

// Inserts all records or none. An empty list succeeds without touching the database, and one null
// entry makes the whole batch fail.
bool BWShareRecordAgent::batchInsert(const std::vector<BWShareRecordPtr>& records) {
  if (records.empty()) return true;
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    std::vector<int64_t> before;
    before.reserve(records.size());
    // insertWithDb gives records their new row ids while the transaction can still be undone, so
    // the earlier ids are kept for restoring.
    for (const BWShareRecordPtr& record : records) before.push_back(record ? record->rowId() : 0);
    ok = db->inTransaction([&] {
      for (const BWShareRecordPtr& record : records) {
        if (!record || !insertWithDb(*record, db)) return false;
      }
      return true;
    });
    if (!ok) {
      // The rows were undone: no record names one.
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i]) records[i]->setRowId(before[i]);
      }
      // A null record stops the batch without an SQLite error, so a reason is recorded here; an
      // error already present is kept.
      if (!db->lastError()) db->noteError(BWDatabaseErrorKind::Other, "a null history record");
    }
  });
  return ok;
}

// Changes every row with the record's history id and answers true even when there is none. An
// absent history id is bound as NULL, which equals nothing in SQL, so no row changes. The record's
// row id is neither used nor set.
bool BWShareRecordAgent::updateWithDb(const BWShareRecord& record, BWDatabaseConnection* db) {
  if (!db) return false;
  BWDbArgs args = detailArguments(record);
  args.push_back(BWDbText(record.historyId()));
  return db->executeUpdate(
      "UPDATE history SET history_type = ?, timestamp = ?, device_id = ?, device_name = ?, "
      "description = ?, status = ?, error_code = ?, record_type = ?, content_type = ?, "
      "content_id = ?, mime_type = ?, auto_open = ?, cookie = ? WHERE history_id = ?",
      args);
}

bool BWShareRecordAgent::update(const BWShareRecord& record) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    ok = updateWithDb(record, BWDatabaseAgent::sharedDatabase());
  });
  return ok;
}

// Updates the row with the record's history id, or inserts one when there is none or the record
// has no history id. Lookup and write share a transaction, so no other connection can add the row
// between them.
bool BWShareRecordAgent::save(BWShareRecord& record) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    const int64_t before = record.rowId();
    int64_t found = 0;
    ok = db->inTransaction([&] {
      // next() answers false both at the end and on failure; with the old error cleared,
      // lastError() below tells the two apart.
      db->clearError();
      if (record.historyId()) {
        BWResultSet rs = db->executeQuery("SELECT ROWID FROM history WHERE history_id = ?",
                                          {*record.historyId()});
        if (rs.next()) found = rs.longLongIntForColumn("ROWID");
        // Ends the read before the same table is written and the transaction committed.
        rs.close();
        if (db->lastError()) return false;
      }
      // 0 can stand for "no row" because SQLite numbers rows from 1 when the insert names no id.
      if (found != 0) return updateWithDb(record, db);
      return insertWithDb(record, db);
    });
    // The update path does not set the row id, so the record takes that of the row found; after an
    // insert it already has its own.
    if (ok && found != 0) record.setRowId(found);
    // Needed when the insert worked but the commit failed: the record would otherwise name a row
    // that was undone.
    if (!ok) record.setRowId(before);
  });
  return ok;
}

// Sets status and error code, except that a failed row keeps its values when its code is at least
// the new one. A row with 3 and 1001 ignores a new 3 and 6, while a row with 3 and 1 takes them.
// The new status plays no part in this, so a failed row with code 1 also ignores 2 with -1.
// Keeping the old values counts as success, as does finding no row.
bool BWShareRecordAgent::updateStatusWithErrorById(int32_t status, int32_t errorCode,
                                                   const std::string& historyId) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    ok = db->inTransaction([&] {
      db->clearError();
      bool keep = false;
      {
        // The first row found decides for all rows of the history id. The enclosing braces destroy
        // the cursor before the update runs.
        BWResultSet rs = db->executeQuery(
            "SELECT status, error_code FROM history WHERE history_id = ?", {historyId});
        if (rs.next()) {
          keep = rs.intForColumn("status") == kStatusFailed &&
                 rs.intForColumn("error_code") >= errorCode;
        }
      }
      if (db->lastError()) return false;
      if (keep) return true;
      return db->executeUpdate("UPDATE history SET status = ?,error_code = ? WHERE history_id = ?",
                               {int64_t{status}, int64_t{errorCode}, historyId});
    });
  });
  return ok;
}

// The table is prepared first so that deleting from a database without it does not fail; the
// delete is a separate call to the agent.
bool BWShareRecordAgent::deleteAll() {
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteAll("history");
}

bool BWShareRecordAgent::deleteByRowId(int64_t rowId) {
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "history");
}

// Answers true also when nothing matched. Rows whose device_id is NULL never match, not even for
// an empty deviceId.
bool BWShareRecordAgent::deleteOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                                    const std::string& deviceId) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (db) {
      ok = db->executeUpdate(
          "DELETE FROM history WHERE history_id = ? AND history_type = ? AND device_id = ?",
          {historyId, int64_t{shareType}, deviceId});
    }
  });
  return ok;
}

BWShareRecordPtr BWShareRecordAgent::shareRecordByRowId(int64_t rowId) {
  return firstRecord("SELECT *, ROWID FROM history WHERE ROWID = ?", {rowId});
}

// With several matches, which one is returned is up to SQLite, as the statement sets no order.
BWShareRecordPtr BWShareRecordAgent::shareRecordByDeviceIdAndContentId(const std::string& deviceId,
                                                                       const std::string& contentId) {
  return firstRecord("SELECT *, ROWID FROM history WHERE device_id = ? AND content_id = ?",
                     {deviceId, contentId});
}

BWShareRecordPtr BWShareRecordAgent::shareRecordOfTypeByIdByDeviceId(int32_t shareType,
                                                                     const std::string& historyId,
                                                                     const std::string& deviceId) {
  return firstRecord(
      "SELECT *, ROWID FROM history WHERE history_id = ? AND history_type = ? AND device_id = ?",
      {historyId, int64_t{shareType}, deviceId});
}

// False can also mean that the lookup failed.
bool BWShareRecordAgent::existOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                                   const std::string& deviceId) {
  return shareRecordOfTypeByIdByDeviceId(shareType, historyId, deviceId) != nullptr;
}

// Rows come in no promised order. A failure part-way ends the loop like the last row does, so the
// list may be short or empty without a sign of it here.
std::vector<BWShareRecordPtr> BWShareRecordAgent::array() {
  std::vector<BWShareRecordPtr> records;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    BWResultSet rs = db->executeQuery("SELECT *, ROWID FROM history");
    while (rs.next()) records.push_back(shareRecordFromResultSet(rs));
  });
  return records;
}

int64_t BWShareRecordAgent::countOfShareType(int32_t shareType) {
  int64_t count = 0;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    // The alias gives the count a column name, as result sets are read by name.
    BWResultSet rs = db->executeQuery(
        "SELECT COUNT(*) countOfShareType FROM history WHERE history_type = ?", {int64_t{shareType}});
    if (rs.next()) count = rs.longLongIntForColumn("countOfShareType");
  });
  return count;
}
