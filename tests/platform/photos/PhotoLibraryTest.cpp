#include "platform/photos/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/photos/ExifDate.h"
#include "platform/photos/PhotoKinds.h"

namespace fs = std::filesystem;
using namespace platform::photos;
using testing_support::TempDir;

namespace {

std::vector<std::uint8_t> jpegBytes() {
  return *testing_support::splitPicture(16, 8).encodeJpeg(80);
}

void writeJpeg(const fs::path& path, const std::string& date = "", int orientation = 1) {
  auto bytes = jpegBytes();
  if (!date.empty()) bytes = testing_support::withExifOrientationAndDate(bytes, orientation, date);
  testing_support::writeBytes(path, bytes);
}

// The library below <tmp>/lib, its index in <tmp>/index.db.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "lib"; }
  fs::path index() const { return dir.path() / "app" / "index.db"; }
  std::unique_ptr<PhotoLibrary> open() { return std::make_unique<PhotoLibrary>(root(), index()); }
  // Asset id by relative path over every group.
  static std::map<std::string, Asset> byPath(const std::vector<AssetGroup>& groups) {
    std::map<std::string, Asset> out;
    for (const auto& g : groups) {
      for (const auto& a : g.assets) out[a.relativePath] = a;
    }
    return out;
  }
  TempDir dir;
};

TEST(PhotoKindsTest, ExtensionsDecideKindAndType) {
  struct Case {
    const char* name;
    bool isAsset;
    AssetKind kind;
    const char* uti;
  };
  const Case cases[] = {
      {"IMG_1.JPG", true, AssetKind::Photo, "public.jpeg"},
      {"a.jpeg", true, AssetKind::Photo, "public.jpeg"},
      {"a.PNG", true, AssetKind::Photo, "public.png"},
      {"a.heic", true, AssetKind::Photo, "public.heic"},
      {"clip.MOV", true, AssetKind::Video, "com.apple.quicktime-movie"},
      {"clip.mp4", true, AssetKind::Video, "public.mpeg-4"},
      {"clip.3gp", true, AssetKind::Video, "public.3gpp"},
      {"notes.txt", false, AssetKind::Photo, ""},
      {".jpg", false, AssetKind::Photo, ""},
      {"jpg", false, AssetKind::Photo, ""},
      {"a.", false, AssetKind::Photo, ""},
  };
  for (const auto& c : cases) {
    auto kind = assetFileKind(c.name);
    ASSERT_EQ(kind.has_value(), c.isAsset) << c.name;
    if (!kind) continue;
    EXPECT_EQ(kind->kind, c.kind) << c.name;
    EXPECT_EQ(kind->uti, c.uti) << c.name;
  }
}

TEST(AssetURLTest, QueryIsReadByName) {
  EXPECT_EQ(assetURL("0123456789ABCDEF", "JPG"),
            "assets-library://asset/asset.JPG?id=0123456789ABCDEF&ext=JPG");
  auto parts = parseAssetURL("assets-library://asset/asset.JPG?ext=JPG&id=ABC");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->id, "ABC");
  EXPECT_EQ(parts->ext, "JPG");
  // An id holding "_" is kept whole.
  parts = parseAssetURL("assets-library://asset/asset.JPG?id=A_B_C&ext=JPG");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->id, "A_B_C");
  for (const char* bad : {"assets-library://asset/asset.JPG", "assets-library://asset/a?id=1",
                          "file:///x?id=1&ext=JPG", "assets-library://asset/a?ext=JPG"}) {
    EXPECT_FALSE(parseAssetURL(bad)) << bad;
  }
  EXPECT_TRUE(isAssetId("0123456789abcdef"));
  for (const char* bad : {"", "_", "0123456789ABCDE", "0123456789ABCDEG", "../../etc/passwd"}) {
    EXPECT_FALSE(isAssetId(bad)) << bad;
  }
}

TEST(ExifDateTest, ReadsDateTimeOriginalAndRefusesNonsense) {
  TempDir dir;
  writeJpeg(dir.path() / "dated.jpg", "2021:06:15 08:30:00", 6);
  writeJpeg(dir.path() / "plain.jpg");
  testing_support::writeBytes(
      dir.path() / "loop.jpg",
      testing_support::withExifOrientationAndDate(jpegBytes(), 6, "2021:06:15 08:30:00", 8));
  testing_support::writeBytes(dir.path() / "bad-date.jpg",
                              testing_support::withExifOrientationAndDate(jpegBytes(), 1,
                                                                          "2021:13:45 99:00:00"));
  auto bytes = testing_support::withExifOrientationAndDate(jpegBytes(), 1, "2021:06:15 08:30:00");
  bytes.resize(30);  // cut inside the EXIF block
  testing_support::writeBytes(dir.path() / "cut.jpg", bytes);

  EXPECT_EQ(exifDateTimeOriginal(dir.path() / "dated.jpg"), 1623745800.0);
  EXPECT_FALSE(exifDateTimeOriginal(dir.path() / "plain.jpg"));
  EXPECT_FALSE(exifDateTimeOriginal(dir.path() / "bad-date.jpg"));
  EXPECT_FALSE(exifDateTimeOriginal(dir.path() / "cut.jpg"));
  EXPECT_FALSE(exifDateTimeOriginal(dir.path() / "missing.jpg"));
  // A sub-IFD pointing back at its parent ends, with or without a date.
  (void)exifDateTimeOriginal(dir.path() / "loop.jpg");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.jpg").c_str(), 0600), 0);
  EXPECT_FALSE(exifDateTimeOriginal(dir.path() / "fifo.jpg"));
}

