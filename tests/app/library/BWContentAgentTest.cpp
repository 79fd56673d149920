/*
 * Checks the item table through its two agents: the general one that inserts, saves, looks up and
 * deletes rows, and the one for received items. Tests write rows with an agent or plain SQL, then
 * compare the agent's answer with the table's text. Source device and item id form the key of a
 * save, while the stored type and the data1 text together decide what kind of item a row reads
 * back as. Other tests cover which items count as present, and how a write behaves beside another
 * connection that holds the write lock.
 */
#include "app/library/BWContentAgent.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWReceivedContentAgent.h"

namespace brindlow_test {
namespace {

// Adds a text dump of the main columns in row order, so a test can compare the whole table at
// once. A NULL column prints as nothing between its bars.
class ItemTable : public DatabaseTest {
 protected:
  static std::string itemTable() {
    return sqlite3(dbPath(),
                   "SELECT source_device_id, item_type, item_id, name, item_exist, data1 FROM item "
                   "ORDER BY ROWID");
  }
};

// Fills just the key, the type, the name and a small size. Path, presence and data1 keep their
// defaults, so a test sets the ones it is about.
BWItemRow itemRow(const std::string& source, const std::string& id, int32_t type,
                  const std::string& name = "n") {
  BWItemRow item;
  item.sourceDeviceId = source;
  item.contentId = id;
  item.contentType = type;
  item.name = name;
  item.fileSize = 10;
  return item;
}

TEST_F(ItemTable, EveryColumnIsStoredAndReadBack) {
  open();
  BWItemRow item = itemRow("peer", "i1", 2, "pic.jpg");
  // The size is 2 to the power of 40 plus 3, or 1099511627779, which shows that it is kept in 64
  // bits.
  item.fileSize = (uint64_t{1} << 40) + 3;
  item.filePath = "NSDocumentDirectory:/Received/photo/pic.jpg";
  item.itemExist = 1;
  item.hasThumbnail = true;
  item.thumbnailPath = "NSDocumentDirectory:/Received/thumbnail/t.png";
  item.version = "1003";
  item.rawExt = "jpg";
  item.data1 = "d1";
  item.data5 = "d5";
  ASSERT_TRUE(BWContentAgent().insert(item));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT * FROM item"),
            "peer|photo|i1|1099511627779|NSDocumentDirectory:/Received/photo/pic.jpg|pic.jpg|1|1|"
            "NSDocumentDirectory:/Received/thumbnail/t.png|1003|jpg|d1||||d5\n");
  BWItemRowPtr back = BWContentAgent().contentItemByIdWithContentTypeAndSourceId("i1", 2, "peer");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rowId(), item.rowId());
  EXPECT_EQ(back->fileSize, item.fileSize);
  EXPECT_EQ(back->filePath, item.filePath);
  EXPECT_EQ(back->thumbnailPath, item.thumbnailPath);
  EXPECT_TRUE(back->hasThumbnail);
  EXPECT_EQ(back->data1, "d1");
  // A column that was never set comes back as no value, which is not the same as an empty text.
  EXPECT_FALSE(back->data2);
  EXPECT_EQ(back->data5, "d5");
  // The type is part of the lookup.
  EXPECT_FALSE(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("i1", 1, "peer"));
}

