/*
 * Checks how file paths are turned into a stored form that does not depend on where the home
 * folder lies, such as NSDocumentDirectory:/a.jpg, and back again. The fixture opens a database
 * and creates the three tables that hold paths. The tests then insert rows, call an update method
 * with one path, and compare both its return value and the rows it left behind. The last test
 * covers the plain conversions, which need no rows.
 */
#include "app/foundation/database/BWRelativePathAgent.h"

#include "DatabaseFixture.h"

namespace brindlow_test {
namespace {

class PathMigration : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    ASSERT_TRUE(exec("CREATE TABLE item (item_id TEXT, file_path TEXT, thumbnail_path TEXT)"));
    ASSERT_TRUE(exec("CREATE TABLE media (media_id INTEGER, file_path TEXT, thumb_path TEXT)"));
    // The primary key matters here: it lets a rewrite in this table collide with a row already
    // there, while item and media accept duplicates.
    ASSERT_TRUE(exec("CREATE TABLE save (file_path TEXT PRIMARY KEY, state INTEGER)"));
  }
  // UNION ALL needs the same number of columns from each table, so state fills the place of the
  // thumbnail path for save.
  std::string rows() {
    return sqlite3(dbPath(),
                   "SELECT 'item', file_path, thumbnail_path FROM item UNION ALL "
                   "SELECT 'media', file_path, thumb_path FROM media UNION ALL "
                   "SELECT 'save', file_path, state FROM save ORDER BY 1, 2");
  }
};

TEST_F(PathMigration, PathsOutsideTheHomeOrAlreadyStoredStayAsTheyAre) {
  // A sibling of mRoot shares its parent folders but does not lie under it.
  std::string outside = (mRoot.parent_path() / "elsewhere" / "a.jpg").string();
  for (const std::optional<std::string>& path : std::vector<std::optional<std::string>>{
           std::nullopt, std::string(""), std::string("NSDocumentDirectory:/a.jpg"),
           std::string("assets-library://asset/asset.JPG?id=1&ext=JPG"), outside,
           std::string("relative/a.jpg")}) {
    ASSERT_TRUE(exec("INSERT INTO item VALUES ('x', ?, ?)", {BWDbText(path), BWDbText(path)}));
    EXPECT_EQ(BWRelativePathAgent::updateFilePathToRelative(path), path);
    EXPECT_EQ(BWRelativePathAgent::updateThumbilePathToRelative(path), path);
  }
  // Six rows went in, and the one whose path was already in stored form is the one counted, so no
  // other input was converted.
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM item WHERE file_path LIKE 'NSDoc%'"), 1);
}

TEST_F(PathMigration, AnAbsolutePathIsStoredAndEveryRowHoldingItIsRewritten) {
  std::string absolute = (platform::AppHome::documents() / "Received" / "photo" / "a.jpg").string();
  std::string stored = "NSDocumentDirectory:/Received/photo/a.jpg";
  ASSERT_TRUE(exec("INSERT INTO item VALUES ('1', ?, ?)", {absolute, absolute}));
  ASSERT_TRUE(exec("INSERT INTO item VALUES ('2', ?, NULL)", {absolute}));
  ASSERT_TRUE(exec("INSERT INTO media VALUES (1, ?, ?)", {absolute, absolute}));
  ASSERT_TRUE(exec("INSERT INTO save VALUES (?, 1)", {absolute}));

  EXPECT_EQ(BWRelativePathAgent::updateFilePathToRelative(absolute), stored);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM item WHERE file_path = ?", {stored}), 2);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM media WHERE file_path = ?", {stored}), 1);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM save WHERE file_path = ?", {stored}), 1);
  // Thumbnails are a separate migration.
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM item WHERE thumbnail_path = ?", {absolute}), 1);
  EXPECT_EQ(BWRelativePathAgent::updateThumbilePathToRelative(absolute), stored);
  // One row, not two: the second item was inserted with a NULL thumbnail, which stays NULL.
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM item WHERE thumbnail_path = ?", {stored}), 1);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM media WHERE thumb_path = ?", {stored}), 1);
  EXPECT_EQ(rows().find(absolute), std::string::npos) << rows();
}

TEST_F(PathMigration, ACollidingRowStaysAndTheOtherTablesStillConverge) {
  std::string absolute = (platform::AppHome::documents() / "b.mp4").string();
  std::string stored = "NSDocumentDirectory:/b.mp4";
  ASSERT_TRUE(exec("INSERT INTO save VALUES (?, 1)", {absolute}));
  // The stored path is already a key in save, so rewriting the absolute row to it would break the
  // primary key. Both rows must survive, hence the count of 2 below.
  ASSERT_TRUE(exec("INSERT INTO save VALUES (?, 2)", {stored}));
  ASSERT_TRUE(exec("INSERT INTO item VALUES ('1', ?, NULL)", {absolute}));
  ASSERT_TRUE(exec("DROP TABLE media"));  // a table missing altogether is skipped too
  // The caller still gets the stored form although one table kept the absolute path.
  EXPECT_EQ(BWRelativePathAgent::updateFilePathToRelative(absolute), stored);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM save"), 2);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM item WHERE file_path = ?", {stored}), 1);
}

TEST_F(PathMigration, StoredFormsOfTheHomesFolders) {
  fs::path root = platform::AppHome::root();
  struct Case {
    fs::path absolute;
    std::string stored;
  } cases[] = {
      {root / "Documents" / "avatar" / "a.jpg", "NSDocumentDirectory:/avatar/a.jpg"},
      {root / "Documents", "NSDocumentDirectory:"},
      {root / "tmp" / "x.part", "NSTemporaryDirectory:/x.part"},
      {root / "Library" / "Caches" / "t.png", "NSApplicationDirectory:/Library/Caches/t.png"},
  };
  for (const Case& c : cases) {
    // Both directions are checked on the same pair. The Documents folder itself gives the bare
    // prefix with no slash after the colon.
    EXPECT_EQ(BWRelativePathAgent::relativePath(c.absolute.string()), c.stored);
    EXPECT_EQ(BWRelativePathAgent::absolutePath(c.stored), c.absolute.string());
  }
  // A stored path without the slash after the colon resolves to the same file as one with it.
  EXPECT_EQ(BWRelativePathAgent::absolutePath("NSDocumentDirectory:avatar/a.jpg"),
            (root / "Documents" / "avatar" / "a.jpg").string());
  // The text begins with the root's, but it names a different folder, so a match has to end at a
  // path separator and not merely share leading characters.
  EXPECT_EQ(BWRelativePathAgent::relativePath((root.string() + "x/a")), root.string() + "x/a");
}

}  // namespace
}  // namespace brindlow_test
