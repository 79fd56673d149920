/*
 * Checks the in-memory share record: its defaults, how it is filled from a core transfer record,
 * and what it shows for the item or collection attached to it. Attaching content copies its id and
 * type into the record's own fields, which stay when the content is detached. The record type, 0
 * for an item and 1 for a collection, is set apart from that and decides which side the picture,
 * size and type text come from. Pictures are compared through short texts built from size and
 * sampled colours.
 */
#include "app/library/BWShareRecord.h"

#include <functional>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "fixtures/MediaFiles.h"

#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"

namespace {

using namespace sdk::channel;
namespace fs = std::filesystem;
// A home of its own: the local user's identity is kept there.
using BWShareRecordTest = brindlow_test::DatabaseTest;

TEST_F(BWShareRecordTest, ANewRecordIsNewWithoutErrorAndStampedNow) {
  // The clock is read before and after the construction, so the stamp is held between two bounds
  // and the test needs no fixed time.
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
  // The core's size is set so that the 0 expected below shows it is not taken over.
  album->mSize = 99;
  ShareRecordPtr core = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, album);
  // The record was created as a sent one and is turned into a received one here. The leading "1."
  // of the history id and the share type both follow this later value.
  core->mShareType = SHARE_TYPE_RECEIVE;
  core->setDevice("peer", L"P\u00e9er");
  core->mDescription = L"d\u00e9";
  core->mAutoOpen = true;
  core->mCookie = "ck";
  core->mMimeType = "video/mp4";
  core->setStatus(STATUS_TRANSFERRING);
  // The epoch stands far from the present, so a copied time could not pass the check against the
  // time of the call.
  core->mTime = std::chrono::system_clock::time_point{};
  auto before = std::chrono::system_clock::now();
  BWShareRecordPtr record = BWShareRecord::initWithCShareRecord(core);
  // The history id joins share type, share id and device id with dots, so the same share sent to
  // two devices gives two ids.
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
  // For a received record the source is the peer; DisplayTexts below covers the sent direction.
  EXPECT_EQ(record->sourceDeviceId(), "peer");
}

TEST_F(BWShareRecordTest, AttachingAnItemOrACollectionReplacesTheOther) {
  BWShareRecord record;
  // Set before anything is attached, to see which kinds of content replace it: the album leaves
  // it, the contact further down puts its own type in its place.
  record.setMimeType("image/png");
  auto album = std::make_shared<BWAlbum>(2);
  album->setContentId("al");
  album->setFileSize(500);
  album->setName("Album");
  record.setContentContainer(album);
  // The tests set the record type themselves each time they attach content, as it tells the record
  // whether to look at its item or its collection.
  record.setRecordType(1);
  EXPECT_EQ(record.contentId(), "al");
  EXPECT_EQ(record.contentType(), 2);
  EXPECT_EQ(record.fileSize(), 500u);
  EXPECT_EQ(record.name(), "Album");
  EXPECT_EQ(record.mimeType(), "image/png");  // a collection has none to give

  auto contact = std::make_shared<BWContactItem>();
  contact->setContentId("c1");
  contact->setFileSize(12);
  record.setContentItem(contact);
  record.setRecordType(0);
  // An item and a collection are never held together: attaching the contact dropped the album, and
  // id, type and size now come from the contact.
  EXPECT_FALSE(record.contentContainer());
  EXPECT_EQ(record.contentItem(), contact);
  EXPECT_EQ(record.contentId(), "c1");
  EXPECT_EQ(record.contentType(), 4);
  EXPECT_EQ(record.fileSize(), 12u);
  EXPECT_EQ(record.mimeType(), contact->mimeType());

  // Attaching null clears both sides but not the copied fields, so the record still names content
  // whose object is gone.
  record.setContentItem(nullptr);
  EXPECT_FALSE(record.contentItem());
  EXPECT_FALSE(record.contentContainer());
  EXPECT_EQ(record.contentId(), "c1");  // the fields stay
  EXPECT_EQ(record.contentType(), 4);

  // A file item knows no type of its own: the one the offer named stays.
  record.setMimeType("application/pdf");
  record.setContentItem(std::make_shared<BWFileItem>());
  EXPECT_EQ(record.mimeType(), "application/pdf");
  // With neither an offered type nor one of the item's own, the general binary type is the last
  // resort.
  record.setMimeType(std::nullopt);
  record.setContentItem(std::make_shared<BWFileItem>());
  EXPECT_EQ(record.mimeType(), "application/octet-stream");
}

