#include "app/library/BWFileImporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include "SaveTestSupport.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/library/BWContactLoader.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"
#include "platform/media/MediaProbe.h"

namespace {

using namespace save_test;
using sdk::content::ContentProperties;

constexpr const char* kTwoCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL:111\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Roe\r\nN:Roe;Bob;;;\r\nTEL:222\r\nEND:VCARD\r\n";

struct Answer {
  bool success;
  int32_t type;
  std::optional<std::string> path;
  BWContentItemPtr result;
};

class BWFileImporterTest : public SaveServiceFixture {
 protected:
  void SetUp() override {
    SaveServiceFixture::SetUp();
    contacts = platform::AppHome::root() / "contacts";
    BWContactLoader::setContactsFolder(contacts);
    importer.setAutoImportPhoto(true);
  }
  // A received item record of the core kind, its file at the stored path.
  BWRecordPtr itemRecord(sdk::content::ContentType type, const std::string& stored, int32_t subType = 5) {
    auto properties = std::make_shared<ContentProperties>();
    properties->put("file_path", std::wstring(stored.begin(), stored.end()));
    properties->put("name", std::wstring(L"x"));
    auto item = std::make_shared<sdk::content::ContentItem>(type, properties);
    item->setSubType(static_cast<sdk::content::ContentType>(subType));
    auto record = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
    record->setDevice("peer", L"Peer");
    return BWRecord::initWitchRecievedShareRecordPtr(record);
  }
  BWRecordPtr albumRecord(sdk::content::ContentType type, const std::string& name) {
    auto album = std::make_shared<sdk::channel::AlbumCollection>(
        "c1", type, "1", std::wstring(name.begin(), name.end()));
    auto record = sdk::channel::ShareRecordFactory::createCollectionRecord(
        sdk::channel::SHARE_TYPE_RECEIVE, album);
    record->setDevice("peer", L"Peer");
    return BWRecord::initWitchRecievedShareRecordPtr(record);
  }
  // Imports and waits (photos and videos answer later, on the main thread); the answers seen.
  std::vector<Answer> import(const BWRecordPtr& record, const std::string& id, const std::string& path,
                             bool expectAnswer = true) {
    std::vector<Answer> answers;
    importer.ImportBWRecordRawItemIdItemPathOnCompletion(
        record, id, path,
        [&](bool ok, int32_t type, const std::optional<std::string>& p, const BWContentItemPtr& r) {
          answers.push_back({ok, type, p, r});
        });
    if (expectAnswer) {
      EXPECT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    }
    drain();
    return answers;
  }

  BWFileImporter importer;
  fs::path contacts;
};

TEST_F(BWFileImporterTest, ProbableKinds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int32_t type;
  };
  const Case cases[] = {
      {"a.jpg", {'x'}, 2},           // an image extension decides, whatever the bytes
      {"card.vcf", {'B'}, 4},
      {"doc.pdf", {'%', 'P'}, 5},
      {"notes.txt", {'h', 'i'}, 5},
  };
  for (const auto& c : cases) {
    const fs::path path = mRoot / c.name;
    testing_support::writeBytes(path, c.bytes);
    EXPECT_EQ(BWFileImporter::getPossibleType(path.string()), c.type) << c.name;
  }
}

TEST_F(BWFileImporterTest, AFileIsInsideAFolderOnlyBelowItsSlash) {
  // "music2" is not inside "music": the file is moved into the music folder.
  const std::string inSibling = received("music2", "s.mp3", {1, 2});
  const std::string moved = BWFileImporter::MoveFileToSpecificFoldeContainerName(inSibling, 0, std::nullopt);
  EXPECT_NE(moved, inSibling);
  EXPECT_EQ(fs::path(BWUtils::absolutePath(moved)).parent_path().filename(), "music");
  // A file already in the folder stays.
  EXPECT_EQ(BWFileImporter::MoveFileToSpecificFoldeContainerName(moved, 0, std::nullopt), moved);
  // A peer's collection name stays one component inside the folder.
  const std::string hostile = received("x", "h.mp3", {1});
  const std::string there = BWFileImporter::MoveFileToSpecificFoldeContainerName(hostile, 0, std::string("../../x"));
  EXPECT_TRUE(BWUtils::absolutePath(there).find("/Received/music/_.._x/h.mp3") != std::string::npos) << there;
}

