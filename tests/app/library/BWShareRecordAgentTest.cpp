/*
 * Runs the history table's agent against a real SQLite database file and checks the outcome from
 * two sides: through the agent's own reads, and through a sqlite3 helper that queries the file by
 * its path. Each test calls open() first, then builds records with historyRecord and hands them to
 * an insert, save, update or delete. A row id of 0 marks a record that is not stored; a successful
 * insert writes the new id into the record passed in, and a failed one leaves it alone. Triggers
 * and a second connection bring about the failures.
 */
#include "app/library/BWShareRecordAgent.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "HistoryTestSupport.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWRecord.h"
#include "core/content/ContentItem.h"

namespace brindlow_test {
namespace {

using HistoryTable = DatabaseTest;

TEST_F(HistoryTable, TablesAndIndexesExistAfterFirstUse) {
  open();
  // One call for each of the three tables comes before the schema is read, so that all of them
  // have been used. On empty tables they give a count of 0 and two absent results.
  EXPECT_EQ(BWShareRecordAgent().countOfShareType(0), 0);
  EXPECT_FALSE(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("c", 0, "d"));
  EXPECT_FALSE(BWContainerAgent().containerById("c"));
  std::string schema =
      sqlite3(dbPath(), "SELECT type || ' ' || name || ' ' || tbl_name FROM sqlite_master ORDER BY name");
  // Each entry holds type, name and owning table and ends in the row's newline, so an index built
  // on the wrong table, or one whose table name merely starts alike, does not match.
  for (const char* expected :
       {"table history history\n", "index query_idx history\n", "index history_id_idx history\n",
        "index history_time_idx history\n", "index history_content_idx history\n",
        "table item item\n", "index item_key_idx item\n", "table collection collection\n",
        "index collection_key_idx collection\n"}) {
    EXPECT_NE(schema.find(expected), std::string::npos) << expected << schema;
  }
  // The order of the columns is pinned as well as their names, because SELECT * in the next test
  // prints a row in this order.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT group_concat(name, ',') FROM pragma_table_info('history')"),
            "history_id,history_type,timestamp,device_id,device_name,description,status,"
            "error_code,record_type,content_type,content_id,mime_type,auto_open,cookie\n");
}

TEST_F(HistoryTable, RecordsKeepEveryColumn) {
  open();
  BWShareRecordPtr record = historyRecord("1.s1.dev", 1, "dev", "2024-03-05 17:08:09");
  record->setMemo("hello");
  record->setRecordType(1);
  record->setContentType(3);  // a package is stored as a file
  record->setAutoOpen(1);
  record->setCookie("ck");
  record->setErrorCode(8);
  ASSERT_TRUE(BWShareRecordAgent().insert(*record));
  // Values not set above come from historyRecord: status 2, the name "Peer dev", the content id
  // "c-" plus the history id, and image/jpeg. The memo lands in the description column, and the
  // content type is stored as a word, not a number.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT * FROM history"),
            "1.s1.dev|1|2024-03-05 17:08:09|dev|Peer dev|hello|2|8|1|file|c-1.s1.dev|image/jpeg|1|ck\n");
  BWShareRecordPtr back = BWShareRecordAgent().shareRecordByRowId(record->rowId());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->historyId(), "1.s1.dev");
  EXPECT_EQ(back->timestamp(), localTime("2024-03-05 17:08:09"));
  // Type 3 went in, but the row holds only the word "file", which reads back as 5. The round trip
  // is therefore not exact for this field.
  EXPECT_EQ(back->contentType(), 5);
  EXPECT_EQ(back->memo(), "hello");
  EXPECT_EQ(back->cookie(), "ck");
  EXPECT_EQ(back->autoOpen(), 1);
  EXPECT_EQ(back->errorCode(), 8);
  EXPECT_EQ(back->rowId(), record->rowId());

  // Absent texts are NULL and read back absent.
  auto bare = std::make_shared<BWShareRecord>();
  // Only the id is set, so the other columns show what a fresh record carries: NULL for the texts
  // and -1, not NULL, for the error code.
  bare->setHistoryId("bare");
  ASSERT_TRUE(BWShareRecordAgent().insert(*bare));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT device_id IS NULL, cookie IS NULL, error_code FROM history "
                              "WHERE history_id = 'bare'"),
            "1|1|-1\n");
  EXPECT_FALSE(BWShareRecordAgent().shareRecordByRowId(bare->rowId())->deviceId());
}

