/*
 * Runs the file manager against a temporary application home and compares the notifications it
 * posts with expected texts. An observer turns each notification into one line in events, and
 * take() hands the lines over and empties the list. An announcement made on the main thread
 * arrives at once; one made elsewhere waits until the main loop runs. Tests therefore either do
 * their work through onMain() or call runUntilIdle() before they look at events.
 */
#include "app/content/BWFileManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

// A dispatcher on virtual time, an application home of its own, and every file notification
// written down as "NAME payload".
class BWFileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPrevious = Dispatcher::setShared(mDispatcher);
    // The process id keeps test programs that run side by side apart; clearing the folder first
    // removes what an earlier process with the same id may have left.
    root = fs::temp_directory_path() / ("brindlow-fm-" + std::to_string(getpid()));
    fs::remove_all(root);
    platform::AppHome::setRoot(root);
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    mRegistration = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
      std::string text = n.name;
      if (const std::string* path = BWFileManager::pathOf(n)) text += " " + *path;
      if (const auto* d = BWFileManager::dictionaryOf(n)) {
        // The expected texts list the keys alphabetically, for example NEW_NAME before OLD_NAME,
        // so they rely on the dictionary being walked in that order.
        for (const auto& [key, value] : *d) {
          text += " " + key + "=";
          if (auto s = std::any_cast<std::string>(&value)) text += *s;
          if (auto i = std::any_cast<int32_t>(&value)) text += std::to_string(*i);
          // An item that is no string cannot be printed here, so only its presence is written
          // down.
          if (auto item = std::any_cast<std::string>(&value); !item && key == ITEM_KEY) text += "item";
        }
      }
      events.push_back(text);
    });
  }
  void TearDown() override {
    // The observer goes first, because its callback writes to a member of this fixture.
    mRegistration.reset();
    // The describer is set for the class and not for one object, so it would otherwise still
    // describe files in the tests that follow.
    BWFileManager::setAddedFileDescriber(nullptr);
    Dispatcher::setShared(mPrevious);
    mDispatcher->shutdown();
    fs::remove_all(root);
  }
  platform::dispatch::RunLoop& mainLoop() { return mDispatcher->main(); }
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // Runs the work as a task of the main loop, then whatever it queued.
  void onMain(std::function<void()> work) {
    // The work must run as a task of the loop: only then does the manager see itself on the main
    // thread and post at once.
    mainLoop().async(std::move(work));
    mainLoop().runUntilIdle();
  }

  fs::path root;
  std::vector<std::string> events;
  // The fixture does not own the manager, so whatever a test changes around it has to be replaced
  // in SetUp or undone in TearDown.
  BWFileManager& manager = BWFileManager::defaultManager();
  // Declared before mDispatcher, whose initializer uses it; members are initialized in order of
  // declaration.
  std::shared_ptr<platform::dispatch::VirtualClock> mClock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<Dispatcher> mDispatcher =
      std::make_shared<Dispatcher>(platform::dispatch::DispatcherOptions{mClock, {}});
  std::shared_ptr<Dispatcher> mPrevious;
  platform::notify::Registration mRegistration;
};

TEST_F(BWFileManagerTest, StoredPathsResolveToTheApplicationFolders) {
  fs::path docs = platform::AppHome::documents();
  EXPECT_EQ(BWFileManager::absolutePath("NSDocumentDirectory:/a/b.txt"), (docs / "a/b.txt").native());
  EXPECT_EQ(BWFileManager::absolutePath("NSTemporaryDirectory:/x"), (platform::AppHome::tmp() / "x").native());
  EXPECT_EQ(BWFileManager::absolutePath("NSApplicationDirectory:/Library"), (root / "Library").native());
  EXPECT_EQ(BWFileManager::absolutePath("/etc/hosts"), "/etc/hosts");
  // A ".." that climbs out of the named folder makes the whole path invalid, and the answer is an
  // empty string.
  EXPECT_EQ(BWFileManager::absolutePath("NSDocumentDirectory:/../outside.txt"), "");
  EXPECT_EQ(BWFileManager::relativePath((docs / "a/b.txt").native()), "NSDocumentDirectory:/a/b.txt");
  EXPECT_EQ(BWFileManager::relativePath((root / "Library/x").native()), "NSApplicationDirectory:/Library/x");
  // "Documents-other" begins like the Documents folder but is a sibling of it, so the path falls
  // back to the application folder that holds both. A path outside that folder, as in the next
  // check, stays as it is.
  EXPECT_EQ(BWFileManager::relativePath(docs.native() + "-other/x"), "NSApplicationDirectory:/Documents-other/x");
  EXPECT_EQ(BWFileManager::relativePath("/elsewhere/x"), "/elsewhere/x");
}