TEST_F(BWFileImporterTest, TypedPhotosOfACollectionLandInItsAlbum) {
  const std::string photo = received("photo", "IMG_1.JPG", photoBytes());
  itemRow("p1", photo);
  auto answers = import(albumRecord(sdk::content::CONTENT_TYPE_PHOTO, "Trip"), "p1", photo);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].success);
  EXPECT_EQ(answers[0].type, 2);
  ASSERT_TRUE(answers[0].path);
  EXPECT_EQ(answers[0].path->rfind("assets-library://", 0), 0u);
  EXPECT_EQ(listing(lib() / "Trip"), std::vector<std::string>{"IMG_1.JPG"});
  // The row the save queue rewrote is left as it is.
  EXPECT_EQ(rowOf("p1")->filePath, answers[0].path);
}

// The item's row may not name the received file yet (as made when the offer came, its write
// at the end of the receive not landed): the import still points it at the asset, by its key.
TEST_F(BWFileImporterTest, AnItemsRowFollowsItsPhotoIntoTheLibraryWhateverPathItHeld) {
  const std::string photo = received("photo", "IMG_2.JPG", photoBytes());
  BWItemRow offered;
  offered.sourceDeviceId = std::string("peer");
  offered.contentId = std::string("p2");
  offered.contentType = 2;
  ASSERT_TRUE(BWContentAgent().save(offered));
  auto answers = import(itemRecord(sdk::content::CONTENT_TYPE_PHOTO, photo), "p2", photo);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].success);
  ASSERT_TRUE(answers[0].path);
  auto row = rowOf("p2");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->filePath, answers[0].path);
  EXPECT_EQ(row->itemExist, 1);
}

TEST_F(BWFileImporterTest, SwitchedOffKindsAnswerOnceAndStay) {
  importer.setAutoImportPhoto(false);
  importer.setAutoImportVideo(false);
  struct Case {
    sdk::content::ContentType kind;
    const char* folder;
    const char* name;
    int32_t type;
  };
  const Case cases[] = {
      {sdk::content::CONTENT_TYPE_PHOTO, "photo", "IMG_1.JPG", 2},
      {sdk::content::CONTENT_TYPE_VIDEO, "video", "clip.mp4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The video's bytes do not matter: a switched-off kind is never looked into.
    const std::string file = received(c.folder, c.name, photoBytes());
    auto answers = import(itemRecord(c.kind, file), c.name, file);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].type, c.type);
    EXPECT_EQ(answers[0].path, file);
    EXPECT_TRUE(fs::exists(BWUtils::absolutePath(file)));
  }
  EXPECT_FALSE(fs::exists(lib() / "Brindlow"));
  EXPECT_EQ(saveRows(), 0);
}

TEST_F(BWFileImporterTest, ATypedContactWaitsForTheUser) {
  const std::string card = received("contact", "c.vcf", std::vector<std::uint8_t>(kTwoCards, kTwoCards + std::strlen(kTwoCards)));
  auto answers = import(itemRecord(sdk::content::CONTENT_TYPE_CONTACT, card), "c1", card, false);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(card)));
}

TEST_F(BWFileImporterTest, ReceivedFilesAreFiledByWhatTheyHold) {
  // A vCard of several cards: every card is imported, then the file goes.
  const std::string card = received("file", "people.vcf", std::vector<std::uint8_t>(kTwoCards, kTwoCards + std::strlen(kTwoCards)));
  const int32_t contactsBefore = BWUserDefaultUtils::getCountOfImportFileAsContact();
  auto answers = import(itemRecord(sdk::content::CONTENT_TYPE_FILE, card), "f1", card);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].success);
  EXPECT_EQ(answers[0].type, 4);
  EXPECT_FALSE(answers[0].path);
  EXPECT_TRUE(answers[0].result);
  EXPECT_FALSE(fs::exists(BWUtils::absolutePath(card)));
  EXPECT_EQ(platform::files::list(contacts).value_or(std::vector<std::string>{}).size() >= 2u, true);
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsContact(), contactsBefore + 1);

  // An unreadable card answers NO once and stays.
  const std::string bad = received("file", "bad.vcf", {'n', 'o'});
  answers = import(itemRecord(sdk::content::CONTENT_TYPE_FILE, bad), "f2", bad);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].success);
  EXPECT_EQ(answers[0].type, 4);
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(bad)));

  // An .mp4 and a PDF stay files.
  for (const char* name : {"clip.mp4", "doc.pdf"}) {
    const std::string file = received("file", name, {'%', 'P', 'D', 'F'});
    auto record = itemRecord(sdk::content::CONTENT_TYPE_FILE, file, 3);
    answers = import(record, name, file);
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_TRUE(answers[0].success);
    EXPECT_EQ(answers[0].type, 5);
    EXPECT_TRUE(fs::exists(BWUtils::absolutePath(file)));
    EXPECT_EQ(record->receivedItem()->getContentItemPtr()->getSubType(), sdk::content::CONTENT_TYPE_FILE);
  }

  // A broken photo sent as a file goes to the unimported photos, and the answer says where.
  const std::string broken = received("file", "broken.JPG", {'x'});
  answers = import(itemRecord(sdk::content::CONTENT_TYPE_FILE, broken), "f3", broken);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].success);
  EXPECT_EQ(answers[0].type, 2);
  ASSERT_TRUE(answers[0].path);
  EXPECT_EQ(fs::path(BWUtils::absolutePath(*answers[0].path)).parent_path().filename(), "photo");
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(*answers[0].path)));
}

