/*
 * Exercises the writing side of the photo library: album names made safe, files and raw data
 * copied into albums, leftovers of earlier writers cleared, and bad targets refused. The fixture
 * keeps the library, its index and the source files in separate folders of one temporary
 * directory, so a listing of the library shows only what a write left there. Tests open a library,
 * write through it, then compare the returned asset with the files on disk and with the index's
 * marks. The last test puts a tiny file system under the library to make a copy run out of space.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/files/FileOps.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using namespace platform::photos;
using testing_support::TempDir;

namespace {

// The picture carries EXIF orientation 6 and a date, so a copy that re-encoded it or dropped its
// metadata would differ from the source bytes.
std::vector<std::uint8_t> orientedJpeg() {
  auto bytes = *testing_support::splitPicture(16, 8).encodeJpeg(80);
  return testing_support::withExifOrientationAndDate(bytes, 6, "2020:01:02 03:04:05");
}

// A folder that can't be listed gives an empty vector too, so an emptiness check also passes when
// the folder was never made. Names starting with a dot are listed, which lets the tests notice
// leftover temporaries.
std::vector<std::string> entries(const fs::path& folder) {
  return platform::files::list(folder).value_or(std::vector<std::string>{});
}

class PhotoLibraryWriteTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "lib"; }
  // Every call builds a new library over the same root and index file, so dropping one and opening
  // another stands for a restart of the program.
  std::unique_ptr<PhotoLibrary> open() {
    return std::make_unique<PhotoLibrary>(root(), dir.path() / "app" / "index.db");
  }
  fs::path source(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir.path() / "in" / name;
    fs::create_directories(path.parent_path());
    testing_support::writeBytes(path, bytes);
    return path;
  }
  TempDir dir;
};

TEST(PhotoLibraryAlbumNameTest, NamesBecomeOneSafeComponent) {
  struct Case {
    // A std::string, since one case holds a zero byte in the middle: as a C string, "a\0b" would
    // end after the "a".
    std::string name;
    std::string expected;
  };
  // In "../../.ssh" the leading dots go and each slash becomes "_", giving "_.._.ssh"; dots
  // further in stay. Names with nothing left, such as ".." or blanks, come out empty. Each byte
  // that is not valid UTF-8 becomes one "_".
  const Case cases[] = {
      {"Trip", "Trip"},
      {"../../.ssh", "_.._.ssh"},
      {".hidden", "hidden"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"  ", ""},
      {"a/b\\c", "a_b_c"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there", "tab_here"},
      {"\xff\xfe", "__"},
      {"Reise \xc3\xbc", "Reise \xc3\xbc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhotoLibrary::safeAlbumName(c.name), c.expected) << c.name;
  }
  // Cut to 255 bytes without splitting a character.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xc3\xbc";  // 300 bytes
  const std::string cut = PhotoLibrary::safeAlbumName(longName);
  // Each character takes 2 bytes: 127 of them make 254, and a 128th would end at 256, past the
  // limit.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(PhotoLibrary::safeAlbumName(cut), cut);
}

TEST_F(PhotoLibraryWriteTest, CopiesBytesUnchangedUnderFreeNamesAndMarksThemWritten) {
  auto lib = open();
  const auto bytes = orientedJpeg();
  const fs::path in = source("IMG_1.JPG", bytes);
  // A user's own photo already bears the name.
  fs::create_directories(root() / "Trip");
  testing_support::writeBytes(root() / "Trip" / "IMG_1.JPG", {1, 2, 3});

  std::error_code ec;
  auto first = lib->writeFile(in, "Trip", &ec);
  ASSERT_TRUE(first) << ec.message();
  EXPECT_EQ(first->relativePath, "Trip/IMG_1-1.JPG");
  EXPECT_EQ(platform::files::readFile(root() / first->relativePath), bytes);
  EXPECT_EQ(first->url(), assetURL(first->id, "JPG"));
  EXPECT_TRUE(lib->isWritten(first->id));
  // No scan has run yet, so the write itself must have entered the asset in the index.
  EXPECT_EQ(lib->assetForURL(first->url())->relativePath, "Trip/IMG_1-1.JPG");

  // Different bytes from another source under the same name take the next variant.
  const fs::path other = dir.path() / "in2" / "IMG_1.JPG";
  fs::create_directories(other.parent_path());
  testing_support::writeBytes(other, *testing_support::splitPicture(8, 8).encodeJpeg(70));
  auto second = lib->writeFile(other, "Trip", &ec);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->relativePath, "Trip/IMG_1-2.JPG");
  EXPECT_NE(second->id, first->id);

  // No temporary file is left, and a scan keeps the ids.
  EXPECT_EQ(entries(root() / "Trip"),
            (std::vector<std::string>{"IMG_1-1.JPG", "IMG_1-2.JPG", "IMG_1.JPG"}));
  auto groups = lib->scan();
  ASSERT_TRUE(groups);
  EXPECT_EQ(lib->assetForURL(first->url())->relativePath, "Trip/IMG_1-1.JPG");
  // The user's own photo is no asset this program wrote.
  auto own = std::find_if(groups->back().assets.begin(), groups->back().assets.end(),
                          [](const Asset& a) { return a.relativePath == "Trip/IMG_1.JPG"; });
  // Trip is the only album, hence the last group. The iterator is checked before the next line
  // dereferences it.
  ASSERT_NE(own, groups->back().assets.end());
  EXPECT_FALSE(lib->isWritten(own->id));
}

TEST_F(PhotoLibraryWriteTest, TheSameSourceWrittenAgainIsRecognisedNotCopiedTwice) {
  auto lib = open();
  const fs::path in = source("IMG_2.JPG", orientedJpeg());
  // An empty album name puts the file directly in the library's root.
  auto first = lib->writeFile(in, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->relativePath, "IMG_2.JPG");
  // A process killed after the rename sees its copy again at the next start.
  lib.reset();
  lib = open();
  auto again = lib->writeFile(in, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(entries(root()), std::vector<std::string>{"IMG_2.JPG"});
  // The same path with other bytes is another photo.
  testing_support::writeBytes(in, *testing_support::splitPicture(4, 4).encodeJpeg(60));
  // Recognition can't rest on the source path alone: the bytes now differ, and as IMG_2.JPG is
  // taken the new copy becomes IMG_2-1.JPG.
  auto changed = lib->writeFile(in, "");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->relativePath, "IMG_2-1.JPG");
}

TEST_F(PhotoLibraryWriteTest, TemporariesOfDeadWritersAreRemovedAndLiveOnesKept) {
  auto lib = open();
  fs::create_directories(root() / "A");
  // Process ids beyond the kernel's limit belong to no process.
  testing_support::writeBytes(root() / "A" / ".bwsave-99999999-00", {1});
  // The number in a temporary's name is its writer's process id. The parent process outlives this
  // check, so its file counts as a live writer's.
  const std::string live = ".bwsave-" + std::to_string(::getppid()) + "-00";
  testing_support::writeBytes(root() / "A" / live, {1});
  // Writing into album A is what triggers the clearing there.
  ASSERT_TRUE(lib->writeFile(source("x.png", *testing_support::splitPicture(4, 4).encodePng()), "A"));
  EXPECT_EQ(entries(root() / "A"), (std::vector<std::string>{live, "x.png"}));
}

TEST_F(PhotoLibraryWriteTest, RefusesUnsafeAlbumsAndAFolderThatIsALink) {
  auto lib = open();
  const fs::path in = source("a.jpg", orientedJpeg());
  std::error_code ec;
  EXPECT_FALSE(lib->writeFile(in, "../out", &ec));
  EXPECT_FALSE(lib->writeFile(in, ".hidden", &ec));
  fs::create_directories(root());
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", root() / "Linked");
  EXPECT_FALSE(lib->writeFile(in, "Linked", &ec));
  EXPECT_TRUE(entries(dir.path() / "elsewhere").empty());
  // The link is the sole entry, so the refused writes made neither a ".hidden" folder nor a
  // temporary.
  EXPECT_EQ(entries(root()), std::vector<std::string>{"Linked"});
}

TEST_F(PhotoLibraryWriteTest, AccessNeedsAWritableFolderAndIsAskedEachTime) {
  auto lib = open();
  EXPECT_TRUE(lib->writeAccess());  // made when missing
  EXPECT_TRUE(fs::is_directory(root()));
  fs::remove(root());
  // A plain file in the folder's place blocks writing even for root, whom permission bits would
  // not stop.
  testing_support::writeBytes(root(), {1});
  std::string why;
  EXPECT_FALSE(lib->writeAccess(&why));
  EXPECT_FALSE(why.empty());
  std::error_code ec;
  EXPECT_FALSE(lib->writeFile(source("a.jpg", orientedJpeg()), "", &ec));
  EXPECT_TRUE(ec);
  fs::remove(root());
  // The same library object recovers once the obstacle is gone, so an earlier refusal must not be
  // remembered.
  EXPECT_TRUE(lib->writeAccess());
}

TEST_F(PhotoLibraryWriteTest, DataIsWrittenUnderItsName) {
  auto lib = open();
  const auto jpeg = *testing_support::splitPicture(4, 4).encodeJpeg(80);
  auto asset = lib->writeData(jpeg, "IMG_0001.JPG", "Camera");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->relativePath, "Camera/IMG_0001.JPG");
  EXPECT_EQ(platform::files::readFile(root() / asset->relativePath), jpeg);
  EXPECT_TRUE(lib->isWritten(asset->id));
}

TEST(PhotoLibraryImageCheckTest, OnlyImagesGdkPixbufKnowsPass) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool image;
  };
  const Case cases[] = {
      {"a.jpg", *testing_support::splitPicture(4, 4).encodeJpeg(80), true},
      {"b.png", *testing_support::splitPicture(4, 4).encodePng(), true},
      {"broken.JPG", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, false},
      {"empty.jpg", {}, false},
  };
  for (const auto& c : cases) {
    testing_support::writeBytes(dir.path() / c.name, c.bytes);
    // The content decides, not the extension: "broken.JPG" holds plain text and is refused.
    EXPECT_EQ(PhotoLibrary::isRecognisedImage(dir.path() / c.name), c.image) << c.name;
  }
  EXPECT_FALSE(PhotoLibrary::isRecognisedImage(dir.path() / "missing.jpg"));
}

}  // namespace

// A disk that fills during the copy: the write fails with ENOSPC and leaves nothing in the
// album. The library sits on a small tmpfs in a mount namespace of this test process.
#include <sched.h>
#include <sys/mount.h>

namespace {

TEST(PhotoLibraryFullDiskTest, AFullDiskLeavesNothingInTheAlbum) {
  TempDir dir;
  const fs::path root = dir.path() / "lib";
  fs::create_directories(root);
  // The order matters: the process first gets its own mount namespace, then makes its mounts
  // private so that the tmpfs does not spread to the rest of the system, and only then mounts it.
  // Without the privileges for this, the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  {
    // The index lies outside the tmpfs, so only the copy runs out of room. The inner scope closes
    // the library before the unmount, which would fail while files there are open.
    PhotoLibrary lib(root, dir.path() / "index.db");
    const fs::path big = dir.path() / "big.jpg";
    std::vector<std::uint8_t> bytes = *testing_support::splitPicture(8, 8).encodeJpeg(80);
    // 512 KiB can't fit in the 64 KiB mount, so the copy has to fail partway.
    bytes.resize(512 * 1024, 0);  // trailing bytes after the picture
    testing_support::writeBytes(big, bytes);
    std::error_code ec;
    EXPECT_FALSE(lib.writeFile(big, "Trip", &ec));
    EXPECT_EQ(ec, std::errc::no_space_on_device) << ec.message();
    EXPECT_TRUE(entries(root / "Trip").empty());
    EXPECT_TRUE(fs::exists(big));
  }
  ::umount(root.c_str());
}

}  // namespace
