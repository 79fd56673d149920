/*
 * Covers the life of a BWMediaItem: the ids it is given, the core item it is sent as, the path it
 * is exported to, and how it is built from a local file, a core file item or an item received from
 * a peer. The recurring question is which source wins, the item's own properties, the tags in the
 * file or the file's name. Local songs also depend on the media table, because a saved row
 * supplies the id, so the fixture opens a database before every test.
 */
#include "app/content/BWMediaItem.h"

#include <set>

#include "app/content/BWLocalFileStore.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/content/BWReceivedItem.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/text/BWString.h"
#include "core/content/ContentItem.h"
#include "fixtures/SongFiles.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class MusicItems : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    // This follows the base SetUp so that the database is opened in the state prepared there. A
    // failed assertion in SetUp keeps the test body from running without a database.
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
  }
};

// The id sent to a peer is the number with one more digit, 1 for a system song and 2 for one of
// the app's own. Thus 88 from the library travels as 881, while a media row 88 would travel as
// 882, and the two cannot be confused.
TEST_F(MusicItems, ContentIdsAndTheIdsSongsTravelUnder) {
  struct Case {
    std::string contentId;
    int64_t persistentId;
    bool system;
    std::string networkId;
  };
  const std::vector<Case> cases = {
      {BWMediaItem::itemIdWithPersistentID(-5), -5, true, "-51"},
      {BWMediaItem::itemIdWithPersistentID(88), 88, true, "881"},
      {BWMediaItem::itemIdWithMediaId(1417), 1417, false, "14172"},
      {"i.music.loc.", 0, false, "02"},
  };
  EXPECT_EQ(cases[0].contentId, "i.music.sys.-5");
  for (const Case& c : cases) {
    auto item = std::make_shared<BWMediaItem>();
    item->setContentId(c.contentId);
    EXPECT_EQ(item->persistentID(), c.persistentId) << c.contentId;
    EXPECT_EQ(item->isSystemSource(), c.system) << c.contentId;
    auto core = item->toCppContentItem();
    EXPECT_EQ(core->getId(), c.networkId) << c.contentId;
  }
}

// Seconds become whole milliseconds on sending: 215.5 gives 215500, and 0.0004 gives 0.4, which is
// cut to 0. The raw extension replaces one already in the name, so Track.m4a goes out as
// Track.mp3; without a raw extension the name is sent as it is.
TEST_F(MusicItems, SentNameDurationAndTags) {
  struct Case {
    std::string name;
    std::optional<std::string> rawExt;
    double duration;
    std::wstring sentName;
    int64_t sentDuration;
    std::string data1;
  };
  const std::vector<Case> cases = {
      {"Song", "mp3", 215.5, L"Song.mp3", 215500, "215.500000"},
      {"Track.m4a", "mp3", 0.0004, L"Track.mp3", 0, "0.000400"},
      {"Plain", std::nullopt, 1.0, L"Plain", 1000, "1.000000"},
  };
  for (const Case& c : cases) {
    auto item = std::make_shared<BWMediaItem>();
    item->setContentId(BWMediaItem::itemIdWithMediaId(3));
    item->setName(c.name);
    item->setRawExt(c.rawExt);
    item->setDuration(c.duration);
    item->setArtist(std::string("Ann"));
    // data1 keeps the duration as text in seconds with six decimals, so 0.0004 survives here
    // although the sent duration is 0.
    EXPECT_EQ(item->data1(), c.data1);
    auto core = std::dynamic_pointer_cast<sdk::content::MusicItem>(item->toCppContentItem());
    ASSERT_TRUE(core);
    EXPECT_EQ(core->getName(), c.sentName);
    EXPECT_EQ(core->getDuration(), c.sentDuration);
    EXPECT_EQ(core->getArtist(), L"Ann");
    // The album was not set; the core item carries an empty string for it.
    EXPECT_EQ(core->getAlbum(), L"");
    // The core item leads back to this item.
    EXPECT_EQ(BWContentItem::contentItemByContentItem(core), item);
  }
}

