/*
 * Follows a content item into the core library and back, and pins down the state it keeps on the
 * way. Outgoing items become a property map with strictly typed values; incoming core items become
 * application items whose class depends on the core type, unless the original object is still
 * alive and can be returned. The other tests deal with values that an item remembers, namely its
 * loaded thumbnail and its version id, and with which calls replace them. Names for the content
 * types and the text description come last.
 */
#include <gtest/gtest.h>

#include <any>

#include "app/content/BWContentItem.h"
#include "app/content/BWFileItem.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/text/BWString.h"
#include "fixtures/MediaFiles.h"

using sdk::content::ContentProperties;
using sdk::content::ContentPropertiesPtr;
using namespace testing_support;

namespace {

class ContentItems : public ContentFixture {};

TEST_F(ContentItems, NewObjectsCarryThisApplicationsVersion) {
  auto item = std::make_shared<BWContentItem>(2);
  EXPECT_EQ(item->contentType(), 2);
  // The version is filled in on construction, although nobody set it.
  EXPECT_EQ(item->version(), std::to_string(BWUserInfo::kApplicationVersion));
  EXPECT_EQ(item->itemExist(), 0);
  EXPECT_EQ(item->mimeType(), "application/octet-stream");
  EXPECT_EQ(std::make_shared<BWContentItem>()->contentType(), 0);
}

// The map handed to the core: every key with its one value type (a reader of another
// type throws), over the kinds that exist.
TEST_F(ContentItems, PropertyMapKeysAndTypes) {
  // sentName is the name expected in the map, which can differ from the item's own name in its
  // extension.
  struct Case {
    int32_t type;
    std::optional<std::string> name;
    std::optional<std::string> rawExt;
    std::string sentName;
  } cases[] = {
      {0, "Song.m4a", "mp3", "Song.mp3"},     // music: the raw extension replaces the name's
      {2, "IMG_1.JPG", "png", "IMG_1.JPG"},   // photo keeps its name
      {1, "clip.mov", "mp4", "clip.mov"},     // video keeps its name
      {4, "Ann.vcf", "txt", "Ann.vcf"},       // contact keeps its name
      {5, "notes", "txt", "notes.txt"},       // a name without extension gains one
      {3, "app.apk", "zip", "app.zip"},
      {5, "a.tar.gz", std::nullopt, "a.tar.gz"},  // no raw extension: unchanged
      {5, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto item = std::make_shared<BWContentItem>(c.type);
    item->setName(c.name);
    item->setRawExt(c.rawExt);
    item->setFileSize(550);
    item->setFilePath(std::string("NSDocumentDirectory:/d/x"));
    item->setLastModifiled(2);
    ContentPropertiesPtr map = item->toCppProperties();
    // The defaults here, such as "?" and -1, differ from the expected values, so a key that is
    // missing cannot go unnoticed.
    EXPECT_EQ(map->get<std::wstring>("name", L"?"), BWString::getwstring(c.sentName)) << c.type;
    EXPECT_EQ(map->get<long long>("file_size", -1), 550);
    EXPECT_EQ(map->get<std::string>("id", "?"), "");  // absent id: empty, not missing
    EXPECT_EQ(map->get<std::wstring>("file_path", L""), L"NSDocumentDirectory:/d/x");
    EXPECT_FALSE(map->get<bool>("has_thumbnail", true));
    EXPECT_FALSE(map->has("thumbnail_path"));
    // The item's time of 2 is sent as 2000, a thousand times larger.
    EXPECT_EQ(map->get<long long>("last_time", -1), 2000);
    EXPECT_FALSE(map->has("ver"));
    EXPECT_FALSE(map->has("is_exist"));
    // Exactly name, file_size, id, file_path, has_thumbnail and last_time: any extra key would
    // change what the core receives.
    EXPECT_EQ(map->size(), 6u);
    // The value 550 would fit an int, but get does not convert: the requested type must be the
    // stored one.
    EXPECT_THROW(map->get<int>("file_size", 0), std::bad_any_cast);
    EXPECT_THROW(map->get<std::string>("name", ""), std::bad_any_cast);
  }
}

TEST_F(ContentItems, ThumbnailPathIsSentOnlyWithAPicture) {
  auto item = std::make_shared<BWContentItem>(2);
  item->setContentId(std::string("42"));
  // The path is set but no picture can be loaded from it, so the map must neither promise a
  // thumbnail nor name the path.
  item->setThumbnailPath((dir.path() / "missing.png").string());
  auto without = item->toCppProperties();
  EXPECT_FALSE(without->get<bool>("has_thumbnail", true));
  EXPECT_FALSE(without->has("thumbnail_path"));
  EXPECT_EQ(without->get<std::string>("id", ""), "42");
  // The time was never set and is sent as 0, not left out.
  EXPECT_EQ(without->get<long long>("last_time", -1), 0);

  ASSERT_TRUE(splitPicture(60, 30).savePng(at("thumb.png")));
  // The same item is used again: setting a path makes it look for a picture anew, despite the
  // failed attempt before.
  item->setThumbnailPath(at("thumb.png").string());
  auto with = item->toCppProperties();
  EXPECT_TRUE(with->get<bool>("has_thumbnail", false));
  EXPECT_EQ(with->get<std::wstring>("thumbnail_path", L""), at("thumb.png").wstring());
  auto picture = item->thumbnail();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 30);  // the centred square
  EXPECT_EQ(picture->height(), 30);
}

TEST_F(ContentItems, ThumbnailCacheIsDroppedBySettingThePath) {
  ASSERT_TRUE(splitPicture(20, 20).savePng(at("a.png")));
  auto item = std::make_shared<BWContentItem>(2);
  item->setThumbnailPath(at("a.png").string());
  auto first = item->thumbnail();
  ASSERT_TRUE(first);
  // sameAs tells whether two pictures are the same loaded one, not whether they look alike: after
  // a reload of the same file it is false.
  EXPECT_TRUE(item->thumbnail()->sameAs(*first));  // cached
  item->setThumbnailPath(at("a.png").string());      // the same path still drops it
  EXPECT_FALSE(item->thumbnail()->sameAs(*first));
  auto second = item->thumbnail();
  // freeImage drops the loaded picture but keeps the path, so the next call loads it again.
  item->freeImage();
  EXPECT_FALSE(item->thumbnail()->sameAs(*second));
  std::filesystem::remove(at("a.png"));
  // Without this call the kept picture would still be returned although its file is gone.
  item->freeImage();
  EXPECT_FALSE(item->thumbnail());  // absent stays absent and is asked again
}

TEST_F(ContentItems, VersionIdIsKeptOnceRead) {
  auto item = std::make_shared<BWContentItem>(5);
  item->setContentId(std::string("a"));
  item->setVersion(std::nullopt);
  // The id and version are joined with a hyphen, and an absent version leaves nothing after it.
  EXPECT_EQ(item->versionId(), "a-");
  item->setVersion(std::string("900"));
  // The first read has fixed the value, so the later version "900" has no effect. Only
  // setVersionId replaces it.
  EXPECT_EQ(item->versionId(), "a-");
  item->setVersionId("b-1");
  EXPECT_EQ(item->versionId(), "b-1");

  auto other = std::make_shared<BWContentItem>(5);
  other->setContentId(std::string("42"));
  other->setVersion(std::string("900"));
  // Here the version is set before the first read, so it is part of the id.
  EXPECT_EQ(other->versionId(), "42-900");
}

TEST_F(ContentItems, CoreItemBecomesAnApplicationItem) {
  auto map = std::make_shared<ContentProperties>();
  map->put("id", std::string("id-1"));
  map->put("ver", std::string("7"));
  // The core keeps names and paths as wide strings; the item holds them as UTF-8, where this
  // accented letter takes the two bytes C3 A9.
  map->put("name", std::wstring(L"Caf\u00e9.jpg"));
  map->put("has_thumbnail", true);
  map->put("file_size", 1234LL);
  map->put("file_path", std::wstring(L"/r/Caf\u00e9.jpg"));
  map->put("thumbnail_path", std::wstring(L"/r/t.png"));
  auto core = std::make_shared<sdk::content::PhotoItem>(map);
  auto item = BWContentItem::contentItemByContentItem(core);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->contentType(), 2);
  EXPECT_EQ(item->contentId(), "id-1");
  EXPECT_EQ(item->version(), "7");  // the core's version, not this application's
  EXPECT_EQ(item->name(), "Caf\xC3\xA9.jpg");
  EXPECT_TRUE(item->hasThumbnail());
  EXPECT_EQ(item->fileSize(), 1234u);
  EXPECT_EQ(item->filePath(), "/r/Caf\xC3\xA9.jpg");
  EXPECT_EQ(item->thumbnailPath(), "/r/t.png");
  EXPECT_EQ(item->itemExist(), 0);
  EXPECT_FALSE(item->sourceDeviceId());
  // The map has no last_time, so the time falls back to 0; the absent source device stays absent.
  EXPECT_EQ(item->lastModifiled(), 0u);
  EXPECT_EQ(item->itemType(), "photo");

