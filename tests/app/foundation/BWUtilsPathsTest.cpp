/*
 * Pins down how BWUtils converts between absolute paths and stored paths, which begin with the
 * name of a base folder, and how it makes the folders for received files. A stored path stays
 * valid when the base folder moves, but it must not lead out of that base, so both directions
 * answer an escape with an empty string. The home folder, the access check, the folder handler and
 * the string tables are shared by the whole process. The fixture therefore sets them before each
 * test and clears both callbacks afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// The home lies two levels below the temporary folder, which leaves room for siblings such as
// data/other or Downloads that are outside the home and still go away with it.
class StoredPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "data" / "brindlow";
    // The root must be set before ensureFolders, which makes the standard folders below it.
    platform::AppHome::setRoot(root);
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWUtils::setAssetAccessCheck(nullptr);
    BWUtils::setFolderCreatedHandler(nullptr);
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");  // the English texts, whatever the locale
  }
  // A test may install a handler that refers to its own local variables. Left in place, it would
  // be called after they are gone.
  void TearDown() override {
    BWUtils::setAssetAccessCheck(nullptr);
    BWUtils::setFolderCreatedHandler(nullptr);
  }
  // The argument must not begin with a slash, since joining an absolute path with / would throw
  // the root away. The text is not normalized, so a doubled slash stays as the test wrote it.
  std::string at(const fs::path& relative) const { return (root / relative).string(); }

  TempDir dir;
  fs::path root;
};

TEST_F(StoredPaths, ConvertBothWaysForTheThreeBaseFolders) {
  // Documents and tmp lie inside the home, so a file there would fit the application form too. The
  // narrower base has to win, and only the rest, such as Library/Caches, takes
  // NSApplicationDirectory.
  struct Case {
    std::string stored;
    std::string absolute;
  } cases[] = {
      {"NSDocumentDirectory:/avatar/a.jpg", at("Documents/avatar/a.jpg")},
      {"NSDocumentDirectory:", at("Documents")},
      {"NSTemporaryDirectory:/x.tmp", at("tmp/x.tmp")},
      {"NSTemporaryDirectory:", at("tmp")},
      {"NSApplicationDirectory:/Library/Caches/c.db", at("Library/Caches/c.db")},
      {"NSApplicationDirectory:", root.string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWUtils::absolutePath(c.stored), c.absolute) << c.stored;
    EXPECT_EQ(BWUtils::relativePath(c.absolute), c.stored) << c.absolute;
    EXPECT_EQ(BWUtils::relativePath(BWUtils::absolutePath(c.stored)), c.stored) << c.stored;
  }
}

// Documents in the user's download folder, outside the home: its files still take the
// Documents form (peers and the database keep stored paths), and the home's own folders theirs.
TEST_F(StoredPaths, DocumentsOutsideTheHome) {
  const fs::path documents = dir.path() / "Downloads" / "Brindlow";
  platform::AppHome::setDocuments(documents);
  // Once Documents is elsewhere, the Documents folder inside the home is an ordinary folder, and
  // old.txt there takes the application form.
  struct Case {
    std::string stored;
    std::string absolute;
  } cases[] = {
      {"NSDocumentDirectory:/Received/file/a.pdf", (documents / "Received/file/a.pdf").string()},
      {"NSDocumentDirectory:", documents.string()},
      {"NSTemporaryDirectory:/x.tmp", at("tmp/x.tmp")},
      {"NSApplicationDirectory:/Documents/old.txt", at("Documents/old.txt")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWUtils::absolutePath(c.stored), c.absolute) << c.stored;
    EXPECT_EQ(BWUtils::relativePath(c.absolute), c.stored) << c.absolute;
  }
  // A sibling of Documents is not inside it.
  const std::string sibling = (dir.path() / "Downloads" / "Brindlow2" / "x").string();
  EXPECT_EQ(BWUtils::relativePath(sibling), sibling);
  platform::AppHome::setRoot(root);  // back to the home's own Documents
}

TEST_F(StoredPaths, SpellingVariantsAndOtherTexts) {
  // Each function leaves a text alone when it is not of the kind it converts, so calling it twice
  // does no harm. Normalizing happens only in a real conversion: "a//b/./c" becomes a/b/c in the
  // absolute form, and "Documents//a/./b/" becomes /a/b in the stored one. The base names are
  // matched with their exact case.
  struct Case {
    std::string input;
    std::string absolute;  // absolutePath of the input
    std::string stored;    // relativePath of the input
  } cases[] = {
      {"NSDocumentDirectory:/", at("Documents"), "NSDocumentDirectory:/"},
      {"NSDocumentDirectory:a//b/./c", at("Documents/a/b/c"), "NSDocumentDirectory:a//b/./c"},
      {at("Documents//a/./b/"), at("Documents//a/./b/"), "NSDocumentDirectory:/a/b"},
      {"assets-library://asset/asset.JPG?id=1&ext=JPG", "assets-library://asset/asset.JPG?id=1&ext=JPG",
       "assets-library://asset/asset.JPG?id=1&ext=JPG"},
      {"", "", ""},
      {"/etc/hosts", "/etc/hosts", "/etc/hosts"},
      {"Documents/a", "Documents/a", "Documents/a"},
      {"nsdocumentdirectory:/a", "nsdocumentdirectory:/a", "nsdocumentdirectory:/a"},
      // Another folder beside the home, and one whose name merely begins like it.
      {(dir.path() / "data" / "other" / "Documents" / "a").string(),
       (dir.path() / "data" / "other" / "Documents" / "a").string(),
       (dir.path() / "data" / "other" / "Documents" / "a").string()},
      {(dir.path() / "data" / "brindlow2" / "Documents").string(),
       (dir.path() / "data" / "brindlow2" / "Documents").string(),
       (dir.path() / "data" / "brindlow2" / "Documents").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWUtils::absolutePath(c.input), c.absolute) << c.input;
    EXPECT_EQ(BWUtils::relativePath(c.input), c.stored) << c.input;
  }
}

TEST_F(StoredPaths, RefuseEscapesFromTheBaseFolder) {
  TempDir outside;
  // A name inside Documents that leads out of it. A check of the text alone would not notice, as
  // no ".." appears in the path.
  fs::create_symlink(outside.path(), root / "Documents" / "link");
  fs::create_symlink("/etc", root / "tmp" / "etc");
  // Leaving the base is enough for a refusal, even when the target is still in the home:
  // "/a/../../tmp/x" ends in tmp, which is not Documents. The last text is built with its length,
  // 24, because it holds a zero byte at which a plain C string would end.
  const std::string refusedStored[] = {
      "NSDocumentDirectory:/../Library/defaults.json",
      "NSDocumentDirectory:/a/../../tmp/x",
      "NSApplicationDirectory:/..",
      "NSTemporaryDirectory:/../../..",
      "NSDocumentDirectory:/link/secret",
      "NSDocumentDirectory:/link",
      "NSTemporaryDirectory:/etc/passwd",
      std::string("NSDocumentDirectory:/a\0b", 24),
  };
  for (const auto& stored : refusedStored) EXPECT_EQ(BWUtils::absolutePath(stored), "") << stored;

  // These begin inside the home and then lead out, so they are refused. A path that never was
  // inside, such as /etc/hosts in the test above, comes back unchanged instead.
  const std::string refusedAbsolute[] = {
      at("Documents/../../../etc/passwd"),
      at("Documents/link/secret"),
      at("tmp/etc/passwd"),
  };
  for (const auto& path : refusedAbsolute) EXPECT_EQ(BWUtils::relativePath(path), "") << path;
  // A link that stays inside its folder is fine.
  fs::create_directories(root / "Documents" / "real");
  fs::create_symlink("real", root / "Documents" / "alias");
  // The answer keeps the name of the link and does not replace it with "real". The file f does not
  // have to exist.
  EXPECT_EQ(BWUtils::absolutePath("NSDocumentDirectory:/alias/f"), at("Documents/alias/f"));
}

TEST_F(StoredPaths, ABaseFolderReplacedWhileInUseIsCheckedAnew) {
  fs::create_directories(root / "Documents" / "Received");
  // Uses the base once while it is still harmless, so that anything remembered about it would be
  // out of date after the rename below.
  EXPECT_EQ(BWUtils::absolutePath("NSDocumentDirectory:/Received/a"), at("Documents/Received/a"));
  // Documents moved aside and another put under its name, whose "Received" leads out: the
  // check walks the folder the name leads to now, not the one it found first.
  TempDir outside;
  fs::rename(root / "Documents", root / "Documents-old");
  fs::create_directories(root / "Documents");
  fs::create_symlink(outside.path(), root / "Documents" / "Received");
  EXPECT_EQ(BWUtils::absolutePath("NSDocumentDirectory:/Received/a"), "");
  // Only the path through the link is refused; the new folder serves as a base like the old one.
  EXPECT_EQ(BWUtils::absolutePath("NSDocumentDirectory:/Other/a"), at("Documents/Other/a"));
}

TEST_F(StoredPaths, ReceivedFileFoldersAreMadeOnDemand) {
  std::vector<std::string> created;
  // The handler records each folder that is announced, which makes creation countable.
  BWUtils::setFolderCreatedHandler([&created](const std::string& path) { created.push_back(path); });
  EXPECT_EQ(BWUtils::dirOfRoot(), "NSDocumentDirectory:");
  std::string storeRoot = BWUtils::dirOfRemoteStoreRoot();
  // rfind with position 0 looks only at the beginning, so this is a test for the prefix.
  ASSERT_EQ(storeRoot.rfind("NSDocumentDirectory:/", 0), 0u) << storeRoot;
  std::string rootName = storeRoot.substr(strlen("NSDocumentDirectory:/"));
  EXPECT_FALSE(rootName.empty());
  EXPECT_EQ(rootName.find('/'), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root / "Documents" / rootName));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(BWUtils::dirOfRemoteStoreRoot(), storeRoot);
  EXPECT_EQ(created.size(), 1u) << "an existing folder is not announced again";

  // The calls in this table already make the folders, before the loop looks for them. Types 3 and
  // 6 share the file folder, and the trailing slash of "a/b/" is dropped.
  struct Case {
    std::string stored;
    std::string below;  // below the store root
  } cases[] = {
      {BWUtils::dirOfRemoteStoreTemp(), "temp"},
      {BWUtils::dirOfRemoteStoreThumbnail(), ".thumbnails"},
      {BWUtils::dirOfRemoteStoreMedia(0), "music"},
      {BWUtils::dirOfRemoteStoreMedia(1), "video"},
      {BWUtils::dirOfRemoteStoreMedia(2), "photo"},
      {BWUtils::dirOfRemoteStoreMedia(3), "file"},
      {BWUtils::dirOfRemoteStoreMedia(4), "contact"},
      {BWUtils::dirOfRemoteStoreMedia(6), "file"},
      {BWUtils::dirOfSubPath("a/b/"), "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored, storeRoot + "/" + c.below);
    EXPECT_TRUE(fs::is_directory(root / "Documents" / rootName / c.below)) << c.below;
  }
  // From the store root, "../escape" would be a folder directly in Documents. It must be refused
  // before anything is made, so the absence on disk is checked too.
  EXPECT_EQ(BWUtils::dirOfSubPath("../escape"), "");
  EXPECT_FALSE(fs::exists(root / "Documents" / "escape"));
}

TEST_F(StoredPaths, PhotosAndVideosWithoutLibraryAccessGoToTheUnimportFolder) {
  // Stands for a user who has not granted access to the photo library.
  BWUtils::setAssetAccessCheck([] { return false; });
  std::string storeRoot = BWUtils::dirOfRemoteStoreRoot();
  std::string photo = BWUtils::dirOfRemoteStoreMedia(2);
  std::string video = BWUtils::dirOfRemoteStoreMedia(1);
  ASSERT_EQ(photo.rfind(storeRoot + "/file/", 0), 0u) << photo;
  // The 6 is the length of "/file/". What follows is cut at the next slash, so ".../file/Not
  // imported/photo" leaves "Not imported".
  std::string unimport = photo.substr(storeRoot.size() + 6);
  unimport = unimport.substr(0, unimport.find('/'));
  EXPECT_FALSE(unimport.empty());
  EXPECT_EQ(photo, storeRoot + "/file/" + unimport + "/photo");
  EXPECT_EQ(video, storeRoot + "/file/" + unimport + "/video");
  EXPECT_TRUE(fs::is_directory(BWUtils::absolutePath(photo)));
  EXPECT_TRUE(fs::is_directory(BWUtils::absolutePath(video)));
  // Music does not depend on library access and keeps its usual folder.
  EXPECT_EQ(BWUtils::dirOfRemoteStoreMedia(0), storeRoot + "/music");
  EXPECT_EQ(photo, "NSDocumentDirectory:/Received/file/Not imported/photo");
}

TEST_F(StoredPaths, TheRootFolderNameIsOnePlainNameOrReceived) {
  EXPECT_EQ(BWUtils::dirOfRemoteStoreRoot(), "NSDocumentDirectory:/Received");
  // The folder name comes from the translation table, so a table could otherwise choose any path.
  // A name with a slash, the name ".." and a missing entry all fall back to Received.
  struct Case {
    const char* table;
    const char* root;
  } cases[] = {
      {"\"store_remote\" = \"Empfangen\";", "NSDocumentDirectory:/Empfangen"},
      {"", "NSDocumentDirectory:/Received"},
      {"\"store_remote\" = \"\";", "NSDocumentDirectory:/Received"},
      {"\"store_remote\" = \"../../Library\";", "NSDocumentDirectory:/Received"},
      {"\"store_remote\" = \"a/b\";", "NSDocumentDirectory:/Received"},
      {"\"store_remote\" = \"..\";", "NSDocumentDirectory:/Received"},
      // A name that would show differently from what it is: a line break or a bidi override.
      {"\"store_remote\" = \"In\\nbox\";", "NSDocumentDirectory:/Received"},
      {"\"store_remote\" = \"In\\U202Ebox\";", "NSDocumentDirectory:/Received"},
  };
  for (const auto& c : cases) {
    // The table is written before the folder is set. It vanishes at the end of the round, and
    // SetUp points back to the real tables for the next test.
    TempDir strings;
    testing_support::writeText(strings.path() / "en.strings", c.table);
    BWSetStringsFolder(strings.path());
    EXPECT_EQ(BWUtils::dirOfRemoteStoreRoot(), c.root) << c.table;
  }
  EXPECT_FALSE(fs::exists(root / "Library" / "temp"));
}

TEST_F(StoredPaths, DirBaseJoinsAsOnePathComponentInTheBasesForm) {
  // The answer has the form of the base: a stored base gives a stored path and an absolute base an
  // absolute one.
  EXPECT_EQ(BWUtils::dirBaseSubPath("NSTemporaryDirectory:", "x/y"), "NSTemporaryDirectory:/x/y");
  EXPECT_TRUE(fs::is_directory(root / "tmp" / "x" / "y"));
  // Both sides bring a slash and only one remains. The leading slash of "/z" does not make it an
  // absolute path that replaces the base.
  EXPECT_EQ(BWUtils::dirBaseSubPath(at("Library") + "/", "/z"), at("Library/z"));
  EXPECT_TRUE(fs::is_directory(root / "Library" / "z"));
  EXPECT_EQ(BWUtils::dirBaseSubPath("NSDocumentDirectory:", ""), "NSDocumentDirectory:");
}

TEST_F(StoredPaths, TheCoreConvertsThroughTheInstalledConversions) {
  using sdk::common::FileUtils;
  // The core works with wide strings and calls whatever conversions are installed, so this checks
  // the text encoding as well as the paths. A refusal arrives there as an empty string too.
  BWUtils::installCorePathConversions();
  EXPECT_EQ(FileUtils::getAbsolutePath(L"NSDocumentDirectory:/\u4f60.jpg"),
            sdk::common::StringToWString(at("Documents/\xE4\xBD\xA0.jpg")));
  EXPECT_EQ(FileUtils::getRelativePath(sdk::common::StringToWString(at("tmp/x"))),
            L"NSTemporaryDirectory:/x");
  EXPECT_EQ(FileUtils::getAbsolutePath(L"NSDocumentDirectory:/../x"), L"");
  // The conversions are shared by the process, so they are removed again for the tests that
  // follow.
  FileUtils::setPathConversions({}, {});
}

}  // namespace