TEST_F(MusicItems, ExportPathsAreFreeAndStayInTheFolder) {
  const fs::path folder = BWUtils::absolutePath(LocalFileStoreImpl::dirOfExportedMusic());
  fs::create_directories(folder);
  // With the plain name and the suffix -1 both taken, the next free name is Song-2.mp3. An
  // existing export is not overwritten.
  writeText(folder / "Song.mp3", "1");
  writeText(folder / "Song-1.mp3", "2");
  EXPECT_EQ(BWUtils::absolutePath(BWMediaItem::filePathWithNameExt("Song", "mp3")), (folder / "Song-2.mp3").string());
  // Titles come from tags and may hold anything. The explicit length of 3 is needed to get the NUL
  // byte into the string; without it the title would end after x.
  for (const std::string& title : std::vector<std::string>{"a/../../b", "..", ".", "", std::string("x\0y", 3), "/etc/passwd"}) {
    const fs::path path = BWUtils::absolutePath(BWMediaItem::filePathWithNameExt(title, "mp3"));
    // The parent must be the export folder itself: a slash in a title may neither climb out of it
    // nor open a subfolder.
    EXPECT_EQ(path.parent_path(), folder) << title;
    // A leading dot would make a hidden file, which is what an empty title followed directly by
    // .mp3 would give.
    EXPECT_NE(path.filename().string()[0], '.') << title;
  }
}

// Row ids are positive, so a song without a row gets a negative number that no later row can take.
// Once a row exists for the path, the same file answers with the row's id instead.
TEST_F(MusicItems, LocalSongsTakeTheirRowIdElseAnIdNoRowCanHave) {
  fs::create_directories(documents());
  ASSERT_TRUE(makeTaggedSong(documents() / "a.mp3", {{"title", "A"}, {"album", "Al"}}));
  ASSERT_TRUE(makeTaggedSong(documents() / "b.mp3", {}, 0));
  // Without rows: distinct negative ids even within one second.
  auto first = BWMediaItem::initWithLocalFile("NSDocumentDirectory:/a.mp3");
  auto second = BWMediaItem::initWithLocalFile("NSDocumentDirectory:/b.mp3");
  EXPECT_LT(first->persistentID(), 0);
  EXPECT_LT(second->persistentID(), 0);
  // Equal numbers would give two different songs the same content id.
  EXPECT_NE(first->persistentID(), second->persistentID());
  EXPECT_EQ(second->name(), "b");  // no title: the file name
  EXPECT_EQ(first->name(), "A");
  EXPECT_EQ(first->album(), "Al");
  // The path keeps its NSDocumentDirectory form, as the table stores it, while the URL is built
  // from the absolute path.
  EXPECT_EQ(first->filePath(), "NSDocumentDirectory:/a.mp3");
  EXPECT_EQ(first->rawExt(), "mp3");
  EXPECT_EQ(first->url().rfind("file:///", 0), 0u);
  // With a row: its media id.
  BWMediaItem row;
  row.setFilePath(std::string("NSDocumentDirectory:/a.mp3"));
  row.setMediaType(1);
  // No content id was set on this item, so the one compared below was filled in by save.
  ASSERT_TRUE(BWMediaAgent().save(row));
  auto again = BWMediaItem::initWithLocalFile("NSDocumentDirectory:/a.mp3");
  EXPECT_EQ(again->contentId(), row.contentId());
  EXPECT_GT(again->persistentID(), 0);
}

// The core item is a plain file with only a name, an id and a path. It must still become a music
// item, and artist, album and duration can come from nowhere but the file.
TEST_F(MusicItems, CoreFileItemOfASongReadsItsTags) {
  fs::create_directories(documents());
  ASSERT_TRUE(makeTaggedSong(documents() / "t.mp3", {{"title", "T"}, {"artist", "Ar"}, {"album", "Al"}}));
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  properties->put(sdk::content::KEY_NAME, std::wstring(L"t.mp3"));
  properties->put(sdk::content::KEY_ID, std::string("x"));
  properties->put(sdk::content::KEY_FILE_PATH, BWString::getwstring((documents() / "t.mp3").string()));
  auto core = std::make_shared<sdk::content::FileItem>(properties);
  BWMediaItem item(core);
  EXPECT_EQ(item.contentType(), sdk::content::CONTENT_TYPE_MUSIC);
  EXPECT_EQ(item.artist(), "Ar");
  EXPECT_EQ(item.album(), "Al");
  EXPECT_NEAR(item.duration(), 1.0, 0.1);
}

}  // namespace