TEST_F(ItemTable, RowsReadBackAsTheKindTheyHold) {
  open();
  struct Case {
    const char* type;
    const char* data1;  // nullptr: NULL
    int32_t wantType;
    int32_t wantKind;
    const char* wantClass;  // what the row reads back as, as an application item
  };
  ASSERT_TRUE(BWContentAgent().deleteAll());  // creates the table
  // data1 changes the kind of rows stored as "file" only: a file with "photo" keeps type 5 but has
  // kind 2 and becomes a photo item. A name that is not known, or none, leaves it a file. In the
  // music and photo rows data1 is ignored, so music with "photo" is still a song.
  const Case cases[] = {
      {"file", "photo", 5, 2, "photo"}, {"file", "video", 5, 1, "video"},
      {"file", "music", 5, 0, "song"},   {"file", "bogus", 5, 5, "file"},
      {"file", nullptr, 5, 5, "file"},   {"app", nullptr, 3, 3, "plain"},
      {"music", "photo", 0, 0, "song"},  {"contact", nullptr, 4, 4, "contact"},
      {"photo", "music", 2, 2, "photo"},
  };
  // Photo and video are tried before the general media item, so an item that matches more than one
  // cast gets the narrower name.
  auto classOf = [](const BWContentItemPtr& item) -> std::string {
    if (std::dynamic_pointer_cast<BWPhotoItem>(item)) return "photo";
    if (std::dynamic_pointer_cast<BWVideoItem>(item)) return "video";
    if (std::dynamic_pointer_cast<BWMediaItem>(item)) return "song";
    if (std::dynamic_pointer_cast<BWContactItem>(item)) return "contact";
    if (std::dynamic_pointer_cast<BWFileItem>(item)) return "file";
    return item ? "plain" : "none";
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "k" + std::to_string(n++);
    ASSERT_TRUE(exec("INSERT INTO item (source_device_id, item_type, item_id, data1) VALUES "
                     "('d', ?, ?, ?)",
                     {std::string(c.type), id, c.data1 ? BWDbValue(std::string(c.data1)) : nullptr}))
        << BWDatabaseAgent::lastError().message;
    // Read as every reader does, through a cursor on the row ("app" rows are not found by
    // type, which is looked up as "file").
    BWItemRowPtr item;
    // The row is built inside the block, while the cursor still stands on it. What leaves the
    // block is the finished item, not the result set.
    agent().syncExecuteBlock([&] {
      BWResultSet rs = BWDatabaseAgent::sharedDatabase()->executeQuery(
          "SELECT *, ROWID FROM item WHERE item_id = ?", {id});
      if (rs.next()) item = BWContentAgent::contentItemByResultSet(rs);
    });
    ASSERT_TRUE(item) << id;
    EXPECT_EQ(item->contentType, c.wantType) << id;
    EXPECT_EQ(item->kind(), c.wantKind) << id;
    BWContentItemPtr object = item->toContentItem();
    EXPECT_EQ(classOf(object), c.wantClass) << id;
    // The application object carries the kind, not the stored type, so a file row with "photo"
    // reports 2 here although the row itself says 5.
    EXPECT_EQ(object->contentType(), c.wantKind) << id;
    // The file's own type name stays with the item.
    EXPECT_EQ(object->data1(), item->data1) << id;
  }
  // Written again, a package row is a file row.
  BWItemRowPtr app = BWContentAgent().contentItemByIdWithContentTypeAndSourceId("k5", 3, "d");
  // k5 is the sixth case, the "app" row. Looking it up with type 3 searches for "file" and misses
  // it, but the save below finds it by device and id and rewrites its type.
  EXPECT_FALSE(app);
  BWItemRow package = itemRow("d", "k5", 3);
  ASSERT_TRUE(BWContentAgent().save(package));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT item_type FROM item WHERE item_id = 'k5'"), "file\n");
}

TEST_F(ItemTable, SavesTestUpdateAndInsertUnderTheOneKey) {
  open();
  BWContentAgent items;
  BWItemRow first = itemRow("dev", "i1", 0, "first");
  ASSERT_TRUE(items.save(first));
  BWItemRow second = itemRow("dev", "i1", 3, "second");  // a package is stored as a file
  ASSERT_TRUE(items.save(second));
  // The type differs between the two saves, yet both hit one row, because the type is not part of
  // the save key.
  EXPECT_EQ(second.rowId(), first.rowId());
  EXPECT_EQ(itemTable(), "dev|file|i1|second|0|\n");

  // Under another key than the item's own: that key is tested, updated and inserted.
  BWItemRow other = itemRow("dev", "i1", 1, "third");
  // The key given in the call wins over the one in the item, whose source changes from "dev" to
  // "local". The first call inserts a row, and the second updates it, which leaves two rows in the
  // table.
  ASSERT_TRUE(items.saveWithSourceIdWithContentId(other, "local", "i1"));
  EXPECT_EQ(other.sourceDeviceId, "local");
  EXPECT_NE(other.rowId(), first.rowId());
  other.name = "fourth";
  ASSERT_TRUE(items.saveWithSourceIdWithContentId(other, "local", "i1"));
  EXPECT_EQ(itemTable(), "dev|file|i1|second|0|\nlocal|video|i1|fourth|0|\n");
}

