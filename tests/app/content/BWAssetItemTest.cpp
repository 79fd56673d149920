/*
 * Checks the items that stand for assets of a photo library: content ids and asset URLs, file
 * facts read on first use, the core items made from them, reading, and thumbnails. Where a test
 * needs an asset, it writes a file below a temporary library folder, assetOf() scans the folder,
 * and the asset found is handed to an item. The file must exist before that scan; the reader test
 * changes it afterwards on purpose, to see the read fail.
 */
#include "app/content/BWAssetItem.h"

#include <gtest/gtest.h>

#include "ContentFixture.h"
#include "app/content/BWContentItemReader.h"
#include "fixtures/MediaFiles.h"

namespace fs = std::filesystem;

namespace {

class BWAssetItemTest : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    library = std::make_shared<platform::photos::PhotoLibrary>(at("lib"), at("index.db"));
  }
  // The library's asset of a file written below it, as the loader hands it out.
  BWAssetPtr assetOf(const std::string& relative) {
    // Every call scans anew and returns a copy of the entry, so an asset keeps the facts of its
    // own scan when the file changes later. A path that is not listed gives null, which the reader
    // test uses to see that a file has gone.
    auto groups = library->scan();
    for (const auto& g : *groups) {
      for (const auto& a : g.assets) {
        if (a.relativePath == relative) {
          auto wrapped = std::make_shared<BWAsset>();
          wrapped->library = library;
          wrapped->asset = a;
          return wrapped;
        }
      }
    }
    return nullptr;
  }
  std::shared_ptr<platform::photos::PhotoLibrary> library;
};

TEST(BWAssetItemIds, ContentIdAndUrlBothWays) {
  struct Case {
    const char* url;
    std::optional<std::string> contentId;
  };
  // Both query members are required: the extension is not taken from the .JPG in the path, so a
  // URL without ext gives no id.
  const Case fromUrl[] = {
      {"assets-library://asset/asset.JPG?id=ABC&ext=JPG", "JPG_ABC"},
      {"assets-library://asset/asset.JPG?ext=JPG&id=ABC", "JPG_ABC"},  // by name, not position
      {"assets-library://asset/asset.MOV?id=A_B&ext=MOV", "MOV_A_B"},
      {"assets-library://asset/asset.JPG?id=ABC", std::nullopt},
      {"assets-library://asset/asset.JPG", std::nullopt},
  };
  for (const auto& c : fromUrl) EXPECT_EQ(BWAssetItem::assestIdFromUrl(c.url), c.contentId) << c.url;

  struct Back {
    const char* contentId;
    std::optional<std::string> url;
  };
  // Neither part around the first "_" may be empty: "JPG_" lacks the id, "_ABC" the extension, and
  // "JPGABC" the separator itself.
  const Back toUrl[] = {
      {"JPG_ABC", "assets-library://asset/asset.JPG?id=ABC&ext=JPG"},
      // Everything after the first "_" is the id.
      {"JPG_A_B", "assets-library://asset/asset.JPG?id=A_B&ext=JPG"},
      {"JPGABC", std::nullopt},
      {"JPG_", std::nullopt},
      {"_", std::nullopt},
      {"_ABC", std::nullopt},
  };
  for (const auto& c : toUrl) EXPECT_EQ(BWAssetItem::assestUrlFromId(c.contentId), c.url) << c.contentId;
}

TEST(BWAssetItemIds, MimeTypesBeforeAnyLoad) {
  EXPECT_EQ(BWPhotoItem().mimeType(), "image/jpeg");
  EXPECT_EQ(BWVideoItem().mimeType(), "video/mov");
  EXPECT_EQ(BWPhotoItem().contentType(), sdk::content::CONTENT_TYPE_PHOTO);
  EXPECT_EQ(BWVideoItem().contentType(), sdk::content::CONTENT_TYPE_VIDEO);
}