namespace {

TEST_F(MusicItems, ReceivedItemsBecomeSongs) {
  fs::create_directories(documents());
  ASSERT_TRUE(makeTaggedSong(documents() / "r.mp3", {{"title", "Tagged"}, {"artist", "T"}}));
  // A received song: its own duration, artist and album; an unnamed one its file name.
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  properties->put(sdk::content::KEY_NAME, std::wstring(L""));
  properties->put(sdk::content::KEY_ID, std::string("77"));
  properties->put(sdk::content::KEY_FILE_PATH, std::wstring(L"NSDocumentDirectory:/r.mp3"));
  // The peer's duration is in milliseconds: 215500 reads back as 215.5 seconds. The file on disk
  // has a different artist tag, so the checks show whose value is used.
  properties->put(sdk::content::KEY_DURATION, static_cast<long long>(215500));
  properties->put(sdk::content::KEY_ARTIST, std::wstring(L"Peer artist"));
  properties->put(sdk::content::KEY_ALBUM, std::wstring(L"Peer album"));
  BWReceivedItem music(std::make_shared<sdk::content::MusicItem>(properties), std::string("peer"));
  auto song = BWMediaItem::initWithBWReceivedItem(music);
  EXPECT_DOUBLE_EQ(song->duration(), 215.5);
  EXPECT_EQ(song->artist(), "Peer artist");
  EXPECT_EQ(song->album(), "Peer album");
  // No genre was sent, and the result is an empty string.
  EXPECT_EQ(song->genre(), "");
  // The sent name is empty, and the file's name without its extension is used before the title
  // tag, which says Tagged.
  EXPECT_EQ(song->name(), "r");
  EXPECT_FALSE(song->isSystemSource());
  // A received file that holds a song: read from the file, with an id of its own.
  BWReceivedItem file(std::make_shared<sdk::content::FileItem>(properties), std::string("peer"));
  // The properties are the same as before, and only the kind of core item differs. For a file item
  // the tags win, so title and artist are now Tagged and T instead of the peer's values.
  auto fromFile = BWMediaItem::initWithBWReceivedItem(file);
  EXPECT_EQ(fromFile->name(), "Tagged");
  EXPECT_EQ(fromFile->artist(), "T");
  EXPECT_NE(fromFile->contentId(), song->contentId());
}

// A song is shown under its title, else its file's name, else in words as a missing album or
// artist is ("Unknown title"), never a placeholder in brackets.
TEST_F(MusicItems, ASongWithoutTitleOrFileIsAnUnknownTitle) {
  // An empty string counts as missing, for the title and for the path alike. From a path, the
  // folder and the extension are dropped, so /music/a b.mp3 is shown as a b.
  struct Case {
    std::optional<std::string> title, path;
    std::string shown;
  } cases[] = {
      {"Tagged", "NSDocumentDirectory:/a.mp3", "Tagged"},
      {"", "NSDocumentDirectory:/music/a b.mp3", "a b"},
      {std::nullopt, std::nullopt, "Unknown title"},
      {"", "", "Unknown title"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWMediaItem::shownName(c.title, c.path), c.shown) << c.path.value_or("(none)");
  }
  // A received song with neither name nor path.
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  // KEY_FILE_PATH is deliberately not put, so neither a name nor a file name is available, and
  // building the item must cope with the absent path.
  properties->put(sdk::content::KEY_NAME, std::wstring(L""));
  properties->put(sdk::content::KEY_ID, std::string("78"));
  BWReceivedItem music(std::make_shared<sdk::content::MusicItem>(properties), std::string("peer"));
  EXPECT_EQ(BWMediaItem::initWithBWReceivedItem(music)->name(), "Unknown title");
}

}  // namespace