// The date is found from the file's head in one read; files whose EXIF block lies further on
// (a large segment first) or that are not JPEGs go the long way, with the same answers.
TEST(ExifDateTest, LateBlocksAndBrokenMarkersGiveTheSameAnswersAsTheHead) {
  TempDir dir;
  const auto dated = testing_support::withExifOrientationAndDate(jpegBytes(), 1, "2021:06:15 08:30:00");
  // A segment of this marker and payload size put right after the start of the image.
  auto withSegment = [&](std::uint8_t marker, std::size_t payload) {
    std::vector<std::uint8_t> bytes(dated.begin(), dated.begin() + 2);
    const std::size_t length = payload + 2;
    bytes.insert(bytes.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
    bytes.insert(bytes.end(), payload, 0x20);
    bytes.insert(bytes.end(), dated.begin() + 2, dated.end());
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<double> date;
  };
  std::vector<std::uint8_t> filled(dated.begin(), dated.begin() + 2);
  filled.insert(filled.end(), {0xFF, 0xFF});
  filled.insert(filled.end(), dated.begin() + 2, dated.end());
  std::vector<std::uint8_t> garbage(dated.begin(), dated.begin() + 2);
  garbage.insert(garbage.end(), 100, 0x41);
  const Case cases[] = {
      {"small segment first", withSegment(0xE0, 100), 1623745800.0},
      {"block beyond the head", withSegment(0xE2, 65000), 1623745800.0},
      {"fill bytes before a marker", filled, 1623745800.0},
      {"no marker after the start", garbage, std::nullopt},
      {"image data before any block", [&] {
         auto bytes = withSegment(0xDA, 10);
         return bytes;
       }(), std::nullopt},
      {"empty file", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing_support::writeBytes(dir.path() / c.name, c.bytes);
    EXPECT_EQ(exifDateTimeOriginal(dir.path() / c.name), c.date) << c.name;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(exifDateTimeOriginalAt(folder, c.name), c.date) << c.name << " (by folder)";
    ::close(folder);
  }
}

TEST_F(PhotoLibraryTest, EveryNewOrRewrittenPhotoGetsItsOwnDate) {
  // Enough photos in several folders that the dates are read beside the walk.
  auto dateText = [](int day) {
    char text[32];
    std::snprintf(text, sizeof text, "2021:03:%02d 10:00:00", 1 + day % 28);
    return std::string(text);
  };
  const auto jpeg = jpegBytes();
  std::map<std::string, double> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string rel = (i % 3 == 0 ? std::string() : "Album " + std::to_string(i % 3) + "/") +
                            "IMG_" + std::to_string(i) + ".JPG";
    testing_support::writeBytes(root() / rel,
                                testing_support::withExifOrientationAndDate(jpeg, 1, dateText(i)));
    expected[rel] = *parseExifDate(dateText(i).c_str());
  }
  auto lib = open();
  auto dates = [&] {
    std::map<std::string, double> out;
    auto groups = lib->scan();
    EXPECT_TRUE(groups);
    if (groups) {
      for (const auto& [path, asset] : byPath(*groups)) out[path] = asset.date;
    }
    return out;
  };
  EXPECT_EQ(dates(), expected);
  // A photo rewritten with another date is read again; the others keep theirs.
  testing_support::writeBytes(root() / "Album 1" / "IMG_1.JPG",
                              testing_support::withExifOrientationAndDate(jpeg, 1, "2019:12:31 23:59:59"));
  ::utimensat(AT_FDCWD, (root() / "Album 1" / "IMG_1.JPG").c_str(),
              std::array<timespec, 2>{timespec{0, UTIME_NOW}, timespec{1000, 0}}.data(), 0);
  expected["Album 1/IMG_1.JPG"] = *parseExifDate("2019:12:31 23:59:59");
  EXPECT_EQ(dates(), expected);
}

TEST_F(PhotoLibraryTest, GroupsAlbumsKindsAndDates) {
  writeJpeg(root() / "IMG_1.JPG", "2020:01:01 00:00:00");
  writeJpeg(root() / "IMG_2.JPG", "2022:01:01 00:00:00");
  writeJpeg(root() / "Trip" / "day1" / "beach.jpg", "2021:01:01 00:00:00");
  fs::create_directories(root() / "Clips");
  ASSERT_TRUE(testing_support::makeSplitVideo(root() / "Clips" / "clip.mp4"));
  testing_support::writeText(root() / "notes.txt", "x");
  testing_support::writeText(root() / ".hidden.jpg", "x");
  testing_support::writeText(root() / ".Hidden" / "a.jpg", "x");
  fs::create_directories(root() / "Empty");

  auto lib = open();
  auto groups = lib->scan();
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);  // saved photos, Clips, Trip
  EXPECT_EQ((*groups)[0].type, kGroupSavedPhotos);
  ASSERT_EQ((*groups)[0].assets.size(), 2u);
  EXPECT_EQ((*groups)[0].assets[0].name(), "IMG_2.JPG");  // newest first
  EXPECT_EQ((*groups)[0].assets[0].date, 1640995200.0);
  EXPECT_EQ((*groups)[1].name, "Clips");
  EXPECT_EQ((*groups)[1].type, kGroupAlbum);
  ASSERT_EQ((*groups)[1].assets.size(), 1u);
  EXPECT_EQ((*groups)[1].assets[0].kind, AssetKind::Video);
  EXPECT_NEAR((*groups)[1].assets[0].duration, 0.2, 0.05);
  EXPECT_EQ((*groups)[2].name, "Trip");
  ASSERT_EQ((*groups)[2].assets.size(), 1u);
  EXPECT_EQ((*groups)[2].assets[0].relativePath, "Trip/day1/beach.jpg");

  const Asset& photo = (*groups)[0].assets[0];
  EXPECT_TRUE(isAssetId(photo.id));
  EXPECT_EQ(photo.url(), "assets-library://asset/asset.JPG?id=" + photo.id + "&ext=JPG");
  auto found = lib->assetForURL(photo.url());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->relativePath, "IMG_2.JPG");
  EXPECT_FALSE(lib->assetForURL(assetURL(photo.id, "PNG")));
}

