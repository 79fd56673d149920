// Importing received contacts through the sharing service: from a received record and
// from a history entry.
#include <gtest/gtest.h>

#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecord.h"
#include "app/service/BWShareService.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

namespace brindlow_test {
namespace {

using namespace testing_support;

// Runs contact imports through the sharing service against a real database and files in a test
// folder. A helper writes a card file, stores an item row that points to it and wraps that row in
// a history record. The tests then import the record and compare three places: the contact store,
// the file on disk and the item row. The contacts folder is a process-wide setting, so it is set
// before the service is made and given back at the end.
class ServiceContacts : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    BWContactLoader::setContactsFolder(platform::AppHome::root() / "contacts");
    mDispatcher = std::make_shared<platform::dispatch::Dispatcher>();
    BWShareService::Options options;
    options.dispatcher = mDispatcher;
    options.center = &mCenter;
    options.installGlobals = false;
    mService = BWShareService::create(std::move(options));
  }
  void TearDown() override {
    // The service stops first, then the dispatcher ends its work, and the service is released
    // last, so nothing queued can still run against a service that is gone.
    mService->stopAndWait();
    mDispatcher->shutdown();
    mService.reset();
    BWContactLoader::setContactsFolder(std::nullopt);
    DatabaseTest::TearDown();
  }

  // A history entry whose item row is a received contact stored in the file.
  BWShareRecordPtr entry(const std::string& text, int32_t type = 4) {
    // The row keeps this path with its folder token; absolutePath() turns it into the real place
    // for writing and checking.
    const std::string stored = "NSDocumentDirectory:/Received/contact/card.vcf";
    writeText(BWUtils::absolutePath(stored), text);
    auto row = std::make_shared<BWItemRow>();
    row->sourceDeviceId = "peer";
    row->contentId = "c9";
    row->contentType = type;
    row->filePath = stored;
    row->name = "card";
    EXPECT_TRUE(BWContentAgent().insert(*row));
    auto record = std::make_shared<BWShareRecord>();
    record->setContentItem(row->toContentItem());
    return record;
  }

  platform::notify::NotificationCenter mCenter;
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  BWShareServicePtr mService;
};

TEST_F(ServiceContacts, AHistoryEntryImportsEveryCardOnceAndNamesTheFirstPerson) {
  BWShareRecordPtr history = entry(kGoogleCard + kAndroidCard);
  // Resolved before the import, because a successful import replaces the item's path with the id
  // of the first contact. Afterwards the old file could no longer be found through the record.
  const std::string file = BWUtils::absolutePath(*history->contentItem()->filePath());
  ASSERT_TRUE(mService->importContactByBWShareRocord(history));
  EXPECT_FALSE(std::filesystem::exists(file));
  BWContactItemPtr first = BWContactLoader::contactItemByContentId(*history->contentItem()->filePath());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Bob Stone");
  EXPECT_EQ(BWContactLoader::allContactItems(nullptr)->size(), 2u);
  // The row now points to the contact: its path is the contact id, it still counts as existing and
  // its extension is kept.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT file_path, item_exist, rawExt FROM item"),
            *first->contentId() + "|1|vcf\n");
  // Imported already: true, nothing added.
  EXPECT_TRUE(mService->importContactByBWShareRocord(history));
  EXPECT_EQ(BWContactLoader::allContactItems(nullptr)->size(), 2u);
}

TEST_F(ServiceContacts, NoContactNoImport) {
  // The card is readable here, but type 5 is not the contact type that the helper uses by default,
  // so the type alone refuses it.
  EXPECT_FALSE(mService->importContactByBWShareRocord(entry(kGoogleCard, 5)));
  // The card has no end line. The import fails and leaves the file where it is, so nothing
  // received is lost.
  BWShareRecordPtr unreadable = entry("BEGIN:VCARD\nFN:x\n");
  EXPECT_FALSE(mService->importContactByBWShareRocord(unreadable));
  EXPECT_TRUE(std::filesystem::exists(BWUtils::absolutePath(*unreadable->contentItem()->filePath())));
  EXPECT_EQ(BWContactLoader::allContactItems(nullptr)->size(), 0u);
  EXPECT_FALSE(mService->importContactByBWRocord(nullptr));
}

}  // namespace
}  // namespace brindlow_test
