/*
 * Checks how a BWRecord presents a core ShareRecord to the app. The tests build a core item or
 * collection, wrap it in a record through ShareRecordFactory, make a view over that record and
 * read it back, mostly through BWRecord's static getters. State is split between the two: a status
 * set through the view lands in the core record, while the error code and a loaded thumbnail stay
 * with the view. Views made for received records also carry a BWReceivedItem, whose path setters
 * change the core item it was given.
 */
#include <gtest/gtest.h>

#include "app/content/BWFileItem.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/text/BWString.h"
#include "app/library/BWRecord.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;
using sdk::channel::ShareRecordFactory;
using sdk::content::ContentProperties;

namespace {

class Records : public ContentFixture {
 protected:
  // The result is a file item whatever subType says. The sub type only tells what the file holds,
  // so fileItem("x", 2) is still content type 5 but counts as a photo where the kind is asked for.
  static sdk::content::ContentItemPtr fileItem(const std::string& id, int subType) {
    auto map = std::make_shared<ContentProperties>();
    map->put("id", id);
    // The accents make this a real conversion check: the name is stored as a wide string and must
    // come back from nameOfRecord as UTF-8, where each é takes two bytes, C3 A9.
    map->put("name", std::wstring(L"r\u00e9sum\u00e9.pdf"));
    map->put("file_size", 2048LL);
    auto item = std::make_shared<sdk::content::FileItem>(map);
    item->setSubType(static_cast<sdk::content::ContentType>(subType));
    return item;
  }
};

TEST_F(Records, ItemRecordFieldsIncludingItsOwnTime) {
  auto record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE,
                                                     fileItem("f-1", 5));
  record->setDevice("dev-9", L"Phone");
  record->mShareType = sdk::channel::SHARE_TYPE_RECEIVE;
  record->mDescription = L"memo";
  record->mMimeType = "text/plain";
  record->mAutoOpen = true;
  record->mCookie = "c1";
  const auto recorded = std::chrono::system_clock::time_point(std::chrono::seconds(1000000000));
  record->mTime = recorded;
  auto view = BWRecord::initWitchShareRecordPtr(record);
  const BWRecord& r = *view;

  EXPECT_EQ(BWRecord::timestampOfRecord(r), recorded);  // the record's time, not now
  EXPECT_EQ(BWRecord::historyIdOfRecord(r), record->getUniqueId());
  // The raw id joins share type, share id and device id with dots. The leading 1 is the receive
  // type, the same value shareTypeOfRecord gives below.
  EXPECT_EQ(BWRecord::rawRecordUniqueIdOfRecord(r), "1." + record->mShareId + ".dev-9");
  EXPECT_EQ(BWRecord::contentIdOfRecord(r), "f-1");
  EXPECT_EQ(BWRecord::shareTypeOfRecord(r), 1);
  EXPECT_EQ(BWRecord::deviceIdOfRecord(r), "dev-9");
  EXPECT_EQ(BWRecord::nameOfRecord(r), "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(BWRecord::memoOfRecord(r), "memo");
  EXPECT_EQ(BWRecord::statusOfRecord(r), 0);
  // The view is a const reference and still accepted, because the status belongs to the core
  // record behind it.
  BWRecord::setWithStatus(r, 2);
  EXPECT_EQ(record->getStatus(), sdk::channel::STATUS_COMPLETED);  // written into the core record
  EXPECT_EQ(BWRecord::recordTypeOfRecord(r), 0);
  EXPECT_EQ(BWRecord::fileCountOfRecord(r), 1);
  EXPECT_EQ(BWRecord::contentTypeOfRecord(r), 5);
  EXPECT_EQ(BWRecord::mimeTypeOfRecord(r), "text/plain");
  EXPECT_TRUE(BWRecord::autoOpenOfRecord(r));
  EXPECT_EQ(BWRecord::cookieOfRecord(r), "c1");
  EXPECT_EQ(BWRecord::fileSizeOfRecord(r), 2048u);
  // Compared with the formatter's own output, so a change in how sizes are worded does not break
  // this test.
  EXPECT_EQ(BWRecord::showSize(r), BWString::stringOfFileSize(2048));
  EXPECT_EQ(BWRecord::typeResourceIdOfRecord(r), "content_type_file");
  EXPECT_EQ(BWRecord::contentContainerOfRecord(r), nullptr);
  auto item = BWRecord::contentItemOfRecord(r);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->contentId(), "f-1");
}

