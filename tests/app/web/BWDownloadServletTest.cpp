#include "app/web/BWDownloadServlet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "WebTestSupport.h"
#include "app/adapters/BWFileDownloader.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/utils/BWLocalized.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/ISendFileListener.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/UrlUtils.h"
#include "core/httpserver/DownloadServlet.h"
#include "core/tasks/DownloadTask.h"
#include "fixtures/RawHttp.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using sdk::channel::ShareRecordPtr;

namespace {

std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return data;
}

// The device the tests offer to, at the address their requests come from.
constexpr char kReceiverId[] = "receiver-device";

// Puts the device in the registry as online at the address, as its presence would.
void seeDevice(const std::string& id, const std::string& ip) {
  auto presence = std::make_shared<sdk::channel::UserPresenceMessage>();
  presence->mFrom = presence->mUserId = id;
  presence->mOnline = true;
  presence->mUserName = L"Receiver";
  presence->mIp = ip;
  presence->setStatus(2);
  sdk::channel::UserManager::onBroadcastDiscovery(presence);
}

// The share channel's send cache as the servlet sees it. A record entered without a device
// goes to the tests' receiver.
class Offers : public sdk::channel::ISendCacheHolder {
 public:
  ShareRecordPtr mapToShareRecord(const std::string&, const std::string& url) override {
    auto query = parseUrlQuery(url);
    auto id = query.find("collection_share_id");
    if (id == query.end()) id = query.find("msgid");
    if (id == query.end()) return nullptr;
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mRecords.find(id->second);
    return it == mRecords.end() ? nullptr : it->second;
  }
  void add(const ShareRecordPtr& record) {
    if (record->mDeviceId.empty()) record->setDevice(kReceiverId, L"Receiver");
    std::lock_guard<std::mutex> guard(mLock);
    mRecords[record->mShareId] = record;
  }

 private:
  std::mutex mLock;
  std::map<std::string, ShareRecordPtr> mRecords;
};

struct Event {
  std::string kind;  // start, progress, complete, error
  std::string key;
  int64_t total = 0;
  int64_t read = 0;
  std::string cookie;
};

class Reports : public sdk::channel::ISendFileListener {
 public:
  void onSendStart(const std::string& k, int64_t t, int64_t r) override { add({"start", k, t, r, ""}); }
  void onSendProgress(const std::string& k, int64_t t, int64_t r) override {
    add({"progress", k, t, r, ""});
  }
  void onSendCompleted(const std::string& k, int64_t t, int64_t r) override {
    add({"complete", k, t, r, ""});
  }
  void onSendError(const std::string& k, sdk::channel::ErrorCode code,
                   const std::string& cookie) override {
    add({"error", k, 0, static_cast<int64_t>(code), cookie});
  }
  // The bytes a serving delivered, kept apart from the other reports.
  void onSendServed(const std::string& k, int64_t t, int64_t from, int64_t to) override {
    std::lock_guard<std::mutex> guard(mLock);
    mServed.push_back({k, t, from, to});
  }
  struct Served {
    std::string key;
    int64_t total;
    int64_t from;
    int64_t to;
  };
  std::vector<Served> takeServed() {
    std::lock_guard<std::mutex> guard(mLock);
    return std::exchange(mServed, {});
  }
  // Waits (bounded) for the final report of a serving, then answers everything reported.
  std::vector<Event> untilFinal() {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, std::chrono::seconds(20), [this] {
      for (const Event& e : mEvents) {
        if (e.kind == "complete" || (e.kind == "error")) return true;
      }
      return false;
    });
    return std::exchange(mEvents, {});
  }
  std::vector<Event> take() {
    std::lock_guard<std::mutex> guard(mLock);
    return std::exchange(mEvents, {});
  }

 private:
  void add(Event e) {
    std::lock_guard<std::mutex> guard(mLock);
    mEvents.push_back(std::move(e));
    mChanged.notify_all();
  }
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Event> mEvents;
  std::vector<Served> mServed;
};

