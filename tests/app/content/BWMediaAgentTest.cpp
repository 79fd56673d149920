/*
 * Runs BWMediaAgent against a real database and compares what it did with the rows read back by
 * plain SQL, so that a mistake in the agent's own reading cannot hide one in its writing. Files
 * enter through receiveAFile or save, are looked up by path or type, and leave through removeMedia
 * or the folder operations. Each test opens the database first, and the agent must have made the
 * media table before a test inserts rows by hand.
 */
#include "app/content/BWMediaAgent.h"

#include "app/content/BWFileItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "fixtures/SongFiles.h"

namespace brindlow_test {
namespace {

using namespace testing_support;

class MediaTable : public DatabaseTest {
 protected:
  // Sorted by id so that the text can be compared as a whole. NULL columns print as nothing, which
  // is why a short row shows empty fields between its bars.
  static std::string rows() {
    return sqlite3(dbPath(), "SELECT media_id, media_type, title, artist, file_path FROM media ORDER BY media_id");
  }
  // Writes a row behind the agent's back, with title and artist left NULL, to set up ids and types
  // that the agent would not choose itself.
  static void addRow(int id, const std::string& path, int type = 1) {
    sqlite3(dbPath(), "INSERT INTO media (media_id, media_type, file_path) VALUES (" + std::to_string(id) + ", " +
                          std::to_string(type) + ", '" + path + "')");
  }
  static BWFileItemPtr fileItem(const std::string& path, int32_t type) {
    auto item = BWFileItem::initWithFilePath(path);
    item->setType(type);
    return item;
  }
};

TEST_F(MediaTable, ReceivedFilesMakeShortRowsAndSongsFullRows) {
  open();
  const fs::path documents = platform::AppHome::documents();
  fs::create_directories(documents);
  writeText(documents / "doc.pdf", "%PDF-1.4");
  ASSERT_TRUE(makeTaggedSong(documents / "song.mp3", {{"title", "Night"}, {"artist", "Ann"}, {"album", "One"}}));

  BWMediaAgent().receiveAFile(*fileItem("NSDocumentDirectory:/doc.pdf", 9));
  EXPECT_EQ(rows(), "1|9|||NSDocumentDirectory:/doc.pdf\n");
  // The path identifies the row: receiving the same file with another type changes the type in
  // place and adds no second row.
  BWMediaAgent().receiveAFile(*fileItem("NSDocumentDirectory:/doc.pdf", 10));
  EXPECT_EQ(rows(), "1|10|||NSDocumentDirectory:/doc.pdf\n");

  // The gap in the ids tells the largest id plus one from a count of rows: with ids 1 and 41 the
  // next is 42, not 3.
  addRow(41, "NSDocumentDirectory:/other.pdf", 9);
  BWMediaAgent().receiveAFile(*fileItem("NSDocumentDirectory:/song.mp3", 1));
  // media_id: the largest plus one; tags from the file.
  EXPECT_EQ(rows(),
            "1|10|||NSDocumentDirectory:/doc.pdf\n41|9|||NSDocumentDirectory:/other.pdf\n"
            "42|1|Night|Ann|NSDocumentDirectory:/song.mp3\n");
  BWMediaItemPtr song = BWMediaAgent().mediaByFilePath("NSDocumentDirectory:/song.mp3");
  ASSERT_TRUE(song);
  EXPECT_EQ(song->contentId(), "i.music.loc.42");
  EXPECT_EQ(song->album(), "One");
  EXPECT_NEAR(song->duration(), 1.0, 0.1);
  // The flag is static, so it outlives the temporary agent that received the song and stays set
  // until it is reset.
  EXPECT_TRUE(BWMediaAgent::findNewMusics());
  BWMediaAgent::resetNewMusics();
  EXPECT_FALSE(BWMediaAgent::findNewMusics());
  // The same path again updates the tags and keeps the id.
  BWMediaAgent().receiveAFile(*fileItem("NSDocumentDirectory:/song.mp3", 1));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT media_id FROM media WHERE file_path = 'NSDocumentDirectory:/song.mp3'"), "42\n");
  // Other types change nothing.
  BWMediaAgent().receiveAFile(*fileItem("NSDocumentDirectory:/x.zip", 999));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM media"), "3\n");
}

TEST_F(MediaTable, RowsReadAsSongs) {
  open();
  // Besides checking the empty case, this call makes the table that the inserts below need.
  EXPECT_TRUE(BWMediaAgent().medias().empty());
  addRow(3, "NSDocumentDirectory:/dir/untitled.mp3", 0);
  // The type is left out here to store NULL, while the row before stores 0. Both must read back as
  // type 1.
  sqlite3(dbPath(), "INSERT INTO media (media_id, file_path) VALUES (4, 'NSDocumentDirectory:/null.mp3')");
  auto items = BWMediaAgent().medias();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->mediaType(), 1);
  // The row has no title, so the name is the last part of the path, extension included.
  EXPECT_EQ(items[0]->name(), "untitled.mp3");
  EXPECT_EQ(items[0]->persistentID(), 3);
  EXPECT_EQ(items[1]->mediaType(), 1);
  // The type query compares the stored value: 0 and NULL rows are not found by it.
  EXPECT_TRUE(BWMediaAgent().mediasByType(1).empty());
  // Lookup needs the stored path itself; a path that merely ends in the same folder and file name
  // does not match.
  EXPECT_FALSE(BWMediaAgent().mediaByFilePath("/abs/dir/untitled.mp3"));
}

// Each case guards against a different false match. AB begins like A but is another folder, a
// differs from A in case, and the underscore of A_B would match AxB if it were taken as an SQL
// LIKE wildcard. A rename swaps the folder prefix and keeps the rest, so A/sub/y.mp3 becomes
// C/y.mp3 when A/sub is renamed to C.
TEST_F(MediaTable, FolderOperationsReachOnlyTheFolderAndBelow) {
  struct Case {
    const char* name;
    const char* folder;
    bool rename;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"delete A", "NSDocumentDirectory:/A", false,
       "3|NSDocumentDirectory:/AB/z.mp3\n4|NSDocumentDirectory:/a/w.mp3\n5|NSDocumentDirectory:/AxB/q.mp3\n"},
      {"delete A_B (no wildcard)", "NSDocumentDirectory:/A_B", false,
       "1|NSDocumentDirectory:/A/x.mp3\n2|NSDocumentDirectory:/A/sub/y.mp3\n3|NSDocumentDirectory:/AB/z.mp3\n"
       "4|NSDocumentDirectory:/a/w.mp3\n5|NSDocumentDirectory:/AxB/q.mp3\n"},
      {"rename A", "NSDocumentDirectory:/A", true,
       "1|NSDocumentDirectory:/C/x.mp3\n2|NSDocumentDirectory:/C/sub/y.mp3\n3|NSDocumentDirectory:/AB/z.mp3\n"
       "4|NSDocumentDirectory:/a/w.mp3\n5|NSDocumentDirectory:/AxB/q.mp3\n"},
      {"rename A/sub", "NSDocumentDirectory:/A/sub", true,
       "1|NSDocumentDirectory:/A/x.mp3\n2|NSDocumentDirectory:/C/y.mp3\n3|NSDocumentDirectory:/AB/z.mp3\n"
       "4|NSDocumentDirectory:/a/w.mp3\n5|NSDocumentDirectory:/AxB/q.mp3\n"},
  };
  for (const Case& c : cases) {
    open();
    BWMediaAgent::prepareTable();
    BWMediaAgent().medias();  // makes the table
    // Every case must start from the same five rows, whatever the case before it left behind.
    sqlite3(dbPath(), "DELETE FROM media");
    addRow(1, "NSDocumentDirectory:/A/x.mp3");
    addRow(2, "NSDocumentDirectory:/A/sub/y.mp3");
    addRow(3, "NSDocumentDirectory:/AB/z.mp3");
    addRow(4, "NSDocumentDirectory:/a/w.mp3");
    addRow(5, "NSDocumentDirectory:/AxB/q.mp3");
    if (c.rename) {
      EXPECT_TRUE(BWMediaAgent().renameDirectory(c.folder, "NSDocumentDirectory:/C")) << c.name;
    } else {
      BWMediaAgent().deleteDirectory(c.folder);
    }
    // All rows are compared, not just those in the folder, so a change to a neighbouring folder
    // fails the case too.
    EXPECT_EQ(sqlite3(dbPath(), "SELECT media_id, file_path FROM media ORDER BY media_id"), c.expected) << c.name;
  }
}