// The key depends on the record type first (0 for an item, 1 for a collection) and then on the
// content type. For a file item the sub type decides: 5 holding 2 gives the photo key, 5 holding 5
// the file key. Collections have their own keys for photos (2) and music (0), but type 5 shares
// the plain file key.
TEST_F(Records, KindKeys) {
  struct Case {
    int32_t recordType;
    int32_t contentType;
    int subType;
    std::string key;
  } cases[] = {
      {0, 5, 2, "content_type_photo"},  // a received file that holds a photo
      {0, 5, 5, "content_type_file"},
      {0, 1, 1, "content_type_video"},
      {0, 3, 3, "content_type_file"},
      {1, 5, 5, "content_type_file"},
      {1, 2, 2, "content_type_collection_photo"},
      {1, 0, 0, "content_type_collection_music"},
  };
  for (const auto& c : cases) {
    sdk::channel::ShareRecordPtr record;
    if (c.recordType == 0) {
      auto item = fileItem("x", c.subType);
      // fileItem can only make type 5, so other types get a bare ContentItem instead. It is given
      // no sub type, and the case's subType value then plays no part.
      if (c.contentType != 5) {
        item = std::make_shared<sdk::content::ContentItem>(
            static_cast<sdk::content::ContentType>(c.contentType), std::make_shared<ContentProperties>());
      }
      record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
    } else {
      record = ShareRecordFactory::createCollectionRecord(
          sdk::channel::SHARE_TYPE_SEND,
          std::make_shared<sdk::channel::AlbumCollection>(
              "a", static_cast<sdk::content::ContentType>(c.contentType), "v", L"A"));
    }
    EXPECT_EQ(BWRecord::typeResourceIdOfRecord(*BWRecord::initWitchShareRecordPtr(record)), c.key)
        << c.key;
  }
}

TEST_F(Records, CollectionRecords) {
  auto collection = std::make_shared<sdk::channel::FolderCollection>("", "2014", L"Docs");
  collection->mSize = 4096;
  collection->mItemCount = 4;
  auto record = ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_SEND, collection);
  auto view = BWRecord::initWitchRecievedShareRecordPtr(record);
  // The separator stays even when the part before it is empty: "" and "2014" give "|2014". The
  // container's version below is this joined text too, not the bare "2014".
  EXPECT_EQ(BWRecord::contentIdOfRecord(*view), "|2014");
  EXPECT_EQ(BWRecord::nameOfRecord(*view), "Docs");
  EXPECT_EQ(BWRecord::fileCountOfRecord(*view), 4);
  EXPECT_EQ(BWRecord::fileSizeOfRecord(*view), 4096u);
  EXPECT_EQ(BWRecord::contentItemOfRecord(*view), nullptr);
  auto container = BWRecord::contentContainerOfRecord(*view);
  ASSERT_TRUE(container);
  EXPECT_EQ(container->version(), "|2014");
  EXPECT_EQ(container->itemCount(), 4u);
  // A received view has a received item even for a collection, but there is no core item inside
  // it, so callers must check the pointer before using it.
  ASSERT_TRUE(view->receivedItem());
  EXPECT_EQ(view->receivedItem()->getContentItemPtr(), nullptr);
}

TEST_F(Records, ErrorCodesAndEquality) {
  auto record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, fileItem("a", 5));
  auto a = BWRecord::initWitchShareRecordPtr(record);
  auto b = BWRecord::initWitchShareRecordPtr(record);
  // Same id, name and size, but a record of its own: equality follows the record, not the content.
  auto other = BWRecord::initWitchShareRecordPtr(
      ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, fileItem("a", 5)));
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*other));

  // -1 stands for no error set, and there is no message until a code is set.
  EXPECT_EQ(a->errorCode(), -1);
  EXPECT_FALSE(BWRecord::errorMessageOfRecord(*a));
  a->setErrorCode(6);
  EXPECT_EQ(a->errorCode(), 6);
  EXPECT_TRUE(BWRecord::errorMessageOfRecord(*a));
  // A 6 can still be replaced by 8, but the 3 that follows is dropped, so a later failure cannot
  // hide a cancellation.
  a->setErrorCode(8);
  a->setErrorCode(3);
  EXPECT_EQ(a->errorCode(), 8);  // cancelled stays cancelled
  EXPECT_EQ(b->errorCode(), -1);  // each view keeps its own
}

// showSize is not always a size: for a contact it returns the phone number.
TEST_F(Records, ContactShowsItsNumber) {
  auto map = std::make_shared<ContentProperties>();
  map->put("tel_number", std::string("+86 10 1234"));
  map->put("tel_tag", 3);
  auto record = ShareRecordFactory::createItemRecord(
      sdk::channel::SHARE_TYPE_RECEIVE, std::make_shared<sdk::content::ContactItem>(map));
  EXPECT_EQ(BWRecord::showSize(*BWRecord::initWitchShareRecordPtr(record)), "+86 10 1234");
}

TEST_F(Records, ItemOfARecordIsTheAttachedOneWhileItLives) {
  writeText(documents() / "a.txt", "x");
  auto file = BWFileItem::initWithFilePath("NSDocumentDirectory:/a.txt");
  auto record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND,
                                                     file->toCppContentItem());
  auto view = BWRecord::initWitchShareRecordPtr(record);
  // Pointers are compared here, so a fresh item with equal values would fail.
  EXPECT_EQ(BWRecord::contentItemOfRecord(*view), file);
  // The test gives up its own reference, but the record still has the core item. The lookup must
  // therefore still return an item, checked by its id alone.
  file.reset();
  auto made = BWRecord::contentItemOfRecord(*view);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->contentId(), "NSDocumentDirectory:/a.txt");
}