// A record's picture, told apart by its size and the colours at three points.
std::string look(const std::optional<platform::Image>& image) {
  // No picture and a picture without pixels give different words, so one cannot pass for the
  // other. Returning here also keeps the code below from reading pixels of an image that has none.
  if (!image) return "none";
  if (image->empty()) return "empty";
  auto colour = [&](int x, int y) {
    platform::Rgba c = image->pixel(x, y);
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  };
  // A solid blue picture of 30 by 20 gives "30x20 0,0,200 0,0,200 0,0,200". Reading the first,
  // middle and last pixel also tells a two-coloured picture from a plain one.
  return std::to_string(image->width()) + "x" + std::to_string(image->height()) + " " +
         colour(0, 0) + " " + colour(image->width() / 2, image->height() / 2) + " " +
         colour(image->width() - 1, image->height() - 1);
}

// A picture of one colour written as a PNG below the temporary folder; its stored path.
std::string pictureFile(const std::string& name, int width, int height, platform::Rgba colour) {
  // The path is kept with a directory name in front instead of a real folder, the form in which
  // items hold it. Only absolutePath turns it into a place on disk.
  const std::string stored = "NSTemporaryDirectory:/thumbs/" + name + ".png";
  const fs::path file = BWUtils::absolutePath(stored);
  fs::create_directories(file.parent_path());
  // EXPECT is used because GoogleTest's ASSERT macros return without a value and so do not compile
  // in a function that returns a string.
  EXPECT_TRUE(platform::Image::solid(width, height, colour).savePng(file));
  return stored;
}

std::string resource(const char* name) { return look(BWImage::imageResourceNamed(name, "png")); }

