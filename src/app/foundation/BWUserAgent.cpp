/*
 * Stores users in the "user" table, one SQL statement per operation, keyed by device id or by
 * ROWID. Each operation hands a block to the database agent and waits for it. Inside the block the
 * table is prepared first, then the shared connection is fetched and used. Results come back
 * through captured locals, so a missing connection leaves them at false or null.
 */
#include "app/foundation/BWUserAgent.h"

#include "app/foundation/BWDatabaseAgent.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// A user without device id has no key to be stored under.
bool refuseWithoutDeviceId(const BWUserInfo& user, BWDatabaseConnection* db) {
  // The refusal is also noted as a constraint error on the connection, so a caller sees more than
  // a bare false.
  if (!user.deviceId().empty()) return false;
  if (db) db->noteError(BWDatabaseErrorKind::Constraint, "a user without device id");
  return true;
}

bool insertWithDb(BWUserInfo& user, BWDatabaseConnection* db) {
  if (!db || refuseWithoutDeviceId(user, db)) return false;
  bool ok = db->executeUpdate(
      "INSERT INTO user (user_id, user_name, user_icon, gender, signature, avatar_path) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {user.deviceId(), user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
       BWDbText(user.signature()), BWDbText(user.avatarPath())});
  // Read within the same block as the insert, before another insert on this connection can replace
  // the value.
  if (ok) user.setRowId(db->lastInsertRowId());
  return ok;
}

}  // namespace

bool BWUserAgent::prepareTable() { return agent().ensureSchema("user", {kCreateTable}); }

BWUserInfoPtr BWUserAgent::userFromRs(const BWResultSet& rs) {
  auto user = std::make_shared<BWUserInfo>();
  user->setRowId(rs.longLongIntForColumn("ROWID"));
  user->setDeviceId(rs.stringForColumn("user_id").value_or(""));
  user->setUserName(rs.stringForColumn("user_name").value_or(""));
  // The icon before the path: a changed icon clears the path.
  user->setUserIcon(rs.intForColumn("user_icon"));
  user->setGender(rs.stringForColumn("gender"));
  user->setSignature(rs.stringForColumn("signature"));
  user->setAvatarPath(rs.stringForColumn("avatar_path"));
  return user;
}

BWUserInfoPtr BWUserAgent::userInfoByDeviceId(const std::string& deviceId) {
  BWUserInfoPtr user;
  if (deviceId.empty()) return user;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    // ROWID is named explicitly because SQLite leaves the implicit row id out of "*", and
    // userFromRs reads it.
    BWResultSet rs = db->executeQuery("SELECT *, ROWID FROM user WHERE user_id = ?", {deviceId});
    if (rs.next()) user = userFromRs(rs);
  });
  return user;
}

bool BWUserAgent::insert(BWUserInfo& user) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    ok = insertWithDb(user, BWDatabaseAgent::sharedDatabase());
  });
  return ok;
}

// The row is found by ROWID, so this can change a stored device id; save matches on the device id
// instead and leaves it as it is.
bool BWUserAgent::update(const BWUserInfo& user) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db || refuseWithoutDeviceId(user, db)) return;
    ok = db->executeUpdate(
        "UPDATE user SET user_id = ?, user_name = ?, user_icon = ?, gender = ?, signature = ?, "
        "avatar_path = ? WHERE ROWID = ?",
        {user.deviceId(), user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
         BWDbText(user.signature()), BWDbText(user.avatarPath()), user.rowId()});
  });
  return ok;
}

// Lookup and write share one transaction. With no row for the device id the user is inserted;
// otherwise that row is updated and its ROWID is copied into the user, whatever row id it carried
// before.
bool BWUserAgent::save(BWUserInfo& user) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db || refuseWithoutDeviceId(user, db)) return;
    int64_t rowId = 0;
    const int64_t before = user.rowId();
    ok = db->inTransaction([&] {
      // Drops errors left from before the lookup, such as a failed table preparation, so that the
      // check below sees only the lookup's own failure.
      db->clearError();
      BWResultSet rs = db->executeQuery("SELECT ROWID FROM user WHERE user_id = ?", {user.deviceId()});
      if (rs.next()) rowId = rs.longLongIntForColumn("ROWID");
      rs.close();
      if (db->lastError()) return false;  // the lookup failed: do not guess
      // Zero means that no row was found: SQLite numbers rows from 1 unless told otherwise.
      if (rowId == 0) return insertWithDb(user, db);
      return db->executeUpdate(
          "UPDATE user SET user_name = ?, user_icon = ?, gender = ?, signature = ?, "
          "avatar_path = ? WHERE user_id = ?",
          {user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
           BWDbText(user.signature()), BWDbText(user.avatarPath()), user.deviceId()});
    });
    if (ok && rowId != 0) user.setRowId(rowId);
    if (!ok) user.setRowId(before);  // an insert that was undone owns no row
  });
  return ok;
}

bool BWUserAgent::deleteWithRowId(int64_t rowId) {
  // The generic delete below does not create the table, so it is prepared here in a block of its
  // own.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "user");
}

bool BWUserAgent::deleteWithDeviceId(const std::string& deviceId) {
  bool ok = false;
  agent().syncExecuteBlock([&] {
    prepareTable();
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (db) ok = db->executeUpdate("DELETE FROM user WHERE user_id = ?", {deviceId});
  });
  return ok;
}
