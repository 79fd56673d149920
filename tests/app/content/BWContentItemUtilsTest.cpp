/*
 * Turns type names and ids into content items, and music ids into their network form and back.
 * Songs, photos, contacts and other library items come from lookup functions registered with
 * setSources; with no lookup set, such an item is simply not found. These lookups are shared
 * state, so the fixture resets them after each test. Files need no lookup, because their id is
 * their path.
 */
#include "app/content/BWContentItemUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ContentFixture.h"
#include "app/content/BWFileItem.h"
#include "core/content/ContentType.h"

namespace {

class ItemUtils : public ContentFixture {
 protected:
  void TearDown() override {
    BWContentItemUtils::setSources({});
    ContentFixture::TearDown();
  }
};

// Uses no fixture, since these conversions work on strings alone and need neither files nor
// lookups.
TEST(ItemUtilsMusicIds, TranslateBetweenContentAndNetworkIds) {
  struct Case {
    std::string contentId;
    bool system;
    int64_t number;
    std::string networkId;
  } cases[] = {
      {"i.music.sys.123", true, 123, "1231"},
      {"i.music.loc.45", false, 45, "452"},
      {"i.music.loc.", false, 0, "02"},
      {"i.music.sys.-7x", true, -7, "-71"},
      {"i.music.sys.99999999999999999999", true, INT64_MAX, std::to_string(INT64_MAX) + "1"},
      // The prefix counts only at the start.
      {"x.i.music.sys.5", false, 0, "02"},
  };
  // The network id is the number followed by one more digit, 1 for a system song and 2 for a local
  // one: 123 becomes "1231". Reading the number stops at the first character that is no digit,
  // gives 0 if there is none, and stays at INT64_MAX when the value is too large.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentId);
    EXPECT_EQ(c.system, BWContentItemUtils::isSystemMusic(c.contentId));
    EXPECT_EQ(c.number, BWContentItemUtils::fetchMusicId(c.contentId));
    EXPECT_EQ(c.networkId, BWContentItemUtils::networkMetadataId(c.contentId));
  }
  // The way back cuts off the last digit and lets it choose the prefix.
  EXPECT_EQ("i.music.sys.123", BWContentItemUtils::musicContentIdWithNetworkMetadataId("1231"));
  EXPECT_EQ("i.music.loc.45", BWContentItemUtils::musicContentIdWithNetworkMetadataId("452"));
  // Any last digit but 1 counts as a local file.
  EXPECT_EQ("i.music.loc.45", BWContentItemUtils::musicContentIdWithNetworkMetadataId("459"));
  EXPECT_EQ("i.music.loc.0", BWContentItemUtils::musicContentIdWithNetworkMetadataId(""));
}

TEST_F(ItemUtils, ItemsByTypeNameAndContentId) {
  // Without the libraries' lookups, their items are not found.
  EXPECT_EQ(nullptr, BWContentItemUtils::generateItemByTypeByContentId("music", "1231"));
  EXPECT_EQ(nullptr, BWContentItemUtils::generateItemByTypeByContentId("photo", "jpg_1"));
  EXPECT_EQ(nullptr, BWContentItemUtils::generateItemByTypeByContentId("contact", "12"));

  // Unknown names are files: the id is the path.
  std::ofstream(documents() / "a.txt") << "hello";
  BWContentItemPtr file =
      BWContentItemUtils::generateItemByTypeByContentId("document", "NSDocumentDirectory:/a.txt");
  ASSERT_NE(nullptr, std::dynamic_pointer_cast<BWFileItem>(file));
  EXPECT_EQ("NSDocumentDirectory:/a.txt", file->filePath());
  EXPECT_EQ(5u, file->fileSize());

  int lookups = 0;
  BWContentItemUtils::Sources sources;
  // Counts its calls, so the test can tell a type that is refused outright from one that is looked
  // up.
  sources.asset = [&](int32_t, const std::string&) {
    ++lookups;
    return std::make_shared<BWContentItem>(2);
  };
  BWContentItemUtils::setSources(sources);
  EXPECT_EQ(nullptr, BWContentItemUtils::generateItemByTypeByContentId("app", "jpg_1"));
  // Apps are turned down before the asset lookup is even asked.
  EXPECT_EQ(0, lookups);
  ASSERT_NE(nullptr, BWContentItemUtils::generateItemByTypeByContentId("photo", "jpg_1"));
  EXPECT_EQ(1, lookups);
}