TEST_F(BWFileManagerTest, AnnouncementsReachObserversOnTheMainThreadOnly) {
  onMain([this] {
    manager.onDeleteFile("NSDocumentDirectory:/a.txt");
    // Posted on the main thread: every observer has run already.
    EXPECT_EQ(take(), (std::vector<std::string>{"FILE_DELETED NSDocumentDirectory:/a.txt"}));
  });

  std::thread background([this] {
    manager.onCreateDir("/x/dir");
    manager.onRenameFileToPath("/x/a", "/x/b");
    manager.onRenameDirToPath("/x/d", "/x/e");
    manager.onDeleteDir("/x/dir");
  });
  // After the join all four calls have returned, so the empty list proves that none of them ran an
  // observer on the background thread. The loop then delivers them in the order of the calls.
  background.join();
  EXPECT_TRUE(events.empty());
  mainLoop().runUntilIdle();
  EXPECT_EQ(take(), (std::vector<std::string>{"DIRECTORY_ADDED /x/dir", "FILE_RENAME NEW_NAME=/x/b OLD_NAME=/x/a",
                                              "DIRECTORY_RENAME NEW_NAME=/x/e OLD_NAME=/x/d",
                                              "DIRECTORY_DELETED /x/dir"}));
}

TEST_F(BWFileManagerTest, AddedFilesCarryTheirMediaTypeAndItem) {
  struct Case {
    const char* path;
    int32_t type;
  };
  // The extension is matched in any letter case ("card.VCF" gives 5). An extension without a type
  // of its own, or none at all, gives 999.
  for (const Case& c : {Case{"/a/card.VCF", 5}, Case{"/a/p.jpeg", 4}, Case{"/a/d.docx", 6}, Case{"/a/s.xlsb", 7},
                        Case{"/a/p.ppsx", 8}, Case{"/a/x.pdf", 9}, Case{"/a/t.txt", 10}, Case{"/a/song.mp3", 999},
                        Case{"/a/noext", 999}}) {
    EXPECT_EQ(BWFileManager::mediaTypeByExtension(c.path), c.type) << c.path;
  }
  // With no describer set, the type comes from the extension and the notification has no ITEM_KEY
  // entry.
  onMain([this] { manager.onReceivedFile("NSDocumentDirectory:/a.bin"); });
  EXPECT_EQ(take(), (std::vector<std::string>{"FILE_ADDED FILE_NOTIFICATION_TYPE=999 NEW_NAME=NSDocumentDirectory:/a.bin"}));
  BWFileManager::setAddedFileDescriber([](const std::string& path) {
    BWFileManager::AddedFile added;
    added.type = 1;
    added.item = std::make_shared<std::string>("item of " + path);
    return added;
  });
  // By its extension this path would be 999, as in the table above, so the 1 in the text can only
  // come from the describer.
  onMain([this] { manager.onReceivedFile("/m/song.mp3"); });
  EXPECT_EQ(take(), (std::vector<std::string>{"FILE_ADDED FILE_NOTIFICATION_TYPE=1 ITEM_KEY=item NEW_NAME=/m/song.mp3"}));
}