TEST_F(Records, ReceivedItemValues) {
  auto musicMap = std::make_shared<ContentProperties>();
  musicMap->put("id", std::string("song-1"));
  // Given in milliseconds and read back from data1 as seconds with six decimals: 215500 / 1000 is
  // "215.500000".
  musicMap->put("duration", 215500LL);
  musicMap->put("artist", std::wstring(L"Band"));
  musicMap->put("album", std::wstring(L"Record"));
  auto contactMap = std::make_shared<ContentProperties>();
  contactMap->put("tel_number", std::string("123"));
  using Opt = std::optional<std::string>;
  struct Case {
    sdk::content::ContentItemPtr item;
    // What the slots hold depends on the item's type: music fills four, a contact puts its number
    // in the first, and a file puts its kind there, "photo" for sub type 2 and "file" for 3. An
    // empty optional means the slot is unset, not an empty string.
    Opt d1, d2, d3, d4;
  } cases[] = {
      {std::make_shared<sdk::content::MusicItem>(musicMap), "215.500000", "Band", "Record", "YES"},
      {std::make_shared<sdk::content::ContactItem>(contactMap), "123", {}, {}, {}},
      {fileItem("f", 2), "photo", {}, {}, {}},
      {fileItem("g", 3), "file", {}, {}, {}},
      {std::make_shared<sdk::content::PhotoItem>(std::make_shared<ContentProperties>()), {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, c.item);
    record->setDevice("sender", L"S");
    auto view = BWRecord::initWitchRecievedShareRecordPtr(record);
    const auto& received = view->receivedItem();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->deviceId(), "sender");
    EXPECT_EQ(received->getContentItemPtr(), c.item);
    EXPECT_EQ(received->data1(), c.d1) << c.item->getContentType();
    EXPECT_EQ(received->data2(), c.d2);
    EXPECT_EQ(received->data3(), c.d3);
    EXPECT_EQ(received->data4(), c.d4);
    EXPECT_FALSE(received->data5());
  }

  auto item = fileItem("h", 5);
  BWReceivedItem received(item, std::string("d"));
  EXPECT_EQ(received.mediaId(), "h");
  EXPECT_EQ(received.fileSize(), 2048u);
  EXPECT_FALSE(received.imported());
  received.setImportedFilePath(std::string("/imported/h.pdf"));
  EXPECT_EQ(item->getFilePath(), L"/imported/h.pdf");  // the core item itself changes
  // Clearing the path with nullopt reads back from the core item as an empty string.
  received.UpdatethumbnailPath(std::nullopt);
  EXPECT_EQ(item->getThumbnailPath(), L"");
  received.setImported(true);
  EXPECT_TRUE(received.imported());
}

TEST_F(Records, Thumbnails) {
  // A width of 30 tells the item's own picture from the 8 pixel icon used further down.
  ASSERT_TRUE(splitPicture(30, 30).savePng(at("t.png")));
  auto item = fileItem("p", 5);
  item->setThumbnailPath(at("t.png").wstring());
  auto record = ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
  auto view = BWRecord::initWitchShareRecordPtr(record);
  auto picture = view->thumbnail();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 30);
  std::filesystem::remove(at("t.png"));
  EXPECT_TRUE(view->thumbnail());  // kept by the view

  // With an empty path the type alone picks the icon. Types 5 and 3 have a path with an unknown
  // extension and end at the fallback icon, whose name already includes ".png".
  struct Case {
    int32_t type;
    std::string path;
    std::string icon;
  } cases[] = {{0, "", "ic_content_music"},    {1, "", "ic_content_video"},
               {2, "", "ic_content_image"},    {4, "", "ic_content_contact"},
               {7, "", "ic_content_image"},    {5, "x.unknownext", "ic_content_unknow.png"},
               {3, "y.unknownext", "ic_content_unknow.png"}};
  for (const auto& c : cases) {
    auto plain = std::make_shared<BWContentItem>(c.type);
    plain->setFilePath(c.path);
    EXPECT_EQ(BWRecord::iconNameForItem(*plain), c.icon) << c.type;
  }

  // iconNameForItem gives "ic_content_video" without an extension, while the file on disk has one.
  // The video has no thumbnail path, so its view falls back to this icon.
  ASSERT_TRUE(splitPicture(8, 8).savePng(resources / "images" / "ic_content_video.png"));
  auto video = std::make_shared<sdk::content::VideoItem>(std::make_shared<ContentProperties>());
  auto videoView = BWRecord::initWitchShareRecordPtr(
      ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, video));
  auto icon = videoView->thumbnail();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 8);
  // Unlike the item's own picture above, the icon is looked up again at each call, so removing its
  // file leaves the same view without a thumbnail.
  std::filesystem::remove(resources / "images" / "ic_content_video.png");
  EXPECT_FALSE(videoView->thumbnail());  // an icon is not kept
}

}  // namespace