  auto unsized = std::make_shared<sdk::content::ContentItem>(sdk::content::CONTENT_TYPE_FILE,
                                                             std::make_shared<ContentProperties>());
  // A map without file_size gives -1 in the core. Taken as an unsigned 64-bit number that would be
  // 18446744073709551615, so it has to be turned into 0.
  EXPECT_EQ(BWContentItem::contentItemByContentItem(unsized)->fileSize(), 0u);  // -1 in the core
  EXPECT_EQ(BWContentItem::contentItemByContentItem(nullptr), nullptr);
}

// The core item names the application item it was made from, weakly: the same object
// comes back while it lives; once it is gone a new one is made from the core item.
TEST_F(ContentItems, BackReferenceIsWeak) {
  writeText(documents() / "docs" / "a.txt", "hello");
  auto file = BWFileItem::initWithFilePath("NSDocumentDirectory:/docs/a.txt");
  sdk::content::ContentItemPtr core = file->toCppContentItem();
  EXPECT_EQ(BWContentItem::contentItemByContentItem(core), file);

  std::weak_ptr<BWFileItem> watch = file;
  // This is the last strong reference, because the core item holds only a weak one.
  file.reset();
  EXPECT_TRUE(watch.expired());  // the core item did not keep it alive
  auto remade = BWContentItem::contentItemByContentItem(core);
  ASSERT_TRUE(remade);
  // The new object is a file item again, chosen by the core type, and its path serves as its id.
  auto asFile = std::dynamic_pointer_cast<BWFileItem>(remade);
  ASSERT_TRUE(asFile);
  EXPECT_EQ(asFile->contentType(), 5);
  EXPECT_EQ(asFile->contentId(), "NSDocumentDirectory:/docs/a.txt");
  EXPECT_EQ(asFile->name(), "a.txt");
  EXPECT_EQ(asFile->itemExist(), 0);
  EXPECT_FALSE(asFile->sourceDeviceId());

  // An application package never comes back through the slot.
  auto app = std::make_shared<BWFileItem>();
  auto package = std::make_shared<sdk::content::ContentItem>(sdk::content::CONTENT_TYPE_APP,
                                                             std::make_shared<ContentProperties>());
  package->setAppObject(app);
  // app is still alive, so the new object is due to the package's type and not to an expired
  // reference.
  auto made = BWContentItem::contentItemByContentItem(package);
  EXPECT_NE(made, app);
  EXPECT_EQ(made->className(), "BWContentItem");

  // The plain item's conversion names nothing.
  auto plain = std::make_shared<BWContentItem>(2);
  // Unlike the file item above, a plain BWContentItem leaves the reference empty, so converting it
  // back cannot return the same object.
  EXPECT_EQ(plain->toCppContentItem()->getAppObject(), nullptr);
}