std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.kind == "progress" && !out.empty() && out.back() == "progress") continue;
    out.push_back(e.kind);
  }
  return out;
}

class DownloadServletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    platform::AppHome::setRoot(dir.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");  // the English texts, whatever the locale
    docs = platform::AppHome::documents();
    offers = std::make_shared<Offers>();
    servlet = BWDownloadServlet::init();
    servlet->setSendCacheHolder(offers);
    sdk::channel::DownloadServletInstance::get()->setSendFileListener(&reports);
    uploader = WebUploader::initWithUploadDirectory(docs.native(), BRINDLOW_SOURCE_DIR "/resources/web");
    ASSERT_TRUE(uploader);
    uploader->setServelt(servlet);
    ASSERT_NO_FATAL_FAILURE(startServer());
    seeDevice(kReceiverId, "127.0.0.1");
  }
  // (Re)starts the server on loopback; its port may change.
  void startServer(platform::http::ServerOptions options = {}) {
    uploader->stop();
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(uploader->start(options));
    base = "http://127.0.0.1:" + std::to_string(uploader->port()) + "/download";
  }
  void TearDown() override {
    uploader->stop();
    sdk::channel::UserManager::resetForTesting();
    sdk::channel::DownloadServletInstance::get()->setSendFileListener(nullptr);
  }

  // Offers the file of Documents as an item record; answers the record.
  ShareRecordPtr offerFile(const std::string& name, const std::string& data) {
    std::ofstream(docs / name, std::ios::binary) << data;
    auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/" + name)->toCppContentItem();
    ShareRecordPtr record =
        sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
    offers->add(record);
    return record;
  }
  std::string itemUrl(const ShareRecordPtr& record, const std::string& filetype = "raw") {
    auto item = record->getItem();
    return base + "?metadatatype=file&metadataid=" + percentEncodeAll(item->getId()) +
           "&filetype=" + filetype + "&msgid=" + record->mShareId;
  }

  testing_support::TempDir dir;
  fs::path docs;
  std::shared_ptr<Offers> offers;
  std::shared_ptr<BWDownloadServlet> servlet;
  Reports reports;
  std::shared_ptr<WebUploader> uploader;
  std::string base;
  webtest::ScratchFolder scratch{"servlet"};
  webtest::Curl curl{scratch.path()};
};

