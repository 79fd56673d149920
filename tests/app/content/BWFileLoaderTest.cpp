#include "app/content/BWFileLoader.h"

#include <gtest/gtest.h>

#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/BWDatabaseAgent.h"

using platform::notify::Notification;

namespace {

class FileLoader : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    mReload = platform::notify::NotificationCenter::defaultCenter().addObserver(
        FILE_LOADER_RELOAD, [this](const Notification& n) {
          if (auto cause = std::any_cast<std::string>(&n.object)) causes.push_back(*cause);
        });
  }
  // The handlers are called directly: no reload is in flight, so nothing is remembered.
  void added(const std::string& path, int32_t type) {
    loader->fileAdded(Notification(FILE_ADDED, std::any(BWFileNotificationDictionary{{NEW_NAME, path}, {FILE_NOTIFICATION_TYPE, type}}), nullptr));
  }
  void renamed(const char* name, const std::string& from, const std::string& to) {
    Notification n(name, std::any(BWFileNotificationDictionary{{OLD_NAME, from}, {NEW_NAME, to}}), nullptr);
    std::string(name) == FILE_RENAME ? loader->fileRename(n) : loader->directoryRename(n);
  }
  std::vector<std::string> paths(int32_t mask = -1) {
    std::vector<std::string> out;
    for (const auto& entry : loader->getGroupsWithMask(mask)) out.push_back(entry->filePath().value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<BWFileLoader> loader = std::make_shared<BWFileLoader>();
  std::vector<std::string> causes;
  platform::notify::Registration mReload;
};

TEST(FileLoaderPaths, SubFolderIsTheRootOrBelowItsSlash) {
  struct Case {
    const char* path;
    const char* root;
    bool below;
  };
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
  EXPECT_EQ(paths(1 << 1), (std::vector<std::string>{"NSDocumentDirectory:/A/a.mp3"}));
  EXPECT_TRUE(paths(0).empty());
  EXPECT_EQ(causes, (std::vector<std::string>{FILE_ADDED, FILE_ADDED, FILE_ADDED}));
  causes.clear();

  renamed(FILE_RENAME, "NSDocumentDirectory:/A/a.mp3", "NSDocumentDirectory:/A/c.mp3");
  renamed(DIRECTORY_RENAME, "NSDocumentDirectory:/A", "NSDocumentDirectory:/C");
  EXPECT_EQ(paths(), (std::vector<std::string>{"NSDocumentDirectory:/AB/b.pdf", "NSDocumentDirectory:/C/c.mp3"}));
  loader->directoryDeleted(Notification(DIRECTORY_DELETED, std::any(std::string("NSDocumentDirectory:/A")), nullptr));
  EXPECT_EQ(paths().size(), 2u);  // nothing below "A" any more; "AB" untouched
  loader->directoryDeleted(Notification(DIRECTORY_DELETED, std::any(std::string("NSDocumentDirectory:/C")), nullptr));
  loader->fileDeleted(Notification(FILE_DELETED, std::any(std::string("NSDocumentDirectory:/AB/b.pdf")), nullptr));
  loader->fileDeleted(Notification(FILE_DELETED, std::any(std::string("NSDocumentDirectory:/none")), nullptr));
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(causes, (std::vector<std::string>{FILE_RENAME, DIRECTORY_RENAME, DIRECTORY_DELETED, FILE_DELETED}));
}

}  // namespace