TEST_F(BWFileManagerTest, FileOperationsAnnounceWhatTheyChangedWithPathsAsPassed) {
  fs::path docs = platform::AppHome::documents();
  std::error_code error;
  fs::create_directories(docs / "a" / "b");
  std::ofstream(docs / "a" / "b" / "f.txt") << "f";
  bool folder = false;
  EXPECT_TRUE(manager.fileExistsAtPathIsDirectory("NSDocumentDirectory:/a/b", &folder));
  EXPECT_TRUE(folder);
  EXPECT_EQ(*manager.contentsOfDirectoryAtPathError("NSDocumentDirectory:/a/b", nullptr),
            std::vector<std::string>{"f.txt"});

  EXPECT_TRUE(manager.copyItemAtPathToPathError("NSDocumentDirectory:/a", "NSDocumentDirectory:/c", nullptr));
  EXPECT_TRUE(fs::exists(docs / "c" / "b" / "f.txt"));
  // The source is a stored path and the target an absolute one; the notification must repeat both
  // exactly as passed.
  EXPECT_TRUE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/c/b/f.txt", (docs / "g.txt").native(), nullptr));
  // The target was created by the move above, so this one is refused and the source stays in
  // place.
  EXPECT_FALSE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/a/b/f.txt", "NSDocumentDirectory:/g.txt", &error));
  EXPECT_TRUE(fs::exists(docs / "a/b/f.txt"));
  EXPECT_TRUE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/c", "NSDocumentDirectory:/d", nullptr));
  // Only the folder "b" is left below "/d", since f.txt was moved out of the copy earlier.
  EXPECT_EQ(manager.subpathsAtPath("NSDocumentDirectory:/d")->size(), 1u);
  EXPECT_TRUE(manager.removeItemAtPathError("NSDocumentDirectory:/d", nullptr));
  EXPECT_TRUE(manager.removeItemAtPathError("NSDocumentDirectory:/g.txt", nullptr));
  error.clear();
  // Removing something that is not there returns false but sets no error, so a caller has to look
  // at both.
  EXPECT_FALSE(manager.removeItemAtPathError("NSDocumentDirectory:/g.txt", &error));
  EXPECT_FALSE(error);

  // The operations ran outside any task of the loop, so their notifications are still queued here.
  mainLoop().runUntilIdle();
  // The copy, the refused move and the second removal leave no entry. Whether a FILE or a
  // DIRECTORY notification is posted depends on what was moved or removed.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "FILE_RENAME NEW_NAME=" + (docs / "g.txt").native() + " OLD_NAME=NSDocumentDirectory:/c/b/f.txt",
                        "DIRECTORY_RENAME NEW_NAME=NSDocumentDirectory:/d OLD_NAME=NSDocumentDirectory:/c",
                        "DIRECTORY_DELETED NSDocumentDirectory:/d",
                        "FILE_DELETED NSDocumentDirectory:/g.txt",
                    }));
}

// A move to another file system copies; it must still refuse a target that exists, even
// an empty folder that the copy could have filled, and leave both sides as they were.
TEST_F(BWFileManagerTest, MoveToAnotherFileSystemNeverFillsOrReplacesAnExistingTarget) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/dev/shm/brindlow-fm-XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no second file system";
  const fs::path there = pattern;
  fs::path docs = platform::AppHome::documents();
  std::ofstream(docs / "f.txt") << "mine";
  fs::create_directories(docs / "tree");
  std::ofstream(docs / "tree" / "x") << "x";
  std::ofstream(there / "f.txt") << "theirs";
  fs::create_directories(there / "tree");

  std::error_code error;
  EXPECT_FALSE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/tree", (there / "tree").native(), &error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_TRUE(fs::is_empty(there / "tree"));
  EXPECT_TRUE(fs::exists(docs / "tree" / "x"));
  // Cleared so that the next check cannot pass on the error left by the folder move.
  error.clear();
  EXPECT_FALSE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/f.txt", (there / "f.txt").native(), &error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(manager.copyItemAtPathToPathError("NSDocumentDirectory:/tree", (there / "tree").native(), &error));
  EXPECT_TRUE(fs::is_empty(there / "tree"));

  // The same move works once the target name is free, so the refusals above come from the existing
  // targets and not from the change of file system.
  EXPECT_TRUE(manager.moveItemAtPathToPathError("NSDocumentDirectory:/tree", (there / "moved").native(), nullptr));
  EXPECT_FALSE(fs::exists(docs / "tree"));
  EXPECT_TRUE(fs::exists(there / "moved" / "x"));
  std::ifstream mine(docs / "f.txt"), theirs(there / "f.txt");
  std::string a, b;
  mine >> a;
  theirs >> b;
  EXPECT_EQ(a, "mine");
  EXPECT_EQ(b, "theirs");
  // This folder lies outside root, so TearDown would not remove it.
  fs::remove_all(there);
  mainLoop().runUntilIdle();
}

}  // namespace