TEST_F(MediaTable, RemoveMediaDeletesRowAndFileAndMarksHistory) {
  open();
  const fs::path documents = platform::AppHome::documents();
  fs::create_directories(documents);
  writeText(documents / "gone.mp3", "audio");
  BWMediaItem song;
  song.setFilePath(std::string("NSDocumentDirectory:/gone.mp3"));
  song.setMediaType(1);
  ASSERT_TRUE(BWMediaAgent().save(song));
  // The history table knows content ids, not paths. This row ties the path to item-7 and is what
  // lets the removal of a file find its history entry.
  BWItemRow row;
  row.sourceDeviceId = "peer";
  row.contentId = "item-7";
  row.contentType = 0;
  row.filePath = "NSDocumentDirectory:/gone.mp3";
  ASSERT_TRUE(BWContentAgent().insert(row));
  // The table is made by hand if it is not there yet. The second entry, other, has no link to the
  // file and must keep its error code of 0.
  sqlite3(dbPath(), "CREATE TABLE IF NOT EXISTS history (content_id TEXT, error_code INTEGER); "
                    "INSERT INTO history (content_id, error_code) VALUES ('item-7', 0), ('other', 0)");

  // A library song is refused.
  BWMediaItem library;
  // An id made from a persistent id marks a song of the system library, which is not the agent's
  // to delete.
  library.setContentId(BWMediaItem::itemIdWithPersistentID(5));
  EXPECT_FALSE(BWMediaAgent().removeMedia(library));

  // No thumbnail file: the deletion of row and file is what is answered.
  EXPECT_TRUE(BWMediaAgent().removeMedia(song));
  EXPECT_FALSE(fs::exists(documents / "gone.mp3"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM media"), "0\n");
  EXPECT_EQ(sqlite3(dbPath(), "SELECT content_id, error_code FROM history ORDER BY content_id"),
            "item-7|2001\nother|0\n");
}

}  // namespace
}  // namespace brindlow_test
