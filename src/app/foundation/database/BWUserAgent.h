// Data access of the table user: the peers this device has met (device id, name, avatar
// number and path, two free texts). Stateless; every operation runs on the database thread
// and may be called from any thread. Failures come back as false / null results;
// BWDatabaseAgent::lastError() tells why.
#pragma once

#include <cstdint>
#include <string>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWUserInfo.h"

class BWUserAgent {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS user (user_id TEXT PRIMARY KEY,user_name TEXT,user_icon INTEGER,"
      "gender TEXT,signature TEXT,avatar_path TEXT)";

  // The stored user of the device id; null when none (or for an empty id).
  BWUserInfoPtr userInfoByDeviceId(const std::string& deviceId);
  // The same inside a block of the database thread, on its open connection.
  BWUserInfoPtr userInfoByDeviceIdWithDb(const std::string& deviceId, BWDatabaseConnection* db);
  // Inserts a row; on success the user's row id becomes the new row's. A failed insert (a
  // device id already stored, an empty one) leaves the row id as it was.
  bool insert(BWUserInfo& user);
  // Rewrites the row of the user's row id with its six fields.
  bool update(const BWUserInfo& user);
  // Inserts, or updates the row of the same device id; every stored field takes the user's
  // current value, absent ones included. The user's row id becomes its row's.
  bool save(BWUserInfo& user);
  bool deleteWithRowId(int64_t rowId);
  bool deleteWithDeviceId(const std::string& deviceId);
  static BWUserInfoPtr userFromRs(const BWResultSet& rs);

  // Creates the table when this connection has not seen it yet (database thread only).
  static bool prepareTable();
};
