/*
 * Checks how collection rows are saved, read back, turned into albums or folders, and deleted.
 * Each test opens a fresh database, writes through the agent or with plain SQL, and compares what
 * the agent returns with what the table holds. A row is identified by its source device and
 * collection id together, and the presence check asks for the type as well.
 */
#include "app/library/BWContainerAgent.h"

#include "app/content/BWContentContainer.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/utils/BWUtils.h"

namespace brindlow_test {
namespace {

using CollectionTable = DatabaseTest;

// The size is 2 to the power of 33 plus 1, or 8589934593, so a size cut to 32 bits anywhere on the
// way would show up.
BWCollectionRow collectionRow(const std::string& source, const std::string& id, int32_t type,
                              const std::string& name) {
  BWCollectionRow row;
  row.sourceDeviceId = source;
  row.contentId = id;
  row.contentType = type;
  row.name = name;
  row.fileSize = (uint64_t{1} << 33) + 1;
  row.itemCount = 12;
  row.version = "1003";
  return row;
}

TEST_F(CollectionTable, SavingTwiceKeepsOneRowAndTheTreeStaysNull) {
  open();
  BWContainerAgent collections;
  BWCollectionRow first = collectionRow("dev", "al", 2, "Holiday");
  ASSERT_TRUE(collections.save(first));
  BWCollectionRow second = collectionRow("dev", "al", 2, "Holiday 2");
  second.hasThumbnail = true;
  ASSERT_TRUE(collections.save(second));
  // The second save finds the row by device and id and updates it, so the row id stays the same
  // and the name changes.
  EXPECT_EQ(second.rowId(), first.rowId());
  EXPECT_EQ(sqlite3(dbPath(), "SELECT * FROM collection"),
            "al|photo|dev|Holiday 2||8589934593|12||1003|1|\n");
  BWCollectionRowPtr back = collections.containerByIdAndSourceId("al", "dev");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fileSize, second.fileSize);
  EXPECT_EQ(back->itemCount, 12);
  EXPECT_TRUE(back->isAlbum());
  EXPECT_EQ(back->rowId(), first.rowId());
  EXPECT_FALSE(collections.containerByIdAndSourceId("al", "other"));
  EXPECT_EQ(collections.containerById("al")->name, "Holiday 2");
}

TEST_F(CollectionTable, TypesReadBackAsAlbumsOrFolders) {
  open();
  ASSERT_TRUE(BWContainerAgent().deleteAll());  // creates the table
  for (const char* type : {"contact", "app", "photo", "music", "file"}) {
    ASSERT_TRUE(exec("INSERT INTO collection (collection_id, collection_type, source_device_id) "
                     "VALUES (?, ?, 'd')",
                     {std::string(type), std::string(type)}));
  }
  // Only photo and music come back with a type of their own. The contact, app and file names are
  // all read as 5, and 5 is what makes a row a folder and not an album.
  const std::pair<const char*, int32_t> expected[] = {
      {"contact", 5}, {"app", 5}, {"photo", 2}, {"music", 0}, {"file", 5}};
  for (const auto& [id, type] : expected) {
    BWCollectionRowPtr row = BWContainerAgent().containerByIdAndSourceId(id, "d");
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->contentType, type) << id;
    BWContentContainerPtr container = row->toContentContainer();
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<BWAlbum>(container)), type != 5) << id;
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<BWFolder>(container)), type == 5) << id;
    EXPECT_EQ(container->contentType(), type) << id;
    EXPECT_EQ(container->rowId(), row->rowId()) << id;
  }
}

TEST_F(CollectionTable, FolderPathsStayAsStoredThumbnailsComeBackStored) {
  open();
  BWCollectionRow folder = collectionRow("dev", "f", 5, "Folder");
  folder.filePath = "/somewhere/absolute";
  // The path is made from the prefixed form so that it lies below this test's own home. On
  // reading, the thumbnail returns to that form, while the folder's path outside the home is left
  // alone.
  folder.thumbnailPath = BWUtils::absolutePath("NSDocumentDirectory:/thumb.png");
  ASSERT_TRUE(BWContainerAgent().insert(folder));
  BWCollectionRowPtr back = BWContainerAgent().containerByIdAndSourceId("f", "dev");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isAlbum());
  EXPECT_EQ(back->filePath, "/somewhere/absolute");
  EXPECT_EQ(back->thumbnailPath, "NSDocumentDirectory:/thumb.png");
  // The collection row itself keeps its text.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT thumbnail_path FROM collection"), *folder.thumbnailPath + "\n");
}

TEST_F(CollectionTable, ACollectionIsPresentWhenItsRowIs) {
  open();
  BWContainerAgent collections;
  EXPECT_FALSE(collections.existOfTypeDeviceIdCollectionId(2, "dev", "al"));
  BWCollectionRow album = collectionRow("dev", "al", 2, "A");
  ASSERT_TRUE(collections.save(album));
  EXPECT_TRUE(collections.existOfTypeDeviceIdCollectionId(2, "dev", "al"));
  // A row with the right id is not enough: another type or another device counts as absent.
  EXPECT_FALSE(collections.existOfTypeDeviceIdCollectionId(1, "dev", "al"));
  EXPECT_FALSE(collections.existOfTypeDeviceIdCollectionId(2, "other", "al"));
  ASSERT_TRUE(collections.deleteWithItemIdAndSourceDeviceId("al", "dev"));
  EXPECT_FALSE(collections.existOfTypeDeviceIdCollectionId(2, "dev", "al"));
  ASSERT_TRUE(collections.save(album));
  // The album was deleted and saved again, so its row id has to name the new row for this deletion
  // to hit it.
  ASSERT_TRUE(collections.deleteWithRowId(album.rowId()));
  EXPECT_FALSE(collections.containerById("al"));
}

}  // namespace
}  // namespace brindlow_test