TEST_F(DownloadServletTest, ServesAnOfferedItemWholeOrAnyOneRange) {
  const std::string data = pattern(200000);
  ShareRecordPtr record = offerFile("item.bin", data);
  const std::string r = record->mShareId;
  struct Case {
    std::vector<std::string> options;
    int status;
    uint64_t start;
    uint64_t length;
    std::string contentRange;
  } cases[] = {
      {{}, 200, 0, 200000, ""},
      {{"-r", "1000-"}, 206, 1000, 199000, "bytes 1000-199999/200000"},
      {{"-H", "Range: bytes=-500"}, 206, 199500, 500, "bytes 199500-199999/200000"},
      {{"-r", "0-9"}, 206, 0, 10, "bytes 0-9/200000"},
      {{"-r", "1000-199999"}, 206, 1000, 199000, "bytes 1000-199999/200000"},
      {{"-r", "0-9,20-29"}, 200, 0, 200000, ""},  // several ranges: the whole item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentRange + " " + std::to_string(c.status));
    std::vector<std::string> args = {itemUrl(record)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    webtest::HttpResult reply = curl(args);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(std::to_string(c.length), reply.header("Content-Length"));
    EXPECT_EQ(c.contentRange, reply.header("Content-Range"));
    EXPECT_EQ("application/octet-stream", reply.header("Content-Type"));
    EXPECT_TRUE(reply.body == data.substr(c.start, c.length));
    std::vector<Event> events = reports.untilFinal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(r, events.front().key);
    EXPECT_EQ(200000, events.front().total);
    EXPECT_EQ(static_cast<int64_t>(c.start), events.front().read);
    // The bytes it delivered, before its end is told: those of the range alone.
    const auto served = reports.takeServed();
    ASSERT_EQ(1u, served.size());
    EXPECT_EQ(r, served[0].key);
    EXPECT_EQ(200000, served[0].total);
    EXPECT_EQ(static_cast<int64_t>(c.start), served[0].from);
    EXPECT_EQ(static_cast<int64_t>(c.start + c.length), served[0].to);
    if (c.start + c.length < 200000) {
      // A piece short of the end completes nothing.
      EXPECT_EQ("error", events.back().kind);
      continue;
    }
    EXPECT_EQ((std::vector<std::string>{"start", "progress", "complete"}), kinds(events));
    // The last progress is the whole length, as is the completion.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(200000, events[events.size() - 2].read);
    EXPECT_EQ(200000, events.back().read);
  }

  // A range past the end: 416, nothing reported.
  webtest::HttpResult past = curl({itemUrl(record), "-r", "200000-"});
  EXPECT_EQ(416, past.status);
  EXPECT_EQ("bytes */200000", past.header("Content-Range"));
  // HEAD: the headers only, nothing reported.
  webtest::HttpResult head = curl({itemUrl(record), "-I"});
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("200000", head.header("Content-Length"));
  EXPECT_TRUE(reports.take().empty());
}

TEST_F(DownloadServletTest, ProgressIsSpacedOutAndEndsAtTheWholeLength) {
  // 128 blocks, read as fast as the connection takes them: a report per block would be
  // 128 tasks for the main loop.
  constexpr int64_t kSize = 128 * 65536;
  ShareRecordPtr record = offerFile("big.bin", pattern(kSize));
  webtest::HttpResult reply = curl({itemUrl(record)});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(static_cast<size_t>(kSize), reply.body.size());
  std::vector<Event> events = reports.untilFinal();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ("start", events.front().kind);
  EXPECT_EQ("complete", events.back().kind);
  int64_t last = 0;
  size_t progress = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ("progress", events[i].kind);
    EXPECT_GT(events[i].read, last);
    last = events[i].read;
    ++progress;
  }
  EXPECT_EQ(kSize, last);
  EXPECT_LT(progress, 64u);
}

TEST_F(DownloadServletTest, ShareIdsAndCollectionMembers) {
  ShareRecordPtr record = offerFile("a.txt", "hello");
  const std::string id = percentEncodeAll(record->getItem()->getId());
  // "recordid" wins over "msgid".
  webtest::HttpResult reply = curl({base + "?metadatatype=file&metadataid=" + id +
                                    "&recordid=" + record->mShareId + "&msgid=other"});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("hello", reply.body);
  std::vector<Event> events = reports.untilFinal();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(record->mShareId, events.back().key);

  // A member of an offered folder, with the peer's collection position.
  fs::create_directories(docs / "folder" / "sub");
  std::ofstream(docs / "folder" / "sub" / "m.bin") << pattern(3000);
  auto collection = std::make_shared<sdk::channel::FolderCollection>("NSDocumentDirectory:/folder",
                                                                     "v", L"folder");
  collection->mTree = std::make_shared<sdk::channel::CollectionObject>(
      "NSDocumentDirectory:/folder", L"folder", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>("NSDocumentDirectory:/folder/sub",
                                                              L"sub", true);
  sub->addChildren(std::make_shared<sdk::channel::CollectionObject>(
      "NSDocumentDirectory:/folder/sub/m.bin", L"m.bin", false));
  collection->mTree->addChildren(sub);
  ShareRecordPtr folder = sdk::channel::ShareRecordFactory::createCollectionRecord(
      sdk::channel::SHARE_TYPE_SEND, collection);
  offers->add(folder);
  const std::string member = base + "?metadatatype=file&filetype=raw&collection_share_id=" +
                             folder->mShareId + "&position=1000&metadataid=";
  reply = curl({member + percentEncodeAll("NSDocumentDirectory:/folder/sub/m.bin")});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(pattern(3000), reply.body);
  events = reports.untilFinal();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1000, events[0].read);  // the collection position counts at the start only
  EXPECT_EQ(3000, events[1].read);
  EXPECT_EQ("complete", events[2].kind);
  EXPECT_EQ(3000, events[2].read);
  // The folder node itself is not a member file.
  EXPECT_EQ(404, curl({member + percentEncodeAll("NSDocumentDirectory:/folder/sub")}).status);
}

