/*
 * Checks how share messages turn into JSON text and back: the exact bytes written, the fields
 * read, and what becomes of malformed or oversized input. Helpers build records with fixed ids and
 * write messages to text; the tests pass that text, or a hand-made one, mostly through
 * MessageFactory::parseMessage and cast the result to the type they expect. The fixture keeps
 * results repeatable with a clock fixed at kNow, which supplies the "time" values, and a
 * registered user "sender", without whom received offers yield no records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../UserRegistryFixture.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/Message.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;
using namespace sdk::content;
using sdk::common::JsonPtr;
using testing_support::LogCapture;

namespace {

// 2021-03-04 05:06:07.25 UTC.
const ShareClock::TimePoint kNow{std::chrono::microseconds(1614834367250000LL)};

// A text that fails to parse is reported through EXPECT, which does not stop the test, so the
// caller still gets a value to work with.
JsonPtr parse(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return value;
}

// The text ends with the newline that jsonToString adds, which is why expected texts in these
// tests end in "}\n" or, inside a body, "]\n".
std::string written(Message& message) {
  JsonPtr out;
  message.write(out);
  return jsonToString(out);
}

// The string under "message", parsed.
Json::Value body(Message& message) {
  JsonPtr out;
  message.write(out);
  return *parse((*out)["message"].asString());
}

// The name doubles as the file path, so a test can put separators or several dots in it and see
// what the written entry makes of them. The thumbnail flag decides whether the entry gets members
// such as "filename".
ContentItemPtr photo(const std::string& id, const std::wstring& name, bool thumbnail) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, id);
  map->put(KEY_VER, "3");
  map->put(KEY_NAME, name);
  map->put(KEY_FILE_PATH, name);
  map->put(KEY_FILE_SIZE, 2048LL);
  map->put(KEY_HAS_THUMBNAIL, thumbnail);
  return std::make_shared<PhotoItem>(map);
}

// The item may be null, which gives a record that is written with "has_item" false. The share id
// is set by hand after creation so that "record_id" is known in advance.
ItemShareRecordPtr itemRecord(const std::string& shareId, const ContentItemPtr& item) {
  auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, item);
  record->mShareId = shareId;
  return record;
}

// Builds an album "al" at version "v1" with one child, "p1". Size and item count are plain fields
// set here, not worked out from the tree, and they appear in the text as "size":10 and
// "item_count":1.
CollectionShareRecordPtr albumRecord(const std::string& shareId) {
  auto collection = std::make_shared<AlbumCollection>("al", CONTENT_TYPE_PHOTO, "v1", L"Trip");
  collection->mTree = std::make_shared<CollectionObject>("al", L"Trip", true);
  collection->mTree->addChildren(std::make_shared<CollectionObject>("p1", L"p1.jpg", false));
  collection->mSize = 10;
  collection->mItemCount = 1;
  auto record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, collection);
  record->mShareId = shareId;
  return record;
}

// Fills the header fields that framed() expects. "sender" must stay the id that SetUp registers,
// or the offers read back would have no records. The message id shows up twice in the text, as
// "msg_id" and as "packet_id".
template <typename M>
void address(M& message) {
  message.mMsgId = "m-1";
  message.mFrom = "sender";
  message.mTo = "receiver";
}

class ContentMessageTest : public brindlow::test::UserRegistryTest {
 protected:
  // The base fixture is set up first, since the user announced below goes into the registry it
  // manages. The clock is fixed before a test body runs, so that each "time" written comes out as
  // 20210304T050607.250000.
  void SetUp() override {
    UserRegistryTest::SetUp();
    ShareClock::setClock([] { return kNow; });
    // The sender of received offers is a known online user named "name-sender".
    sdk::channel::UserManager::onBroadcastDiscovery(presence("sender", true));
  }
  // Undoes SetUp in reverse order, so that the fixed clock does not reach into later tests.
  void TearDown() override {
    ShareClock::setClock(nullptr);
    UserRegistryTest::TearDown();
  }
};

// The whole text of an addressed message: its body members in key order around the
// header. contents and message are JSON member values ("" for none); subject is the
// legacy subject (null for none, which also leaves "packet_type" out).
std::string framed(const char* type, const std::string& contents, const std::string& message,
                   const char* subject) {
  // The pieces must be appended in alphabetical key order, because the result is compared byte for
  // byte with the writer's output. "contents" therefore comes before "from", and "message" between
  // "from" and "msg_id".
  std::string out = "{";
  if (!contents.empty()) out += "\"contents\":" + contents + ",";
  out += "\"from\":\"sender\",";
  if (!message.empty()) out += "\"message\":" + message + ",";
  out += std::string("\"msg_id\":\"m-1\",\"msg_type\":\"") + type +
         "\",\"msg_ver\":1,\"packet_id\":\"m-1\",";
  if (subject) out += std::string("\"packet_type\":\"message\",\"subject\":\"") + subject + "\",";
  out += "\"to\":\"receiver\",\"version\":\"1\"}\n";
  return out;
}

}  // namespace

// Each case holds the wire type, a maker and the full expected text. A case is written, compared,
// parsed and written again, so a change to a key, a default or the escaping fails here. Such a
// change also alters what peers receive.
TEST_F(ContentMessageTest, EveryTypeWritesExactBytesAndReadsBack) {
  struct Case {
    const char* type;
    std::function<MessagePtr()> make;
    std::string text;
  };
  const Case cases[] = {
      {"content_items",
       [] {
         // The name has two dots to show that "rawfile_ext" is what follows the last one:
         // "a.b.jpg" gives "jpg". This body is a JSON array stored as a string, hence the escaped
         // quotes in the expected text.
         auto m = std::make_shared<ContentItemsMessage>();
         m->addItemRecord(itemRecord("s1", photo("p1", L"a.b.jpg", true)));
         return m;
       },
       framed("content_items", "",
              R"("[{\"autoopen\":false,\"cookie\":\"\",\"filename\":\"dumy\",)"
              R"(\"filepath\":\"a.b.jpg\",\"filesize\":2048,\"has_item\":true,)"
              R"(\"has_thumbnail\":true,\"id\":\"p1\",\"mimetype\":\"\",)"
              R"(\"name\":\"a.b.jpg\",\"orientation\":0,\"rawfile_ext\":\"jpg\",)"
              R"(\"rawfilename\":\"a.b.jpg\",\"record_id\":\"s1\",\"record_type\":0,)"
              R"(\"sender\":\"Me\",\"subtype\":\"thumbnail\",)"
              R"(\"time\":\"20210304T050607.250000\",\"type\":\"photo\",)"
              R"(\"url\":\"http://peer\",\"ver\":\"3\"}]\n")",
              "notify")},
      {"contents_notify",
       [] {
         // Here the records go under "contents" as a real JSON array, not as text inside a string,
         // and the message has neither "message" nor a legacy subject.
         auto m = std::make_shared<ContentMessage>();
         m->mRecords.push_back(albumRecord("c1"));
         return m;
       },
       framed("contents_notify",
              R"([{"autoopen":false,"collection":{"has_thumbnail":false,"id":"al",)"
              R"("item_count":1,"name":"Trip","path":"","size":10,"tree":{"children":[)"
              R"({"id":"p1","is_collection":false,"name":"p1.jpg"}],"id":"al",)"
              R"("is_collection":true,"name":"Trip"},"type":"photo","version":"v1"},)"
              R"("cookie":"","mimetype":"","record_id":"c1","record_type":1}])",
              "", nullptr)},
      {"content_item_exist",
       [] {
         // This constructor is for a single item and writes "item_type". The one-argument form in
         // the next case is for a collection: it uses "c1" as both item id and record id and
         // leaves "item_type" out.
         return std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_VIDEO, "v9", "s2");
       },
       framed("content_item_exist", "",
              R"("{\"is_collection\":false,\"item_id\":\"v9\",\"item_type\":\"video\",)"
              R"(\"record_id\":\"s2\"}\n")",
              "item_exists")},
      {"content_item_exist",
       [] { return std::make_shared<ContentItemExistMessage>("c1"); },
       framed("content_item_exist", "",
              R"("{\"is_collection\":true,\"item_id\":\"c1\",\"record_id\":\"c1\"}\n")",
              "item_exists")},
      {"cancel_shared_item",
       [] { return std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, "s3"); },
       framed("cancel_shared_item", "", R"("{\"record_id\":\"s3\",\"share_type\":1}\n")",
              "cancel_item")},
      {"content_item_error",
       [] {
         return std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, "s4",
                                                          ERROR_CODE_NOT_ENOUGH_SPACE);
       },
       framed("content_item_error", "",
              R"("{\"error_code\":7,\"record_id\":\"s4\",\"share_type\":1}\n")", nullptr)},
  };
  for (const Case& c : cases) {
    MessagePtr message = c.make();
    address(*message);
    const std::string& text = c.text;
    EXPECT_EQ(written(*message), text) << c.type;
    EXPECT_EQ(message->toString(), text) << c.type;

    // The factory types the text and the message it reads writes the same bytes.
    MessagePtr back = MessageFactory::parseMessage(text);
    // An ASSERT rather than an EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(back) << c.type;
    EXPECT_EQ(back->mMsgType, c.type);
    // typeid applied to a reference to a polymorphic object gives its dynamic type, so a factory
    // that returned some other Message subclass would be caught even if its text matched.
    const Message& backRef = *back;
    const Message& messageRef = *message;
    EXPECT_EQ(typeid(backRef), typeid(messageRef)) << c.type;
    // The second write has to match to the byte, "time" included, which works only because the
    // clock stands still.
    EXPECT_EQ(written(*back), text) << c.type;
  }
}

// Sends each message through text and looks at the fields that come out. For offers some of them
// are not copied from the wire but set by the reader: the direction, the device id and the device
// name.
TEST_F(ContentMessageTest, ReceivedFieldsOfEveryType) {
  ContentItemsMessage items;
  address(items);
  auto record = itemRecord("s1", photo("p1", L"a.jpg", true));
  record->mCookie = "ck";
  items.addItemRecord(record);
  auto readItems = std::dynamic_pointer_cast<ContentItemsMessage>(
      MessageFactory::parseMessage(written(items)));
  ASSERT_TRUE(readItems);
  ASSERT_EQ(readItems->mItemRecords.size(), 1u);
  const ItemShareRecordPtr& got = readItems->mItemRecords.front();
  EXPECT_EQ(got->mShareId, "s1");
  // The record was made with SHARE_TYPE_SEND; reading turns it round, since what the peer sends is
  // received here. The device id is the message's "from", and the device name is looked up from
  // the registered user.
  EXPECT_EQ(got->mShareType, SHARE_TYPE_RECEIVE);
  EXPECT_EQ(got->mDeviceId, "sender");
  EXPECT_EQ(got->mDeviceName, L"name-sender");
  EXPECT_EQ(got->mCookie, "ck");
  ASSERT_TRUE(got->mItem);
  EXPECT_EQ(got->mItem->getId(), "p1");
  EXPECT_TRUE(got->mItem->hasThumbnail());

  ContentMessage notify;
  address(notify);
  notify.mRecords.push_back(albumRecord("c1"));
  auto readNotify =
      std::dynamic_pointer_cast<ContentMessage>(MessageFactory::parseMessage(written(notify)));
  ASSERT_TRUE(readNotify);
  ASSERT_EQ(readNotify->mRecords.size(), 1u);
  EXPECT_EQ(readNotify->mRecords.front()->mDeviceName, L"name-sender");
  // The versioned id joins id and version with a bar: "al" and "v1" give "al|v1".
  EXPECT_EQ(readNotify->mRecords.front()->getCollection()->getVersionedId(), "al|v1");

  ContentItemExistMessage exist(CONTENT_TYPE_MUSIC, "song", "s2");
  auto readExist = std::dynamic_pointer_cast<ContentItemExistMessage>(
      MessageFactory::parseMessage(written(exist)));
  ASSERT_TRUE(readExist);
  EXPECT_FALSE(readExist->mIsCollection);
  EXPECT_EQ(readExist->mItemType, CONTENT_TYPE_MUSIC);
  EXPECT_EQ(readExist->mItemId, "song");
  EXPECT_EQ(readExist->mRecordId, "s2");

  ContentItemErrorMessage error(SHARE_TYPE_RECEIVE, "s4", ERROR_CODE_TOO_MANY_FILES);
  auto readError = std::dynamic_pointer_cast<ContentItemErrorMessage>(
      MessageFactory::parseMessage(written(error)));
  ASSERT_TRUE(readError);
  // Unlike in an offer, the share type here is a value carried in the body and is read back as
  // written, not turned round.
  EXPECT_EQ(readError->mShareType, SHARE_TYPE_RECEIVE);
  EXPECT_EQ(readError->mRecordId, "s4");
  EXPECT_EQ(readError->mErrorCode, ERROR_CODE_TOO_MANY_FILES);

  // Peers that leave "msg_type" out are typed by "packet_type" and "subject".
  JsonPtr legacy = parse(written(items));
  // What remains for the factory to go by is the subject "notify", which the item offer writes
  // next to "packet_type".
  legacy->removeMember("msg_type");
  EXPECT_TRUE(std::dynamic_pointer_cast<ContentItemsMessage>(
      MessageFactory::parseMessage(jsonToString(legacy))));
}

// Entries keep the order in which records were added, so entries[i] belongs to the i-th record.
// The four records cover a thumbnail, a missing item, a name without extension and a path with
// both kinds of slash.
TEST_F(ContentMessageTest, ItemEntriesPerRecord) {
  ContentItemsMessage message;
  message.addItemRecord(itemRecord("s1", photo("p1", L"Holiday.2021.JPG", true)));
  message.addItemRecord(itemRecord("s2", nullptr));
  message.addItemRecord(itemRecord("s3", photo("p3", L"noextension", false)));
  message.addItemRecord(itemRecord("s4", photo("p4", L"dir/sub\\x.png", false)));
  const Json::Value entries = body(message);
  ASSERT_EQ(entries.size(), 4u);

  const Json::Value& first = entries[0];
  EXPECT_TRUE(first["has_item"].asBool());
  EXPECT_EQ(first["filename"].asString(), "dumy");
  EXPECT_EQ(first["url"].asString(), kItemEntryUrl);
  // The extension keeps its case and starts after the last dot: "Holiday.2021.JPG" gives "JPG",
  // not "2021.JPG" or "jpg".
  EXPECT_EQ(first["rawfile_ext"].asString(), "JPG");
  EXPECT_EQ(first["type"].asString(), "photo");

  // A record without item: "has_item" false and the five record keys only.
  EXPECT_EQ(jsonToString(entries[1]),
            "{\"autoopen\":false,\"cookie\":\"\",\"has_item\":false,\"mimetype\":\"\","
            "\"record_id\":\"s2\",\"record_type\":0}\n");

  // Without a thumbnail the "filename" member is left out altogether, while a missing extension is
  // still written, as an empty string.
  EXPECT_FALSE(entries[2].isMember("filename"));
  EXPECT_EQ(entries[2]["rawfile_ext"].asString(), "");
  EXPECT_EQ(entries[2]["rawfilename"].asString(), "noextension");
  // Only the forward slash separates folders. The path dir/sub\x.png loses "dir/" and keeps the
  // backslash as part of the file name.
  EXPECT_EQ(entries[3]["rawfilename"].asString(), "sub\\x.png");
  EXPECT_EQ(entries[3]["rawfile_ext"].asString(), "png");
}

// The body text is kept after the first write, and adding a record discards it. Moving the clock
// by an hour makes this visible: the kept text still has the old time, and the rebuilt one has the
// new time even in the entry of the first record.
TEST_F(ContentMessageTest, ItemsBodyIsBuiltOnceUntilARecordIsAdded) {
  ContentItemsMessage message;
  message.addItemRecord(itemRecord("s1", photo("p1", L"a.jpg", false)));
  const std::string firstTime = body(message)[0]["time"].asString();
  ShareClock::setClock([] { return kNow + std::chrono::hours(1); });
  EXPECT_EQ(body(message)[0]["time"].asString(), firstTime);  // the kept text
  message.addItemRecord(itemRecord("s2", photo("p2", L"b.jpg", false)));
  const Json::Value rebuilt = body(message);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0]["time"].asString(), "20210304T060607.250000");
}

// "stranger" was never announced to the user registry. The message itself still parses, so callers
// must tell an offer without records from a parse failure, which gives a null pointer.
TEST_F(ContentMessageTest, OffersFromUnknownSendersHaveNoRecords) {
  ContentItemsMessage items;
  items.mFrom = "stranger";
  items.addItemRecord(itemRecord("s1", photo("p1", L"a.jpg", false)));
  auto readItems = std::dynamic_pointer_cast<ContentItemsMessage>(
      MessageFactory::parseMessage(written(items)));
  ASSERT_TRUE(readItems);
  EXPECT_TRUE(readItems->mItemRecords.empty());

  ContentMessage notify;
  notify.mFrom = "stranger";
  notify.mRecords.push_back(albumRecord("c1"));
  auto readNotify =
      std::dynamic_pointer_cast<ContentMessage>(MessageFactory::parseMessage(written(notify)));
  ASSERT_TRUE(readNotify);
  EXPECT_TRUE(readNotify->mRecords.empty());
}

TEST_F(ContentMessageTest, ContentsCarryOnlyCollectionRecords) {
  ContentMessage message;
  address(message);
  // Both checks are needed: looking up an absent key with operator[] also yields null, so isNull
  // alone could not show that the member is written.
  EXPECT_TRUE(parse(written(message))->isMember("contents"));
  EXPECT_TRUE((*parse(written(message)))["contents"].isNull());
  message.mRecords.push_back(itemRecord("s1", photo("p1", L"a.jpg", false)));
  EXPECT_TRUE((*parse(written(message)))["contents"].isNull());
  message.mRecords.push_back(nullptr);
  message.mRecords.push_back(albumRecord("c1"));
  const Json::Value contents = (*parse(written(message)))["contents"];
  // Of the three entries in mRecords, the item record and the null pointer are skipped, both in
  // the text and by getCollectionRecords, which leaves "c1".
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0]["record_id"].asString(), "c1");
  EXPECT_EQ(message.getCollectionRecords().size(), 1u);
}

// Feeds malformed offers to the factory. A bad body does not make the message null; it leaves the
// record list empty. The two report counts tell apart a body that is no text at all and a text
// that does not hold a JSON array.
TEST_F(ContentMessageTest, HostileOfferBodies) {
  struct Case {
    const char* what;
    std::string json;  // the whole message
    std::size_t records;
    int nullReports;
    int arrayReports;
  };
  // An inner fragment without braces; each case adds its own braces and "message" member.
  const std::string head = R"("msg_type":"content_items","from":"sender")";
  // A missing, numeric or array "message" counts as no text. Text that is JSON null, broken, an
  // object or nested too deeply counts as no array. The 100000 brackets sit inside a string, so
  // the outer message parses and only the body fails.
  const Case cases[] = {
      {"no message", "{" + head + "}", 0, 1, 0},
      {"message is a number", "{" + head + R"(,"message":5})", 0, 1, 0},
      {"message is an array", "{" + head + R"(,"message":[{"id":"x"}]})", 0, 1, 0},
      {"empty offer", "{" + head + R"(,"message":"null\n"})", 0, 0, 1},
      {"not JSON", "{" + head + R"(,"message":"[{"})", 0, 0, 1},
      {"an object", "{" + head + R"(,"message":"{\"id\":\"x\"}"})", 0, 0, 1},
      {"nested too deeply", "{" + head + R"(,"message":")" + std::string(100000, '[') + R"("})", 0,
       0, 1},
      // One element that is no item refuses the whole offer.
      {"mixed elements",
       "{" + head +
           R"(,"message":"[1,\"x\",null,{\"record_id\":\"a.b\"},{\"record_id\":\"ok\",)"
           R"(\"type\":\"file\",\"id\":\"f\"},{\"has_item\":false}]"})",
       0, 0, 0},
      {"items and empty records",
       "{" + head +
           R"(,"message":"[{\"record_id\":\"ok\",\"type\":\"file\",\"id\":\"f\",)"
           R"(\"name\":\"f.txt\",\"filesize\":3},{\"has_item\":false}]"})",
       2, 0, 0},
  };
  for (const Case& c : cases) {
    // Created anew in each pass, so that the counts below belong to a single case.
    LogCapture log;
    auto message = std::dynamic_pointer_cast<ContentItemsMessage>(
        MessageFactory::parseMessage(c.json));
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->mItemRecords.size(), c.records) << c.what;
    // A peer's offer of the wrong form is logged as a warning, never as an assertion of ours.
    EXPECT_EQ(log.count("without a \"message\" text"), c.nullReports) << c.what;
    EXPECT_EQ(log.count("is no JSON array"), c.arrayReports) << c.what;
    EXPECT_EQ(log.count("AssertionFailed"), 0) << c.what;
  }

  struct NotifyCase {
    const char* what;
    std::string contents;
    std::size_t records;
  };
  // Bad elements are skipped one by one here, whereas an item offer is refused as a whole. In the
  // last case type 7, the text "1" and the bare 5 are dropped, and the records of type 1 and type
  // 0 remain, which makes 2.
  const NotifyCase notifyCases[] = {
      {"missing", "", 0},
      {"a string", R"(,"contents":"x")", 0},
      {"an object", R"(,"contents":{"a":{"record_type":1}})", 0},
      {"unknown and bad record types",
       R"(,"contents":[{"record_type":7},{"record_type":"1"},5,{"record_type":1,)"
       R"("record_id":"c"},{"record_type":0,"record_id":"i","id":"x"}])",
       2},
  };
  for (const NotifyCase& c : notifyCases) {
    LogCapture log;
    auto message = std::dynamic_pointer_cast<ContentMessage>(MessageFactory::parseMessage(
        R"({"msg_type":"contents_notify","from":"sender")" + c.contents + "}"));
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->mRecords.size(), c.records) << c.what;
    for (const auto& record : message->mRecords) {
      EXPECT_EQ(record->mDeviceId, "sender");
      EXPECT_EQ(record->mShareType, SHARE_TYPE_RECEIVE);
    }
  }
  // The collection record whose collection is missing holds none.
  auto message = std::dynamic_pointer_cast<ContentMessage>(MessageFactory::parseMessage(
      R"({"msg_type":"contents_notify","from":"sender","contents":[{"record_type":1}]})"));
  ASSERT_EQ(message->mRecords.size(), 1u);
  EXPECT_FALSE(message->mRecords.front()->hasContent());
  // It is still listed as a collection record, so code that walks this list has to check
  // hasContent before using the collection.
  EXPECT_TRUE(message->getCollectionRecords().size() == 1u);
}

// Here the nesting is in the message's own JSON, not inside a string, so the whole text is refused
// and the factory returns null. The later parts deal with single fields that are too long.
TEST_F(ContentMessageTest, DeepOrHugeTextsAreRefusedOrBounded) {
  LogCapture log;
  std::string deep = R"({"msg_type":"contents_notify","from":"sender","contents":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(MessageFactory::parseMessage(deep));

  // A name of 1 MB arrives cut; an over-long item id refuses its offer.
  auto offerOf = [](const Json::Value& entry) {
    // Wraps one entry the way a sender does: an array turned into text, then stored as a string
    // under "message". The result is null if the factory refuses the message or makes another
    // type.
    Json::Value entries(Json::arrayValue);
    entries.append(entry);
    Json::Value items = *parse(R"({"msg_type":"content_items","from":"sender"})");
    items["message"] = jsonToString(entries);
    return std::dynamic_pointer_cast<ContentItemsMessage>(
        MessageFactory::parseMessage(jsonToString(items)));
  };
  Json::Value big = *parse(R"({"record_id":"big","type":"file","id":"f","filesize":1})");
  // 1 << 20 is 1,048,576 characters; at most 1024 may be left after reading. A name is only shown
  // to people, so cutting it is tolerable, while a cut id would refer to a different item.
  big["name"] = std::string(1 << 20, 'n');
  auto message = offerOf(big);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->mItemRecords.size(), 1u);
  EXPECT_EQ(message->mItemRecords.front()->mShareId, "big");
  EXPECT_LE(message->mItemRecords.front()->mItem->getName().size(), 1024u);
  Json::Value longId = *parse(R"({"record_id":"long","type":"file","name":"l","filesize":1})");
  // One byte over the limit, so the test also pins the boundary. The refusal names the record id
  // "long", not the item id, because that is the key by which the sender knows the record.
  longId["id"] = std::string(kMaxContentIdBytes + 1, 'i');
  message = offerOf(longId);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->mItemRecords.empty());
  ASSERT_TRUE(message->mRefusal.has_value());
  EXPECT_EQ(std::vector<std::string>{"long"}, message->mRefusal->recordIds);
}

// Past the limit, an offer of items has each of the rest refused by its record id (its sender
// would wait for them otherwise).
TEST_F(ContentMessageTest, OffersAreCutAtTheRecordLimit) {
  LogCapture log;
  Json::Value entries(Json::arrayValue);
  Json::Value element = *parse(R"({"has_item":false})");
  // Two more than the limit. With the limit of 5000 that the log line names, ids run from r0 to
  // r5001; r0 to r4999 become records, and r5000 and r5001 end up in mExcessRecordIds.
  for (std::size_t i = 0; i < kMaxOfferRecords + 2; ++i) {
    element["record_id"] = "r" + std::to_string(i);
    entries.append(element);
  }
  Json::Value items = *parse(R"({"msg_type":"content_items","from":"sender"})");
  items["message"] = jsonToString(entries);
  auto readItems = std::dynamic_pointer_cast<ContentItemsMessage>(
      MessageFactory::parseMessage(jsonToString(items)));
  ASSERT_TRUE(readItems);
  EXPECT_EQ(readItems->mItemRecords.size(), kMaxOfferRecords);
  // Going over the limit is not a refusal of the offer: the first records stay valid and only the
  // excess ids are listed.
  EXPECT_FALSE(readItems->mRefusal.has_value());
  EXPECT_EQ(readItems->mExcessRecordIds,
            (std::vector<std::string>{"r" + std::to_string(kMaxOfferRecords),
                                      "r" + std::to_string(kMaxOfferRecords + 1)}));
  element.removeMember("record_id");

  Json::Value notify = *parse(R"({"msg_type":"contents_notify","from":"sender"})");
  // The first append turns the absent "contents" into an array. These elements have no
  // "record_type", yet each one counts as a record, unlike those with an unknown or non-numeric
  // type.
  for (std::size_t i = 0; i < kMaxOfferRecords + 2; ++i) notify["contents"].append(element);
  auto readNotify = std::dynamic_pointer_cast<ContentMessage>(
      MessageFactory::parseMessage(jsonToString(notify)));
  ASSERT_TRUE(readNotify);
  EXPECT_EQ(readNotify->mRecords.size(), kMaxOfferRecords);
  // One line for each of the two messages, not one for each record dropped.
  EXPECT_EQ(log.count("only the first 5000 are taken"), 2);
}

// The id on the wire is made of the sender's id, the versioned item id and the type, joined by
// underscores. In "sender_abc%7C1_photo" the %7C is the URL escape for a bar, so the middle part
// is "abc|1", and the item id without its version is "abc".
TEST_F(ContentMessageTest, ReceivedItemIdsAreTakenBackFromTheSendersForm) {
  auto message = std::dynamic_pointer_cast<ContentItemsMessage>(MessageFactory::parseMessage(
      R"({"msg_type":"content_items","from":"sender","message":"[{\"record_id\":\"r\",)"
      R"(\"type\":\"photo\",\"id\":\"sender_abc%7C1_photo\",\"name\":\"a.jpg\",)"
      R"(\"filesize\":1}]"})"));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->mItemRecords.size(), 1u);
  EXPECT_EQ(message->mItemRecords.front()->mItem->getId(), "abc");
}

// Rows list the fields expected after reading. The item id, collection flag and item type are
// compared only for exist messages, the share type only for cancel messages, and rows with ok
// false compare nothing beyond the null result.
TEST_F(ContentMessageTest, SmallMessageBodies) {
  struct Case {
    const char* what;
    const char* type;
    std::string message;  // the JSON member text after "message":, or "" for none
    bool ok;
    std::string recordId;
    std::string itemId;
    bool isCollection;
    ContentType itemType;
    ShareType shareType;
  };
  const std::string longId(kMaxRecordIdBytes + 1, 'r');
  // Unreadable bodies and members of the wrong type fall back to defaults: empty ids, no
  // collection, CONTENT_TYPE_FILE and SHARE_TYPE_SEND. The message is refused only for an
  // over-long record id or for a share type that is present but not valid, such as 2 or the text
  // "1".
  const Case cases[] = {
      {"exist, no body", "content_item_exist", "", true, "", "", false, CONTENT_TYPE_FILE,
       SHARE_TYPE_SEND},
      {"exist, not JSON", "content_item_exist", R"("{x")", true, "", "", false,
       CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"exist, unknown type", "content_item_exist",
       R"("{\"item_id\":\"i\",\"record_id\":\"r\",\"item_type\":\"hologram\"}")", true, "r",
       "i", false, CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"exist, collection ignores type", "content_item_exist",
       R"("{\"is_collection\":true,\"item_id\":\"c\",\"item_type\":\"photo\"}")", true, "",
       "c", true, CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"exist, wrong member types", "content_item_exist",
       R"("{\"is_collection\":\"yes\",\"item_id\":5,\"record_id\":[],\"item_type\":1}")",
       true, "", "", false, CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"exist, over-long record id", "content_item_exist",
       R"("{\"record_id\":\")" + longId + R"(\"}")", false, "", "", false, CONTENT_TYPE_FILE,
       SHARE_TYPE_SEND},
      {"cancel, no share type", "cancel_shared_item", R"("{\"record_id\":\"r\"}")", true, "r",
       "", false, CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"cancel, receive", "cancel_shared_item",
       R"("{\"record_id\":\"r\",\"share_type\":1}")", true, "r", "", false, CONTENT_TYPE_FILE,
       SHARE_TYPE_RECEIVE},
      {"cancel, share type 2", "cancel_shared_item",
       R"("{\"record_id\":\"r\",\"share_type\":2}")", false, "", "", false, CONTENT_TYPE_FILE,
       SHARE_TYPE_SEND},
      {"cancel, share type text", "cancel_shared_item",
       R"("{\"record_id\":\"r\",\"share_type\":\"1\"}")", false, "", "", false,
       CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
      {"cancel, not JSON", "cancel_shared_item", R"("nope")", true, "", "", false,
       CONTENT_TYPE_FILE, SHARE_TYPE_SEND},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string text = std::string(R"({"msg_type":")") + c.type + R"(","from":"sender")";
    if (!c.message.empty()) text += R"(,"message":)" + c.message;
    text += "}";
    MessagePtr message = MessageFactory::parseMessage(text);
    EXPECT_EQ(message != nullptr, c.ok) << c.what;
    // Refused rows end here, since there is no message whose fields could be compared.
    if (!message) continue;
    if (auto exist = std::dynamic_pointer_cast<ContentItemExistMessage>(message)) {
      EXPECT_EQ(exist->mRecordId, c.recordId) << c.what;
      EXPECT_EQ(exist->mItemId, c.itemId) << c.what;
      EXPECT_EQ(exist->mIsCollection, c.isCollection) << c.what;
      EXPECT_EQ(exist->mItemType, c.itemType) << c.what;
    } else {
      auto cancel = std::dynamic_pointer_cast<CancelSharedItemMessage>(message);
      ASSERT_TRUE(cancel) << c.what;
      EXPECT_EQ(cancel->mRecordId, c.recordId) << c.what;
      EXPECT_EQ(cancel->mShareType, c.shareType) << c.what;
    }
  }
}

// Calls read directly on one object, because the point is what happens to fields that already hold
// values. The reads run in order, and each starts from what the one before left behind.
TEST_F(ContentMessageTest, ErrorBodyThatDoesNotParseKeepsTheFields) {
  ContentItemErrorMessage message(SHARE_TYPE_RECEIVE, "kept", ERROR_CODE_CANCELED);
  EXPECT_TRUE(message.read(parse(R"({"from":"sender","message":"not json"})")));
  EXPECT_EQ(message.mRecordId, "kept");
  EXPECT_EQ(message.mShareType, SHARE_TYPE_RECEIVE);
  EXPECT_EQ(message.mErrorCode, ERROR_CODE_CANCELED);

  // An empty object does parse, so absent members now overwrite the old values with defaults:
  // "kept" becomes "", and the error code becomes ERROR_CODE_GENERAL_ERROR.
  EXPECT_TRUE(message.read(parse(R"({"from":"sender","message":"{}"})")));
  EXPECT_EQ(message.mRecordId, "");
  EXPECT_EQ(message.mShareType, SHARE_TYPE_SEND);
  EXPECT_EQ(message.mErrorCode, ERROR_CODE_GENERAL_ERROR);

  EXPECT_TRUE(message.read(parse(R"({"from":"sender","message":"{\"record_id\":\"r\",)"
                                 R"(\"error_code\":12345,\"share_type\":1}"})")));
  // A code outside the known list is kept as the number received; only its name falls back to
  // "UNKNOWN".
  EXPECT_EQ(message.mErrorCode, 12345);
  EXPECT_STREQ(errorCodeToString(message.mErrorCode), "UNKNOWN");

  LogCapture log;
  // A share type out of range makes read return false, unlike the unparsable body at the start,
  // which is accepted.
  EXPECT_FALSE(message.read(parse(R"({"from":"sender","message":"{\"share_type\":-1}"})")));
}
