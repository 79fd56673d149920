// The station client against a loopback stand-in station: what each request asks, how the
// catalogue becomes items and rows, and that a download lands whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/cloud/BWStationService.h"
#include "app/cloud/CloudTestSupport.h"
#include "app/content/BWStationItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "fixtures/TempDir.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;
using namespace std::chrono_literals;

// Cuts out what stands between the first and the last space of the request line, so "GET /a
// HTTP/1.1" gives "/a": the text starts at index 4 and ends before the space at index 6. The
// percent-encoding stays as it was sent.
std::string pathAndQuery(const std::string& request) {
  const std::string line = requestLine(request);
  const auto from = line.find(' ') + 1;
  return line.substr(from, line.rfind(' ') - from);
}

// A real picture, which the thumbnail tests need because the service decodes what it gets; they
// recognise it by its width of 16.
std::string pngBytes() {
  const auto bytes = platform::Image::solid(16, 12, {200, 10, 10, 255}).encodePng();
  return std::string(bytes->begin(), bytes->end());
}

// A stand-in station: a catalogue per kind and a file per id, answered as the test set them.
class StandIn {
 public:
  // The handler captures this, so a StandIn has to stay where it was built. It calls answer() with
  // the raw text of a request.
  StandIn()
      : mServer([this](const std::string& request) { return answer(request); }) {}

  std::string address() const { return "127.0.0.1:" + std::to_string(mServer.port()); }
  // Lists what was asked so far, in the order the server keeps its requests. Tests compare the
  // size before and after a step to show that the step asked nothing, and use back() for the
  // latest request.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : mServer.requests()) out.push_back(pathAndQuery(request));
    return out;
  }
  void setList(const std::string& kind, const std::string& body, int status = 200) {
    setListReply(kind, httpReply(status, body));
  }
  // Replaces the reply for one kind; later requests of that kind get the new one, so a test can
  // change the station between two loads. The lock is needed because the server may be answering
  // while the test sets a reply.
  void setListReply(const std::string& kind, HttpReply reply) {
    std::lock_guard lock(mMutex);
    mLists[kind] = std::move(reply);
  }
  void setFile(const std::string& id, HttpReply reply) {
    std::lock_guard lock(mMutex);
    mFiles[id] = std::move(reply);
  }
  void setThumbnail(const std::string& id, HttpReply reply) {
    std::lock_guard lock(mMutex);
    mThumbs[id] = std::move(reply);
  }

 private:
  // Picks the canned reply for a request. A path that starts with "/sclist?" is looked up by its
  // "type" value; anything else counts as a file request and is looked up by "metadataid", in
  // mThumbs when "filetype" is "thumbnail" and in mFiles otherwise. What no test has set gets a
  // 404 with an empty body, so a forgotten setFile() shows as a failed download.
  HttpReply answer(const std::string& request) {
    std::lock_guard lock(mMutex);
    const std::string path = pathAndQuery(request);
    if (path.rfind("/sclist?", 0) == 0) {
      const auto kind = brindlow::test::queryValue(request, "type");
      const auto found = mLists.find(kind);
      if (found == mLists.end()) return httpReply(404, "");
      return found->second;
    }
    const auto id = brindlow::test::queryValue(request, "metadataid");
    auto& table = brindlow::test::queryValue(request, "filetype") == "thumbnail" ? mThumbs : mFiles;
    const auto found = table.find(id);
    return found == table.end() ? httpReply(404, "") : found->second;
  }

  // Guards the three reply tables, which the test fills while the server's handler reads them.
  std::mutex mMutex;
  std::map<std::string, HttpReply> mLists;
  std::map<std::string, HttpReply> mFiles;
  std::map<std::string, HttpReply> mThumbs;
  // Declared last on purpose: the mutex and the tables exist before the server can call answer(),
  // and the server is destroyed before them.
  TestHttpServer mServer;
};

class StationTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    BWEngineOptions options;
    options.dispatcher = mDispatcher;
    BWStationLimits limits;
    // The limits are small so that the failure tests end quickly and can exceed them with little
    // data: a 70 KiB catalogue is over the 64 KiB allowed, a 40 KiB thumbnail over the 32 KiB. The
    // pauses of 300 ms and 400 ms in the slow replies have to stay below the stall limit of 1000
    // ms, or those tests would see a stall instead.
    limits.stallTimeout = 1000ms;
    limits.catalogueTimeout = 1500ms;
    limits.thumbnailTimeout = 1500ms;
    limits.maxCatalogueBytes = 64 * 1024;
    limits.maxThumbnailBytes = 32 * 1024;
    mEngine = std::make_shared<BWSharePeerEngine>(mStation.address(), limits, options);
    mService = std::make_unique<BWStationService>(mEngine);
    auto user = std::make_shared<BWUserInfo>();
    // This id ties the rows to the station: the tests look up history and item rows under
    // "station-device", and the service writes them under it.
    user->setDeviceId("station-device");
    user->setUserName("Station");
    mService->setRemoteUser(user);
  }
  // The dispatcher is shut down before the database fixture is taken down, while the engine, the
  // service and the station still exist as members.
  void TearDown() override {
    mDispatcher->shutdown();
    DatabaseTest::TearDown();
  }

  // Turns the engine's callbacks into a plain call by running the main loop until one of them has
  // come. The result is null after a failure, but also for a catalogue without items, so a caller
  // that must tell the two apart passes error, which is left untouched on success.
  BWSharePeerEngine::Items loadItems(uint32_t type, std::optional<BWError>* error = nullptr) {
    bool done = false;
    BWSharePeerEngine::Items items;
    mEngine->loadItemsType(
        type,
        [&](const BWSharePeerEngine::Items& got) {
          items = got;
          done = true;
        },
        [&](const BWError& failure) {
          if (error) *error = failure;
          done = true;
        });
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
    return items;
  }

  // Like loadItems(), but at the service, which has one callback for both outcomes: null rows mean
  // that the list could not be had, while an empty list is a non-null pointer.
  BWStationService::Rows loadRows(uint32_t type) {
    bool done = false;
    BWStationService::Rows rows;
    mService->loadShareRecordsType(type, [&](const BWStationService::Rows& got) {
      rows = got;
      done = true;
    });
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
    return rows;
  }

  // Downloads the row and waits for its end; the error when it failed.
  std::optional<BWError> download(const BWShareRecordPtr& record) {
    bool done = false;
    std::optional<BWError> error;
    // The block belongs to the service, not to one download, so it replaces whatever an earlier
    // step of the test had set. It is called for progress as well as at the end; only status 2 may
    // stop the wait.
    mService->setDownloadBlock([&](const BWShareRecordPtr& r) {
      if (r->status() == 2) done = true;
    });
    mService->setErrorBlock([&](const BWShareRecordPtr&, const BWError& failure) {
      error = failure;
      done = true;
    });
    mService->downloadShareRecord(record);
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
    return error;
  }

  // Takes items already joined with commas and wraps them in the object the station sends.
  static std::string catalogueOf(const std::string& items) { return R"({"items":[)" + items + "]}"; }
  // The type is "eccmovievideo" whatever list the item is put in, which is why the tests look up
  // its item-table row with content type 5 even after loading the file list. The size given here
  // is what a download is measured against, so it should match the body unless a mismatch is being
  // tested.
  static std::string itemJson(const std::string& id, const std::string& raw, std::size_t size,
                              bool thumb = false) {
    Json::Value item;
    item["id"] = id;
    item["name"] = id;
    item["filesize"] = Json::UInt64(size);
    item["type"] = "eccmovievideo";
    item["rawfilename"] = raw;
    if (thumb) item["has_thumbnail"] = true;
    // FastWriter ends its text with a newline; between JSON values that is mere whitespace, so the
    // results can be joined as they are.
    return Json::FastWriter().write(item);
  }
  fs::path stationFolder() const { return BWUtils::absolutePath(BWStationService::stationFolder()); }
  // The names in the station folder, hidden ones (temporary files) included.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    // Looks at the top level only, in no particular order, and throws when the folder does not
    // exist. A test that expects several names has to sort them first.
    for (const auto& entry : fs::directory_iterator(stationFolder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The members are destroyed from the bottom up: the service, then the engine it uses, then the
  // station, and the fixture's hold on the dispatcher last.
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>();
  StandIn mStation;
  std::shared_ptr<BWSharePeerEngine> mEngine;
  std::unique_ptr<BWStationService> mService;
};

// Types 1 and 2 have lists of their own, while 0 and the unknown 9 both ask for all files. The
// three bodies are an empty array, no "items" at all and "items" that is not an array: each gives
// null items without an error.
TEST_F(StationTest, EachKindAsksItsOwnListAndEmptyRepliesGiveNoItems) {
  struct Case {
    uint32_t type;
    std::string query;
  } cases[] = {{1, "/sclist?path=all_videos&type=eccmovievideo"},
               {2, "/sclist?path=main_view_banner&type=eccmoviebanner"},
               {0, "/sclist?path=all_files&type=eccmoviefile"},
               {9, "/sclist?path=all_files&type=eccmoviefile"}};
  mStation.setList("eccmovievideo", R"({"items":[]})");
  mStation.setList("eccmoviebanner", R"({})");
  mStation.setList("eccmoviefile", R"({"items":{"a":1}})");
  for (const auto& c : cases) {
    std::optional<BWError> error;
    EXPECT_FALSE(loadItems(c.type, &error)) << c.type;
    EXPECT_FALSE(error);
    EXPECT_EQ(mStation.paths().back(), c.query);
  }
}

// Of the six elements the number, the string and the null are dropped and the three objects stay,
// in order. An object whose id is not a string is kept too, as an item without a content id.
TEST_F(StationTest, ItemsGetTheirAddressesAndOddElementsAreSkipped) {
  mStation.setList("eccmovievideo",
                   R"({"items":[1,"x",null,{"id":"abc","type":"eccmovievideo","has_thumbnail":true},
                       {"id":"a b&c","type":"eccmoviebanner"},{"id":["wrong"]}]})");
  const auto items = loadItems(1);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  const std::string base = "http://" + mStation.address() + "/download?";
  // The "metadatatype" in the address is the item's own type, not that of the list asked for: the
  // second item is a banner in the video list. Ids are percent-encoded, so "a b&c" cannot break
  // the query and becomes "a%20b%26c".
  EXPECT_EQ((*items)[0]->rawUrl(), base + "metadatatype=eccmovievideo&metadataid=abc&filetype=raw");
  EXPECT_EQ((*items)[0]->thumbUrl(),
            base + "metadatatype=eccmovievideo&metadataid=abc&filetype=thumbnail");
  EXPECT_EQ((*items)[0]->contentType(), 5);
  EXPECT_EQ((*items)[1]->rawUrl(),
            base + "metadatatype=eccmoviebanner&metadataid=a%20b%26c&filetype=raw");
  // Without "has_thumbnail" an item has no thumbnail address.
  EXPECT_FALSE((*items)[1]->thumbUrl());
  EXPECT_FALSE((*items)[2]->contentId());
}