TEST_F(ContentItems, KindsByCoreType) {
  // Writing out the pair in the first entry fixes the element type for the bare braces that
  // follow.
  for (auto [type, kind] : {std::pair{sdk::content::CONTENT_TYPE_FILE, "BWFileItem"},
                            {sdk::content::CONTENT_TYPE_APP, "BWContentItem"},
                            {sdk::content::CONTENT_TYPE_PHOTO, "BWPhotoItem"},
                            {sdk::content::CONTENT_TYPE_VIDEO, "BWVideoItem"}}) {
    auto core = std::make_shared<sdk::content::ContentItem>(type, std::make_shared<ContentProperties>());
    auto item = BWContentItem::contentItemByContentItem(core);
    EXPECT_EQ(item->className(), kind);
    EXPECT_EQ(item->contentType(), type);
  }
}

TEST_F(ContentItems, TypeNamesAndDescription) {
  auto item = std::make_shared<BWContentItem>();
  // Case does not matter when a type is set by name.
  item->setItemType(std::string("CONTACT"));
  EXPECT_EQ(item->contentType(), 4);
  // "app" is not accepted as a name and ends up as a file, although type 3 exists. An absent name
  // does the same.
  item->setItemType(std::string("app"));
  EXPECT_EQ(item->itemType(), "file");
  item->setItemType(std::nullopt);
  EXPECT_EQ(item->contentType(), 5);
  item->setName(std::string("n"));
  item->setContentId(std::string("c"));
  item->setFileSize(9);
  // data1 holds the name of a type but does not influence the item's own: the text below still
  // says file.
  item->setData1(std::string("photo"));
  item->setRowId(3);
  // Absent texts are printed as (null), so they can be told from empty ones.
  EXPECT_EQ(item->description(),
            "BWContentItem[rowId=3, item_type=file, name=n, contentId=c, sourceDeviceId=(null), "
            "fileSize=9, filePath=(null), hasThumbnail=No, rawExt=(null), version=" +
                std::to_string(BWUserInfo::kApplicationVersion) + ", itemExist=0, data1=photo]");
}

}  // namespace
