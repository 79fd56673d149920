/*
 * Stores and loads users in the table user, with the device id as key. Writes first refuse a user
 * whose device id is empty, then bind the fields in the order of the SQL placeholders. Reads go
 * through userFromRs, which needs ROWID named in the query beside the star. save finds its row by
 * device id, while update goes by row id, so the two suit different callers.
 */
#include "app/foundation/database/BWUserAgent.h"

#include "app/foundation/database/BWDatabaseAgent.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// A user without device id has no key to be stored under.
bool refuseWithoutDeviceId(const BWUserInfo& user, BWDatabaseConnection* db) {
  // True means refused. The error is noted on the connection because no statement runs that could
  // set one.
  if (!user.deviceId().empty()) return false;
  if (db) db->noteError(BWDatabaseErrorKind::Constraint, "a user without device id");
  return true;
}

// Shared by insert and save; it repeats the device id check so that insert is covered as well. The
// row id of the user is set by insertRow, which is why the user is not const.
bool insertWithDb(BWUserInfo& user, BWDatabaseConnection* db) {
  if (!db || refuseWithoutDeviceId(user, db)) return false;
  return BWDatabaseAgent::insertRow(
      db, user,
      "INSERT INTO user (user_id, user_name, user_icon, gender, signature, avatar_path) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {user.deviceId(), user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
       BWDbText(user.signature()), BWDbText(user.avatarPath())});
}

}  // namespace

bool BWUserAgent::prepareTable() { return agent().ensureSchema("user", {kCreateTable}); }

BWUserInfoPtr BWUserAgent::userFromRs(const BWResultSet& rs) {
  auto user = std::make_shared<BWUserInfo>();
  user->setRowId(rs.longLongIntForColumn("ROWID"));
  // Id and name have no absent state, so NULL becomes an empty text. The three optional texts
  // further down keep NULL apart from empty.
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
  // An empty id is never stored by this class, so the lookup ends without a query.
  if (deviceId.empty()) return user;
  agent().syncQuery(prepareTable, "SELECT *, ROWID FROM user WHERE user_id = ?", {deviceId},
                    [&](BWResultSet& rs) {
                      if (rs.next()) user = userFromRs(rs);
                    });
  return user;
}

BWUserInfoPtr BWUserAgent::userInfoByDeviceIdWithDb(const std::string& deviceId,
                                                   BWDatabaseConnection* db) {
  BWUserInfoPtr user;
  // The caller is already on the database thread, so the table is prepared directly here instead
  // of through syncQuery.
  if (deviceId.empty() || !db || !prepareTable()) return user;
  BWResultSet rs = db->executeQuery("SELECT *, ROWID FROM user WHERE user_id = ?", {deviceId});
  if (rs.next()) user = userFromRs(rs);
  return user;
}

bool BWUserAgent::insert(BWUserInfo& user) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return insertWithDb(user, &db); });
}

bool BWUserAgent::update(const BWUserInfo& user) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    if (refuseWithoutDeviceId(user, &db)) return false;
    // Going by ROWID lets the device id itself change. A new id that another row already has
    // breaks the primary key, and the statement fails.
    return db.executeUpdate(
        "UPDATE user SET user_id = ?, user_name = ?, user_icon = ?, gender = ?, signature = ?, "
        "avatar_path = ? WHERE ROWID = ?",
        {user.deviceId(), user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
         BWDbText(user.signature()), BWDbText(user.avatarPath()), user.rowId()});
  });
}

bool BWUserAgent::save(BWUserInfo& user) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    if (refuseWithoutDeviceId(user, &db)) return false;
    // The key query decides which of the two callbacks runs: the update for a device id already
    // stored, the insert otherwise. The update leaves user_id out, as it is the key just matched.
    return BWDatabaseAgent::saveByKey(
        db, user, "SELECT ROWID FROM user WHERE user_id = ?", {user.deviceId()},
        [&] {
          return db.executeUpdate(
              "UPDATE user SET user_name = ?, user_icon = ?, gender = ?, signature = ?, "
              "avatar_path = ? WHERE user_id = ?",
              {user.userName(), int64_t{user.userIcon()}, BWDbText(user.gender()),
               BWDbText(user.signature()), BWDbText(user.avatarPath()), user.deviceId()});
        },
        [&] { return insertWithDb(user, &db); });
  });
}

bool BWUserAgent::deleteWithRowId(int64_t rowId) {
  // deleteWithRowIdWithTable takes no prepare callback, so the table is created in a block of its
  // own beforehand.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "user");
}

bool BWUserAgent::deleteWithDeviceId(const std::string& deviceId) {
  return agent().syncExecuteUpdate(prepareTable, "DELETE FROM user WHERE user_id = ?", {deviceId});
}