TEST_F(StationTest, UnacceptableCataloguesFailWithCode2) {
  // Well-formed JSON nested 100 deep. It is only 601 bytes long, and an object without "items" is
  // no error in itself, so what fails it is the depth.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += R"({"a":)";
  deep += "1";
  for (int i = 0; i < 100; ++i) deep += "}";
  // In turn: a body over the 64 KiB limit, the deep nesting, text that is not JSON, and an array
  // that breaks off.
  const std::string cases[] = {std::string("{\"items\":[\"") + std::string(70 * 1024, 'x') + "\"]}",
                               deep, "not json", "[1,2"};
  for (const auto& body : cases) {
    mStation.setList("eccmoviefile", body);
    std::optional<BWError> error;
    EXPECT_FALSE(loadItems(0, &error));
    ASSERT_TRUE(error) << body.substr(0, 20);
    EXPECT_EQ(error->errorCode(), 2);
  }
  // An error status, and a station that accepts the connection but never answers.
  for (const HttpReply& reply : {httpReply(500, "{}"), HttpReply::silence()}) {
    // For the silent station the load ends through the fixture's time limits, so this round takes
    // a second or more.
    mStation.setListReply("eccmoviefile", reply);
    std::optional<BWError> error;
    EXPECT_FALSE(loadItems(0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 2);
  }
}

// A list that could not be had is not kept, so the second load asks again: the 404 and the good
// reply make the two requests counted below. An empty list is a proper answer and is kept.
TEST_F(StationTest, ListsAreKeptButAFailedListIsAskedAgain) {
  // No list set: the station answers 404.
  EXPECT_FALSE(loadRows(1));
  EXPECT_FALSE(mService->cached());
  mStation.setList("eccmovievideo", R"({"items":[]})");
  // The engine gives null items for this body, but the service turns them into an empty list, so
  // that null rows keep meaning failure.
  const auto empty = loadRows(1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(mService->cached());
  const auto asked = mStation.paths().size();
  EXPECT_EQ(asked, 2u);

  // The kept list comes back at once, before the call returns.
  bool answered = false;
  // This asks for the same list as type 1. The flag is checked without running the main loop,
  // which proves that the block was called inside the call.
  mService->loadVideoShareRecords([&](const BWStationService::Rows& rows) {
    answered = rows && rows->empty();
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(mStation.paths().size(), asked);

  // Banners are asked each time; none listed is an empty list.
  mStation.setList("eccmoviebanner", R"({})");
  for (int i = 0; i < 2; ++i) {
    bool done = false;
    mService->loadBannerImages([&](const BWStationService::Banners& banners) {
      EXPECT_TRUE(banners && banners->empty());
      done = true;
    });
    ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
  }
  EXPECT_EQ(mStation.paths().size(), asked + 2);
}

// In the rows, status 0 is not downloaded, 1 under way, 2 complete and 3 failed. A file in the
// station folder makes a row 2; otherwise the history of this device and content id decides, and
// without any it is 0.
TEST_F(StationTest, RowsTakeTheirStatusFromTheFileAndTheHistory) {
  mStation.setList("eccmovievideo",
                   catalogueOf(itemJson("here", "here.mp4", 3) + "," +
                               itemJson("failed", "failed.mp4", 3) + "," +
                               itemJson("new", "new.mp4", 3)));
  std::ofstream(stationFolder() / "here.mp4") << "abc";
  BWShareRecord earlier;
  earlier.setHistoryId("H1");
  earlier.setShareType(1);
  earlier.setDeviceId("station-device");
  earlier.setContentId("failed");
  earlier.setStatus(3);
  ASSERT_TRUE(BWShareRecordAgent().save(earlier));
  // Another device's history of the same ids says nothing about the station's rows.
  BWShareRecord elsewhere;
  elsewhere.setHistoryId("H2");
  elsewhere.setShareType(1);
  elsewhere.setDeviceId("another-device");
  elsewhere.setContentId("new");
  elsewhere.setStatus(3);
  ASSERT_TRUE(BWShareRecordAgent().save(elsewhere));

  const auto rows = loadRows(1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]->status(), 2);
  EXPECT_EQ((*rows)[1]->status(), 3);
  EXPECT_EQ((*rows)[2]->status(), 0);
  for (const auto& row : *rows) {
    EXPECT_EQ(row->shareType(), 1);
    EXPECT_EQ(row->deviceId(), "station-device");
    EXPECT_EQ(row->deviceName(), "Station");
    EXPECT_NE(row->historyId(), "H1");  // a new id each build
    ASSERT_TRUE(row->contentItem());
    EXPECT_EQ(row->contentItem()->data1(), "1");
    EXPECT_EQ(row->contentItem()->sourceDeviceId(), "station-device");
    // The row holds the catalogue's own item, so the station's addresses stay with it.
    const auto item = std::dynamic_pointer_cast<BWStationItem>(row->contentItem());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type(), BWStationItem::kTypeVideo);
    // data2 carries the raw file name from the catalogue, the name the file gets in the station
    // folder.
    EXPECT_EQ(item->rawfilename(), item->data2());
  }
  EXPECT_EQ((*rows)[0]->contentItem()->itemExist(), 1);
  // The path is set even though the file is not there yet, and it starts with the folder as
  // stationFolder() returns it, not with the absolute one.
  EXPECT_EQ((*rows)[2]->contentItem()->filePath(), BWStationService::stationFolder() + "/new.mp4");
}

TEST_F(StationTest, ADownloadLandsWholeAndIsRecorded) {
  // Since 7 and 256 share no factor, i * 7 runs through all 256 byte values in every 256 bytes.
  // Zeros and line ends are therefore among them, and a download that treated the body as text
  // would not match.
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  mStation.setList("eccmovievideo", catalogueOf(itemJson("v1", "clip.mp4", body.size())));
  mStation.setFile("v1", httpReply(200, body, "video/mp4"));
  const auto rows = loadRows(1);
  ASSERT_TRUE(rows && rows->size() == 1);
  const auto record = (*rows)[0];

  std::vector<uint64_t> progress;
  bool done = false;
  mService->setDownloadBlock([&](const BWShareRecordPtr& r) {
    progress.push_back(r->progress());
    done = r->status() == 2;
  });
  mService->downloadShareRecord(record);
  // The row is marked as under way before the call returns; the main loop has not run yet.
  EXPECT_EQ(record->status(), 1);
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
  // Progress is a count of bytes, so the last report equals the file size, here 307200.
  EXPECT_EQ(progress.back(), body.size());

  std::ifstream in(stationFolder() / "clip.mp4", std::ios::binary);
  const std::string landed((std::istreambuf_iterator<char>(in)), {});
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KiB of binary data.
  EXPECT_TRUE(landed == body);
  // The finished file is the only name left, so the temporary file is gone as well.
  EXPECT_EQ(folderNames(), std::vector<std::string>{"clip.mp4"});

  const auto stored = BWShareRecordAgent().shareRecordByDeviceIdAndContentId("station-device", "v1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status(), 2);
  EXPECT_EQ(stored->shareType(), 1);
  EXPECT_EQ(stored->deviceName(), "Station");
  const auto item = BWContentAgent().contentItemByIdWithContentTypeAndSourceId("v1", 5, "station-device");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->itemExist, 1);
  EXPECT_EQ(item->data1, "1");
  EXPECT_EQ(item->data2, "clip.mp4");

  // Known to the item table and on disk: completes at once, asking nothing.
  const auto asked = mStation.paths().size();
  // With the status back at 0 the row itself no longer says that it is complete; the item table
  // and the file on disk have to.
  record->setStatus(0);
  bool now = false;
  mService->setDownloadBlock([&](const BWShareRecordPtr& r) { now = r->status() == 2; });
  mService->downloadShareRecord(record);
  EXPECT_TRUE(now);
  EXPECT_EQ(mStation.paths().size(), asked);

  // Reset: a row never downloaded, in memory and in both tables; the file stays.
  mService->resetShareRecord(record);
  EXPECT_EQ(record->status(), 0);
  EXPECT_EQ(record->progress(), 0u);
  EXPECT_EQ(BWShareRecordAgent().shareRecordByDeviceIdAndContentId("station-device", "v1")->status(), 0);
  EXPECT_EQ(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("v1", 5, "station-device")->itemExist, 0);
  EXPECT_TRUE(fs::exists(stationFolder() / "clip.mp4"));
}

// However a download ends short, the result must be the same: code 2, a row marked 3 in memory and
// in the history, no progress, and no file or temporary file left behind.
TEST_F(StationTest, AFailedDownloadWritesNothingAndMarksTheRowFailed) {
  const std::string body(4096, 'z');
  // Announces 4096 bytes, sends 100 and keeps the connection open, so only the stall limit of 1000
  // ms can end it.
  HttpReply stalled({"HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + body.substr(0, 100)});
  stalled.keepOpen = true;
  // Without a Content-Length the reply itself does not say how long it is; its 8192 bytes are too
  // many only against the 4096 of the catalogue.
  HttpReply endless({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(8192, 'e')});
  // Connected, and then not a byte.
  HttpReply silent = HttpReply::silence();
  struct Case {
    const char* what;
    HttpReply reply;
  } cases[] = {
      {"206", httpReply(206, body, "video/mp4")},
      {"304", httpReply(304, "", "video/mp4")},
      {"404", httpReply(404, "gone", "text/plain")},
      {"longer than the catalogue says", endless},
      {"stalls mid-file", stalled},
      {"never answers", silent},
      {"cut off", [&] {
         HttpReply cut = httpReply(200, body, "video/mp4");
         cut.cutAfter = 1000;
         return cut;
       }()},
  };
  mStation.setList("eccmovievideo", catalogueOf(itemJson("v", "v.mp4", body.size())));
  const auto rows = loadRows(1);
  ASSERT_TRUE(rows && rows->size() == 1);
  const auto record = (*rows)[0];
  // The same record goes through all the cases, so from the second one on each download starts
  // from a row already marked as failed.
  for (auto& c : cases) {
    mStation.setFile("v", c.reply);
    const auto error = download(record);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->errorCode(), 2) << c.what;
    EXPECT_EQ(record->status(), 3) << c.what;
    EXPECT_EQ(record->progress(), 0u);
    EXPECT_TRUE(folderNames().empty()) << c.what;
    const auto stored = BWShareRecordAgent().shareRecordByDeviceIdAndContentId("station-device", "v");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status(), 3) << c.what;
  }
  // A failed row is downloaded again; a completed one asks nothing.
  mStation.setFile("v", httpReply(200, body, "video/mp4"));
  EXPECT_FALSE(download(record));
  EXPECT_EQ(record->status(), 2);
  const auto asked = mStation.paths().size();
  bool called = false;
  // Here the engine is called directly with a completed record: it calls neither callback. The
  // service, in contrast, calls its download block for a completed row whose file is there.
  mEngine->download(*record, (stationFolder() / "other").string(), nullptr,
                    [&](const std::string&) { called = true; },
                    [&](const BWError&) { called = true; });
  ASSERT_TRUE(runUntilIdle(*mDispatcher));
  EXPECT_FALSE(called);
  EXPECT_EQ(mStation.paths().size(), asked);
}

// Only the last part of a raw name counts, without a leading dot: "../../x" gives "x" and
// ".hidden" gives "hidden". When nothing usable remains, as for "a/b/..", or the name holds a
// control character or is 300 characters long, there is no name at all.
TEST_F(StationTest, RawNamesStayInsideTheStationFolder) {
  struct Case {
    std::string raw;
    std::optional<std::string> stored;
  } cases[] = {{"../../x", "x"},     {"/etc/passwd", "passwd"}, {".hidden", "hidden"},
               {"a/b/..", std::nullopt}, {"..", std::nullopt},   {"", std::nullopt},
               {"/", std::nullopt},  {"bad\nname", std::nullopt}, {"ok name.mp4", "ok name.mp4"},
               {std::string(300, 'n'), std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(BWStationService::safeFileName(c.raw), c.stored) << c.raw;
  }

  mStation.setList("eccmoviefile", catalogueOf(itemJson("t", "../../escape.bin", 3) + "," +
                                               itemJson("n", "..", 3)));
  mStation.setFile("t", httpReply(200, "abc"));
  mStation.setFile("n", httpReply(200, "abc"));
  const auto rows = loadRows(0);
  // The item named ".." is still listed; it is refused only when its download is asked for.
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_FALSE(download((*rows)[0]));
  EXPECT_TRUE(fs::exists(stationFolder() / "escape.bin"));
  // Two levels above the station folder is where "../../escape.bin" would land if the raw name
  // were used as it is.
  EXPECT_FALSE(fs::exists(stationFolder().parent_path().parent_path() / "escape.bin"));

  const auto asked = mStation.paths().size();
  const auto error = download((*rows)[1]);
  ASSERT_TRUE(error);
  // The refusal comes before any request, as the unchanged count of paths shows, yet the row is
  // marked as failed like one whose transfer broke.
  EXPECT_NE(error->message().find("file name"), std::string::npos);
  EXPECT_EQ((*rows)[1]->status(), 3);
  EXPECT_EQ(mStation.paths().size(), asked);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"escape.bin"});
}

TEST_F(StationTest, ProgressIsTheFractionOfTheFileSize) {
  // Half the body, then a pause: the progress seen in between is about half.
  const std::string body(1000, 'p');
  HttpReply halves({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 500),
                    body.substr(500)});
  // The pause lets the first 500 bytes be reported by themselves; without it both halves could
  // arrive together and 500 might never be seen.
  halves.pause = 300ms;
  mStation.setList("eccmoviefile", catalogueOf(itemJson("p", "p.bin", 1000)));
  mStation.setFile("p", halves);
  const auto rows = loadRows(0);
  ASSERT_TRUE(rows && rows->size() == 1);
  std::vector<uint64_t> seen;
  bool done = false;
  mService->setDownloadBlock([&](const BWShareRecordPtr& r) {
    seen.push_back(r->progress());
    done = r->status() == 2;
  });
  mService->downloadShareRecord((*rows)[0]);
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
  EXPECT_NE(std::find(seen.begin(), seen.end(), 500u), seen.end());
  EXPECT_EQ(seen.back(), 1000u);
}