TEST_F(ItemTable, AbsolutePathsComeBackStoredAndTheRowsAreRewritten) {
  open();
  // Building the text with absolutePath gives a path inside this test's Documents folder, which is
  // what allows it to be turned back into the prefixed form.
  std::string documents = BWUtils::absolutePath("NSDocumentDirectory:/Received/file/a.txt");
  ASSERT_FALSE(documents.empty());
  BWItemRow item = itemRow("dev", "i1", 5);
  item.filePath = documents;
  ASSERT_TRUE(BWContentAgent().insert(item));
  BWItemRowPtr back = BWContentAgent().contentItemByIdWithContentTypeAndSourceId("i1", 5, "dev");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->filePath, "NSDocumentDirectory:/Received/file/a.txt");
  EXPECT_EQ(sqlite3(dbPath(), "SELECT file_path FROM item"), "NSDocumentDirectory:/Received/file/a.txt\n");
}

TEST_F(ItemTable, DeletedReceivedFilesAreMarkedOnlyForOtherDevices) {
  open();
  BWContentAgent items;
  for (const char* source : {"local", "peer1", "peer2"}) {
    BWItemRow item = itemRow(source, "i", 5);
    item.filePath = "NSDocumentDirectory:/f";
    item.itemExist = 1;
    ASSERT_TRUE(items.insert(item));
  }
  // Three devices share one path. The call clears item_exist but keeps the rows, and leaves out
  // the device named as local.
  ASSERT_TRUE(items.deleteReceiveFileWithPathLocalDeviceId("NSDocumentDirectory:/f", "local"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT source_device_id, item_exist FROM item ORDER BY ROWID"),
            "local|1\npeer1|0\npeer2|0\n");
  // Here the source makes no difference: the local row and the two marked ones get the new path.
  ASSERT_TRUE(items.replaceFilePathToPath("NSDocumentDirectory:/f", "NSDocumentDirectory:/g"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM item WHERE file_path = 'NSDocumentDirectory:/g'"),
            "3\n");
  // The same id exists under other devices, so both parts of the key are needed to remove just one
  // row.
  ASSERT_TRUE(items.deleteWithItemIdAndSourceDeviceId("i", "peer1"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT group_concat(source_device_id) FROM item"), "local,peer2\n");
  ASSERT_TRUE(items.deleteAll());
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM item"), "0\n");
}

TEST_F(ItemTable, PresenceDependsOnTheKindAndWhatIsThere) {
  open();
  std::string stored = "NSDocumentDirectory:/here.bin";
  fs::path file = BWUtils::absolutePath(stored);
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  ASSERT_TRUE(fs::exists(file));
  // Stands in for the photo library: one asset address exists and any other is gone. The lookup is
  // set statically, so it has to be cleared at the end of the test.
  BWContentAgent::setAssetLookup([](const std::string& url) { return url == "assets-library://asset/ok"; });
  struct Case {
    const char* id;
    int32_t type;
    const char* data1;
    const char* path;
    int32_t itemExist;
    bool want;
  };
  // Files and music are present when their path exists on disk, even with item_exist 0. A contact
  // is not, although its file is there. A photo with item_exist 1 is looked up as an asset, and
  // with 0 its file decides. A file row whose data1 says "photo" follows the photo rule.
  const Case cases[] = {
      {"file-here", 5, nullptr, "NSDocumentDirectory:/here.bin", 0, true},
      {"file-gone", 5, nullptr, "NSDocumentDirectory:/gone.bin", 0, false},
      {"music-here", 0, nullptr, "NSDocumentDirectory:/here.bin", 0, true},
      {"contact", 4, nullptr, "NSDocumentDirectory:/here.bin", 0, false},
      {"photo-no-path", 2, nullptr, nullptr, 0, false},
      {"photo-file", 2, nullptr, "NSDocumentDirectory:/here.bin", 0, true},
      {"photo-asset", 2, nullptr, "assets-library://asset/ok", 1, true},
      {"photo-asset-gone", 2, nullptr, "assets-library://asset/gone", 1, false},
      {"file-as-photo-asset", 5, "photo", "assets-library://asset/ok", 1, true},
  };
  BWContentAgent items;
  for (const Case& c : cases) {
    BWItemRow item = itemRow("peer", c.id, c.type);
    if (c.data1) item.data1 = c.data1;
    if (c.path) item.filePath = c.path;
    item.itemExist = c.itemExist;
    ASSERT_TRUE(items.insert(item));
    std::vector<std::string> assets;
    EXPECT_EQ(items.existOfTypeDeviceIdContentIdObj(c.type, "peer", c.id, &assets), c.want) << c.id;
    // The address is collected only for an item that is present as an asset. "photo-file" is
    // present as well, but as a plain file, so its list stays empty.
    EXPECT_EQ(assets.size(), c.want && c.itemExist ? 1u : 0u) << c.id;
    EXPECT_FALSE(items.existOfTypeDeviceIdContentIdObj(c.type, "other", c.id, nullptr)) << c.id;
  }
  // Asked at once, per type, the answers are the same; ids of no row, of another type or
  // device are not there. More ids than one statement takes are asked in parts.
  std::vector<std::string> everyId{"none"};
  for (const Case& c : cases) everyId.push_back(c.id);
  // With "none" and the nine cases this makes 910 ids, enough to need more than one statement.
  for (int i = 0; i < 900; ++i) everyId.push_back("filler-" + std::to_string(i));
  for (int32_t type : {0, 2, 4, 5}) {
    std::set<std::string> want;
    for (const Case& c : cases) {
      if (c.type == type && c.want) want.insert(c.id);
    }
    EXPECT_EQ(items.existingOfTypeDeviceIdContentIds(type, "peer", everyId), want) << type;
    EXPECT_TRUE(items.existingOfTypeDeviceIdContentIds(type, "other", everyId).empty()) << type;
  }
  everyId.push_back("file-here");
  // Moves the repeated id to the front, so "file-here" is asked for twice in one call. The answer
  // still holds it once.
  std::rotate(everyId.begin(), everyId.end() - 1, everyId.end());
  EXPECT_EQ(items.existingOfTypeDeviceIdContentIds(5, "peer", everyId),
            (std::set<std::string>{"file-here", "file-as-photo-asset"}));
  BWContentAgent::setAssetLookup(nullptr);
  // With no lookup installed, an asset cannot be confirmed and counts as absent.
  EXPECT_FALSE(items.existOfTypeDeviceIdContentIdObj(2, "peer", "photo-asset", nullptr));
}

using ReceivedItemRows = ItemTable;

TEST_F(ReceivedItemRows, UpdatesFindTheRowTheSaveFindsAndSayWhenNoneChanged) {
  open();
  // The row is stored as type 5 with "music" in data1, while the received item below says type 0.
  // The update must match by device and id and leave the type column as it is.
  BWItemRow stored = itemRow("peer", "i1", 5, "stored");
  stored.data1 = "music";
  ASSERT_TRUE(BWContentAgent().insert(stored));

  // The received item's type differs from the stored name; the row is still its row and keeps
  // its type name.
  BWItemRow received = itemRow("peer", "i1", 0, "imported");
  received.filePath = "NSDocumentDirectory:/Received/music/a.mp3";
  received.itemExist = 1;
  received.data1 = "music";
  BWReceivedContentAgent rows;
  EXPECT_TRUE(rows.update(received));
  EXPECT_EQ(itemTable(), "peer|file|i1|imported|1|music\n");

  BWItemRow missing = itemRow("peer", "nope", 5);
  // An update that matches no row is a failure and sets the last error. It does not insert the
  // row.
  EXPECT_FALSE(rows.update(missing));
  EXPECT_TRUE(BWDatabaseAgent::lastError());

  received.name = "saved";
  EXPECT_TRUE(rows.save(received));
  EXPECT_EQ(itemTable(), "peer|file|i1|saved|1|music\n");
  BWItemRow app = itemRow("peer", "pkg", 3, "app");
  EXPECT_TRUE(rows.save(app));
  // This save inserts the row but does not hand its id back, so the caller's item still has row id
  // 0.
  EXPECT_EQ(app.rowId(), 0);
  EXPECT_EQ(itemTable(), "peer|file|i1|saved|1|music\npeer|file|pkg|app|0|\n");
}

// The row of a received file is written when the receive ends, while the photo library's index
// (another connection to the same file) may be writing a copy of another item: the write waits
// for it rather than failing, so the save queue later finds the row by the file's path. And
// once the item is imported, the received item's older values never replace the asset's.
TEST_F(ReceivedItemRows, TheRowIsWrittenBesideAnotherWriterAndAnImportIsNeverUndone) {
  open();
  // Without a busy timeout SQLite reports a locked database at once. Five seconds leave ample room
  // for the 200 milliseconds the other writer takes.
  agent().setBusyTimeout(5000);
  BWItemRow offered = itemRow("peer", "i1", 2, "a.jpg");
  ASSERT_TRUE(BWContentAgent().insert(offered));
  BWItemRow received = offered;
  received.filePath = "NSDocumentDirectory:/Received/photo/a.jpg";

  SQLite::Database index(dbPath(), SQLite::OPEN_READWRITE, 5000);
  // An immediate transaction takes the write lock right away, before its first statement, so the
  // save below is certain to meet it.
  index.exec("BEGIN IMMEDIATE");
  index.exec("CREATE TABLE written_elsewhere (id TEXT)");
  // The commit has to come from another thread, since this one is held inside the save until the
  // lock is released.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    index.exec("COMMIT");
  });
  const bool written = BWReceivedContentAgent().saveUnlessPlaced(received);
  // The thread uses the second connection, so it must be finished before the test goes on and that
  // connection is destroyed.
  commit.join();
  EXPECT_TRUE(written) << BWDatabaseAgent::lastError().message;
  EXPECT_EQ(sqlite3(dbPath(), "SELECT item_exist, file_path FROM item"),
            "0|NSDocumentDirectory:/Received/photo/a.jpg\n");

  ASSERT_TRUE(BWContentAgent().markPlacedWithSourceIdWithContentId("peer", "i1", "assets-library://asset/A"));
  // The row is already placed, so the call reports success but leaves the asset's address and
  // item_exist 1 as they are. The old file path in the received item is ignored.
  EXPECT_TRUE(BWReceivedContentAgent().saveUnlessPlaced(received));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT item_exist, file_path FROM item"), "1|assets-library://asset/A\n");
  // A row not yet placed takes the received values; a new key gets a row.
  BWItemRow other = itemRow("peer", "i2", 2, "b.jpg");
  other.filePath = "NSDocumentDirectory:/Received/photo/b.jpg";
  EXPECT_TRUE(BWReceivedContentAgent().saveUnlessPlaced(other));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT item_id, item_exist, file_path FROM item ORDER BY ROWID"),
            "i1|1|assets-library://asset/A\ni2|0|NSDocumentDirectory:/Received/photo/b.jpg\n");
}

}  // namespace
}  // namespace brindlow_test
