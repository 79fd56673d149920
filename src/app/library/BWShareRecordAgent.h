// Data access of the table history: every share, sent or received, is one row. Stateless;
// every operation runs as one block on the database thread and may be called from any thread;
// the operations taking a connection run on the database thread only (inside a block).
// Failures come back as false / null / 0; BWDatabaseAgent::lastError() tells why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/library/BWShareRecord.h"

class BWRecord;

class BWShareRecordAgent {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS history (history_id TEXT,history_type INTEGER,timestamp TEXT,"
      "device_id TEXT,device_name TEXT,description TEXT,status INTEGER,error_code INTEGER,"
      "record_type INTEGER,content_type TEXT,content_id TEXT,mime_type TEXT,auto_open INTEGER,"
      "cookie TEXT)";
  static constexpr const char* kCreateQueryIndex =
      "CREATE INDEX IF NOT EXISTS query_idx ON history (history_type, history_id, device_id)";
  // Status reports and saves find rows by history id alone; the history is paged newest first.
  static constexpr const char* kCreateIdIndex =
      "CREATE INDEX IF NOT EXISTS history_id_idx ON history (history_id)";
  static constexpr const char* kCreateTimeIndex =
      "CREATE INDEX IF NOT EXISTS history_time_idx ON history (timestamp)";
  // Erasing a record counts the records left that name its item: by content id, not a scan.
  static constexpr const char* kCreateContentIndex =
      "CREATE INDEX IF NOT EXISTS history_content_idx ON history (content_id, history_type)";

  // Updates the rows of the record's history id, or inserts the record, in one transaction.
  // After an insert the record's row id is the new row's; after an update it is the first
  // matching row's.
  bool save(BWShareRecord& record);
  // Inserts a row; on success the record's row id becomes the new row's, a failed insert
  // leaves it as it was.
  bool insert(BWShareRecord& record);
  bool insertWithDb(BWShareRecord& record, BWDatabaseConnection* db);
  // Inserts every record in one transaction: all rows or, when one fails, none (the row ids of
  // the records are then left as they were). An empty list is true.
  bool batchInsert(const std::vector<BWShareRecordPtr>& records);
  // Rewrites every column of the rows of the record's history id (true also when none).
  bool update(const BWShareRecord& record);
  bool updateWithDb(const BWShareRecord& record, BWDatabaseConnection* db);
  // Rewrites the rows of a transfer's history id from the transfer as the sharing service
  // holds it: its fields, its own error code, the time of the rewrite, and as device name
  // the name the user table holds for its device (NULL when the device is not known).
  // False without a transfer record behind it.
  bool updateASRecord(const BWRecord& record);
  bool updateASRecordWithDb(const BWRecord& record, BWDatabaseConnection* db);
  // Sets status and error code of the rows of the history id, unless the stored row failed
  // already (status 3) with an error code at least as high: a failure is never turned into a
  // success or into a failure of a lower code. True also when no row has the id.
  bool updateStatusWithErrorById(int32_t status, int32_t errorCode, const std::string& historyId);
  bool deleteAll();
  bool deleteByRowId(int64_t rowId);
  bool deleteOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                  const std::string& deviceId);

  BWShareRecordPtr shareRecordByRowId(int64_t rowId);
  BWShareRecordPtr shareRecordByDeviceIdAndContentId(const std::string& deviceId,
                                                     const std::string& contentId);
  // The rows of the device, in table order: one query for a whole catalogue of its items.
  std::vector<BWShareRecordPtr> shareRecordsByDeviceId(const std::string& deviceId);
  BWShareRecordPtr shareRecordOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                                   const std::string& deviceId);
  bool existOfTypeByIdByDeviceId(int32_t shareType, const std::string& historyId,
                                 const std::string& deviceId);
  // Every row, in table order.
  std::vector<BWShareRecordPtr> array();
  int64_t countOfShareType(int32_t shareType);

  // The record of the row under a cursor that holds every column and the ROWID.
  static BWShareRecordPtr shareRecordFromResultSet(const BWResultSet& rs);
  // The same; a transfer that was still new or running when the history is read (the
  // application stopped during it) becomes failed with the code 1001 "Unfinished", in the
  // record and in its row. A transfer that runs in this process now (BWRunningTransfers) is
  // left as it is.
  BWShareRecordPtr shareRecordFromHistorySet(const BWResultSet& rs);
  // The unfinished rule on a record already read from the row of its row id.
  static void markUnfinished(BWShareRecord& record, BWDatabaseConnection* db);

  // Creates the table and its indexes when this connection has not seen them (database thread).
  static bool prepareTable();
  // The arguments of the thirteen columns from history_type to cookie.
  static BWDbArgs detailArguments(const BWShareRecord& record);
};