TEST_F(StationTest, ThumbnailsAreKeptAsJpegAndReadFromDiskNextTime) {
  mStation.setList("eccmovievideo", catalogueOf(itemJson("v", "clip.mp4", 3, true) + "," +
                                                itemJson("bad", "bad.mp4", 3, true)));
  mStation.setThumbnail("v", httpReply(200, pngBytes(), "image/png"));
  mStation.setThumbnail("bad", httpReply(200, "no picture", "image/png"));
  const auto rows = loadRows(1);
  ASSERT_TRUE(rows && rows->size() == 2);

  std::optional<platform::Image> got;
  auto operation = mService->loadShareRecordThumbnailBlock(
      (*rows)[0], [&](const BWShareRecordPtr&, const platform::Image& picture) { got = picture; });
  // An operation is returned when the picture has to be fetched. When it is on disk already the
  // call returns null, and the block has been called by then.
  ASSERT_TRUE(operation);
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return got.has_value(); }));
  EXPECT_EQ(got->width(), 16);
  const fs::path kept = fs::path(BWUtils::absolutePath(BWUtils::dirOfRemoteStoreThumbnail())) / "clip.mp4.jpg";
  // Waited for separately, because the picture may be handed over before its file has been
  // written. The name is the raw file name with ".jpg" added.
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return fs::exists(kept); }));
  // A row never downloaded gets no item-table row from its thumbnail.
  EXPECT_FALSE(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("v", 5, "station-device"));

  got.reset();
  const auto asked = mStation.paths().size();
  EXPECT_FALSE(mService->loadShareRecordThumbnailBlock(
      (*rows)[0], [&](const BWShareRecordPtr&, const platform::Image& picture) { got = picture; }));
  EXPECT_TRUE(got);
  EXPECT_EQ(mStation.paths().size(), asked);

  // No picture: dropped, nothing written.
  bool called = false;
  auto failed = mService->loadShareRecordThumbnailBlock(
      (*rows)[1], [&](const BWShareRecordPtr&, const platform::Image&) { called = true; });
  ASSERT_TRUE(failed);
  // Three waits make the missing callback mean something: the request has reached the station, the
  // operation has finished, and nothing is left in the queues that could still call the block.
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return mStation.paths().size() > asked; }));
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return failed->finished(); }));
  ASSERT_TRUE(runUntilIdle(*mDispatcher));
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(kept.parent_path() / "bad.mp4.jpg"));
}

