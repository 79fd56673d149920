/*
 * Builds file items from stored paths such as "NSDocumentDirectory:/a" and checks what they report
 * about real files that the tests write below documents(). An item reads the disk lazily, so a
 * test puts its file in place before it first asks for a size, bytes or a picture. The cases run
 * from attributes and byte reads to conversion into the core item, equality, the kept thumbnail
 * and reads from several threads. The fixture adds nothing to ContentFixture.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/content/BWFileItem.h"
#include "app/content/ContentFixture.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;

namespace {

class FileItems : public ContentFixture {};

TEST_F(FileItems, MadeFromAStoredPath) {
  writeText(documents() / "docs" / "Report.pdf", std::string(550, 'x'));
  auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/docs/Report.pdf");
  EXPECT_EQ(item->contentType(), 5);
  EXPECT_EQ(item->name(), "Report.pdf");
  EXPECT_EQ(item->contentId(), "NSDocumentDirectory:/docs/Report.pdf");
  EXPECT_EQ(item->filePath(), "NSDocumentDirectory:/docs/Report.pdf");
  EXPECT_EQ(item->rawExt(), "pdf");  // kept after the lazy load
  EXPECT_TRUE(item->hasThumbnail());
  EXPECT_TRUE(item->editable());
  EXPECT_EQ(item->fileSize(), 550u);
  // The bound only shows that a real time was read; the exact value depends on when the test wrote
  // the file.
  EXPECT_GT(item->lastModifiled(), 1600000000u);
  ASSERT_TRUE(item->properties());
  EXPECT_EQ(item->properties()->size, 550u);

  auto map = item->toCppProperties();
  EXPECT_EQ(map->get<std::wstring>("name", L""), L"Report.pdf");
  EXPECT_EQ(map->get<long long>("file_size", 0), 550);

  // A file without extension is sent under its own name (no dot added).
  writeText(documents() / "README", "r");
  auto bare = BWFileItem::initWithFilePath("NSDocumentDirectory:/README");
  EXPECT_FALSE(bare->rawExt());
  EXPECT_EQ(bare->toCppProperties()->get<std::wstring>("name", L""), L"README");

  // A missing file: no attributes, size and time 0.
  auto missing = BWFileItem::initWithFilePath("NSDocumentDirectory:/gone.txt");
  EXPECT_EQ(missing->fileSize(), 0u);
  EXPECT_EQ(missing->lastModifiled(), 0u);
  EXPECT_FALSE(missing->properties());
}

TEST_F(FileItems, ReadsBytesFromAnOffset) {
  std::string content;
  // The letters repeat every 26 bytes, so a read from a wrong offset usually shows: offset 500
  // must begin with 'g', because 500 % 26 = 6.
  for (int i = 0; i < 550; ++i) content.push_back(static_cast<char>('a' + i % 26));
  writeText(documents() / "f.bin", content);
  auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/f.bin");
  // The file has 550 bytes. At offset 500 only 50 of the 100 wanted bytes are left, and at 550
  // none. The row for 551 matters because an unsigned 550 - 551 would wrap to a huge remainder.
  struct Case {
    uint64_t offset;
    uint32_t length;
    uint32_t expected;
  } cases[] = {{500, 100, 50}, {550, 100, 0}, {551, 100, 0}, {0, 100, 100}, {0, 1000, 550}, {10, 0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(1000, 0);
    EXPECT_EQ(item->getBytes(buffer.data(), c.offset, c.length), c.expected) << c.offset;
    if (c.expected) {
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.expected),
                content.substr(c.offset, c.expected));
    }
  }
  std::vector<uint8_t> buffer(10);
  // A missing file and a folder both count as zero bytes read, not as an exception.
  EXPECT_EQ(BWFileItem::initWithFilePath("NSDocumentDirectory:/none")->getBytes(buffer.data(), 0, 10), 0u);
  std::filesystem::create_directories(documents() / "dir");
  EXPECT_EQ(BWFileItem::initWithFilePath("NSDocumentDirectory:/dir")->getBytes(buffer.data(), 0, 10), 0u);
}

TEST_F(FileItems, CoreFileItemCarriesTheKindInData1) {
  // The extension stays the same for all rows, so a differing sub type can only come from data1.
  // No data1 gives 5, the same as "document".
  writeText(documents() / "p.jpg.bin", "x");
  for (auto [data1, subType] : {std::pair<std::optional<std::string>, int>{"photo", 2},
                                {"Music", 0},
                                {"video", 1},
                                {"contact", 4},
                                {"app", 3},
                                {"document", 5},
                                {std::nullopt, 5}}) {
    // A new item per row keeps the data1 of one row out of the next.
    auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/p.jpg.bin");
    item->setData1(data1);
    auto core = item->toCppContentItem();
    ASSERT_TRUE(std::dynamic_pointer_cast<sdk::content::FileItem>(core));
    EXPECT_EQ(core->getContentType(), 5);
    EXPECT_EQ(core->getSubType(), subType) << data1.value_or("nil");
    EXPECT_EQ(core->getAppObject(), item);
    EXPECT_EQ(core->getId(), "NSDocumentDirectory:/p.jpg.bin");
  }
}

// Adds only the inherited constructors, so its class is the one thing that sets it apart from a
// BWFileItem with the same path.
class FolderSubclass : public BWFileItem {
 public:
  using BWFileItem::BWFileItem;
};

TEST_F(FileItems, EqualByClassAndPath) {
  auto a = BWFileItem::initWithFilePath("NSDocumentDirectory:/a");
  auto b = BWFileItem::initWithFilePath("NSDocumentDirectory:/a");
  auto c = BWFileItem::initWithFilePath("NSDocumentDirectory:/c");
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*c));
  auto plain = std::make_shared<BWContentItem>(5);
  plain->setFilePath(std::string("NSDocumentDirectory:/a"));
  EXPECT_FALSE(a->isEqual(*plain));
  // Equality needs the same class on both sides. A check that merely accepted derived classes
  // would let this pair through.
  EXPECT_FALSE(a->isEqual(*std::make_shared<FolderSubclass>(std::string("NSDocumentDirectory:/a"))));
}

TEST_F(FileItems, ThumbnailIsMadeOnceAndNoneIsAskedAgain) {
  ASSERT_TRUE(splitPicture(400, 200).saveJpeg(documents() / "photo.jpg", 90));
  auto photo = BWFileItem::initWithFilePath("NSDocumentDirectory:/photo.jpg");
  auto first = photo->thumbnail();
  ASSERT_TRUE(first);
  // A 400 x 200 picture gives a square 80 x 80 thumbnail, so the thumbnail does not keep the
  // proportions of its source.
  EXPECT_EQ(first->width(), 80);
  EXPECT_EQ(first->height(), 80);
  EXPECT_TRUE(photo->thumbnail()->sameAs(*first));  // made once
  photo->setRelativePath(std::string("NSDocumentDirectory:/photo.jpg"));
  EXPECT_TRUE(photo->thumbnail()->sameAs(*first));  // kept across a path change
  photo->freeImage();
  // The file has not changed, so a new thumbnail shows the same picture. That the result is false
  // means sameAs asks for the very same image, not for equal content.
  EXPECT_FALSE(photo->thumbnail()->sameAs(*first));

  writeText(documents() / "later.pdf", "%PDF-1.4\n");
  auto pdf = BWFileItem::initWithFilePath("NSDocumentDirectory:/later.pdf");
  EXPECT_FALSE(pdf->thumbnail());
  // Nothing was cached: a picture that appears at the path is found on the next request.
  std::filesystem::remove(documents() / "later.pdf");
  ASSERT_TRUE(splitPicture(100, 100).savePng(documents() / "later.pdf"));
  EXPECT_FALSE(pdf->thumbnail());  // still typed by its extension: a PDF has no thumbnail
  auto renamed = BWFileItem::initWithFilePath("NSDocumentDirectory:/later.pdf");
  std::filesystem::rename(documents() / "later.pdf", documents() / "later.png");
  renamed->setRelativePath(std::string("NSDocumentDirectory:/later.png"));
  EXPECT_TRUE(renamed->thumbnail());

  // An item without a path shows the picture at its thumbnail path.
  auto received = std::make_shared<BWFileItem>();
  EXPECT_FALSE(received->thumbnail());
  ASSERT_TRUE(splitPicture(10, 10).savePng(at("t.png")));
  received->setThumbnailPath(at("t.png").string());
  EXPECT_TRUE(received->thumbnail());
}

// Items are read from several threads at once (screens, servers): the lazy load and the
// thumbnail run once each.
TEST_F(FileItems, ReadFromManyThreads) {
  ASSERT_TRUE(splitPicture(200, 100).saveJpeg(documents() / "shared.jpg", 90));
  auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/shared.jpg");
  std::vector<std::thread> readers;
  // Sized before the threads start: each reader writes only its own slot, so the vector needs no
  // lock as long as nothing resizes it.
  std::vector<std::optional<platform::Image>> seen(6);
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the readers, which are joined below.
    readers.emplace_back([&, i] {
      EXPECT_EQ(item->name(), "shared.jpg");
      EXPECT_GT(item->fileSize(), 0u);
      EXPECT_EQ(item->versionId(), item->versionId());
      seen[static_cast<size_t>(i)] = item->thumbnail();
    });
  }
  for (auto& reader : readers) reader.join();
  for (const auto& image : seen) {
    ASSERT_TRUE(image);
    // If two threads had each made a thumbnail, the images would be distinct and this would fail.
    EXPECT_TRUE(image->sameAs(*seen[0]));
  }
}

}  // namespace