TEST_F(HistoryTable, SaveInsertsOnceThenUpdatesInPlace) {
  open();
  BWShareRecordAgent history;
  BWShareRecordPtr record = historyRecord("0.s.dev", 0, "dev", "2024-01-01 10:00:00", 1);
  ASSERT_TRUE(history.save(*record));
  const int64_t rowId = record->rowId();
  EXPECT_GT(rowId, 0);
  record->setStatus(2);
  // A second object with the same type, id and device but a row id of 0. Save has to find the
  // stored row from these fields, as the object itself does not know that it was stored before.
  BWShareRecordPtr again = historyRecord("0.s.dev", 0, "dev", "2024-01-01 10:00:00", 2);
  ASSERT_TRUE(history.save(*again));
  // Save also hands the existing row's id to the new object, so later calls by row id work on it.
  EXPECT_EQ(again->rowId(), rowId);
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*), status FROM history"), "1|2\n");
}

TEST_F(HistoryTable, BatchInsertIsAllOrNothing) {
  open();
  BWShareRecordAgent history;
  // An empty batch counts as a success and writes nothing.
  EXPECT_TRUE(history.batchInsert({}));
  EXPECT_EQ(history.array().size(), 0u);

  // RAISE(ABORT) undoes only the statement that fails, and SQLite keeps the earlier inserts of an
  // open transaction. The table is empty afterwards only if the agent rolls the whole batch back.
  ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE INSERT ON history WHEN NEW.history_id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The refused record stands last, so "a" and "b" have already gone in when the failure comes.
  std::vector<BWShareRecordPtr> records = {historyRecord("a", 0, "d", "2024-01-01 10:00:00"),
                                           historyRecord("b", 0, "d", "2024-01-01 10:00:01"),
                                           historyRecord("bad", 0, "d", "2024-01-01 10:00:02")};
  EXPECT_FALSE(history.batchInsert(records));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Constraint);
  EXPECT_EQ(history.array().size(), 0u);
  // The ids of "a" and "b" must be 0 again too; otherwise they would point to rows that were
  // rolled back.
  for (const auto& record : records) EXPECT_EQ(record->rowId(), 0) << *record->historyId();

  // The same two objects are inserted again with the trigger still in place, which shows that the
  // failed attempt left nothing behind in them.
  records.pop_back();
  ASSERT_TRUE(history.batchInsert(records));
  EXPECT_EQ(history.countOfShareType(0), 2);
  EXPECT_NE(records[0]->rowId(), records[1]->rowId());
  EXPECT_EQ(history.shareRecordByRowId(records[1]->rowId())->historyId(), "b");
}

TEST_F(HistoryTable, StatusReportsNeverLowerAFailure) {
  open();
  struct Case {
    int32_t storedStatus, storedError, newStatus, newError, wantStatus, wantError;
  };
  // Once a row has status 3, a report is written only if its error code is higher than the stored
  // one: 8 over 1 is taken, 1 over 8 is not. Rows with status 0 or 1 take the new status even when
  // the code stays at -1.
  const Case cases[] = {
      {3, 8, 2, -1, 3, 8},  // a failure is not turned into a success
      {3, 8, 3, 8, 3, 8},   // the same failure again changes nothing
      {3, 8, 3, 1, 3, 8},   // nor does a lower code
      {3, 1, 3, 8, 3, 8},   // a higher code is written
      {1, -1, 2, -1, 2, -1},
      {1, -1, 3, 0, 3, 0},
      {0, -1, 3, 6, 3, 6},
  };
  BWShareRecordAgent history;
  int n = 0;
  for (const Case& c : cases) {
    // Rows of earlier cases stay in the table, so each case needs an id of its own. The count at
    // the end relies on this.
    std::string id = "id" + std::to_string(n++);
    BWShareRecordPtr record = historyRecord(id, 0, "d", "2024-01-01 10:00:00", c.storedStatus);
    record->setErrorCode(c.storedError);
    ASSERT_TRUE(history.insert(*record));
    // The update returns true even when the rule leaves the row as it was, so the result alone
    // does not tell whether something was written.
    EXPECT_TRUE(history.updateStatusWithErrorById(c.newStatus, c.newError, id));
    BWShareRecordPtr back = history.shareRecordByRowId(record->rowId());
    EXPECT_EQ(back->status(), c.wantStatus) << id;
    EXPECT_EQ(back->errorCode(), c.wantError) << id;
  }
  // An id with no row is no failure either, and the count below shows that no row was added for
  // it.
  EXPECT_TRUE(history.updateStatusWithErrorById(2, -1, "not-stored"));
  EXPECT_EQ(history.array().size(), std::size(cases));
}

