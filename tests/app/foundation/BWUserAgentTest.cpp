/*
 * Checks the table of peers, which holds one row for each device id. Tests build user objects,
 * save, insert, update or delete them through the agent, then read them back through it or look at
 * the database with plain SQL. A successful write also sets the row id in the object passed in,
 * and later deletes by row id depend on that.
 */
#include "app/foundation/database/BWUserAgent.h"

#include "DatabaseFixture.h"

namespace brindlow_test {
namespace {

using UserTable = DatabaseTest;

BWUserInfoPtr peer(const std::string& id, const std::string& name, int32_t icon) {
  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId(id);
  user->setUserName(name);
  user->setUserIcon(icon);
  return user;
}

TEST_F(UserTable, KeepsThePeersMet) {
  open();
  BWUserAgent users;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(users.save(*peer("dev-" + std::to_string(i), "Peer " + std::to_string(i), i)));
  }
  agent().reopen();  // kept on disk
  for (int i = 1; i <= 3; ++i) {
    // Read after the reopen, so the values come from the database and not from the objects saved
    // above.
    BWUserInfoPtr stored = users.userInfoByDeviceId("dev-" + std::to_string(i));
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ(stored->userName(), "Peer " + std::to_string(i));
    EXPECT_EQ(stored->userIcon(), i);
    EXPECT_GT(stored->rowId(), 0);
  }
  std::string schema = sqlite3(dbPath(), "SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
  EXPECT_NE(schema.find("table user\n"), std::string::npos) << schema;
  // SQLite creates an index of this name by itself for a unique or primary key constraint, so
  // finding it shows that the table enforces one.
  EXPECT_NE(schema.find("index sqlite_autoindex_user_1\n"), std::string::npos) << schema;
  EXPECT_FALSE(users.userInfoByDeviceId("dev-9"));
  EXPECT_FALSE(users.userInfoByDeviceId(""));
}

TEST_F(UserTable, SavingTheSameDeviceTwiceKeepsOneRowWithTheLatestValues) {
  open();
  BWUserAgent users;
  BWUserInfoPtr first = peer("dev-1", "Ann", 2);
  first->setGender("f");
  ASSERT_TRUE(users.save(*first));
  BWUserInfoPtr second = peer("dev-1", "Ann B", 5);
  ASSERT_TRUE(users.save(*second));
  // The second object was new, yet it receives the id of the existing row.
  EXPECT_EQ(first->rowId(), second->rowId());
  // The gender set by the first save is gone: saving replaces the old values and does not merge
  // them.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*), user_name, user_icon, gender IS NULL FROM user"),
            "1|Ann B|5|1\n");
}

TEST_F(UserTable, AvatarPathsComeAndGo) {
  open();
  BWUserAgent users;
  BWUserInfoPtr user = peer("dev-1", "Ann", 2);
  ASSERT_TRUE(users.save(*user));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT avatar_path IS NULL FROM user"), "1\n");
  user->setAvatarPath("NSDocumentDirectory:/avatar/dev-1.jpg");
  ASSERT_TRUE(users.save(*user));
  EXPECT_EQ(users.userInfoByDeviceId("dev-1")->avatarPath(), "NSDocumentDirectory:/avatar/dev-1.jpg");
  // An unset path is written as NULL, so a save can also clear a column.
  user->setAvatarPath(std::nullopt);
  ASSERT_TRUE(users.save(*user));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT avatar_path IS NULL FROM user"), "1\n");
}

TEST_F(UserTable, StoredIconsAreFoldedWhenRead) {
  open();
  ASSERT_TRUE(BWUserAgent().save(*peer("seed", "x", 1)));
  // Plain SQL puts the number in unchanged, which leaves the reading side to fold it: 9 comes back
  // as 1, while 0 stays 0.
  ASSERT_TRUE(exec("INSERT INTO user (user_id, user_icon, avatar_path) VALUES ('nine', 9, 'p')"));
  ASSERT_TRUE(exec("INSERT INTO user (user_id, user_icon, avatar_path) VALUES ('zero', 0, 'p')"));
  BWUserInfoPtr nine = BWUserAgent().userInfoByDeviceId("nine");
  EXPECT_EQ(nine->userIcon(), 1);
  EXPECT_EQ(nine->avatarPath(), "p");  // the path is read after the icon
  EXPECT_EQ(BWUserAgent().userInfoByDeviceId("zero")->userIcon(), 0);
}

TEST_F(UserTable, FailedInsertsLeaveRowIdsAloneAndDeletesHitTheirOwnRow) {
  open();
  BWUserAgent users;
  BWUserInfoPtr ann = peer("dev-1", "Ann", 1);
  BWUserInfoPtr bob = peer("dev-2", "Bob", 2);
  ASSERT_TRUE(users.insert(*ann));
  ASSERT_TRUE(users.insert(*bob));
  BWUserInfoPtr again = peer("dev-1", "Ann again", 3);
  // Unlike save, insert does not take over an existing row, so the same device id is a constraint
  // error.
  EXPECT_FALSE(users.insert(*again));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Constraint);
  EXPECT_EQ(again->rowId(), 0);
  // The failed insert left the id at 0, which matches no row. Had it picked up the id of an
  // earlier insert, this would delete Ann or Bob.
  users.deleteWithRowId(again->rowId());
  EXPECT_TRUE(users.userInfoByDeviceId("dev-1"));
  EXPECT_TRUE(users.userInfoByDeviceId("dev-2"));

  BWUserInfo anonymous;
  // A user without a device id has no key to be stored under; both writers refuse it and the count
  // stays at 2.
  EXPECT_FALSE(users.save(anonymous));
  EXPECT_FALSE(users.insert(anonymous));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM user"), "2\n");

  ann->setUserName("Ann renamed");
  EXPECT_TRUE(users.update(*ann));
  EXPECT_EQ(users.userInfoByDeviceId("dev-1")->userName(), "Ann renamed");
  EXPECT_TRUE(users.deleteWithRowId(ann->rowId()));
  EXPECT_FALSE(users.userInfoByDeviceId("dev-1"));
  EXPECT_TRUE(users.deleteWithDeviceId("dev-2"));
  // Deleting a device that is already gone still succeeds, so true does not mean that a row was
  // removed.
  EXPECT_TRUE(users.deleteWithDeviceId("dev-2"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM user"), "0\n");
}

}  // namespace
}  // namespace brindlow_test