TEST_F(PhotoLibraryTest, IdsSurviveRestartsRenamesAndMovesButNeverReturn) {
  writeJpeg(root() / "a.jpg");
  writeJpeg(root() / "b.jpg");
  writeJpeg(root() / "Trip" / "c.jpg");
  std::map<std::string, Asset> first;
  {
    auto lib = open();
    first = byPath(*lib->scan());
  }
  ASSERT_EQ(first.size(), 3u);
  // While stopped: a rename, a move into an album, a deletion.
  fs::rename(root() / "a.jpg", root() / "renamed.jpg");
  fs::rename(root() / "Trip" / "c.jpg", root() / "moved.jpg");
  fs::remove(root() / "b.jpg");
  auto lib = open();
  auto second = byPath(*lib->scan());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second["renamed.jpg"].id, first["a.jpg"].id);
  EXPECT_EQ(second["moved.jpg"].id, first["Trip/c.jpg"].id);
  EXPECT_FALSE(lib->assetForId(first["b.jpg"].id));

  // A new file under the deleted one's name gets a new id.
  writeJpeg(root() / "b.jpg");
  auto third = byPath(*lib->scan());
  EXPECT_NE(third["b.jpg"].id, first["b.jpg"].id);
  EXPECT_EQ(third["renamed.jpg"].id, first["a.jpg"].id);

  // Deleted and written again with the same bytes, even on a reused inode number: a new file.
  fs::remove(root() / "renamed.jpg");
  writeJpeg(root() / "renamed.jpg");
  auto fourth = byPath(*lib->scan());
  EXPECT_NE(fourth["renamed.jpg"].id, first["a.jpg"].id);
}