TEST_F(StationTest, OversizedThumbnailsAreDroppedAndACancelledOneCallsNothing) {
  // A picture file longer than the thumbnail limit: dropped, whatever it holds.
  std::string big = pngBytes();
  // Padding with zeros leaves a true picture at the start, so the 32 KiB limit, not a decoding
  // error, is what this aims at.
  big.resize(40 * 1024, '\0');
  mStation.setList("eccmovievideo", catalogueOf(itemJson("big", "big.mp4", 3, true) + "," +
                                                itemJson("slow", "slow.mp4", 3, true)));
  mStation.setThumbnail("big", httpReply(200, big, "image/png"));
  HttpReply slow = httpReply(200, pngBytes(), "image/png");
  // The first 20 characters end inside the line break of the status line, so not even the headers
  // are complete until the pause of 400 ms is over.
  slow.pieces = {slow.pieces[0].substr(0, 20), slow.pieces[0].substr(20)};
  slow.pause = 400ms;
  mStation.setThumbnail("slow", slow);
  const auto rows = loadRows(1);
  ASSERT_TRUE(rows && rows->size() == 2);
  int calls = 0;
  auto count = [&](const BWShareRecordPtr&, const platform::Image&) { ++calls; };
  auto big1 = mService->loadShareRecordThumbnailBlock((*rows)[0], count);
  auto slow1 = mService->loadShareRecordThumbnailBlock((*rows)[1], count);
  ASSERT_TRUE(big1 && slow1);
  // Cancelled while the station is still pausing. The reply would have held a good picture, so a
  // call of the block could only mean that the cancel was ignored. A cancelled operation still
  // becomes finished, which the wait below relies on.
  slow1->cancel();
  EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return big1->finished() && slow1->finished(); }));
  EXPECT_EQ(calls, 0);
  const fs::path thumbs = BWUtils::absolutePath(BWUtils::dirOfRemoteStoreThumbnail());
  EXPECT_TRUE(fs::is_empty(thumbs));
}