TEST_F(DownloadServletTest, AnythingNotOfferedIsNotFoundWithoutABody) {
  ShareRecordPtr record = offerFile("offered.txt", "offered");
  std::ofstream(docs / "other.txt") << "other";
  std::ofstream(dir.path() / "secret") << "secret";
  const std::string r = record->mShareId;
  const std::string offered = percentEncodeAll(record->getItem()->getId());
  const std::string outside = percentEncodeAll((dir.path() / "secret").native());
  const std::string q = base + "?filetype=raw&metadatatype=";
  const std::vector<std::string> urls = {
      q + "file&metadataid=" + offered,                                   // no share id
      q + "file&metadataid=" + offered + "&msgid=unknown",                 // unknown share
      q + "file&metadataid=" + percentEncodeAll("NSDocumentDirectory:/other.txt") + "&msgid=" + r,
      q + "file&metadataid=" + outside + "&msgid=" + r,                    // a path outside
      q + "file&metadataid=" + percentEncodeAll("NSDocumentDirectory:/../../secret") +
          "&msgid=" + r,
      q + "photo&metadataid=" + offered + "&msgid=" + r,                  // another type
      q + "app&metadataid=" + offered + "&msgid=" + r,
      q + "file&msgid=" + r,                                              // no content id
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    webtest::HttpResult reply = curl({url});
    EXPECT_EQ(404, reply.status);
    EXPECT_EQ("", reply.body);
  }
  // Without the share channel nothing is offered.
  servlet->setSendCacheHolder({});
  EXPECT_EQ(404, curl({itemUrl(record)}).status);
  EXPECT_TRUE(reports.take().empty());

  // An offered item whose file lies outside the item folders is not read.
  auto foreign = sdk::channel::ShareRecordFactory::createItemRecord(
      sdk::channel::SHARE_TYPE_SEND,
      BWFileItem::initWithFilePath((dir.path() / "secret").native())->toCppContentItem());
  offers->add(foreign);
  servlet->setSendCacheHolder(offers);
  webtest::HttpResult reply = curl({itemUrl(foreign)});
  EXPECT_EQ(404, reply.status);
  EXPECT_EQ("", reply.body);
  std::vector<Event> events = reports.untilFinal();
  EXPECT_EQ((std::vector<std::string>{"start", "error"}), kinds(events));
  EXPECT_EQ(4, events.back().read);
}

TEST_F(DownloadServletTest, AnOfferedItemIsForbiddenToAnyoneButItsReceiver) {
  // Items offered to a device elsewhere and to one the registry does not know: the request
  // from here names the right share and content id, and is refused without a byte or a
  // report.
  seeDevice("elsewhere", "10.9.9.9");
  std::vector<ShareRecordPtr> records;
  for (const char* device : {"elsewhere", "unknown-device"}) {
    ShareRecordPtr record = offerFile(std::string(device) + ".txt", "offered to another");
    record->setDevice(device, L"Other");
    records.push_back(record);
  }
  for (const ShareRecordPtr& record : records) {
    SCOPED_TRACE(record->mDeviceId);
    webtest::HttpResult reply = curl({itemUrl(record)});
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ("", reply.body);
  }
  EXPECT_TRUE(reports.take().empty());
  // The receiver itself is served.
  ShareRecordPtr own = offerFile("own.txt", "offered here");
  EXPECT_EQ("offered here", curl({itemUrl(own)}).body);
}