TEST_F(PhotoLibraryTest, SkipsWhatIsNotARegularFileInsideTheLibrary) {
  writeJpeg(root() / "real.jpg");
  writeJpeg(dir.path() / "outside.jpg");
  ASSERT_EQ(::mkfifo((root() / "IMG_1.JPG").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "outside.jpg", root() / "out.jpg");
  fs::create_symlink(root() / "real.jpg", root() / "inside.jpg");
  fs::create_symlink("loop.jpg", root() / "loop.jpg");
  fs::create_directories(root() / "Trip");
  fs::create_symlink(root(), root() / "Trip" / "again");  // a folder loop: not followed
  fs::create_symlink(dir.path(), root() / "Linked");      // a linked album: not followed
  testing_support::writeText(root() / std::string("bad\xff.jpg"), "x");

  auto lib = open();
  auto groups = lib->scan();
  ASSERT_TRUE(groups);
  auto all = byPath(*groups);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(all.count("real.jpg"));
  EXPECT_TRUE(all.count("inside.jpg"));
}

TEST_F(PhotoLibraryTest, OpenAssetRefusesAFileReplacedByALinkOut) {
  writeJpeg(root() / "a.jpg");
  writeJpeg(dir.path() / "secret.jpg");
  auto lib = open();
  auto asset = byPath(*lib->scan())["a.jpg"];
  int fd = lib->openAsset(asset);
  ASSERT_GE(fd, 0);
  ::close(fd);
  fs::remove(root() / "a.jpg");
  fs::create_symlink(dir.path() / "secret.jpg", root() / "a.jpg");
  EXPECT_LT(lib->openAsset(asset), 0);
}

TEST_F(PhotoLibraryTest, ScansAtOnceGiveEachNewFileOneId) {
  for (int i = 0; i < 40; ++i) writeJpeg(root() / ("p" + std::to_string(i) + ".jpg"));
  auto lib = open();
  std::optional<std::vector<AssetGroup>> a, b;
  std::thread other([&] { a = lib->scan(); });
  b = lib->scan();
  other.join();
  ASSERT_TRUE(a && b);
  const auto idsA = byPath(*a);
  const auto idsB = byPath(*b);
  for (const auto& [path, asset] : idsA) EXPECT_EQ(asset.id, idsB.at(path).id) << path;
  // Every id handed out still names its file.
  for (const auto& [path, asset] : idsA) EXPECT_TRUE(lib->assetForId(asset.id)) << path;
}

// Two processes over one application database: what one wrote, the other's next scan sees,
// however many scans it made before.
TEST_F(PhotoLibraryTest, AnotherWriterOfTheIndexIsSeenByTheNextScan) {
  writeJpeg(root() / "a.jpg");
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first->scan());
  ASSERT_TRUE(first->scan());
  writeJpeg(root() / "z.jpg");
  const auto seenBySecond = byPath(*second->scan());
  const auto seenByFirst = byPath(*first->scan());
  EXPECT_EQ(seenByFirst.at("z.jpg").id, seenBySecond.at("z.jpg").id);
  EXPECT_EQ(seenByFirst.at("a.jpg").id, seenBySecond.at("a.jpg").id);
}

TEST_F(PhotoLibraryTest, AStoppedScanChangesNothing) {
  writeJpeg(root() / "a.jpg");
  auto lib = open();
  EXPECT_FALSE(lib->scan([] { return true; }));
  auto groups = lib->scan();
  ASSERT_TRUE(groups);
  EXPECT_EQ(byPath(*groups).size(), 1u);
  EXPECT_FALSE(PhotoLibrary(dir.path() / "missing", index()).scan());
}

TEST_F(PhotoLibraryTest, WatcherTellsChangesOnceAndFollowsRenames) {
  writeJpeg(root() / "a.jpg");
  writeJpeg(root() / "mark.jpg");
  fs::create_directories(root() / "Trip");
  auto lib = open();
  const auto before = byPath(*lib->scan());
  const std::string markId = before.at("mark.jpg").id;
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  int afterMark = 0;  // the changes told once the watcher had read the mark's rename
  ASSERT_TRUE(lib->startWatching([&] {
    const auto mark = lib->assetForId(markId);
    std::lock_guard<std::mutex> lock(m);
    ++changes;
    if (mark && mark->relativePath == "marked.jpg") ++afterMark;
    cv.notify_all();
  }));
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return changes >= n; });
  };
  // A burst of changes is told once.
  fs::rename(root() / "a.jpg", root() / "Trip" / "b.jpg");
  writeJpeg(root() / "Trip" / "new.jpg");
  writeJpeg(root() / "Trip" / "deep" / "x.jpg");
  ASSERT_TRUE(waitFor(1));
  // The watcher reads its events in their order and carries a rename into the index as it
  // reads it: the change told after it had read a rename made now covers every event of the
  // burst. Up to then the burst was told at most twice (its first events, then those of the
  // folder it began to watch meanwhile).
  fs::rename(root() / "mark.jpg", root() / "marked.jpg");
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return afterMark > 0; }));
    EXPECT_LE(changes - afterMark, 2) << "the burst was told more than twice";
  }
  // The rename was carried into the index before any scan.
  auto moved = lib->assetForId(before.at("a.jpg").id);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->relativePath, "Trip/b.jpg");
  const int seen = changes;
  // A folder made during the burst is watched too.
  writeJpeg(root() / "Trip" / "deep" / "y.jpg");
  EXPECT_TRUE(waitFor(seen + 1));
  lib->stopWatching();
}

}  // namespace
