/*
 * Builds one music folder with ffmpeg-made songs and decoys, then checks what MusicLibrary finds
 * in it. Most tests scan that folder afresh and look songs up by relative path or persistent id;
 * the artwork test asks for single files directly. The folder is shared by the whole suite, so a
 * test must not add to or change what lies under Music. The last test works on the library's
 * process-wide folder setting instead and has to put it back.
 */
#include "platform/music/MusicLibrary.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "fixtures/MediaFiles.h"
#include "fixtures/SongFiles.h"
#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
using platform::music::MusicLibrary;
using platform::music::Song;
using namespace testing_support;

namespace {

// Finds a song by its path below the scanned folder, with forward slashes, or returns null. The
// pointer leads into the library's own list, so the library must outlive it.
const Song* byName(const MusicLibrary& library, const std::string& relative) {
  for (const Song& song : library.songs()) {
    if (song.relativePath == relative) return &song;
  }
  return nullptr;
}

}  // namespace

// Holds the suite's shared folder. It is static because gtest makes a new fixture object for each
// test, while encoding the songs again each time would be slow.
class MusicLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new TempDir();
    const fs::path music = root->path() / "Music";
    fs::create_directories(music / "Album" / "Disc");
    ASSERT_TRUE(makeCoverJpeg(root->path() / "cover.jpg"));
    // Carries its cover inside the tag, and no cover.jpg lies next to it in Music. Artwork found
    // for this song can therefore only come from the tag.
    ASSERT_TRUE(makeTaggedSong(music / "v23.mp3",
                               {{"title", "夜曲"}, {"artist", "周"}, {"album", "十一月"}}, 3,
                               root->path() / "cover.jpg"));
    ASSERT_TRUE(makeTaggedSong(music / "Album" / "Disc" / "deep.flac",
                               {{"title", "Deep"}, {"artist", "A"}, {"genre", "Jazz"}}, 3,
                               root->path() / "cover.jpg"));
    ASSERT_TRUE(makeTaggedSong(music / "Album" / "tagged.m4a", {{"title", "M4A"}, {"album", "Four"}}));
    // Has no tags at all, so it serves both as the song without a title and as the one whose
    // artwork must come from the cover.jpg copied beside it on the next line.
    ASSERT_TRUE(makeTaggedSong(music / "Album" / "plain.mp3", {}, 0));
    fs::copy_file(root->path() / "cover.jpg", music / "Album" / "cover.jpg");
    // Left out: hidden names, a symlinked folder, protected kinds, non-audio.
    fs::create_directories(music / ".hidden");
    // The decoys copied from v23.mp3 are sound songs, so only their name or place can keep them
    // out of the scan.
    fs::copy_file(music / "v23.mp3", music / ".hidden" / "h.mp3");
    fs::copy_file(music / "v23.mp3", music / ".dot.mp3");
    fs::create_directories(root->path() / "elsewhere");
    fs::copy_file(music / "v23.mp3", root->path() / "elsewhere" / "linked.mp3");
    fs::create_directory_symlink(root->path() / "elsewhere", music / "link");
    fs::copy_file(music / "Album" / "tagged.m4a", music / "bought.m4p");
    writeText(music / "notes.mp3", "this is not audio at all");
    // A film with sound, named as a song: its picture track leaves it out.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=64x48:d=1 -f lavfi -i sine=d=1 -c:v mpeg4 "
                          "-c:a aac -shortest -f mp4 '" + (music / "film.m4a").string() + "'"));
    // An ID3v2 header declaring more bytes than the file has.
    std::vector<uint8_t> bogus = {'I', 'D', '3', 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f};
    // Keeps the ten header bytes and fills the rest up to 4096. The size field holds seven bits
    // per byte, so four times 0x7f declares 268435455 bytes, far more than the file has.
    bogus.resize(4096, 0xAA);
    writeBytes(music / "bigtag.mp3", bogus);
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  static TempDir* root;
};
TempDir* MusicLibraryTest::root = nullptr;