TEST_F(BWAssetItemTest, LazyLoadFillsTheFileFactsOnce) {
  testing_support::writeBytes(
      at("lib") / "IMG_0001.JPG",
      testing_support::withExifOrientationAndDate(
          *testing_support::splitPicture(40, 20).encodeJpeg(80), 6, "2021:06:15 08:30:00"));
  auto asset = assetOf("IMG_0001.JPG");
  ASSERT_TRUE(asset);
  auto item = std::make_shared<BWPhotoItem>(asset);
  EXPECT_EQ(item->itemExist(), 1);
  EXPECT_FALSE(item->editable());
  EXPECT_TRUE(item->hasThumbnail());
  // The EXIF date taken as UTC, not the time the file was written: 2021-06-15 08:30:00 is
  // 1623745800.
  EXPECT_EQ(item->lastModifiled(), 1623745800u);
  EXPECT_EQ(item->mimeType(), "image/jpeg");  // before the load
  EXPECT_EQ(item->name(), "IMG_0001.JPG");
  EXPECT_EQ(item->rawExt(), "JPG");
  EXPECT_EQ(item->contentId(), "JPG_" + asset->asset.id);
  EXPECT_EQ(item->filePath(), asset->asset.url());
  EXPECT_EQ(item->fileSize(), fs::file_size(at("lib") / "IMG_0001.JPG"));
  EXPECT_EQ(item->mimeType(), "image/jpeg");

  // A name given before the first access stays; the extension comes from the type.
  auto named = std::make_shared<BWPhotoItem>(asset);
  named->setName(std::string("holiday.jpg"));
  EXPECT_EQ(named->name(), "holiday.jpg");
  EXPECT_EQ(named->rawExt(), "jpeg");

  // The thumbnail is the 80 x 80 square, upright (orientation 6 turns the 40 x 20
  // picture: its red left half ends on top).
  auto thumbnail = item->thumbnail();
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 80);
  EXPECT_EQ(thumbnail->height(), 80);
  // Both points lie in column 40. A picture left unturned, red left and blue right, would show
  // them in the same colour, so red above blue needs the turn.
  EXPECT_TRUE(testing_support::isRed(thumbnail->pixel(40, 5)));
  EXPECT_TRUE(testing_support::isBlue(thumbnail->pixel(40, 75)));
}

TEST_F(BWAssetItemTest, SetAssetWithNoneAndItemsOfCoreItems) {
  auto item = std::make_shared<BWVideoItem>();
  item->setDuration(3);
  item->setAsset(nullptr);
  // Without an asset the item still says it exists and keeps its duration; that it cannot be read
  // shows in the negative byte count below.
  EXPECT_EQ(item->itemExist(), 1);
  EXPECT_FALSE(item->editable());
  EXPECT_FALSE(item->hasThumbnail());
  EXPECT_EQ(item->duration(), 3);
  EXPECT_EQ(item->lastModifiled(), 0u);
  uint8_t buffer[8];
  EXPECT_LT(item->getBytesFromOffsetLength(buffer, 0, sizeof buffer), 0);
}

TEST_F(BWAssetItemTest, VideoDurationTravelsInRoundedMilliseconds) {
  struct Case {
    double seconds;
    long long millis;
  };
  // Seconds times 1000, rounded and not cut: 12345.6 becomes 12346, 0.4 becomes 0 and 0.5 goes up
  // to 1.
  for (const auto& c : {Case{12.3456, 12346}, Case{0.0004, 0}, Case{0.0005, 1}, Case{7, 7000}}) {
    auto item = std::make_shared<BWVideoItem>();
    item->setDuration(c.seconds);
    auto cpp = std::dynamic_pointer_cast<sdk::content::VideoItem>(item->toCppContentItem());
    ASSERT_TRUE(cpp);
    EXPECT_EQ(cpp->getDuration(), c.millis) << c.seconds;
    // As it travels to the peer.
    EXPECT_EQ((*cpp->toJson())["duration"].asInt64(), c.millis) << c.seconds;
    // The core item names the item it was made from.
    EXPECT_EQ(BWContentItem::contentItemByContentItem(cpp), item);
  }
  auto photo = std::make_shared<BWPhotoItem>();
  EXPECT_TRUE(std::dynamic_pointer_cast<sdk::content::PhotoItem>(photo->toCppContentItem()));
}

