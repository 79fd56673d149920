/*
 * Checks how share records are built, written to JSON, read from a peer's JSON and copied for
 * receiving devices, and which name each listed error code has. Records mostly come from
 * ShareRecordFactory; written() turns them into text and parse() supplies the JSON to read, and
 * the tests compare fields or the exact output. The fixture sets the shared ShareClock to kNow, so
 * the times in records are predictable. The tests of received JSON pair each malformed input with
 * its outcome: a default value, a record without content, or no record.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;
using namespace sdk::content;
using sdk::common::JsonPtr;
using testing_support::LogCapture;

namespace {

// In UTC this is 2021-03-04 05:06:07.25, which toString prints as 20210304T050607.250000; the
// nonzero fraction makes the sub-second digits show.
const ShareClock::TimePoint kNow{std::chrono::microseconds(1614834367250000LL)};

JsonPtr parse(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return value;
}

std::string written(const ShareRecord& record) {
  auto json = std::make_shared<Json::Value>();
  record.write(json);
  return jsonToString(json);
}

ContentItemPtr photo(const std::string& id, long long size = 42) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, id);
  map->put(KEY_NAME, L"Beach");
  map->put(KEY_FILE_PATH, L"Beach");
  map->put(KEY_FILE_SIZE, size);
  return std::make_shared<PhotoItem>(map);
}

// Size and count are set by hand and not derived from the tree: 77 and 1 are what the record must
// later report and write. The tree's root repeats the id and name of the collection, and its one
// child is a plain file, which is written without a children member.
ShareCollectionPtr smallAlbum() {
  auto collection = std::make_shared<AlbumCollection>("al", CONTENT_TYPE_VIDEO, "v", L"Clips");
  collection->mTree = std::make_shared<CollectionObject>("al", L"Clips", true);
  collection->mTree->addChildren(std::make_shared<CollectionObject>("c1", L"c1.mp4", false));
  collection->mSize = 77;
  collection->mItemCount = 1;
  return collection;
}

class ShareRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ShareClock::setClock([] { return kNow; }); }
  // A test may set another clock in its body, as the one about copies does; this reset keeps that
  // clock from reaching the next test.
  void TearDown() override { ShareClock::setClock(nullptr); }
};

}  // namespace

TEST_F(ShareRecordTest, WrittenKeysAreExactAndReadBackKeepsOnlyThem) {
  auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, std::string("share-1"));
  record->mMimeType = "image/jpeg";
  record->mAutoOpen = true;
  record->mCookie = "opaque \"c\"";
  record->mDescription = L"not sent";
  record->setDevice("dev", L"Peer");
  const std::string text = written(*record);
  EXPECT_EQ(text,
            "{\"autoopen\":true,\"cookie\":\"opaque \\\"c\\\"\",\"mimetype\":\"image/jpeg\","
            "\"record_id\":\"share-1\",\"record_type\":0}\n");

  ShareRecordPtr back = ShareRecordFactory::create(*parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mRecordType, kRecordTypeItem);
  EXPECT_EQ(back->mShareId, "share-1");
  EXPECT_EQ(back->mMimeType, "image/jpeg");
  EXPECT_TRUE(back->mAutoOpen);
  EXPECT_EQ(back->mCookie, "opaque \"c\"");
  EXPECT_EQ(back->mDescription, L"");
  // Share type, device and status are not in the JSON. A record read from it counts as received,
  // has no device until setDevice is called and starts as new, although a sending record was
  // written.
  EXPECT_EQ(back->mShareType, SHARE_TYPE_RECEIVE);
  EXPECT_EQ(back->mDeviceId, "");
  EXPECT_EQ(back->getStatus(), STATUS_NEW);

  // Writing beside existing members keeps them.
  auto holder = parse(R"({"keep":1})");
  record->write(holder);
  EXPECT_EQ((*holder)["keep"].asInt(), 1);
  EXPECT_EQ((*holder)["record_id"].asString(), "share-1");
}

TEST_F(ShareRecordTest, CollectionRecordCarriesItsCollection) {
  auto record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, smallAlbum());
  // The generated id is a UUID: 32 hex digits and 4 hyphens make 36 characters. A fixed id then
  // replaces it, since the exact text below could not be predicted otherwise.
  ASSERT_EQ(record->mShareId.size(), 36u);
  record->mShareId = "c-share";
  EXPECT_EQ(written(*record),
            "{\"autoopen\":false,\"collection\":{\"has_thumbnail\":false,\"id\":\"al\","
            "\"item_count\":1,\"name\":\"Clips\",\"path\":\"\",\"size\":77,\"tree\":{"
            "\"children\":[{\"id\":\"c1\",\"is_collection\":false,\"name\":\"c1.mp4\"}],"
            "\"id\":\"al\",\"is_collection\":true,\"name\":\"Clips\"},\"type\":\"video\","
            "\"version\":\"v\"},\"cookie\":\"\",\"mimetype\":\"\",\"record_id\":\"c-share\","
            "\"record_type\":1}\n");
  EXPECT_EQ(record->getContentType(), CONTENT_TYPE_VIDEO);
  EXPECT_EQ(record->getTotalSize(), 77);
  EXPECT_EQ(record->getItemCount(), 1);

  ShareRecordPtr back = ShareRecordFactory::create(*parse(written(*record)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mRecordType, kRecordTypeCollection);
  ASSERT_TRUE(back->getCollection());
  EXPECT_EQ(back->getCollection()->getVersionedId(), "al|v");
  EXPECT_EQ(written(*back), written(*record));

  // A collection record without collection writes only the record keys.
  LogCapture log;
  CollectionShareRecord empty;
  empty.mShareId = "e";
  EXPECT_FALSE(parse(written(empty))->isMember("collection"));
  EXPECT_EQ(log.count("holds no collection"), 1);
}

TEST_F(ShareRecordTest, ReceivedElementsByRecordType) {
  struct Case {
    const char* what;
    std::string json;
    const char* kind;  // "item", "collection" or "none"
    bool hasContent;
  };
  const std::string album = R"("collection":{"type":"photo","id":"a","tree":{}})";
  // In this table bad content does not cost the record: as long as record_type is absent or known,
  // the record is made and only its content is left out. No record comes from an unknown or
  // non-numeric record_type, or from JSON that is not an object.
  const Case cases[] = {
      {"no record_type: item", R"({"record_id":"r","type":"photo","id":"p"})", "item", true},
      {"item", R"({"record_type":0,"record_id":"r","id":"p"})", "item", true},
      {"has_item false", R"({"record_type":0,"has_item":false,"id":"p"})", "item", false},
      {"has_item as text", R"({"has_item":"true","id":"p"})", "item", false},
      {"has_item null", R"({"has_item":null,"id":"p"})", "item", false},
      {"collection", R"({"record_type":1,"record_id":"r",)" + album + "}", "collection", true},
      {"collection of contacts",
       R"({"record_type":1,"collection":{"type":"contact","tree":{}}})", "collection", false},
      {"collection without tree", R"({"record_type":1,"collection":{"type":"photo"}})",
       "collection", false},
      {"collection missing", R"({"record_type":1})", "collection", false},
      {"collection not an object", R"({"record_type":1,"collection":7})", "collection", false},
      {"unknown record_type", R"({"record_type":2})", "none", false},
      {"record_type as text", R"({"record_type":"1"})", "none", false},
      {"not an object", R"(["record_id"])", "none", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ShareRecordPtr record = ShareRecordFactory::create(*parse(c.json));
    const std::string kind = !record ? "none"
                             : record->mRecordType == kRecordTypeItem ? "item"
                                                                      : "collection";
    EXPECT_EQ(kind, c.kind) << c.what;
    if (record) {
      EXPECT_EQ(record->hasContent(), c.hasContent) << c.what;
      EXPECT_EQ(record->mShareType, SHARE_TYPE_RECEIVE) << c.what;
      // Without content the record answers with fixed defaults, so callers can ask for count, size
      // and type without testing hasContent first.
      if (!c.hasContent) {
        EXPECT_EQ(record->getItemCount(), 0) << c.what;
        EXPECT_EQ(record->getTotalSize(), 0) << c.what;
        EXPECT_EQ(record->getContentType(), CONTENT_TYPE_FILE) << c.what;
      }
    }
  }
}

TEST_F(ShareRecordTest, RecordIdsFromPeersAreChecked) {
  struct Case {
    std::string json;
    const char* expected;  // null: refused; "" : a fresh UUID
  };
  // The table keeps a bare pointer to this text through c_str, so it must be declared before cases
  // and stay unchanged while they run.
  const std::string maxId(kMaxRecordIdBytes, 'a');
  // A missing, blank or non-text id is replaced by a generated one; an id with a dot, an ampersand
  // or a line break refuses the whole record. The \n in the raw string is a JSON escape, so the
  // parsed id holds a real newline. The last two rows sit on either side of the limit:
  // kMaxRecordIdBytes letters pass, one more does not.
  const Case cases[] = {
      {R"({"record_id":"6f1c2a9e-0b7d-4e55-9b1e-2c3d4e5f6a7b"})",
       "6f1c2a9e-0b7d-4e55-9b1e-2c3d4e5f6a7b"},
      {R"({"record_id":"Plain_id-2"})", "Plain_id-2"},
      {R"({})", ""},
      {R"({"record_id":""})", ""},
      {R"({"record_id":"  "})", ""},
      {R"({"record_id":17})", ""},
      {R"({"record_id":"a.b"})", nullptr},
      {R"({"record_id":"x&deviceid=y"})", nullptr},
      {R"({"record_id":"line\nbreak"})", nullptr},
      {R"({"record_id":")" + maxId + R"("})", maxId.c_str()},
      {R"({"record_id":")" + std::string(kMaxRecordIdBytes + 1, 'a') + R"("})", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // has_item is set to false on top of each case, so no item has to be valid and the outcome
    // depends on the record id alone.
    auto json = parse(c.json);
    (*json)["has_item"] = false;
    ItemShareRecordPtr record = ShareRecordFactory::createReceivedItemRecord(json);
    if (!c.expected) {
      EXPECT_FALSE(record) << c.json;
      continue;
    }
    ASSERT_TRUE(record) << c.json;
    // Looks at the first character: an empty expected text asks for a generated id, which cannot
    // be compared with a constant and is checked by length and form.
    if (*c.expected) {
      EXPECT_EQ(record->mShareId, c.expected);
    } else {
      EXPECT_EQ(record->mShareId.size(), 36u) << c.json;
      EXPECT_TRUE(isValidRecordId(record->mShareId));
    }
  }
  // Two elements without id get two different ids.
  auto a = ShareRecordFactory::createReceivedItemRecord(parse(R"({"has_item":false})"));
  auto b = ShareRecordFactory::createReceivedItemRecord(parse(R"({"has_item":false})"));
  EXPECT_NE(a->mShareId, b->mShareId);
  EXPECT_FALSE(ShareRecordFactory::createReceivedItemRecord(nullptr));
}

TEST_F(ShareRecordTest, ReceivedItemAndTextsAreTypeCheckedAndBounded) {
  LogCapture log;
  // mimetype, autoopen and cookie each have the wrong JSON type. They fall back to empty or false
  // one by one, and the rest of the record is still read, down to the text nested under
  // description.
  auto json = parse(
      R"({"record_id":"r","type":"photo","id":"p1","name":"Sea","filesize":1234,)"
      R"("mimetype":7,"autoopen":"yes","cookie":["x"],"description":{"des_message":"Hi"}})");
  auto record = ShareRecordFactory::createReceivedItemRecord(json);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->mItem);
  EXPECT_EQ(record->mItem->getContentType(), CONTENT_TYPE_PHOTO);
  EXPECT_EQ(record->mItem->getId(), "p1");
  EXPECT_EQ(record->getContentType(), CONTENT_TYPE_PHOTO);
  EXPECT_EQ(record->getTotalSize(), 1234);
  EXPECT_EQ(record->getItemCount(), 1);
  EXPECT_EQ(record->mMimeType, "");
  EXPECT_FALSE(record->mAutoOpen);
  EXPECT_EQ(record->mCookie, "");
  EXPECT_EQ(record->mDescription, L"Hi");

  struct DescriptionCase {
    const char* json;
    std::wstring expected;
  };
  const DescriptionCase descriptions[] = {
      {R"({"description":{}})", L""},
      {R"({"description":"text"})", L""},
      {R"({"description":{"des_message":5}})", L""},
  };
  for (const auto& c : descriptions) {
    auto r = ShareRecordFactory::createReceivedItemRecord(parse(c.json));
    // A marker value, so that a description cleared by read can be told from one that read never
    // touched.
    r->mDescription = L"before";
    r->read(parse(c.json));
    EXPECT_EQ(r->mDescription, c.expected) << c.json;
  }
  auto longText = parse(R"({"has_item":false})");
  (*longText)["cookie"] = std::string(100000, 'c');
  (*longText)["mimetype"] = std::string(100000, 'm');
  auto bounded = ShareRecordFactory::createReceivedItemRecord(longText);
  // Both texts go in with 100000 characters and must come out within their own limits, without
  // costing the record. The checks are upper bounds and leave open whether the text is cut or
  // dropped.
  EXPECT_LE(bounded->mCookie.size(), 4096u);
  EXPECT_LE(bounded->mMimeType.size(), 1024u);

  auto longItemId = parse(R"({"type":"file"})");
  (*longItemId)["id"] = std::string(kMaxContentIdBytes + 1, 'i');
  // Here the limit is a hard one: an item id one byte too long refuses the whole record, where a
  // cookie is merely bounded.
  EXPECT_FALSE(ShareRecordFactory::createReceivedItemRecord(longItemId));
}

TEST_F(ShareRecordTest, UniqueIdsNameTypeShareAndDevice) {
  auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, photo("p"));
  record->setDevice("phone.lan", L"Phone");
  const std::string uniqueId = record->getUniqueId();
  // The parts are joined by dots. The device id may hold dots itself and comes last; since a
  // peer's record id with a dot is refused, the first two dots still separate the parts.
  EXPECT_EQ(uniqueId, "0." + record->mShareId + ".phone.lan");

  LogCapture log;
  ItemShareRecord noIds;
  EXPECT_EQ(noIds.getUniqueId(), "0..");
  EXPECT_EQ(log.count("AssertionFailed"), 1);
}

TEST_F(ShareRecordTest, CopiesForReceiversShareTheShareId) {
  // The capture has to start before the record is made, because creating it logs the new share id.
  LogCapture log;
  auto source = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, photo("p"));
  EXPECT_EQ(log.count("ShareId: " + source->mShareId), 1);
  source->mCookie = "cookie";
  source->mMimeType = "image/png";
  source->mAutoOpen = true;
  source->setStatus(STATUS_TRANSFERRING);
  // Moves the clock 5 seconds on, so that the copies' time can be told from the source's: they are
  // stamped when copied.
  ShareClock::setClock([] { return kNow + std::chrono::seconds(5); });
  auto first = ShareRecordFactory::createItemRecordForDevice(source, "d1", L"One");
  auto second = ShareRecordFactory::createItemRecordForDevice(source, "d2", L"Two");
  for (const auto& copy : {first, second}) {
    EXPECT_EQ(copy->mShareId, source->mShareId);
    EXPECT_EQ(copy->mShareType, SHARE_TYPE_SEND);
    EXPECT_EQ(copy->getItem(), source->getItem());
    EXPECT_EQ(copy->mCookie, "cookie");
    EXPECT_EQ(copy->mMimeType, "image/png");
    EXPECT_FALSE(copy->mAutoOpen);
    EXPECT_EQ(copy->getStatus(), STATUS_NEW);
    EXPECT_EQ(copy->mTime, kNow + std::chrono::seconds(5));
  }
  EXPECT_EQ(first->mDeviceName, L"One");
  EXPECT_NE(first->getUniqueId(), second->getUniqueId());

  // A collection record is copied as a collection record with its collection.
  auto collection = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, smallAlbum());
  auto copy = ShareRecordFactory::createItemRecordForDevice(collection, "d1", L"One");
  EXPECT_EQ(copy->mRecordType, kRecordTypeCollection);
  EXPECT_EQ(copy->getCollection(), collection->getCollection());
  EXPECT_FALSE(ShareRecordFactory::createItemRecordForDevice(nullptr, "d", L"D"));
}

TEST_F(ShareRecordTest, TextFormAndBaseAccessors) {
  auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, photo("p"));
  record->mShareId = "s1";
  record->setDevice("dev", L"Caf\u00e9");
  EXPECT_EQ(record->toString(),
            "ItemShareRecord [Type= 0, ShareId = s1, DeviceId = dev, DeviceName = Caf\u00e9, "
            "Time = 20210304T050607.250000, Status = 0]");
  auto collection = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_RECEIVE, nullptr);
  collection->mShareId = "s2";
  collection->setStatus(STATUS_FAILED);
  EXPECT_EQ(collection->toString(),
            "CollectionShareRecord [Type= 1, ShareId = s2, DeviceId = , DeviceName = , "
            "Time = 20210304T050607.250000, Status = 3]");

  // Accessors of the other kind report and give null.
  LogCapture log;
  EXPECT_FALSE(record->getCollection());
  record->setCollection(smallAlbum());
  EXPECT_FALSE(collection->getItem());
  collection->setItem(photo("x"));
  // Two reports for each kind: one from the getter and one from the setter called on the wrong
  // record.
  EXPECT_EQ(log.count("only item records hold an item: (this point is not reached)"), 2);
  EXPECT_EQ(log.count("only collection records hold a collection: (this point is not reached)"), 2);
  EXPECT_FALSE(collection->hasContent());
}

TEST_F(ShareRecordTest, ParseItemIdUsesTheRecordsDevice) {
  // The id carries a device id in front and the type at its end, with %7C, the percent-encoded
  // bar, before the 77. For device dev-9 all of that is stripped: dev-9_abc%7C77_photo becomes
  // abc.
  auto json = parse(R"({"record_id":"r","type":"photo","id":"dev-9_abc%7C77_photo"})");
  auto record = ShareRecordFactory::createReceivedItemRecord(json);
  ASSERT_TRUE(record);
  // The result depends on the record's device, so setDevice has to come before parseItemId; until
  // then the id must stay as received.
  ItemShareRecord::parseItemId(record);
  EXPECT_EQ(record->mItem->getId(), "dev-9_abc%7C77_photo");  // no device set yet
  record->setDevice("dev-9", L"Nine");
  ItemShareRecord::parseItemId(record);
  EXPECT_EQ(record->mItem->getId(), "abc");
  // Records without item and collection records are left alone.
  ItemShareRecord::parseItemId(ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, "x"));
  ItemShareRecord::parseItemId(nullptr);
}

// Codes 10 and 101 are gaps between named ones and -2 lies below them; all three must give
// UNKNOWN. EXPECT_STREQ compares whole texts, so the trailing blank in the name for 13 counts too.
TEST(ErrorCodeNames, EveryCodeHasItsName) {
  const std::pair<int32_t, const char*> cases[] = {
      {-1, "Success"},
      {0, "GeneralError"},
      {1, "NetworkError"},
      {2, "DownloadError"},
      {3, "UploadError"},
      {4, "BadFile"},
      {5, "FileNotFound"},
      {6, "PeerDisconnected"},
      {7, "NotEnoughSpace"},
      {8, "Canceled"},
      {9, "TargetNotSupportReceiveCollection"},
      {10, "UNKNOWN"},
      {11, "TargetNotSupportFileType"},
      {12, "CannotCreateFile"},
      {13, "LocalDisconnected "},
      {100, "TooManyFiles"},
      {101, "UNKNOWN"},
      {102, "UrlFormatError"},
      {-2, "UNKNOWN"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(errorCodeToString(code), name) << code;
}
