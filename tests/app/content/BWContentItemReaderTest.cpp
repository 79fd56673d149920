/*
 * Reads items block by block through BWContentItemReader and compares the bytes with what was put
 * in, for files, thumbnails, contact cards and library assets. A reader is built from an item, a
 * flag that selects its thumbnail, a start offset and a block size; open must return 0 before
 * blocks are read. An empty block marks the end and an absent one a failure, and the tests rely on
 * that difference. Contact lookups are registered in BWContentItemUtils and outlive a single
 * reader, so the fixture clears them after each test.
 */
#include "app/content/BWContentItemReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ContentFixture.h"
#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileItem.h"

namespace fs = std::filesystem;

namespace {

// Adding i / 251 keeps the data from repeating every 256 bytes: byte 0 is 0, but byte 256 is (1792
// + 1) & 0xff = 1. Bytes one 65536 block apart differ too, so a block read from the wrong place
// cannot pass for the right one.
std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

class ItemReader : public ContentFixture {
 protected:
  void TearDown() override {
    // Lookups can refer to local variables of the test body that has just ended, so they must not
    // stay registered for the next test.
    BWContentItemUtils::setSources({});
    ContentFixture::TearDown();
  }
  BWContentItemPtr fileItem(const std::string& name, const std::string& data) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the item is made from it.
    std::ofstream(documents() / name, std::ios::binary) << data;
    return BWFileItem::initWithFilePath("NSDocumentDirectory:/" + name);
  }
  // Reads blocks until the empty one; the sizes of the blocks, the empty one included.
  static std::vector<size_t> blocks(BWContentItemReader& reader, std::string* all = nullptr) {
    std::vector<size_t> sizes;
    // The bound ends the loop even if a reader never delivers its empty block.
    for (int i = 0; i < 100; ++i) {
      uint64_t offset = 0;
      auto data = reader.readDataWithOffset(nullptr, &offset);
      // A failure ends the list without a final 0, so callers can tell it from a normal end.
      if (!data) break;
      sizes.push_back(data->size());
      if (all) all->append(data->begin(), data->end());
      if (data->empty()) break;
    }
    return sizes;
  }
};