TEST_F(HistoryTable, LookupsAndDeletesMatchEveryKey) {
  open();
  BWShareRecordAgent history;
  // Three rows share the id "x": the second differs from the first only in type, the third only in
  // device. A lookup or delete that ignored one part of the key would hit the wrong row.
  ASSERT_TRUE(history.batchInsert({historyRecord("x", 0, "d1", "2024-01-01 10:00:00"),
                                   historyRecord("x", 1, "d1", "2024-01-01 10:00:00"),
                                   historyRecord("x", 0, "d2", "2024-01-01 10:00:00")}));
  EXPECT_TRUE(history.existOfTypeByIdByDeviceId(1, "x", "d1"));
  EXPECT_FALSE(history.existOfTypeByIdByDeviceId(1, "x", "d2"));
  EXPECT_EQ(history.shareRecordByDeviceIdAndContentId("d2", "c-x")->deviceId(), "d2");
  EXPECT_FALSE(history.shareRecordByDeviceIdAndContentId("d3", "c-x"));
  // The two rows that remain each agree with the deleted key in two of its three parts.
  ASSERT_TRUE(history.deleteOfTypeByIdByDeviceId(0, "x", "d1"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT history_type, device_id FROM history ORDER BY ROWID"),
            "1|d1\n0|d2\n");
  EXPECT_EQ(history.countOfShareType(0), 1);
  ASSERT_TRUE(history.deleteAll());
  EXPECT_TRUE(history.array().empty());
}

TEST_F(HistoryTable, RowIdsBeyond32BitsWork) {
  open();
  BWShareRecordAgent history;
  // This is 4294967301. Cut to 32 bits it would be 5, so a narrowed id would miss the row or name
  // another one.
  const int64_t high = (int64_t{1} << 32) + 5;
  ASSERT_TRUE(history.insert(*historyRecord("seed", 0, "d", "2024-01-01 10:00:00")));
  ASSERT_TRUE(exec("UPDATE history SET ROWID = ? WHERE history_id = 'seed'", {high}));
  BWShareRecordPtr record = historyRecord("next", 0, "d", "2024-01-01 10:00:00");
  ASSERT_TRUE(history.insert(*record));
  // SQLite gives a new row the largest row id in the table plus one, here 4294967302, so the
  // insert itself has to report a 64-bit id.
  EXPECT_EQ(record->rowId(), high + 1);
  EXPECT_EQ(history.shareRecordByRowId(high)->historyId(), "seed");
  ASSERT_TRUE(history.deleteByRowId(high + 1));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT ROWID, history_id FROM history"), "4294967301|seed\n");
  // 2^31 + 1 is not mistaken for a negative id either.
  ASSERT_TRUE(exec("UPDATE history SET ROWID = ? WHERE history_id = 'seed'", {(int64_t{1} << 31) + 1}));
  // The id is 2147483649, which would turn into -2147483647 in a signed 32-bit integer.
  EXPECT_EQ(history.shareRecordByRowId((int64_t{1} << 31) + 1)->historyId(), "seed");
}

TEST_F(HistoryTable, AFailedInsertLeavesTheRowIdAlone) {
  open();
  BWShareRecordAgent history;
  // A first row goes in so that the connection has a last insert id other than 0. Copying that id
  // without looking at the result of the insert would show up below.
  ASSERT_TRUE(history.insert(*historyRecord("keep", 0, "d", "2024-01-01 10:00:00")));
  ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE INSERT ON history "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  BWShareRecordPtr record = historyRecord("new", 0, "d", "2024-01-01 10:00:00");
  EXPECT_FALSE(history.insert(*record));
  EXPECT_EQ(record->rowId(), 0);
  // Save takes its insert path here, as no row "new" exists, and must pass the failure on in the
  // same way.
  EXPECT_FALSE(history.save(*record));
  EXPECT_EQ(record->rowId(), 0);
}

TEST_F(HistoryTable, ALockedDatabaseIsAClearFailure) {
  open();
  BWShareRecordAgent history;
  ASSERT_TRUE(history.insert(*historyRecord("a", 0, "d", "2024-01-01 10:00:00")));
  {
    SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE);
    // The exclusive transaction keeps other writers out. Readers can go on beside it only in
    // SQLite's write-ahead log mode, so the count below also depends on the database being opened
    // in that mode.
    other.exec("BEGIN EXCLUSIVE");
    BWShareRecordPtr record = historyRecord("b", 0, "d", "2024-01-01 10:00:00");
    EXPECT_FALSE(history.batchInsert({record}));
    EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Locked);
    EXPECT_EQ(record->rowId(), 0);
    // Reads go on beside the other writer, and see only what was committed.
    EXPECT_EQ(history.countOfShareType(0), 1);
    // A successful read clears the error that the refused batch left, so lastError speaks of the
    // latest call only.
    EXPECT_FALSE(BWDatabaseAgent::lastError());
    other.exec("ROLLBACK");
  }
  // The lock is gone after the rollback, and the same agent writes again without being reopened.
  EXPECT_TRUE(history.insert(*historyRecord("c", 0, "d", "2024-01-01 10:00:00")));
}