TEST_F(DownloadServletTest, ARemovedFileFailsInsteadOfServingNothing) {
  ShareRecordPtr record = offerFile("gone.bin", pattern(1000));
  fs::remove(docs / "gone.bin");
  webtest::HttpResult reply = curl({itemUrl(record)});
  EXPECT_EQ(404, reply.status);
  EXPECT_EQ("", reply.body);
  std::vector<Event> events = reports.untilFinal();
  ASSERT_EQ((std::vector<std::string>{"start", "error"}), kinds(events));
  EXPECT_EQ(4, events[1].read);
  EXPECT_EQ("", events[1].cookie);
}

// A file that is no longer as offered (another size, or another modification time) is
// answered "changed" (409) without a body, and its serving fails with the changed cookie: the
// share channel fails the record for it. One as offered is served.
TEST_F(DownloadServletTest, AFileChangedSinceItsOfferIsAnsweredChangedAndServesNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    int status;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, 200},
      {"shorter", [](const fs::path& file) { fs::resize_file(file, 10); }, 409},
      {"longer", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }, 409},
      {"touched",
       [](const fs::path& file) {
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
       },
       409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string(c.what) + ".bin";
    ShareRecordPtr record = offerFile(name, pattern(1000));
    c.change(docs / name);
    webtest::HttpResult reply = curl({itemUrl(record)});
    EXPECT_EQ(c.status, reply.status);
    std::vector<Event> events = reports.untilFinal();
    if (c.status == 200) {
      EXPECT_EQ(pattern(1000), reply.body);
      EXPECT_EQ("complete", kinds(events).back());
    } else {
      EXPECT_EQ("", reply.body);
      ASSERT_EQ((std::vector<std::string>{"start", "error"}), kinds(events));
      EXPECT_EQ(sdk::channel::kSendFileChangedCookie, events[1].cookie);
    }
  }
}

TEST_F(DownloadServletTest, ThumbnailsAreServedAsPng) {
  fs::path picture = docs / "picture.png";
  ASSERT_TRUE(platform::Image::solid(64, 48, {10, 200, 10, 255}).savePng(picture));
  std::string bytes = webtest::readFile(picture);
  ShareRecordPtr record = offerFile("picture.png", bytes);
  webtest::HttpResult reply = curl({itemUrl(record, "thumbnail")});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("application/octet-stream", reply.header("Content-Type"));
  ASSERT_GT(reply.body.size(), 8u);
  EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), reply.body.substr(0, 8));
  EXPECT_TRUE(platform::Image::decode(reinterpret_cast<const uint8_t*>(reply.body.data()),
                                      reply.body.size()));
  // Only the start of a thumbnail is reported: once the server has stopped, every exchange has
  // ended and told what it tells.
  uploader->stop();
  std::vector<Event> events = reports.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("start", events[0].kind);
  EXPECT_EQ(static_cast<int64_t>(reply.body.size()), events[0].total);
}

TEST_F(DownloadServletTest, ADroppedConnectionIsNotComplete) {
  ShareRecordPtr record = offerFile("big.bin", pattern(16 * 1024 * 1024));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uploader->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const std::string target = itemUrl(record).substr(itemUrl(record).find("/download"));
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), 0));
  size_t got = 0;
  char buffer[65536];
  while (got < 200000) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  std::vector<Event> events = reports.untilFinal();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("start", events.front().kind);
  EXPECT_EQ("error", events.back().kind);
  EXPECT_EQ(1, events.back().read);
  EXPECT_EQ("not complete!", events.back().cookie);
  for (const Event& e : events) EXPECT_NE("complete", e.kind);
  // What was read for it counts as served, from its start: the part the peer got, and what
  // it will not ask for again when it resumes from there.
  const auto served = reports.takeServed();
  ASSERT_EQ(1u, served.size());
  EXPECT_EQ(0, served[0].from);
  EXPECT_GE(served[0].to, 200000);
  EXPECT_LT(served[0].to, 16 * 1024 * 1024);
}