TEST_F(MusicLibraryTest, ScanListsSongsAtAnyDepthAndLeavesOutTheRest) {
  auto library = MusicLibrary::scan(root->path() / "Music");
  std::set<std::string> names;
  // Collected into a set because the order of the songs is not under test here.
  for (const Song& song : library->songs()) names.insert(song.relativePath);
  EXPECT_EQ(names, (std::set<std::string>{"Album/Disc/deep.flac", "Album/plain.mp3",
                                          "Album/tagged.m4a", "v23.mp3"}));
}

TEST_F(MusicLibraryTest, TagsDurationAndUrl) {
  auto library = MusicLibrary::scan(root->path() / "Music");
  const Song* v23 = byName(*library, "v23.mp3");
  ASSERT_NE(v23, nullptr);
  EXPECT_EQ(v23->title, "夜曲");
  EXPECT_EQ(v23->artist, "周");
  EXPECT_EQ(v23->album, "十一月");
  EXPECT_TRUE(v23->hasId3v2);
  EXPECT_NEAR(v23->duration, 1.0, 0.1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(v23->assetUrl().rfind("file:///", 0), 0u);
  const Song* flac = byName(*library, "Album/Disc/deep.flac");
  ASSERT_NE(flac, nullptr);
  EXPECT_EQ(flac->genre, "Jazz");
  const Song* plain = byName(*library, "Album/plain.mp3");
  ASSERT_NE(plain, nullptr);
  // A missing tag leaves the field without a value, which is not the same as an empty title.
  EXPECT_FALSE(plain->title.has_value());
  EXPECT_FALSE(plain->hasId3v2);
}

TEST_F(MusicLibraryTest, PersistentIdsAreStableAndDistinct) {
  auto first = MusicLibrary::scan(root->path() / "Music");
  // A second, independent scan: ids must come out the same for the same files, so that an id kept
  // from one scan finds its song in another.
  auto second = MusicLibrary::scan(root->path() / "Music");
  std::set<int64_t> ids;
  for (const Song& song : first->songs()) {
    ids.insert(song.persistentId);
    EXPECT_NE(song.persistentId, 0);
    const Song* again = second->songWithPersistentId(song.persistentId);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->relativePath, song.relativePath);
  }
  // The set drops repeats, so equal sizes mean that no two songs share an id.
  EXPECT_EQ(ids.size(), first->songs().size());
  EXPECT_EQ(first->songWithPersistentId(12345), nullptr);
}

TEST_F(MusicLibraryTest, ArtworkFromTagsElseCoverBesideElseNone) {
  const fs::path music = root->path() / "Music";
  auto tagged = MusicLibrary::artwork(music / "v23.mp3");
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(*tagged, readBytes(root->path() / "cover.jpg"));
  EXPECT_TRUE(MusicLibrary::artwork(music / "Album" / "Disc" / "deep.flac").has_value());
  auto beside = MusicLibrary::artwork(music / "Album" / "plain.mp3");
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(*beside, readBytes(music / "Album" / "cover.jpg"));
  // The same untagged song in a folder without a cover, outside Music so that the scans of the
  // other tests do not see it.
  fs::create_directories(root->path() / "bare");
  fs::copy_file(music / "Album" / "plain.mp3", root->path() / "bare" / "plain.mp3");
  EXPECT_FALSE(MusicLibrary::artwork(root->path() / "bare" / "plain.mp3").has_value());
}

TEST_F(MusicLibraryTest, FolderOverrideWinsOverTheChosenFolder) {
  // Taken before anything is set, to compare with once the choice gives no folder.
  const fs::path desktops = MusicLibrary::folder();
  const fs::path chosen = root->path() / "Chosen";
  MusicLibrary::setChosenFolder([chosen] { return std::optional<fs::path>(chosen); });
  EXPECT_EQ(MusicLibrary::folder(), chosen);
  MusicLibrary::setFolder(root->path() / "Music");
  EXPECT_EQ(MusicLibrary::folder(), root->path() / "Music");
  // An empty path lifts the override, and the chosen folder counts again.
  MusicLibrary::setFolder({});
  EXPECT_EQ(MusicLibrary::folder(), chosen);
  // No choice: the desktop's folder.
  MusicLibrary::setChosenFolder([] { return std::optional<fs::path>(); });
  EXPECT_EQ(MusicLibrary::folder(), desktops);
  // Removes the callback, as the setting is static and would otherwise carry over into later
  // tests.
  MusicLibrary::setChosenFolder(nullptr);
}
