/*
 * Drives the file loader from two sides. One fixture calls its notification handlers directly and
 * checks the groups it keeps by path and the reload causes it posts. The other builds a real
 * Documents tree and checks the listing of one folder level and the census that sorts files by
 * extension. Listing results arrive on the main loop of the shared dispatcher, so that fixture
 * installs a dispatcher of its own and runs its loop until the completion was called.
 */
#include "app/content/BWFileLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "fixtures/DispatchWait.h"
#include "platform/dispatch/Dispatcher.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::Notification;

namespace {

// Records the cause of each reload post in causes, so that a test can tell a handler that changed
// the groups from one that found nothing to do.
class FileLoader : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    mReload = platform::notify::NotificationCenter::defaultCenter().addObserver(
        FILE_LOADER_RELOAD, [this](const Notification& n) {
          // The pointer form of any_cast gives null for another type, so a post whose object is no
          // string is skipped instead of throwing.
          if (auto cause = std::any_cast<std::string>(&n.object)) causes.push_back(*cause);
        });
  }
  // The handlers are called directly: no reload is in flight, so nothing is remembered.
  void added(const std::string& path, int32_t type) {
    // std::any gives its value back only under the exact type stored, so the path must go in as
    // std::string and the type as int32_t.
    loader->fileAdded(Notification(FILE_ADDED, std::any(BWFileNotificationDictionary{{NEW_NAME, path}, {FILE_NOTIFICATION_TYPE, type}}), nullptr));
  }
  void renamed(const char* name, const std::string& from, const std::string& to) {
    Notification n(name, std::any(BWFileNotificationDictionary{{OLD_NAME, from}, {NEW_NAME, to}}), nullptr);
    // The name also chooses the handler. Wrapping it in std::string compares the characters and
    // not the addresses.
    std::string(name) == FILE_RENAME ? loader->fileRename(n) : loader->directoryRename(n);
  }
  // A mask of -1 has all bits set and so selects all groups. The result is sorted so that the
  // tests do not depend on the order of the groups.
  std::vector<std::string> paths(int32_t mask = -1) {
    std::vector<std::string> out;
    for (const auto& entry : loader->getGroupsWithMask(mask)) out.push_back(entry->filePath().value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<BWFileLoader> loader = std::make_shared<BWFileLoader>();
  std::vector<std::string> causes;
  // Declared after causes, so it is destroyed before the vector that its callback appends to.
  platform::notify::Registration mReload;
};

TEST(FileLoaderPaths, SubFolderIsTheRootOrBelowItsSlash) {
  struct Case {
    const char* path;
    const char* root;
    bool below;
  };
  // "D:/AB/z.mp3" begins with the text "D:/A" but has no slash after it, so a plain prefix test
  // would wrongly accept it. Letter case counts, and a path shorter than the root is never below
  // it.
  const std::vector<Case> cases = {
      {"D:/A", "D:/A", true},       {"D:/A/x.mp3", "D:/A", true}, {"D:/A/s/y", "D:/A", true},
      {"D:/AB/z.mp3", "D:/A", false}, {"D:/a/x.mp3", "D:/A", false}, {"D:/", "D:/A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BWFileLoader::isSubFolderForRoot(c.path, c.root), c.below) << c.path;
}

TEST_F(FileLoader, GroupsFollowTheNotificationsByPath) {
  added("NSDocumentDirectory:/A/a.mp3", 1);
  added("NSDocumentDirectory:/A/a.mp3", 1);  // an overwrite: still one entry
  added("NSDocumentDirectory:/AB/b.pdf", 9);
  added("NSDocumentDirectory:/x.zip", 999);  // no group, no post
  EXPECT_EQ(paths(), (std::vector<std::string>{"NSDocumentDirectory:/A/a.mp3", "NSDocumentDirectory:/AB/b.pdf"}));
  // Bit n of the mask stands for type n: 1 << 1 picks the type 1 entry and leaves out the type 9
  // one.
  EXPECT_EQ(paths(1 << 1), (std::vector<std::string>{"NSDocumentDirectory:/A/a.mp3"}));
  EXPECT_TRUE(paths(0).empty());
  // Two posts come from a.mp3 and one from b.pdf: an overwrite adds no entry but still asks for a
  // reload.
  EXPECT_EQ(causes, (std::vector<std::string>{FILE_ADDED, FILE_ADDED, FILE_ADDED}));
  causes.clear();

  renamed(FILE_RENAME, "NSDocumentDirectory:/A/a.mp3", "NSDocumentDirectory:/A/c.mp3");
  // The folder rename must rewrite the path of the entry below it, "/A/c.mp3" to "/C/c.mp3", and
  // leave "/AB/b.pdf" alone.
  renamed(DIRECTORY_RENAME, "NSDocumentDirectory:/A", "NSDocumentDirectory:/C");
  EXPECT_EQ(paths(), (std::vector<std::string>{"NSDocumentDirectory:/AB/b.pdf", "NSDocumentDirectory:/C/c.mp3"}));
  loader->directoryDeleted(Notification(DIRECTORY_DELETED, std::any(std::string("NSDocumentDirectory:/A")), nullptr));
  EXPECT_EQ(paths().size(), 2u);  // nothing below "A" any more; "AB" untouched
  loader->directoryDeleted(Notification(DIRECTORY_DELETED, std::any(std::string("NSDocumentDirectory:/C")), nullptr));
  loader->fileDeleted(Notification(FILE_DELETED, std::any(std::string("NSDocumentDirectory:/AB/b.pdf")), nullptr));
  loader->fileDeleted(Notification(FILE_DELETED, std::any(std::string("NSDocumentDirectory:/none")), nullptr));
  EXPECT_TRUE(paths().empty());
  // Six handler calls give four posts. Deleting "/A", which is empty by then, and "/none" changes
  // no group and so posts nothing.
  EXPECT_EQ(causes, (std::vector<std::string>{FILE_RENAME, DIRECTORY_RENAME, DIRECTORY_DELETED, FILE_DELETED}));
}

// A Documents tree holding what a listing must leave out: hidden names, a name that is
// not UTF-8, an entry that is listed but gone when tested (a dangling link), and links
// that lead out of Documents.
class FolderListing : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    // The shared dispatcher is replaced for the time of the test; the earlier one is kept so that
    // TearDown can put it back.
    mPrevious = Dispatcher::setShared(mDispatcher);
    const fs::path docs = documents();
    touch(docs / "a.txt");
    touch(docs / ".hidden.pdf");
    fs::create_directories(docs / ".cache");
    touch(docs / ".cache" / "c.pdf");
    fs::create_directories(docs / "sub" / "deep");
    touch(docs / "sub" / "b.PDF");
    touch(docs / "sub" / "deep" / "d.docx");
    touch(docs / "sub" / "song.mp3");
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so these two names cannot be turned into
    // text.
    touch(docs / "bad\xff.txt");
    fs::create_directories(docs / "bad\xfe");
    touch(docs / "bad\xfe" / "e.txt");
    fs::create_symlink(docs / "vanished.txt", docs / "gone");
    fs::create_directories(at("outside"));
    touch(at("outside") / "secret.pdf");
    fs::create_directory_symlink(at("outside"), docs / "out");
    fs::create_symlink(at("outside") / "secret.pdf", docs / "secret.pdf");
  }
  void TearDown() override {
    mDispatcher->shutdown();
    Dispatcher::setShared(mPrevious);
    ContentFixture::TearDown();
  }
  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  // "path kind" per entry, sorted (the listing order is the file system's).
  std::vector<std::string> list(const std::optional<std::string>& folder) {
    std::optional<std::vector<BWContentObjectPtr>> got;
    std::thread::id ranOn;
    loader->loadFolderContent(folder, [&](std::vector<BWContentObjectPtr> contents) {
      // The thread that calls list() is the one that runs the main loop, so equal ids prove that
      // the completion came through that loop.
      ranOn = std::this_thread::get_id();
      got = std::move(contents);
    });
    testing_support::runMainUntil(*mDispatcher, [&] { return got.has_value(); });
    EXPECT_TRUE(got) << "no completion";
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "completion off the main loop";
    std::vector<std::string> out;
    for (const BWContentObjectPtr& object : got.value_or(std::vector<BWContentObjectPtr>{})) {
      std::string kind = "?";
      if (auto file = std::dynamic_pointer_cast<BWFileItem>(object)) kind = "file:" + std::to_string(file->type());
      // Tested second and assigned over the first result, so an object that is both a file item
      // and a folder counts as a folder.
      if (std::dynamic_pointer_cast<BWFolder>(object)) kind = "folder";
      out.push_back(object->filePath().value_or("") + " " + kind);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<Dispatcher> mDispatcher = std::make_shared<Dispatcher>();
  std::shared_ptr<Dispatcher> mPrevious;
  std::shared_ptr<BWFileLoader> loader = std::make_shared<BWFileLoader>();
};

TEST_F(FolderListing, ListsOneLevelOfDocumentsAndNothingOutsideIt) {
  const std::string docs = documents().string();
  struct Case {
    std::optional<std::string> folder;
    std::vector<std::string> entries;
  };
  const std::vector<std::string> top = {"NSDocumentDirectory:/a.txt file:10", "NSDocumentDirectory:/sub folder"};
  // Entries come back in the form in which the folder was asked for: a stored path gives stored
  // paths, an absolute one absolute paths. A trailing slash, as in "/sub/", leaves no double slash
  // behind. "b.PDF" is typed 9, so the letter case of the extension does not matter, and a file of
  // type 999 is still listed.
  const std::vector<Case> cases = {
      {std::nullopt, top},
      {"NSDocumentDirectory:", top},
      {"NSDocumentDirectory:/", top},
      {"NSDocumentDirectory:/sub/", {"NSDocumentDirectory:/sub/b.PDF file:9", "NSDocumentDirectory:/sub/deep folder",
                                     "NSDocumentDirectory:/sub/song.mp3 file:999"}},
      {docs + "/sub/deep", {docs + "/sub/deep/d.docx file:6"}},
      {docs, {docs + "/a.txt file:10", docs + "/sub folder"}},
      // Missing, not a folder, or outside Documents (by "..", by a link, by another base).
      {"NSDocumentDirectory:/missing", {}},
      {"NSDocumentDirectory:/a.txt", {}},
      {"NSDocumentDirectory:/..", {}},
      {"NSDocumentDirectory:/sub/../..", {}},
      {docs + "/..", {}},
      {docs + "/sub/../../", {}},
      {at("outside").string(), {}},
      {"NSDocumentDirectory:/out", {}},
      {docs + "/out", {}},
      {"NSTemporaryDirectory:", {}},
      {"/", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.folder), c.entries) << c.folder.value_or("(none)");
}

TEST_F(FolderListing, CensusSortsDocumentsOnceByExtension) {
  // Before the census there is no value at all, which differs from lists that exist but are empty.
  EXPECT_FALSE(loader->documentLists());
  loader->loadFiles();
  touch(documents() / "later.pdf");
  loader->loadFiles();  // runs once: the new file is not counted
  // Read without running any loop: the census is complete when loadFiles returns.
  std::optional<BWFileLoader::DocumentLists> lists = loader->documentLists();
  ASSERT_TRUE(lists);
  // Also checks that each item in a list carries the type that the list stands for.
  auto paths = [](const std::vector<BWFileItemPtr>& items, int32_t type) {
    std::vector<std::string> out;
    for (const auto& item : items) {
      EXPECT_EQ(item->type(), type);
      out.push_back(item->filePath().value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Hidden names count; names that are not UTF-8, dangling links and links out of
  // Documents do not.
  EXPECT_EQ(paths(lists->doc, 6), (std::vector<std::string>{"NSDocumentDirectory:/sub/deep/d.docx"}));
  EXPECT_TRUE(lists->xls.empty());
  EXPECT_TRUE(lists->ppt.empty());
  // The walk goes into hidden folders, as "/.cache/c.pdf" shows, where the folder listing leaves
  // them out. "sub/song.mp3" turns up in none of the five lists.
  EXPECT_EQ(paths(lists->pdf, 9), (std::vector<std::string>{"NSDocumentDirectory:/.cache/c.pdf", "NSDocumentDirectory:/.hidden.pdf",
                                                              "NSDocumentDirectory:/sub/b.PDF"}));
  EXPECT_EQ(paths(lists->txt, 10), (std::vector<std::string>{"NSDocumentDirectory:/a.txt"}));
}

}  // namespace
