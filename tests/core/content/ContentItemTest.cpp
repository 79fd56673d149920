/*
 * Checks how content items are read from JSON and from property maps, what they write back, and
 * how they cope with missing, mistyped or oversized values. The JSON tests turn text or a
 * hand-built object into an item through ContentItemFactory::create, then look at its getters or
 * at the result of toJson. The property tests construct the kinds directly from a shared
 * ContentProperties map. Where it matters that a reading raises no assertion, a LogCapture is
 * created first, so that it is listening when the item is made. The last tests cover id parsing
 * and the extras an item carries.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentJson.h"
#include "fixtures/LogCapture.h"

using namespace sdk::content;
using sdk::common::JsonPtr;
using testing_support::LogCapture;

namespace {

// A parse failure is recorded with the offending text but does not stop the test, since the ASSERT
// macros cannot be used in a function that returns a value. The caller then gets whatever the
// value holds.
JsonPtr parse(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return value;
}

// Key -> 's' string, 'i' integer, 'b' boolean, 'o' anything else.
std::map<std::string, char> shape(const Json::Value& value) {
  // Reduces an object to its keys and their types, so one map comparison finds a missing key, an
  // extra key and a wrong type alike.
  std::map<std::string, char> out;
  for (const auto& key : value.getMemberNames()) {
    const Json::Value& member = value[key];
    // isIntegral also accepts a real number without a fraction, so 'i' speaks of the value and not
    // of how it is stored.
    out[key] = member.isString() ? 's' : member.isBool() ? 'b' : member.isIntegral() ? 'i' : 'o';
  }
  return out;
}

// Every key that any kind reads, with values that no default equals.
const char* const kEveryKey = R"({
  "id": "id-1", "ver": "v1", "name": "Name", "has_thumbnail": true,
  "filepath": "/sender/dir/file.ext", "filesize": 4096, "rawfilename": "raw.ext",
  "rawfile_ext": "ext", "datemodified": 1700000000123, "fileid": "fid", "filename": "thumb.jpg",
  "last_time": 1600000000999, "albumid": 7, "albumname": "Holiday", "orientation": 3,
  "duration": 185000, "artist": "Artist", "album": "Album", "tel_tag": 9,
  "tel_number": "+1 555", "packagename": "org.pkg", "versionname": "1.2", "versioncode": 12
})";

// Parses the text afresh on each call, so the "type" set for one kind cannot leak into the JSON of
// another. The shared text has no "type" of its own.
JsonPtr withType(const char* type) {
  JsonPtr json = parse(kEveryKey);
  (*json)["type"] = type;
  return json;
}

}  // namespace

// What each kind writes: exactly these keys with these JSON types. Keys that are only
// read ("rawfile_ext", "datemodified", "filename", and the other kinds' keys) never
// appear.
TEST(ContentItemJson, WrittenKeysPerKind) {
  // The eight keys shared by the six kinds below. A case lists only what its kind adds: a video is
  // expected to write these eight and "duration", nine in total.
  const std::map<std::string, char> common = {
      {"type", 's'},   {"id", 's'},       {"ver", 's'},         {"name", 's'},
      {"has_thumbnail", 'b'}, {"filepath", 's'}, {"filesize", 'i'}, {"rawfilename", 's'}};
  struct Case {
    const char* type;
    std::map<std::string, char> own;
  };
  const Case cases[] = {
      {"file", {{"fileid", 's'}, {"last_time", 'i'}}},
      {"photo", {{"albumid", 'i'}, {"albumname", 's'}, {"orientation", 'i'}}},
      {"video", {{"duration", 'i'}}},
      {"music", {{"duration", 'i'}, {"artist", 's'}, {"album", 's'}}},
      {"contact", {{"tel_tag", 'i'}, {"tel_number", 's'}}},
      {"app", {{"packagename", 's'}, {"versionname", 's'}, {"versioncode", 'i'}}},
  };
  for (const Case& c : cases) {
    ContentItemPtr item = ContentItemFactory::create(withType(c.type));
    ASSERT_TRUE(item) << c.type;
    EXPECT_EQ(contentTypeToName(item->getContentType()), c.type);
    // Starts from a fresh copy of the common keys, so the keys of one kind are not expected of the
    // next.
    std::map<std::string, char> expected = common;
    expected.insert(c.own.begin(), c.own.end());
    JsonPtr written = item->toJson();
    EXPECT_EQ(shape(*written), expected) << c.type << ": " << jsonToString(written);
    EXPECT_EQ((*written)["type"].asString(), c.type);
  }
}

// What each kind reads from the same JSON.
TEST(ContentItemJson, ReadFieldsPerKind) {
  // The cast gives null when the factory chose another class, and the assertion after it ends the
  // test before the pointer is used. The other kinds below follow the same pattern.
  auto file = std::dynamic_pointer_cast<FileItem>(ContentItemFactory::create(withType("file")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->getId(), "id-1");
  EXPECT_EQ(file->getVer(), "1600000000999");  // a file's version is its "last_time"
  EXPECT_EQ(file->getName(), L"Name");
  EXPECT_TRUE(file->hasThumbnail());
  EXPECT_EQ(file->getFileSize(), 4096);
  // "fileid" and "rawfilename" are present too; they serve as the path only when "filepath" is
  // missing or blank.
  EXPECT_EQ(file->getFilePath(), L"/sender/dir/file.ext");
  EXPECT_EQ(file->getRawFileExt(), "ext");
  EXPECT_EQ(file->getRawFileName(), L"raw.ext");
  // 1600000000999 milliseconds become 1600000000 seconds. The trailing 999 shows that the rest is
  // cut off, as rounding would give 1600000001.
  EXPECT_EQ(file->getLastModified(), 1600000000);  // "last_time" wins over "datemodified"
  EXPECT_FALSE(file->isExist());
  EXPECT_EQ(file->getSubType(), CONTENT_TYPE_FILE);

  auto photo = std::dynamic_pointer_cast<PhotoItem>(ContentItemFactory::create(withType("photo")));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->getVer(), "v1");
  // The same JSON also holds "last_time", which sets the time of a file but not that of a photo.
  EXPECT_EQ(photo->getLastModified(), 1700000000);  // from "datemodified"
  EXPECT_EQ(photo->getAlbumId(), 7);
  EXPECT_EQ(photo->getAlbumName(), "Holiday");
  EXPECT_EQ(photo->getOrientation(), 3);

  auto video = std::dynamic_pointer_cast<VideoItem>(ContentItemFactory::create(withType("video")));
  ASSERT_TRUE(video);
  // Durations are kept as sent, without the division by 1000 that modification times go through.
  EXPECT_EQ(video->getDuration(), 185000);

  auto music = std::dynamic_pointer_cast<MusicItem>(ContentItemFactory::create(withType("music")));
  ASSERT_TRUE(music);
  EXPECT_EQ(music->getDuration(), 185000);
  EXPECT_EQ(music->getArtist(), L"Artist");
  EXPECT_EQ(music->getAlbum(), L"Album");

  auto contact =
      std::dynamic_pointer_cast<ContactItem>(ContentItemFactory::create(withType("contact")));
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->getTelTag(), 9);
  EXPECT_EQ(contact->getTelNumber(), "+1 555");
  EXPECT_TRUE(contact->hasTelNumber());

  auto app = std::dynamic_pointer_cast<AppItem>(ContentItemFactory::create(withType("app")));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->getVer(), "12");  // an app's version is its "versioncode"
  EXPECT_EQ(app->getPackageName(), "org.pkg");
  EXPECT_EQ(app->getVersionName(), "1.2");
  EXPECT_EQ(app->getVersionCode(), 12);
  // Neither category is among the keys of the JSON, so both stay at their defaults.
  EXPECT_EQ(app->getCategoryLocation(), APP_CATEGORY_LOCATION_DEFAULT);
  EXPECT_EQ(app->getCategoryType(), APP_CATEGORY_TYPE_DEFAULT);
}

TEST(ContentItemJson, PhotoWithoutNameShowsItsFileName) {
  LogCapture log;
  auto photo = ContentItemFactory::create(
      parse(R"({"type":"photo","id":"p1","filepath":"IMG_0001.JPG"})"));
  auto* p = dynamic_cast<PhotoItem*>(photo.get());
  ASSERT_TRUE(p);
  // With no "name", the name comes from the path with its extension cut off, while the raw file
  // name checked below keeps the extension.
  EXPECT_EQ(p->getName(), L"IMG_0001");
  EXPECT_EQ(p->getAlbumId(), -1);
  EXPECT_EQ(p->getOrientation(), 0);
  EXPECT_FALSE(p->hasThumbnail());
  JsonPtr out = p->toJson();
  EXPECT_EQ((*out)["filepath"], "IMG_0001");  // photos and videos write their name here
  EXPECT_EQ((*out)["rawfilename"], "IMG_0001.JPG");
  // An album id of -1 means none and is left out, as is the empty album name. An orientation of 0
  // is a real value and is written.
  EXPECT_FALSE(out->isMember("albumid"));
  EXPECT_FALSE(out->isMember("albumname"));
  EXPECT_EQ((*out)["orientation"], 0);
  EXPECT_FALSE(out->isMember("fileid"));

  // Without a path, "filename" names it (and offers a thumbnail).
  auto named = ContentItemFactory::create(
      parse(R"({"type":"photo","id":"p2","filename":"/t/DSC.1.png"})"));
  // The folder and only the last extension are removed: "/t/DSC.1.png" gives "DSC.1".
  EXPECT_EQ(named->getName(), L"DSC.1");
  EXPECT_TRUE(named->hasThumbnail());
  EXPECT_EQ(log.count("AssertionFailed"), 0);
}

// The id stands in as the path here: its last component gives the name. The version keeps the
// milliseconds as text, while the time is held in seconds, so 1234567 reads as 1234 and is written
// back as 1234000.
TEST(ContentItemJson, FileNamedByItsPathKeepsWholeSeconds) {
  auto item = ContentItemFactory::create(
      parse(R"({"type":"file","id":"/docs/sub/a.txt","last_time":1234567})"));
  ASSERT_TRUE(dynamic_cast<FileItem*>(item.get()));
  EXPECT_EQ(item->getVer(), "1234567");
  EXPECT_EQ(item->getName(), L"a.txt");
  EXPECT_EQ(item->getLastModified(), 1234);
  // The versioned id joins id and version with a dash, using the full 1234567 and not the
  // shortened time.
  EXPECT_EQ(item->getVersionedId(), "/docs/sub/a.txt-1234567");
  JsonPtr out = item->toJson();
  EXPECT_EQ((*out)["last_time"].asInt64(), 1234000);
  EXPECT_EQ((*out)["fileid"], "");
  // An unknown size is written as -1, unlike an unknown album id, which is omitted.
  EXPECT_EQ((*out)["filesize"].asInt64(), -1);
}

// A missing or unknown type falls back to a file, and the type name is matched without regard to
// case.
TEST(ContentItemJson, KindsAndDefaults) {
  EXPECT_TRUE(dynamic_cast<FileItem*>(ContentItemFactory::create(parse(R"({"id":"x"})")).get()));
  EXPECT_TRUE(dynamic_cast<MusicItem*>(
      ContentItemFactory::create(parse(R"({"type":"Music","id":"x"})")).get()));
  EXPECT_TRUE(dynamic_cast<FileItem*>(
      ContentItemFactory::create(parse(R"({"type":"book","id":"x"})")).get()));

  // "filename" with any value offers a thumbnail, even false.
  auto item = ContentItemFactory::create(
      parse(R"({"type":"video","id":"x","has_thumbnail":false,"filename":false})"));
  EXPECT_TRUE(item->hasThumbnail());

  // Blank artist and album are not written.
  auto music = ContentItemFactory::create(
      parse(R"({"type":"music","id":"m","artist":"   ","album":""})"));
  // An artist of three spaces counts as blank, just like the empty album.
  JsonPtr out = music->toJson();
  EXPECT_FALSE(out->isMember("artist"));
  EXPECT_FALSE(out->isMember("album"));

  // The file path falls back to "fileid", then to "rawfilename".
  auto byId = ContentItemFactory::create(
      parse(R"({"id":"a","filepath":" ","fileid":"/f/id","rawfilename":"r.txt"})"));
  // A path of one space counts as missing, so "fileid" is taken before "rawfilename" is
  // considered.
  EXPECT_EQ(byId->getFilePath(), L"/f/id");
  EXPECT_EQ(byId->getRawFileName(), L"r.txt");
  auto byRaw = ContentItemFactory::create(parse(R"({"id":"a","rawfilename":"r.txt"})"));
  EXPECT_EQ(byRaw->getFilePath(), L"r.txt");

  // Milliseconds become seconds toward zero.
  auto old = ContentItemFactory::create(parse(R"({"type":"music","id":"a","datemodified":-1500})"));
  // -1500 / 1000 gives -1 here; rounding down would give -2.
  EXPECT_EQ(old->getLastModified(), -1);

  // Without "tel_tag" the tag is 0, and a number made only of spaces is no number.
  auto contact = std::dynamic_pointer_cast<ContactItem>(
      ContentItemFactory::create(parse(R"({"type":"contact","id":"c","tel_number":"  "})")));
  EXPECT_EQ(contact->getTelTag(), 0);
  EXPECT_FALSE(contact->hasTelNumber());
}

// A peer may leave the id out: the item reads with an empty id (the share channel refuses the
// offer), and nothing of ours is asserted.
TEST(ContentItemJson, AMissingIdReadsAsEmptyWithoutAnAssertion) {
  LogCapture log;
  auto item = ContentItemFactory::create(parse(R"({"type":"photo","name":"n"})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->getId(), "");
  EXPECT_EQ(log.count("AssertionFailed"), 0);
}

TEST(ContentItemJson, WriteThenReadKeepsWhatIsWritten) {
  for (const char* type : {"file", "photo", "video", "music", "contact", "app"}) {
    ContentItemPtr first = ContentItemFactory::create(withType(type));
    JsonPtr once = first->toJson();
    // The second item must be read from the complete first output, so this comes before keys are
    // removed from it below.
    JsonPtr twice = ContentItemFactory::create(once)->toJson();
    // The wire form loses two things by design: a file's version is its modification
    // time, which is written in whole seconds; photos and videos send their name as
    // "filepath", so the receiver's raw file name becomes the name.
    if (std::string(type) == "file") {
      // 1600000000999 was shortened to 1600000000 seconds and written as 1600000000000, which the
      // second reading takes as its version. This is checked before the key is removed, as the
      // final comparison no longer sees it.
      EXPECT_EQ((*twice)["ver"], "1600000000000");
      once->removeMember("ver");
      twice->removeMember("ver");
    }
    if (std::string(type) == "photo" || std::string(type) == "video") {
      EXPECT_EQ((*twice)["rawfilename"], "Name");
      once->removeMember("rawfilename");
      twice->removeMember("rawfilename");
    }
    // Comparing the serialized text covers the remaining keys and their values at once.
    EXPECT_EQ(jsonToString(once), jsonToString(twice)) << type;
  }
}

TEST(ContentItemJson, HostileValuesNeverThrow) {
  LogCapture log;
  // Every member of a wrong type: treated as absent.
  const char* wrong = R"({
    "id": 5, "ver": [], "name": {"a":1}, "has_thumbnail": "yes", "filepath": 3,
    "filesize": "big", "rawfilename": true, "rawfile_ext": 1, "datemodified": "x",
    "fileid": null, "last_time": 1.5, "albumid": 1.5, "albumname": 2, "orientation": {},
    "duration": "x", "artist": 1, "album": [], "tel_tag": 3000000000, "tel_number": 5,
    "packagename": 1, "versionname": false, "versioncode": 1e20,
    "items": 1, "isloaded": "x"})";
  // Parsed again for each kind because "type" is set in it. Some of the numbers are wrong by range
  // or fraction, not by type: 3000000000 exceeds the 32-bit signed maximum of 2147483647, 1e20
  // exceeds 64 bits, and 1.5 is not whole.
  for (const char* type : {"file", "photo", "video", "music", "contact", "app"}) {
    JsonPtr json = parse(wrong);
    (*json)["type"] = type;
    ContentItemPtr item;
    ASSERT_NO_THROW(item = ContentItemFactory::create(json)) << type;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getId(), "");
    // This also holds for files and apps, whose versions come from "last_time" and "versioncode".
    // A "last_time" of 1.5 is therefore refused, not shortened to 1.
    EXPECT_EQ(item->getVer(), "");
    EXPECT_FALSE(item->hasThumbnail());
    EXPECT_EQ(item->getFileSize(), -1);
    EXPECT_EQ(item->getFilePath(), L"");
    EXPECT_EQ(item->getLastModified(), 0);
    EXPECT_NO_THROW(item->toJson());
  }
  // Values of a wrong type are ignored but leave a line in the log.
  EXPECT_GT(log.count("is not"), 0);

  // A type that is not a string, or a value that is not an object.
  EXPECT_TRUE(dynamic_cast<FileItem*>(ContentItemFactory::create(parse(R"({"type":2})")).get()));
  // A null pointer, an array and a bare string yield no item, whereas an object whose type is
  // unusable still becomes a file.
  EXPECT_FALSE(ContentItemFactory::create(nullptr));
  EXPECT_FALSE(ContentItemFactory::create(parse("[1,2]")));
  EXPECT_FALSE(ContentItemFactory::create(parse("\"photo\"")));
  // An unsigned size beyond 64-bit signed range is not a size.
  auto huge = ContentItemFactory::create(parse(R"({"id":"h","filesize":18446744073709551615})"));
  // An out-of-range size reads the same as a missing one.
  EXPECT_EQ(huge->getFileSize(), -1);

  // Writing into something that is not an object leaves it alone.
  auto target = std::make_shared<Json::Value>(Json::arrayValue);
  EXPECT_NO_THROW(huge->write(target));
  EXPECT_TRUE(target->isArray());
  EXPECT_EQ(target->size(), 0u);
  EXPECT_NO_THROW(huge->write(nullptr));
}

// The name is 1048576 bytes long and the path 100000, both meant to exceed the wire limits. The
// artist holds bytes that are not valid UTF-8.
TEST(ContentItemJson, PeerTextsAreBoundedAndValid) {
  const std::string longName(1 << 20, 'n');
  auto json = std::make_shared<Json::Value>(Json::objectValue);
  (*json)["type"] = "music";
  (*json)["id"] = "x";
  (*json)["name"] = longName;
  (*json)["filepath"] = std::string(100000, 'p');
  (*json)["artist"] = std::string("ok\xC3\x28\xFF", 5);
  auto item = std::dynamic_pointer_cast<MusicItem>(ContentItemFactory::create(json));
  ASSERT_TRUE(item);
  // The limit counts bytes, so the wide string is converted back before it is measured. The check
  // after it makes sure the name was shortened and not dropped.
  EXPECT_LE(sdk::common::WStringToString(item->getName()).size(), wire::kMaxNameBytes);
  EXPECT_GT(item->getName().size(), 0u);
  EXPECT_LE(sdk::common::WStringToString(item->getFilePath()).size(), wire::kMaxPathBytes);
  // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it. So C3 becomes one
  // replacement character, "(" survives, and FF, which is never valid, becomes another.
  EXPECT_EQ(item->getArtist(), std::wstring(L"ok\xFFFD(\xFFFD"));

  // A file named by a huge id gets a bounded name.
  auto file = std::make_shared<Json::Value>(Json::objectValue);
  (*file)["id"] = "/d/" + longName;
  auto fileItem = ContentItemFactory::create(file);
  // The three extra characters are "/d/". A shortened id would no longer match the one its sender
  // knows.
  EXPECT_EQ(fileItem->getId().size(), longName.size() + 3);  // ids are kept exactly
  EXPECT_LE(sdk::common::WStringToString(fileItem->getName()).size(), wire::kMaxNameBytes);
}

// One map feeds several kinds, and each takes the keys it knows. The stored C++ type matters as
// much as the value: sizes and times are put as long long, because the typed getters do not
// convert.
TEST(ContentItemProperties, EveryKind) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "pid");
  map->put(KEY_VER, "3");
  map->put(KEY_NAME, L"Wide");
  map->put(KEY_HAS_THUMBNAIL, true);
  map->put(KEY_FILE_PATH, L"/a/b.jpg");
  map->put(KEY_FILE_SIZE, 10LL);
  map->put(KEY_IS_EXIST, true);
  map->put(KEY_THUMBNAIL_PATH, L"/t.jpg");
  map->put(KEY_LAST_TIME, 5999LL);
  map->put(KEY_ALBUM_ID, 4);
  map->put(KEY_ALBUM_NAME, std::string("Alb"));
  map->put(KEY_DURATION, 77LL);
  map->put(KEY_ALBUM, L"Al");
  map->put(KEY_ARTIST, L"Ar");
  map->put(KEY_TEL_NUMBER, std::string("123"));

  PhotoItem photo(map);
  EXPECT_EQ(photo.getId(), "pid");
  EXPECT_EQ(photo.getVer(), "3");
  EXPECT_EQ(photo.getName(), L"Wide");
  EXPECT_TRUE(photo.hasThumbnail());
  EXPECT_EQ(photo.getFilePath(), L"/a/b.jpg");
  EXPECT_EQ(photo.getFileSize(), 10);
  EXPECT_TRUE(photo.isExist());
  EXPECT_EQ(photo.getThumbnailPath(), L"/t.jpg");
  // Property times are in milliseconds as well: 5999 becomes 5.
  EXPECT_EQ(photo.getLastModified(), 5);
  EXPECT_EQ(photo.getAlbumId(), 4);
  EXPECT_EQ(photo.getAlbumName(), "Alb");
  EXPECT_EQ(photo.getOrientation(), 0);

  EXPECT_EQ(VideoItem(map).getDuration(), 77);
  MusicItem music(map);
  EXPECT_EQ(music.getDuration(), 77);
  EXPECT_EQ(music.getAlbum(), L"Al");
  EXPECT_EQ(music.getArtist(), L"Ar");
  ContactItem contact(map);
  EXPECT_EQ(contact.getTelTag(), -1);  // -1 from properties, 0 from JSON
  EXPECT_TRUE(contact.hasTelNumber());
  FileItem file(map);
  EXPECT_EQ(file.getContentType(), CONTENT_TYPE_FILE);
  // The sub type can be changed after construction; a file read from JSON starts with
  // CONTENT_TYPE_FILE.
  file.setSubType(CONTENT_TYPE_PHOTO);
  EXPECT_EQ(file.getSubType(), CONTENT_TYPE_PHOTO);

  // Defaults of an empty map, and app properties read into an app item.
  auto empty = std::make_shared<ContentProperties>();
  ContentItem plain(CONTENT_TYPE_FILE, empty);
  EXPECT_EQ(plain.getFileSize(), -1);
  EXPECT_EQ(PhotoItem(empty).getAlbumId(), -1);
  // An item already built from JSON takes its app fields from a map afterwards. Keys missing from
  // that map, such as the category location, give their defaults.
  auto app = std::make_shared<AppItem>(parse(R"({"type":"app","id":"a"})"));
  auto appMap = std::make_shared<ContentProperties>();
  appMap->put(KEY_PACKAGE_NAME, std::string("p.q"));
  appMap->put(KEY_VERSION_CODE, 4);
  // The cast stores the value under the enum type that the reader asks for; a plain int 3 would
  // not match it.
  appMap->put(KEY_CATEGORY_TYPE, static_cast<AppCategoryType>(3));
  app->readItemProperties(appMap);
  EXPECT_EQ(app->getPackageName(), "p.q");
  EXPECT_EQ(app->getVersionCode(), 4);
  EXPECT_EQ(app->getCategoryLocation(), APP_CATEGORY_LOCATION_DEFAULT);
  EXPECT_EQ(app->getCategoryType(), 3);
  EXPECT_EQ(app->getFileSize(), -1);

  // A value of another type than the reader expects is the caller's error.
  auto bad = std::make_shared<ContentProperties>();
  // The literal is an int, but the size is read as a long long.
  bad->put(KEY_FILE_SIZE, 5);
  // The braces are needed: with parentheses the statement would declare a new variable named bad
  // instead of building an item from the map.
  EXPECT_THROW(FileItem{bad}, std::bad_any_cast);
}

// An id of the form device, underscore, middle, underscore, type is reduced to its middle, with
// device and type matched regardless of case. The middle is URL-decoded and cut at its last "|":
// "x%7Cy%7Cz" becomes "x|y|z" and then "x|y". When either end does not match, the id stays whole.
// "dev_photo" has one underscore, which cannot serve both ends, while "dev__photo" has an empty
// middle.
TEST(ContentObject, ParseId) {
  struct Case {
    const char* id;
    ContentType type;
    const char* expected;
  };
  const Case cases[] = {
      {"dev_a%7Cb_photo", CONTENT_TYPE_PHOTO, "a"},
      {"dev_abc_photo", CONTENT_TYPE_PHOTO, "abc"},
      {"DEV_x%7Cy%7Cz_PHOTO", CONTENT_TYPE_PHOTO, "x|y"},
      {"dev_a+b_music", CONTENT_TYPE_MUSIC, "a b"},
      {"other_abc_photo", CONTENT_TYPE_PHOTO, "other_abc_photo"},
      {"dev_abc_video", CONTENT_TYPE_PHOTO, "dev_abc_video"},
      {"dev_photo", CONTENT_TYPE_PHOTO, "dev_photo"},
      {"dev__photo", CONTENT_TYPE_PHOTO, ""},
  };
  for (const Case& c : cases) {
    auto json = std::make_shared<Json::Value>(Json::objectValue);
    (*json)["id"] = c.id;
    (*json)["type"] = contentTypeToName(c.type);
    ContentItemPtr item = ContentItemFactory::create(json);
    // parseId rewrites the id inside the item, so the getter gives the reduced form afterwards.
    item->parseId("dev");
    EXPECT_EQ(item->getId(), c.expected) << c.id;
  }
}

TEST(ContentObject, ExtrasAndAppObject) {
  FileItem item(std::make_shared<ContentProperties>());
  EXPECT_FALSE(item.hasExtra("k"));
  EXPECT_EQ(item.getExtraInt("k", 4), 4);
  item.setExtra("k", 9);
  EXPECT_TRUE(item.hasExtra("k"));
  EXPECT_EQ(item.getExtraInt("k", 4), 9);
  item.setExtra("s", std::string("t"));
  // The default is only for a missing extra; one of another type throws.
  EXPECT_THROW(item.getExtraInt("s", 0), std::bad_any_cast);
  EXPECT_EQ(item.getAppObject(), nullptr);
  auto owner = std::make_shared<AppObject>();
  item.setAppObject(owner);
  EXPECT_EQ(item.getAppObject().get(), owner.get());
  // This drops the last strong reference, as the pointer returned in the line above lived only for
  // that statement.
  owner.reset();
  EXPECT_EQ(item.getAppObject(), nullptr);  // held weakly: gone with its owner

  ContentObject bare(CONTENT_TYPE_FILE, std::make_shared<ContentProperties>());
  // The base object has no JSON form of its own: the returned pointer is usable but holds a null
  // value.
  EXPECT_TRUE(bare.toJson()->isNull());
}