TEST_F(BWShareRecordTest, AnItemRecordShowsTheBestPictureItsItemHas) {
  // A library photo: its asset's thumbnail rather than a received one.
  const fs::path library = platform::AppHome::root() / "Pictures";
  // The picture must be on disk before the scan below, which is what finds it and yields the
  // asset.
  testing_support::writeBytes(library / "IMG_1.JPG",
                              *testing_support::splitPicture(60, 30).encodeJpeg(90));
  auto photos = std::make_shared<platform::photos::PhotoLibrary>(
      library, platform::AppHome::root() / "index.db");
  auto groups = photos->scan();
  // The test stops here if the scan found nothing, since the calls to front() below need a group
  // with at least one asset.
  ASSERT_TRUE(groups && !groups->empty() && !groups->front().assets.empty());
  auto asset = std::make_shared<BWAsset>();
  asset->library = photos;
  asset->asset = groups->front().assets.front();

  // The two files differ in shape as well as in colour, so the result shows both which one was
  // used and whether it was cropped or scaled.
  const std::string green = pictureFile("green", 30, 30, {0, 200, 0});
  const std::string blue = pictureFile("blue", 30, 20, {0, 0, 200});
  // Each case holds a function that builds its item, so the item is made only when its turn comes.
  // The lambdas capture by reference, which works because the asset and paths outlive the loop.
  struct Case {
    const char* what;
    std::function<BWContentItemPtr()> item;
    std::string expected;
  };
  const Case cases[] = {
      {"library photo with its asset",
       [&] {
         // Both sources are given: the asset and a green thumbnail file. The expected look is that
         // of an item with the asset alone, so green must not appear.
         auto item = std::make_shared<BWPhotoItem>(asset);
         item->setThumbnailPath(green);
         return item;
       },
       look(std::make_shared<BWPhotoItem>(asset)->thumbnail())},
      {"song with artwork", [&] {
         auto song = std::make_shared<BWMediaItem>();
         song->setThumbnailPath(green);
         return song;
       },
       look(platform::Image::solid(30, 30, {0, 200, 0}))},
      {"received photo: its thumbnail file as it is", [&] {
         // This photo has no asset, so the file is the only source. It keeps its 30 by 20 shape
         // and is not made square.
         auto photo = std::make_shared<BWPhotoItem>();
         photo->setThumbnailPath(blue);
         return photo;
       },
       look(platform::Image::solid(30, 20, {0, 0, 200}))},
      {"file with a thumbnail file", [&] {
         auto file = std::make_shared<BWFileItem>();
         file->setFilePath("NSDocumentDirectory:/a.pdf");
         file->setThumbnailPath(blue);
         return file;
       },
       look(platform::Image::solid(30, 20, {0, 0, 200}))},
      {"thumbnail path naming no file", [&] {
         // The path is set but nothing was ever written there, so the record falls back to the
         // photo icon as if no path were given.
         auto photo = std::make_shared<BWPhotoItem>();
         photo->setThumbnailPath("NSTemporaryDirectory:/thumbs/gone.png");
         return photo;
       },
       resource("ic_content_image")},
      {"song without artwork", [] { return std::make_shared<BWMediaItem>(); },
       resource("ic_content_music")},
      {"video without thumbnail", [] { return std::make_shared<BWVideoItem>(); },
       resource("ic_content_video")},
      {"contact without thumbnail", [] { return std::make_shared<BWContactItem>(); },
       resource("ic_content_contact")},
      {"file without thumbnail: the icon of its path", [] {
         // A file item without a thumbnail gets its icon from the path, not from its content type.
         auto file = std::make_shared<BWFileItem>();
         file->setFilePath("NSDocumentDirectory:/a.pdf");
         return file;
       },
       look(BWUtils::fileIcon("NSDocumentDirectory:/a.pdf"))},
  };
  for (const Case& c : cases) {
    BWShareRecord record;
    record.setRecordType(0);
    record.setContentItem(c.item());
    EXPECT_EQ(look(record.thumbnail()), c.expected) << c.what;
  }
  // The item's row is gone: the record's own type picks the picture, not a song's for all.
  const std::pair<int32_t, std::string> orphans[] = {
      {sdk::content::CONTENT_TYPE_MUSIC, resource("ic_content_music")},
      {sdk::content::CONTENT_TYPE_VIDEO, resource("ic_content_video")},
      {sdk::content::CONTENT_TYPE_PHOTO, resource("ic_content_image")},
      {sdk::content::CONTENT_TYPE_CONTACT, resource("ic_content_contact")},
      {sdk::content::CONTENT_TYPE_FILE, resource("ic_content_unknow")},
  };
  // Only the type is set and no item is attached. A file then gets the icon for unknown content,
  // since there is no path to choose a better one from.
  for (const auto& [type, expected] : orphans) {
    BWShareRecord record;
    record.setRecordType(0);
    record.setContentType(type);
    EXPECT_EQ(look(record.thumbnail()), expected) << "no item, record type " << type;
  }
  // The 60 by 30 picture comes out of the library as an 80 by 80 thumbnail. The first six
  // characters, "80x80 ", hold just the size, so the colours do not matter here.
  EXPECT_EQ(look(std::make_shared<BWPhotoItem>(asset)->thumbnail()).substr(0, 6), "80x80 ");
}