// A transfer's view rewrites the rows of its history id: its own fields, its own error code, the
// time of the rewrite, and the user table's name for its device (NULL for a device not met).
TEST_F(HistoryTable, RewriteFromATransfer) {
  open();
  BWShareRecordAgent history;
  BWUserInfo known;
  // Only this device is in the user table. Its name differs from the one the transfer carries, so
  // the row shows which of the two was used.
  known.setDeviceId("dev-known");
  known.setUserName("Ann\xC3\xA9");
  ASSERT_TRUE(BWUserAgent().save(known));

  auto fileItem = [](const std::string& id) {
    auto map = std::make_shared<sdk::content::ContentProperties>();
    map->put("id", id);
    map->put("name", std::wstring(L"a.txt"));
    return std::make_shared<sdk::content::FileItem>(map);
  };
  struct Case {
    const char* name;
    bool collection;
    const char* device;
    int32_t viewError;  // the view's own code, which is what the row takes
    int32_t coreStatus;
    std::string wantRow;
  };
  // The last field of wantRow is the result of device_name IS NULL, since NULL and an empty text
  // print alike. The folder row has one bar more than its columns need: its content_id is itself
  // the text "|2014", made from the collection's empty first argument and "2014".
  const Case cases[] = {
      {"item to a known device", false, "dev-known", -1, sdk::channel::STATUS_COMPLETED,
       "0|dev-known|Ann\xC3\xA9|memo|2|-1|0|file|f-1|text/plain|1|ck|0\n"},
      {"item to a device not met", false, "dev-new", 5, sdk::channel::STATUS_FAILED,
       "0|dev-new||memo|3|5|0|file|f-1|text/plain|1|ck|1\n"},
      {"cancelled stays cancelled", false, "dev-known", 8, sdk::channel::STATUS_FAILED,
       "0|dev-known|Ann\xC3\xA9|memo|3|8|0|file|f-1|text/plain|1|ck|0\n"},
      {"folder", true, "dev-known", -1, sdk::channel::STATUS_TRANSFERRING,
       "0|dev-known|Ann\xC3\xA9|memo|1|-1|1|file||2014|text/plain|1|ck|0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk::channel::ShareRecordPtr core;
    if (c.collection) {
      core = sdk::channel::ShareRecordFactory::createCollectionRecord(
          sdk::channel::SHARE_TYPE_SEND,
          std::make_shared<sdk::channel::FolderCollection>("", "2014", L"Docs"));
    } else {
      core = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND,
                                                                fileItem("f-1"));
    }
    core->setDevice(c.device, L"Name the peer gave");
    core->mDescription = L"memo";
    core->mMimeType = "text/plain";
    core->mAutoOpen = true;
    core->mCookie = "ck";
    core->setStatus(static_cast<sdk::channel::Status>(c.coreStatus));
    BWRecordPtr view = BWRecord::initWitchShareRecordPtr(core);
    // The code is set on the view and not on the core record, after the view was made.
    view->setErrorCode(c.viewError);

    // The row as it was written when the transfer began, an hour ago, and a row of another id.
    const std::string id = core->getUniqueId();
    // The old row has status 0, the type image/jpeg and a "Peer" name, none of which the expected
    // rows contain, so a field the rewrite skipped would be seen.
    ASSERT_TRUE(history.insert(*historyRecord(id, 0, c.device, "2001-01-01 00:00:00", 0)));
    ASSERT_TRUE(history.insert(*historyRecord("other", 0, c.device, "2001-01-01 00:00:00", 0)));
    // Stored times have whole seconds. A rewrite at 12:00:00.7 reads back as 12:00:00, which would
    // lie before a start taken at 12:00:00.6; the second taken off allows for that.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    EXPECT_TRUE(history.updateASRecord(*view));
    EXPECT_EQ(sqlite3(dbPath(),
                      "SELECT history_type, device_id, device_name, description, status, "
                      "error_code, record_type, content_type, content_id, mime_type, auto_open, "
                      "cookie, device_name IS NULL FROM history WHERE history_id = '" + id + "'"),
              c.wantRow);
    BWShareRecordPtr back = history.shareRecordOfTypeByIdByDeviceId(0, id, c.device);
    ASSERT_TRUE(back);
    EXPECT_GE(back->timestamp(), before);
    // This row has the same device and type, so only the history id keeps it out of the rewrite.
    EXPECT_EQ(sqlite3(dbPath(), "SELECT status, timestamp FROM history WHERE history_id = 'other'"),
              "0|2001-01-01 00:00:00\n");
    ASSERT_TRUE(history.deleteAll());
  }

  // A view with no transfer behind it names no row.
  ASSERT_TRUE(history.insert(*historyRecord("", 0, "d", "2001-01-01 00:00:00", 0)));
  // The stored row has an empty id on purpose: if the view's absent id were treated as empty text,
  // this row would be rewritten. The call returns false and status 0 stays.
  EXPECT_FALSE(history.updateASRecord(BWRecord()));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status FROM history"), "0\n");
}

}  // namespace
}  // namespace brindlow_test