TEST_F(BWAssetItemTest, ReaderServesTheBytesAndAShortenedFileIsAFailure) {
  std::string bytes(5000, 'x');
  // The pattern repeats every 256 bytes, so starting at 0 instead of 1000 would give different
  // data.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing_support::writeText(at("lib") / "Trip" / "clip.mp4", bytes);
  auto item = std::make_shared<BWVideoItem>(assetOf("Trip/clip.mp4"));
  {
    // 4000 of the 5000 bytes lie past offset 1000: at 1024 a block, that is three full blocks, one
    // of 928 and then the empty one that ends the loop.
    BWContentItemReader reader(item, false, 1000, 1024);
    ASSERT_EQ(reader.open(), 0);
    std::string read;
    for (;;) {
      auto block = reader.readDataWithOffset(nullptr, nullptr);
      ASSERT_TRUE(block);
      if (block->empty()) break;
      read.append(block->begin(), block->end());
    }
    EXPECT_EQ(read, bytes.substr(1000));
    EXPECT_TRUE(reader.isReadToTail());
  }
  // Cut short after the listing: the reader fails instead of ending early.
  auto cut = std::make_shared<BWVideoItem>(assetOf("Trip/clip.mp4"));
  // The asset was listed at 5000 bytes. The first read gives the 2000 that are left; the next has
  // nothing to give while 3000 are still due, so it returns null instead of an empty block.
  fs::resize_file(at("lib") / "Trip" / "clip.mp4", 2000);
  BWContentItemReader reader(cut, false, 0, 4096);
  ASSERT_EQ(reader.open(), 0);
  auto first = reader.readDataWithOffset(nullptr, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2000u);
  BWReadError error;
  EXPECT_FALSE(reader.readDataWithOffset(&error, nullptr));
  EXPECT_FALSE(reader.isReadToTail());
  // A file gone altogether fails as well, and is no longer listed.
  auto stale = assetOf("Trip/clip.mp4");
  fs::remove(at("lib") / "Trip" / "clip.mp4");
  EXPECT_FALSE(assetOf("Trip/clip.mp4"));
  BWContentItemReader goneReader(std::make_shared<BWVideoItem>(stale), false, 0, 4096);
  // open() succeeds even for a missing file; the failure appears at the first read.
  ASSERT_EQ(goneReader.open(), 0);
  EXPECT_FALSE(goneReader.readDataWithOffset(&error, nullptr));
}

// Files a library may hold that are broken or hostile: listed, never a hang or a crash;
// a thumbnail that cannot be made is none, one that can is 80 x 80 (a JPEG claiming
// 60000 x 60000 is decoded reduced, within the decoder's bound).
TEST_F(BWAssetItemTest, BrokenFilesAreListedAndGiveNoThumbnail) {
  const auto jpeg = *testing_support::splitPicture(40, 20).encodeJpeg(80);
  auto truncated = jpeg;
  truncated.resize(jpeg.size() / 3);
  auto corrupt = jpeg;
  for (std::size_t i = 200; i < corrupt.size() && i < 400; ++i) corrupt[i] = 0x5a;
  auto huge = jpeg;
  for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
    // After FF C0 come two bytes of length and one of precision, so the height is at +5 and the
    // width at +7, high byte first; EA 60 is 60000. The loop's bound on i + 8 keeps these writes
    // inside the buffer.
    if (huge[i] == 0xff && huge[i + 1] == 0xc0) {  // the frame header: height, width
      huge[i + 5] = 0xea, huge[i + 6] = 0x60, huge[i + 7] = 0xea, huge[i + 8] = 0x60;
      break;
    }
  }
  const auto looping = testing_support::withExifOrientationAndDate(jpeg, 6, "2020:01:01 00:00:00", 8);
  testing_support::writeBytes(at("lib") / "truncated.jpg", truncated);
  testing_support::writeBytes(at("lib") / "corrupt.jpg", corrupt);
  testing_support::writeBytes(at("lib") / "huge.jpg", huge);
  testing_support::writeBytes(at("lib") / "looping.jpg", looping);
  testing_support::writeText(at("lib") / "empty.jpg", "");
  testing_support::writeText(at("lib") / "junk.mp4", "not a video at all");
  ASSERT_TRUE(testing_support::makeSplitVideo(at("lib") / "plain.mp4"));
  // The streams are copied as they are and just the rotate tag is set, to 37, which is no quarter
  // turn. plain.mp4 serves as the source and is not checked itself.
  ASSERT_TRUE(testing_support::runFfmpeg("-i '" + (at("lib") / "plain.mp4").string() +
                                         "' -c copy -metadata:s:v:0 rotate=37 '" +
                                         (at("lib") / "odd.mp4").string() + "'"));
  for (const char* name : {"truncated.jpg", "corrupt.jpg", "huge.jpg", "looping.jpg", "empty.jpg",
                           "junk.mp4", "odd.mp4"}) {
    auto asset = assetOf(name);
    ASSERT_TRUE(asset) << name;
    std::shared_ptr<BWAssetItem> item;
    if (asset->asset.kind == platform::photos::AssetKind::Video) {
      item = std::make_shared<BWVideoItem>(asset);
    } else {
      item = std::make_shared<BWPhotoItem>(asset);
    }
    auto thumbnail = item->thumbnail();
    // A damaged file may still decode in part, so either outcome passes here and the size alone is
    // fixed. The empty file and the text posing as a video must give none.
    if (thumbnail) {
      EXPECT_EQ(thumbnail->width(), 80) << name;
      EXPECT_EQ(thumbnail->height(), 80) << name;
    }
    if (std::string(name) == "empty.jpg" || std::string(name) == "junk.mp4") {
      EXPECT_FALSE(thumbnail) << name;
    }
  }
}

}  // namespace