TEST_F(BWFileImporterTest, ASongSentAsAFileGoesToTheMusicFolderAndTheMediaTable) {
  const fs::path song = platform::AppHome::documents() / "Received" / "file" / "song.mp3";
  fs::create_directories(song.parent_path());
  ASSERT_TRUE(testing_support::makeSong(song));
  const std::string stored = BWUtils::relativePath(song.string());
  itemRow("s1", stored, 5);
  const int32_t before = BWUserDefaultUtils::getCountOfImportFileAsMusic();
  auto answers = import(itemRecord(sdk::content::CONTENT_TYPE_FILE, stored, 0), "s1", stored);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].success);
  EXPECT_EQ(answers[0].type, 0);
  ASSERT_TRUE(answers[0].path);
  const std::string now = BWUtils::absolutePath(*answers[0].path);
  EXPECT_EQ(fs::path(now).parent_path().filename(), "music");
  EXPECT_TRUE(fs::exists(now));
  EXPECT_FALSE(fs::exists(song));
  EXPECT_TRUE(BWMediaAgent::sharedInstance().mediaByFilePath(*answers[0].path));
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsMusic(), before + 1);
  auto row = rowOf("s1", 5);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->filePath, answers[0].path);
  EXPECT_EQ(row->itemExist, 1);
}

// A received file is read as media only when its name or its sender leaves room for audio
// or video; the others are typed by their name alone. A song that is both misnamed and sent
// as a plain file is filed as a file.
TEST_F(BWFileImporterTest, OnlyFilesThatMayBeAudioOrVideoAreReadAsMedia) {
  const fs::path made = mRoot / "made.mp3";
  ASSERT_TRUE(testing_support::makeSong(made));
  std::vector<std::uint8_t> binary(8192);
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<std::uint8_t>(i * 131 + 7);
  struct Case {
    const char* name;
    bool song;        // else binary bytes of no container
    int32_t subType;  // as the sender typed the item
    int32_t type;     // answered
    bool read;        // opened by the media libraries
  };
  const Case cases[] = {
      {"data.bin", false, 5, 5, false},
      {"README", false, 5, 5, false},
      {"part.7z", false, 3, 5, false},
      {"odd.mp3", false, 5, 5, true},  // a media name is read, and the bytes decide
      {"song.mp3", true, 5, 0, true},
      {"Track.WAV", true, 5, 0, true},
      {"track", true, 0, 0, true},  // no name, but sent as music
      {"tune.dat", true, 5, 0, true},  // a misnamed song begins like one: read, and music
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p" + std::to_string(++n);
    const fs::path path = platform::AppHome::documents() / "Received" / "file" / c.name;
    fs::create_directories(path.parent_path());
    if (c.song) {
      fs::copy_file(made, path, fs::copy_options::overwrite_existing);
    } else {
      testing_support::writeBytes(path, binary);
    }
    const std::string stored = BWUtils::relativePath(path.string());
    itemRow(id, stored, 5);
    const std::uint64_t opened = platform::media::containerOpenCount();
    auto answers =
        import(itemRecord(sdk::content::CONTENT_TYPE_FILE, stored, c.subType), id, stored);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].success);
    EXPECT_EQ(answers[0].type, c.type);
    EXPECT_EQ(platform::media::containerOpenCount() > opened, c.read);
    if (c.type == 0) {
      // A song still gets what the screens show of it.
      ASSERT_TRUE(answers[0].path);
      auto media = BWMediaAgent::sharedInstance().mediaByFilePath(*answers[0].path);
      ASSERT_TRUE(media);
      EXPECT_GT(media->duration(), 0.5);
    }
  }
}

}  // namespace
