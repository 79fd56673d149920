#include "app/library/BWReceivedFiling.h"

#include <gtest/gtest.h>

#include "SaveTestSupport.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"

namespace {

using namespace save_test;
using sdk::content::ContentProperties;

class BWReceivedFilingTest : public SaveServiceFixture {
 protected:
  void SetUp() override {
    SaveServiceFixture::SetUp();
    BWFileImporter::defaultImporter().setAutoImportPhoto(true);
  }
  // A received item record of the type, its file at the stored path, from "peer".
  static BWRecordPtr itemRecord(sdk::content::ContentType type, const std::string& stored) {
    auto properties = std::make_shared<ContentProperties>();
    properties->put("file_path", std::wstring(stored.begin(), stored.end()));
    properties->put("name", std::wstring(L"x"));
    auto item = std::make_shared<sdk::content::ContentItem>(type, properties);
    auto record =
        sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
    record->setDevice("peer", L"Peer");
    return BWRecord::initWitchRecievedShareRecordPtr(record);
  }
  // The catalogue's row of an item an earlier receive filed at the path.
  static void filedBefore(const std::string& id, int32_t type, const std::string& path,
                          const std::optional<std::string>& holds = std::nullopt) {
    BWItemRow row;
    row.sourceDeviceId = std::string("peer");
    row.contentId = id;
    row.contentType = type;
    row.filePath = path;
    row.itemExist = 1;
    row.data1 = holds;
    ASSERT_TRUE(BWContentAgent().save(row));
  }

  static int filesIn(const fs::path& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  }

  struct Filing {
    bool handed = false;
    std::optional<BWReceivedFiling::Earlier> earlier;
    std::optional<bool> answer;  // the importer's success, once it answered
  };
  // Files the item and, when it was handed to the importer, waits for the answer.
  Filing file(const BWRecordPtr& record, const std::string& id, const std::string& path) {
    Filing seen;
    seen.handed = BWReceivedFiling::file(
        record, id, path, [&](const BWReceivedFiling::Earlier& e) { seen.earlier = e; },
        [&](bool ok, int32_t, const std::optional<std::string>&, const BWContentItemPtr&) {
          seen.answer = ok;
        });
    if (seen.handed) {
      EXPECT_TRUE(pumpUntil([&] { return seen.answer.has_value(); }));
    }
    drain();
    return seen;
  }
};

// Whether an earlier receive keeps an item from being filed again, by what it left.
TEST_F(BWReceivedFilingTest, AnItemIsFiledAgainOnlyWhenWhatAnEarlierReceiveFiledIsGone) {
  constexpr int32_t kFile = sdk::content::CONTENT_TYPE_FILE;
  struct Case {
    const char* what;
    std::function<void(const std::string& id, const std::string& path)> before;
    bool hasEarlier;
    bool inLibrary;
    bool stillFiled;
  };
  const Case cases[] = {
      {"never received", [](const std::string&, const std::string&) {}, false, false, false},
      {"its file is still there",
       [](const std::string& id, const std::string& path) { filedBefore(id, kFile, path); }, true,
       false, true},
      {"its file was removed",
       [](const std::string& id, const std::string&) {
         filedBefore(id, kFile, "Documents/Received/file/gone.txt");
       },
       true, false, false},
      {"a row whose file was deleted",
       [](const std::string& id, const std::string& path) {
         filedBefore(id, kFile, path);
         BWItemRow row =
             *BWContentAgent().contentItemByIdWithContentTypeAndSourceId(id, kFile, "peer");
         row.itemExist = 0;
         ASSERT_TRUE(BWContentAgent().save(row));
       },
       false, false, false},
      // A photo sent as a plain file went to the library: its file is no proof it is filed.
      {"a photo in a file row, left as a file",
       [](const std::string& id, const std::string& path) {
         filedBefore(id, kFile, path, std::string("photo"));
       },
       true, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "f" + std::to_string(++n);
    const std::string path = received("file", id + ".txt", {'h', 'i'});
    c.before(id, path);
    const Filing seen = file(itemRecord(sdk::content::CONTENT_TYPE_FILE, path), id, path);
    ASSERT_EQ(seen.earlier.has_value(), c.hasEarlier);
    if (seen.earlier) {
      EXPECT_EQ(seen.earlier->inLibrary, c.inLibrary);
      EXPECT_EQ(seen.earlier->stillFiled, c.stillFiled);
    }
    EXPECT_EQ(seen.handed, !c.stillFiled);
    EXPECT_EQ(seen.answer.has_value(), !c.stillFiled);
  }
}

// The same photo received twice becomes one asset of the library.
TEST_F(BWReceivedFilingTest, APhotoReceivedAgainIsNotFiledTwiceWhileTheLibraryHasIt) {
  // As in the program, the library that saves a received photo is the one later asked
  // whether it still has it (the fixture's own loader keeps an index of its own).
  service->waitUntilIdle(std::chrono::seconds(5));
  service = BWMediaSaveService::create(BWAssetsLoader::defaultAssetsLoader());
  service->setRetryDelayForTesting(std::chrono::milliseconds(20));
  BWMediaSaveService::setDefaultSaveServiceForTesting(service);
  const std::string first = received("photo", "IMG_1.JPG", photoBytes());
  filedBefore("p1", sdk::content::CONTENT_TYPE_PHOTO, first);
  const Filing filed = file(itemRecord(sdk::content::CONTENT_TYPE_PHOTO, first), "p1", first);
  ASSERT_TRUE(filed.handed);
  ASSERT_EQ(filed.answer, std::optional<bool>(true));
  ASSERT_EQ(filesIn(lib()), 1);

  const std::string again = received("photo", "IMG_1 (1).JPG", photoBytes());
  const Filing second = file(itemRecord(sdk::content::CONTENT_TYPE_PHOTO, again), "p1", again);
  ASSERT_TRUE(second.earlier);
  EXPECT_TRUE(second.earlier->inLibrary);
  EXPECT_TRUE(second.earlier->stillFiled);
  EXPECT_TRUE(second.earlier->asset);
  EXPECT_FALSE(second.handed);
  EXPECT_EQ(filesIn(lib()), 1);
}

}  // namespace