TEST_F(BWShareRecordTest, ACollectionRecordShowsItsCollectionsPicture) {
  const std::string red = pictureFile("red", 24, 24, {200, 0, 0});
  struct Case {
    const char* what;
    int32_t recordType;
    std::function<BWContentContainerPtr()> container;
    std::string expected;
  };
  // An album or folder without a thumbnail gets an icon chosen by its type number. With no
  // collection attached there is no icon at all, unlike an item record, which falls back to its
  // own content type.
  const Case cases[] = {
      {"album with a thumbnail", 1, [&] {
         auto album = std::make_shared<BWAlbum>(2);
         album->setThumbnailPath(red);
         return album;
       },
       look(platform::Image::solid(24, 24, {200, 0, 0}))},
      {"album without: the album icon", 1, [] { return std::make_shared<BWAlbum>(2); },
       look(BWImage::imageResourceNamed(BWContentContainer::thumbnailIconName(2), "png"))},
      {"folder without: the folder icon", 1, [] { return std::make_shared<BWFolder>(5); },
       look(BWImage::imageResourceNamed(BWContentContainer::thumbnailIconName(5), "png"))},
      {"no collection", 1, [] { return BWContentContainerPtr(); }, "none"},
      {"another record type", 7, [&] {
         // The album has a thumbnail, yet nothing is shown: type 7 is neither item nor collection,
         // and the record type decides before the attached content is looked at.
         auto album = std::make_shared<BWAlbum>(2);
         album->setThumbnailPath(red);
         return album;
       },
       "none"},
  };
  for (const Case& c : cases) {
    BWShareRecord record;
    record.setContentContainer(c.container());
    record.setRecordType(c.recordType);
    EXPECT_EQ(look(record.thumbnail()), c.expected) << c.what;
  }
}

TEST_F(BWShareRecordTest, AContactShowsItsNumberWhereOthersShowTheirSize) {
  auto contact = std::make_shared<BWContactItem>();
  contact->setTelephoneNumber("+41 44 000 00 00");
  contact->setFileSize(300);
  auto photo = std::make_shared<BWPhotoItem>();
  photo->setFileSize(2048);
  // The album's content type is 4, the same as a contact's. Its size is shown all the same,
  // because the number replaces it only in an item record.
  auto album = std::make_shared<BWAlbum>(4);
  album->setFileSize(2048);
  struct Case {
    const char* what;
    int32_t recordType;
    BWContentItemPtr item;
    BWContentContainerPtr container;
    std::string expected;
  };
  const Case cases[] = {
      {"contact", 0, contact, nullptr, "+41 44 000 00 00"},
      {"photo", 0, photo, nullptr, BWString::stringOfFileSize(2048)},
      {"collection of contacts", 1, nullptr, album, BWString::stringOfFileSize(2048)},
  };
  for (const Case& c : cases) {
    BWShareRecord record;
    // Attaching null would clear the other side as well, so only the content that the case really
    // has is attached.
    if (c.item) record.setContentItem(c.item);
    if (c.container) record.setContentContainer(c.container);
    record.setRecordType(c.recordType);
    EXPECT_EQ(record.showSize(), c.expected) << c.what;
  }
}

TEST_F(BWShareRecordTest, DisplayTexts) {
  BWShareRecord record;
  // Type 3 shares the text of a plain file, in line with the history table, where it is stored
  // under the same word.
  record.setContentType(3);
  record.setRecordType(0);
  EXPECT_EQ(record.typeResourceId(), "content_type_file");
  record.setRecordType(1);
  record.setContentType(2);
  EXPECT_EQ(record.typeResourceId(), "content_type_collection_photo");
  // An unknown record type yields no text id instead of a default one, and with nothing attached
  // there is no name either.
  record.setRecordType(7);
  EXPECT_FALSE(record.typeResourceId());
  EXPECT_FALSE(record.name());

  // The size can also be set directly, so a record without content still has a size text to show.
  record.setFileSize(2048);
  EXPECT_FALSE(record.showSize().empty());
  record.setErrorCode(1001);
  ASSERT_TRUE(record.errorMessage());
  EXPECT_FALSE(record.errorMessage()->empty());

  // The device id names the other side in both directions. For a sent record the source is
  // therefore the local user's device, and only for a received one is it "peer".
  record.setShareType(0);
  record.setDeviceId("peer");
  EXPECT_EQ(record.sourceDeviceId(), BWUserInfo::localUser()->deviceId());
  record.setShareType(1);
  EXPECT_EQ(record.sourceDeviceId(), "peer");
  EXPECT_NE(record.description().find("deviceId=peer"), std::string::npos);
}

}  // namespace