TEST_F(ItemReader, ReadsAFileInBlocksFromAnOffset) {
  const std::string data = pattern(100000);
  BWContentItemPtr item = fileItem("f.bin", data);
  // From 0, the 100000 bytes split into 65536 and 34464; from 40000, the remaining 60000 fit into
  // one block. An offset equal to the length is valid and gives just the empty block.
  struct Case {
    uint64_t offset;
    std::vector<size_t> sizes;
  } cases[] = {
      {0, {65536, 34464, 0}},
      {40000, {60000, 0}},
      {100000, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    BWContentItemReader reader(item, false, c.offset, 65536);
    EXPECT_EQ(100000u, reader.contentLength());
    ASSERT_EQ(0, reader.open());
    std::string read;
    EXPECT_EQ(c.sizes, blocks(reader, &read));
    EXPECT_EQ(data.substr(c.offset), read);
    EXPECT_TRUE(reader.isReadToTail());
    // The position counts from the start of the file, not from the offset where reading began.
    EXPECT_EQ(100000u, reader.offset());
    reader.close();
  }
  // One byte beyond the length is refused by open, unlike the offset exactly at the end.
  BWContentItemReader past(item, false, 100001, 65536);
  EXPECT_EQ(-1, past.open());
}

TEST_F(ItemReader, AnItemToReadTakesItsLengthFromTheOpenFile) {
  const std::string data = pattern(100000);
  std::ofstream(documents() / "r.bin", std::ios::binary) << data;
  for (uint64_t offset : {uint64_t{0}, uint64_t{70000}}) {
    SCOPED_TRACE(offset);
    BWFileItemPtr item = BWFileItem::initWithFilePathToRead("NSDocumentDirectory:/r.bin");
    EXPECT_TRUE(item->isSizeUnread());
    BWContentItemReader reader(item, false, offset, 65536);
    // The length is known before open is called, and working it out also settles the item's own
    // size.
    EXPECT_EQ(100000u, reader.contentLength());
    EXPECT_FALSE(item->isSizeUnread());
    // The file changes after the open: the length stays that of what was opened.
    std::ofstream(documents() / "r.bin", std::ios::binary | std::ios::app) << "more";
    EXPECT_EQ(100000u, item->fileSize());
    ASSERT_EQ(0, reader.open());
    std::string read;
    blocks(reader, &read);
    EXPECT_EQ(data.substr(offset), read);
    EXPECT_TRUE(reader.isReadToTail());
    reader.close();
    // Cuts off the four appended bytes, so the next round starts again from 100000.
    ASSERT_EQ(0, truncate((documents() / "r.bin").c_str(), 100000));
  }
  // Asked for its size first, the item reads it itself, once.
  BWFileItemPtr item = BWFileItem::initWithFilePathToRead("NSDocumentDirectory:/r.bin");
  EXPECT_EQ(100000u, item->fileSize());
  EXPECT_EQ("r.bin", item->name());
  EXPECT_EQ("bin", item->rawExt());
  std::ofstream(documents() / "r.bin", std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(100000u, item->fileSize());
}

TEST_F(ItemReader, AnEmptyFileEndsAtOnce) {
  BWContentItemReader reader(fileItem("empty", ""), false, 0, 65536);
  ASSERT_EQ(0, reader.open());
  // Zero length is no error for a file that exists: open succeeds and the first block is already
  // the end.
  EXPECT_EQ(std::vector<size_t>{0}, blocks(reader));
  EXPECT_TRUE(reader.isReadToTail());
}

TEST_F(ItemReader, FileBackedItemsWithoutTheirFileFailToOpen) {
  // Apart from gone.bin, the targets are really created, so a refusal is due to where the path
  // leads or to what it names, not to an absent file.
  fs::create_directories(root / "private");
  std::ofstream(root / "private" / "secret") << "secret";
  std::ofstream(dir.path() / "outside") << "outside";
  fs::create_directories(documents() / ".hidden");
  std::ofstream(documents() / ".hidden" / "h") << "hidden";
  fs::create_symlink(dir.path() / "outside", documents() / "link-out");
  fs::create_symlink(root / "private", documents() / "dir-out");
  fs::create_directories(documents() / "folder");

  auto songWithoutExport = std::make_shared<BWContentItem>(0);
  // A size alone does not make the song readable: it has no path to open.
  songWithoutExport->setFileSize(10);
  // Items made to be read open their file before anything else looks it up: the same
  // files must be refused on that road.
  for (auto make : {&BWFileItem::initWithFilePath, &BWFileItem::initWithFilePathToRead}) {
    const bool toRead = make == &BWFileItem::initWithFilePathToRead;
    std::vector<std::pair<std::string, BWContentItemPtr>> cases = {
        {"missing file", make("NSDocumentDirectory:/gone.bin")},
        {"outside the item folders", make((dir.path() / "outside").native())},
        {"application data", make("NSApplicationDirectory:/private/secret")},
        {"link at the end", make("NSDocumentDirectory:/link-out")},
        {"link on the way", make("NSDocumentDirectory:/dir-out/secret")},
        {"parent components", make("NSDocumentDirectory:/../private/secret")},
        {"hidden component", make("NSDocumentDirectory:/.hidden/h")},
        {"a folder", make("NSDocumentDirectory:/folder")},
    };
    // The song comes from neither factory function, so it takes part in one round only.
    if (!toRead) cases.emplace_back("song never exported", songWithoutExport);
    for (auto& [name, item] : cases) {
      SCOPED_TRACE(name + (toRead ? " (to read)" : ""));
      BWContentItemReader reader(item, false, 0, 65536);
      if (toRead) {
        // A refused file must not reveal its size either.
        EXPECT_EQ(0u, reader.contentLength());
      }
      EXPECT_EQ(-1, reader.open());
      // Closing is allowed after an open that failed.
      reader.close();
    }
  }
  // The temporary folder holds exported songs and contact files.
  std::ofstream(root / "tmp" / "song.mp3") << "abc";
  auto song = std::make_shared<BWContentItem>(0);
  song->setFilePath(std::string("NSTemporaryDirectory:/song.mp3"));
  // The same kind of item as the song refused above; here it has a path to an existing file, and
  // open succeeds.
  song->setFileSize(3);
  BWContentItemReader reader(song, false, 0, 65536);
  EXPECT_EQ(0, reader.open());
}

TEST_F(ItemReader, AFileThatShrankIsAReadFailureNotAnEnd) {
  BWContentItemPtr item = fileItem("shrinks.bin", pattern(100000));
  BWContentItemReader reader(item, false, 0, 65536);
  ASSERT_EQ(0, reader.open());
  // The cut comes after open, so the reader still expects 100000 bytes. The first block ends at
  // 65536 and the second at 70000, where the file now stops.
  ASSERT_EQ(0, truncate((documents() / "shrinks.bin").c_str(), 70000));
  uint64_t offset = 0;
  ASSERT_EQ(65536u, reader.readDataWithOffset(nullptr, &offset)->size());
  // The rest is only 4464 bytes of the 34464 announced: delivered, then a failure.
  ASSERT_EQ(4464u, reader.readDataWithOffset(nullptr, &offset)->size());
  BWReadError error;
  // Cleared first, so that a position written by the failing call would be noticed.
  offset = 0;
  EXPECT_FALSE(reader.readDataWithOffset(&error, &offset));
  EXPECT_EQ("ReadObject", error.domain);
  EXPECT_EQ(-1, error.code);
  EXPECT_EQ("read file failed", error.localizedDescription);
  EXPECT_EQ(0u, offset);
  EXPECT_EQ(70000u, reader.offset());
  // The tail is judged by the announced length, not by the place where the file happens to stop.
  EXPECT_FALSE(reader.isReadToTail());
}

TEST_F(ItemReader, ThumbnailsAreReadAsPngFromAnOffset) {
  auto item = std::make_shared<BWContentItem>(2);
  item->setThumbnail(platform::Image::solid(32, 32, {200, 10, 10, 255}));
  const std::vector<uint8_t> png = *item->thumbnail()->encodePng();
  // Makes sure that offset 10 lies well inside the picture.
  ASSERT_GT(png.size(), 20u);

  BWContentItemReader reader(item, true, 10, 65536);
  EXPECT_EQ(png.size(), reader.contentLength());
  ASSERT_EQ(0, reader.open());
  uint64_t offset = 0;
  auto first = reader.readDataWithOffset(nullptr, &offset);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<uint8_t>(png.begin() + 10, png.end()), *first);
  // The value handed back is the position after the block, counted from the start of the PNG data.
  EXPECT_EQ(png.size(), offset);
  EXPECT_TRUE(reader.readDataWithOffset(nullptr, &offset)->empty());
  EXPECT_TRUE(reader.isReadToTail());

  auto bare = std::make_shared<BWContentItem>(3);
  BWContentItemReader none(bare, true, 0, 65536);
  // Having no thumbnail differs from having an empty file: the length is 0 in both cases, but here
  // open fails.
  EXPECT_EQ(0u, none.contentLength());
  EXPECT_EQ(-1, none.open());
}

TEST_F(ItemReader, AddressBookContactsAreTheirCards) {
  const std::string card = "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n";
  BWContentItemUtils::Sources sources;
  sources.vcardData = [&](const std::string& id) -> std::optional<std::vector<uint8_t>> {
    // An unknown id gives no card at all rather than an empty one, and open then fails, as for
    // contact "13" below.
    if (id != "12") return std::nullopt;
    return std::vector<uint8_t>(card.begin(), card.end());
  };
  BWContentItemUtils::setSources(sources);
  auto contact = std::make_shared<BWContentItem>(4);
  contact->setContentId(std::string("12"));
  contact->setFileSize(5000);  // the card decides the length
  BWContentItemReader reader(contact, false, 0, 8);
  EXPECT_EQ(card.size(), reader.contentLength());
  ASSERT_EQ(0, reader.open());
  std::string read;
  // The card has 13 + 6 + 11 = 30 bytes, which blocks of 8 deliver as 8, 8, 8 and 6.
  EXPECT_EQ((std::vector<size_t>{8, 8, 8, 6, 0}), blocks(reader, &read));
  EXPECT_EQ(card, read);

  auto gone = std::make_shared<BWContentItem>(4);
  gone->setContentId(std::string("13"));
  BWContentItemReader missing(gone, false, 0, 8);
  EXPECT_EQ(-1, missing.open());
}

class Asset : public BWContentItem, public BWReadableContent {
 public:
  explicit Asset(std::string data) : BWContentItem(1), mData(std::move(data)) {
    // The size is taken from mData because the parameter has already been moved from.
    setFileSize(mData.size());
  }
  // Returns the number of bytes copied, which may be less than asked for near the end, 0 from the
  // end onwards and -1 on failure. The check against the size must come before the subtraction,
  // which would otherwise wrap around.
  int64_t getBytesFromOffsetLength(uint8_t* buffer, uint64_t offset, uint32_t length) override {
    if (failing) return -1;
    if (offset >= mData.size()) return 0;
    size_t n = std::min<size_t>(length, mData.size() - offset);
    std::memcpy(buffer, mData.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  bool failing = false;

 private:
  std::string mData;
};

TEST_F(ItemReader, LibraryAssetsAreReadThroughTheItem) {
  auto asset = std::make_shared<Asset>(pattern(1000));
  BWContentItemReader reader(asset, false, 100, 512);
  ASSERT_EQ(0, reader.open());
  // A failed read leaves the position at 100, so the reader can go on from the same place once the
  // asset works again. Null is accepted for both the error and the offset.
  asset->failing = true;
  EXPECT_FALSE(reader.readDataWithOffset(nullptr, nullptr));
  EXPECT_EQ(100u, reader.offset());
  asset->failing = false;
  std::string read;
  // Of the 1000 bytes, 900 remain after the offset: 512 and then 388.
  EXPECT_EQ((std::vector<size_t>{512, 388, 0}), blocks(reader, &read));
  EXPECT_EQ(pattern(1000).substr(100), read);

  auto plain = std::make_shared<BWContentItem>(2);
  // This item has neither a path nor BWReadableContent, so nothing can supply its bytes.
  BWContentItemReader notReadable(plain, false, 0, 512);
  EXPECT_EQ(-1, notReadable.open());
}

}  // namespace