TEST_F(StationTest, NothingIsAskedOfAStationOffLoopbackDuringATest) {
  // The test runner marks the process as a test outside a namespace of its own.
  ASSERT_TRUE(std::getenv("BRINDLOW_UNDER_TEST"));
  // In a network namespace of its own the process is not held to loopback, so there is nothing to
  // check.
  if (std::getenv("BRINDLOW_IN_NETNS")) GTEST_SKIP();
  BWEngineOptions options;
  options.dispatcher = mDispatcher;
  // An address from the range reserved for documentation, which belongs to no real host.
  BWSharePeerEngine away("192.0.2.1:2999", {}, options);
  bool failed = false;
  away.loadItemsType(1, nullptr, [&](const BWError& error) {
    // An error without a message does not count, so the refusal has to say something.
    failed = !error.message().empty();
  });
  EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return failed; }));
}

}  // namespace
}  // namespace brindlow_test

namespace brindlow_test {
namespace {

TEST_F(StationTest, ACompletedRowCompletesAtOnceOrIsFetchedAgainWhenItsFileHasGone) {
  // No file is set for "a", so asking for it would get a 404; its row can complete only from the
  // disk. The different contents, "old" and "new", show which file was really fetched.
  mStation.setList("eccmoviefile", catalogueOf(itemJson("a", "a.bin", 3) + "," +
                                               itemJson("b", "b.bin", 3)));
  mStation.setFile("b", httpReply(200, "new"));
  std::ofstream(stationFolder() / "a.bin") << "old";
  std::ofstream(stationFolder() / "b.bin") << "old";
  const auto rows = loadRows(0);
  ASSERT_TRUE(rows && rows->size() == 2);
  ASSERT_EQ((*rows)[0]->status(), 2);
  ASSERT_EQ((*rows)[1]->status(), 2);

  bool now = false;
  mService->setDownloadBlock([&](const BWShareRecordPtr& r) { now = r->status() == 2; });
  mService->downloadShareRecord((*rows)[0]);
  EXPECT_TRUE(now);

  // The row still says 2, but the service looks at the disk again when the download is asked for.
  fs::remove(stationFolder() / "b.bin");
  EXPECT_FALSE(download((*rows)[1]));
  EXPECT_EQ(testing_support::readText(stationFolder() / "b.bin"), "new");
  EXPECT_EQ(testing_support::readText(stationFolder() / "a.bin"), "old");
  EXPECT_EQ(mStation.paths().size(), 2u);  // the list and b's file
}

TEST_F(StationTest, AFileThatCannotBePutInPlaceFailsTheRow) {
  // A folder holds the name: the finished download cannot be renamed over it.
  mStation.setList("eccmoviefile", catalogueOf(itemJson("f", "taken", 3)));
  mStation.setFile("f", httpReply(200, "abc"));
  // The folder inside keeps "taken" from being empty, so it cannot be replaced the way an empty
  // folder might be, and its survival shows that nothing was cleared away to make room.
  fs::create_directories(stationFolder() / "taken" / "inside");
  const auto rows = loadRows(0);
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0]->status(), 0);  // a folder is not the item's file
  const auto error = download((*rows)[0]);
  ASSERT_TRUE(error);
  EXPECT_EQ((*rows)[0]->status(), 3);
  EXPECT_TRUE(fs::is_directory(stationFolder() / "taken" / "inside"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"taken"});
  // A row in the item table would claim the file is there, so none may be written when the file
  // could not be put in place.
  EXPECT_FALSE(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("f", 5, "station-device"));
}