// One address on the LAN opens more connections than the server takes and never finishes
// their headers. A peer's download of an offered item and a browser's page request from
// another address are served all the same, at once; the idle connections are cut once the
// header deadline has passed.
TEST_F(DownloadServletTest, OneAddressHoldingIdleConnectionsLocksNobodyElseOut) {
  constexpr int kIdle = 1200;
  // "At once" is told from "after the deadline freed the server" by a deadline far from what
  // the serving takes even on a loaded machine, and far below the clients' own time-outs.
  constexpr auto kDeadline = std::chrono::seconds(15);
  platform::http::ServerOptions options;
  options.headerTimeoutSeconds = static_cast<unsigned>(kDeadline.count());
  ASSERT_NO_FATAL_FAILURE(startServer(options));
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = testing_support::connectLoopback(uploader->port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    const char partial[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();

  const std::string data = pattern(200000);
  ShareRecordPtr record = offerFile("during.bin", data);
  auto received = sdk::channel::ShareRecordFactory::createItemRecord(
      sdk::channel::SHARE_TYPE_RECEIVE, record->mShareId);
  received->setItem(record->getItem());
  auto task = std::make_shared<sdk::tasks::DownloadTask>(false, received);
  const std::wstring output = (scratch.path() / "during.bin.tmp").wstring();
  BWFileDownloader::Timeouts timeouts;
  timeouts.connect = 3 * kDeadline;
  timeouts.read = 3 * kDeadline;
  timeouts.write = 3 * kDeadline;
  BWFileDownloader downloader(timeouts);
  int64_t completed = 0;
  int64_t delta = 0;
  ASSERT_EQ(-1, downloader.prepareDownload(itemUrl(record), 0, &completed, &output, task, &delta, [] {}));
  ASSERT_EQ(-1, downloader.startDownload());
  EXPECT_EQ(-1, downloader.waitingDownloadComplete());
  EXPECT_TRUE(webtest::readFile(scratch.path() / "during.bin.tmp") == data);
  std::vector<Event> events = reports.untilFinal();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("complete", events.back().kind);

  webtest::HttpResult page = curl({"--max-time", std::to_string(3 * kDeadline.count()),
                                    "http://127.0.0.1:" + std::to_string(uploader->port()) + "/"});
  EXPECT_EQ(page.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline)
      << "served only once the header deadline had cut the idle connections";

  // Every idle connection ends: refused at once past that address's share, or cut at the
  // header deadline.
  const int ended = testing_support::drainAll(idle, 3 * kDeadline).ended;
  EXPECT_EQ(ended, kIdle);
  for (int fd : idle) close(fd);
}

TEST_F(DownloadServletTest, OurDownloaderFetchesAndResumesAnOfferedItem) {
  const std::string data = pattern(300000);
  ShareRecordPtr record = offerFile("song.bin", data);
  auto received = sdk::channel::ShareRecordFactory::createItemRecord(
      sdk::channel::SHARE_TYPE_RECEIVE, record->mShareId);
  received->setItem(record->getItem());
  auto task = std::make_shared<sdk::tasks::DownloadTask>(false, received);
  const std::wstring output = (scratch.path() / "song.bin.tmp").wstring();

  for (size_t resumeAt : {size_t{0}, size_t{123457}}) {
    SCOPED_TRACE(resumeAt);
    webtest::writeFile(scratch.path() / "song.bin.tmp", data.substr(0, resumeAt));
    BWFileDownloader downloader;
    int64_t completed = static_cast<int64_t>(resumeAt);
    int64_t delta = 0;
    ASSERT_EQ(-1, downloader.prepareDownload(itemUrl(record), static_cast<int64_t>(resumeAt),
                                             &completed, &output, task, &delta, [] {}));
    ASSERT_EQ(-1, downloader.startDownload());
    EXPECT_EQ(-1, downloader.waitingDownloadComplete());
    EXPECT_EQ(300000, downloader.taskComplete());
    EXPECT_TRUE(webtest::readFile(scratch.path() / "song.bin.tmp") == data);
    std::vector<Event> events = reports.untilFinal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(static_cast<int64_t>(resumeAt), events.front().read);
    EXPECT_EQ("complete", events.back().kind);
    EXPECT_EQ(300000, events.back().read);
  }
}

}  // namespace