TEST_F(ItemUtils, SongsFromTheLibraryAndFromLocalFiles) {
  BWContentItemUtils::Sources sources;
  // The return type has to be spelled out, because the two return statements yield different
  // types.
  sources.librarySong = [](int64_t id) -> BWContentItemPtr {
    if (id != 123) return nullptr;
    auto song = std::make_shared<BWContentItem>(0);
    song->setContentId(BWContentItemUtils::itemIdWithPersistentID(id));
    return song;
  };
  sources.exportedMusicPath = [](const std::string& id) -> std::optional<std::string> {
    if (id == "i.music.sys.123") return "NSTemporaryDirectory:/song.mp3";
    return std::nullopt;
  };
  auto local = [](const std::string& id) {
    auto item = std::make_shared<BWContentItem>(0);
    item->setContentId(id);
    return item;
  };
  // The first id is the beginning of the second, so a search by prefix would stop at the wrong
  // song. The third repeats the second, to show which of two equal ids wins.
  std::vector<BWContentItemPtr> locals = {local("i.music.loc.4"), local("i.music.loc.45"),
                                          local("i.music.loc.45")};
  sources.localMedias = [&] { return locals; };
  BWContentItemUtils::setSources(sources);

  // "1231" stands for library song 123; the path then comes from the export lookup, which is asked
  // with the content id "i.music.sys.123".
  BWContentItemPtr song = BWContentItemUtils::generateItemByTypeByContentId("music", "1231");
  ASSERT_NE(nullptr, song);
  EXPECT_EQ("NSTemporaryDirectory:/song.mp3", song->filePath());
  EXPECT_EQ(nullptr, BWContentItemUtils::generateMediaItemByConentId("1241"));
  // Ids are compared whole and the first match is returned: the very object from the list.
  EXPECT_EQ(locals[1], BWContentItemUtils::generateMediaItemByConentId("452"));
  EXPECT_EQ(nullptr, BWContentItemUtils::generateMediaItemByConentId("462"));
}

TEST_F(ItemUtils, MergedContactFilesAndThumbnails) {
  std::ofstream(root / "tmp" / "cards.vcf") << "BEGIN:VCARD\r\nEND:VCARD\r\n";
  BWContentItemUtils::Sources sources;
  // No vcardData lookup is set, so the card can only come from this one.
  sources.batchVcardFile = [](const std::string& id) -> std::optional<std::string> {
    if (id == "vcardfile_1") return "NSTemporaryDirectory:/cards.vcf";
    return std::nullopt;
  };
  BWContentItemUtils::setSources(sources);
  BWContentItemPtr card = BWContentItemUtils::generateItemByTypeByContentId("contact", "vcardfile_1");
  ASSERT_NE(nullptr, card);
  EXPECT_EQ(4, card->contentType());
  EXPECT_EQ("cards", card->name());
  // The two lines of the card take 13 and 11 bytes, line ends included.
  EXPECT_EQ(24u, card->fileSize());
  EXPECT_EQ("vcf", card->rawExt());
  EXPECT_TRUE(card->hasThumbnail());
  EXPECT_EQ(nullptr, BWContentItemUtils::generateItemByTypeByContentId("contact", "vcardfile_2"));

  auto app = std::make_shared<BWContentItem>(3);
  app->setThumbnail(platform::Image::solid(4, 4, {1, 2, 3, 255}));
  // The picture is there, but type 3 is refused; changing only the type to 2 makes the same item
  // succeed.
  EXPECT_FALSE(BWContentItemUtils::loadThumbnail(app));
  app->setContentType(2);
  EXPECT_TRUE(BWContentItemUtils::loadThumbnail(app));
}

}  // namespace