// Unlike a file found while the list is built, which makes the row complete, one that turns up
// later is not taken for the item's file: the row was 0 and the item table does not know it. The
// download must neither overwrite it nor count it as its own.
TEST_F(StationTest, AFileThatTakesTheNameBeforeTheDownloadEndsStaysAndTheRowFails) {
  mStation.setList("eccmoviefile", catalogueOf(itemJson("f", "clip.mp4", 3)));
  mStation.setFile("f", httpReply(200, "abc"));
  const auto rows = loadRows(0);
  ASSERT_TRUE(rows && rows->size() == 1);
  ASSERT_EQ((*rows)[0]->status(), 0);
  // The user's own file of that name arrives after the list was shown.
  std::ofstream(stationFolder() / "clip.mp4") << "mine";

  const auto error = download((*rows)[0]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode(), 2);
  EXPECT_NE(error->message().find("already in the station folder"), std::string::npos)
      << error->message();
  EXPECT_EQ((*rows)[0]->status(), 3);
  const auto stored = BWShareRecordAgent().shareRecordByDeviceIdAndContentId("station-device", "f");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status(), 3);
  std::ifstream in(stationFolder() / "clip.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
  EXPECT_EQ(folderNames(), std::vector<std::string>{"clip.mp4"});
  EXPECT_FALSE(BWContentAgent().contentItemByIdWithContentTypeAndSourceId("f", 5, "station-device"));
}

TEST_F(StationTest, ABuiltListRemovesWhatKilledDownloadsOfItsItemsLeft) {
  mStation.setList("eccmoviefile", catalogueOf(itemJson("f", "clip.mp4", 3)));
  fs::create_directories(stationFolder());
  // A leftover has the form dot, file name, dot and a random ending. The first name fits the
  // listed clip.mp4 and goes; ".notes.txt" does not have that form for it, and the third fits a
  // file that is not in this list, so both stay.
  for (const char* name : {".clip.mp4.k1LLed", ".notes.txt", ".other.mp4.k1LLed"}) {
    std::ofstream(stationFolder() / name) << "part";
  }
  const auto rows = loadRows(0);
  ASSERT_TRUE(rows && rows->size() == 1);
  auto names = folderNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".notes.txt", ".other.mp4.k1LLed"}));
}

}  // namespace
}  // namespace brindlow_test
