#include "app/library/BWShareRecord.h"

#include "app/foundation/DatabaseFixture.h"

#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"

namespace {

using namespace sdk::channel;
// A home of its own: the local user's identity is kept there.
using BWShareRecordTest = brindlow_test::DatabaseTest;

TEST_F(BWShareRecordTest, ANewRecordIsNewWithoutErrorAndStampedNow) {
  auto before = std::chrono::system_clock::now();
  BWShareRecord record;
  EXPECT_EQ(record.status(), 0);
  EXPECT_EQ(record.errorCode(), -1);
  EXPECT_FALSE(record.errorMessage());
  EXPECT_GE(record.timestamp(), before);
  EXPECT_LE(record.timestamp(), std::chrono::system_clock::now());
  EXPECT_FALSE(record.historyId());
  EXPECT_FALSE(record.contentItem());
  EXPECT_EQ(record.rowId(), 0);
}

TEST_F(BWShareRecordTest, ARecordFromACoreCollectionRecord) {
  auto album = std::make_shared<AlbumCollection>("al", sdk::content::CONTENT_TYPE_VIDEO, "v",
                                                 L"Clips \u00e9t\u00e9");
  album->mSize = 99;
  ShareRecordPtr core = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, album);
  core->mShareType = SHARE_TYPE_RECEIVE;
  core->setDevice("peer", L"P\u00e9er");
  core->mDescription = L"d\u00e9";
  core->mAutoOpen = true;
  core->mCookie = "ck";
  core->mMimeType = "video/mp4";
  core->setStatus(STATUS_TRANSFERRING);
  core->mTime = std::chrono::system_clock::time_point{};
  auto before = std::chrono::system_clock::now();
  BWShareRecordPtr record = BWShareRecord::initWithCShareRecord(core);
  EXPECT_EQ(record->historyId(), "1." + core->mShareId + ".peer");
  EXPECT_EQ(record->recordType(), 1);
  EXPECT_EQ(record->shareType(), 1);
  EXPECT_EQ(record->contentId(), "al");
  EXPECT_EQ(record->contentType(), 1);
  EXPECT_EQ(record->deviceId(), "peer");
  EXPECT_EQ(record->deviceName(), "P\u00e9er");
  EXPECT_EQ(record->memo(), "d\u00e9");
  EXPECT_EQ(record->status(), 1);
  EXPECT_EQ(record->autoOpen(), 1);
  EXPECT_EQ(record->cookie(), "ck");
  EXPECT_EQ(record->mimeType(), "video/mp4");
  EXPECT_GE(record->timestamp(), before);  // the time of the call, not the core's
  EXPECT_EQ(record->fileSize(), 0u);       // until a collection is attached
  EXPECT_EQ(record->sourceDeviceId(), "peer");
}

TEST_F(BWShareRecordTest, AttachingAnItemOrACollectionReplacesTheOther) {
  BWShareRecord record;
  record.setMimeType("image/png");
  auto container = std::make_shared<BWCollectionRow>();
  container->contentId = "al";
  container->contentType = 2;
  container->fileSize = 500;
  container->name = "Album";
  record.setContentContainer(container);
  record.setRecordType(1);
  EXPECT_EQ(record.contentId(), "al");
  EXPECT_EQ(record.fileSize(), 500u);
  EXPECT_EQ(record.name(), "Album");

  auto item = std::make_shared<BWItemRow>();
  item->contentId = "c1";
  item->contentType = 4;
  item->fileSize = 12;
  record.setContentItem(item);
  record.setRecordType(0);
  EXPECT_FALSE(record.contentContainer());
  EXPECT_EQ(record.contentItem(), item);
  EXPECT_EQ(record.contentId(), "c1");
  EXPECT_EQ(record.contentType(), 4);
  EXPECT_EQ(record.fileSize(), 12u);

  record.setContentItem(nullptr);
  EXPECT_FALSE(record.contentItem());
  EXPECT_FALSE(record.contentContainer());
  EXPECT_EQ(record.contentId(), "c1");  // the fields stay
  EXPECT_EQ(record.mimeType(), "image/png");
}

TEST_F(BWShareRecordTest, DisplayTexts) {
  BWShareRecord record;
  record.setContentType(3);
  record.setRecordType(0);
  EXPECT_EQ(record.typeResourceId(), "content_type_file");
  record.setRecordType(1);
  record.setContentType(2);
  EXPECT_EQ(record.typeResourceId(), "content_type_collection_photo");
  record.setRecordType(7);
  EXPECT_FALSE(record.typeResourceId());
  EXPECT_FALSE(record.name());

  record.setFileSize(2048);
  EXPECT_FALSE(record.showSize().empty());
  record.setErrorCode(1001);
  ASSERT_TRUE(record.errorMessage());
  EXPECT_FALSE(record.errorMessage()->empty());

  record.setShareType(0);
  record.setDeviceId("peer");
  EXPECT_EQ(record.sourceDeviceId(), BWUserInfo::localUser()->deviceId());
  record.setShareType(1);
  EXPECT_EQ(record.sourceDeviceId(), "peer");
  EXPECT_NE(record.description().find("deviceId=peer"), std::string::npos);
}

}  // namespace
