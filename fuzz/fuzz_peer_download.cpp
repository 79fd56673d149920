// A peer's "/download" requests (those without "path="), through the embedded HTTP server as
// a peer's connection reaches it: the request guard, the query (parseUrlQuery, the share id
// the send cache is asked for, the content's type and id), the offered item or folder member
// it names, whether the client is the device it was offered to, the serving of its bytes
// (the item's reader, ranges and the conditional headers If-Modified-Since, If-Range,
// If-None-Match ...) and the reports of each serving. Each request's query and headers also
// go through their readers directly: the content id as a composite id
// (ContentObject::parseId), HTTP dates (parseHttpDate) and the preconditions over the offered
// file. An input is one request or several apart by a line "%%", written as the web page
// target writes them:
//
//   GET /download?metadatatype=file&metadataid=@ID@&msgid=share-1
//   Range: bytes=10-
//   If-Range: Tue, 15 Nov 1994 08:12:31 GMT
//
// The offers are made once, all from Documents: "share-1" a file item ("@ID@" stands for its
// content id, percent-encoded), "share-2" a folder whose member "@MEMBER@" is a file of it,
// both offered to the device at the address the requests come from; "share-3" a file item
// ("@OTHER@") offered to another device, which this client is refused. Nothing outside
// Documents is ever served, no GET or HEAD changes a file, and every serving that begins is
// reported ended once.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "HttpHarness.h"
#include "app/content/BWFileItem.h"
#include "app/web/BWDownloadServlet.h"
#include "app/web/WebUploader.h"
#include "core/channel/share/ISendCacheHolder.h"
#include "core/channel/share/ISendFileListener.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentObject.h"
#include "core/httpserver/DownloadServlet.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"
#include "platform/http/RequestGuard.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using fuzz::check;
using sdk::channel::ShareRecordPtr;

namespace {

constexpr std::size_t kMaxRequests = 6;
constexpr const char* kSecret = "not served\n";
// The device the requests come from, which "share-1" and "share-2" were offered to, and
// another one.
constexpr const char* kClient = "192.168.1.30";
constexpr const char* kReceiver = "receiver-device-0001";
constexpr const char* kOther = "other-device-0002";

// The share channel's send cache as the servlet reaches it: the record of the URL's
// "collection_share_id", else its "msgid".
class Offers : public sdk::channel::ISendCacheHolder {
 public:
  ShareRecordPtr mapToShareRecord(const std::string&, const std::string& url) override {
    const auto query = parseUrlQuery(url);
    auto id = query.find("collection_share_id");
    if (id == query.end()) id = query.find("msgid");
    if (id == query.end()) return nullptr;
    auto it = mRecords.find(id->second);
    return it == mRecords.end() ? nullptr : it->second;
  }
  std::map<std::string, ShareRecordPtr> mRecords;  // filled before the first request
};

// The servings the servlet reports: each one begun (its start) ends with exactly one
// completion or error, also when the client goes away early.
class Servings : public sdk::channel::ISendFileListener {
 public:
  void onSendStart(const std::string& key, int64_t total, int64_t read) override {
    check(read >= 0 && total >= 0, "a serving starts with a size", key);
    std::lock_guard lock(mMutex);
    ++mBegun;
  }
  void onSendProgress(const std::string& key, int64_t total, int64_t read) override {
    check(read >= 0 && read <= total, "a serving's progress lies inside its item", key);
  }
  void onSendCompleted(const std::string& key, int64_t total, int64_t read) override {
    check(read == total, "a serving completes with every byte of its item", key);
    ended();
  }
  void onSendServed(const std::string& key, int64_t total, int64_t from, int64_t to) override {
    check(0 <= from && from <= to && to <= total, "a served span lies inside its item", key);
  }
  void onSendError(const std::string&, sdk::channel::ErrorCode, const std::string&) override {
    ended();
  }
  // Waits until every serving begun has ended (a hang here is one that never ends).
  void awaitEnds() {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return mEnded >= mBegun; });
  }

 private:
  void ended() {
    {
      std::lock_guard lock(mMutex);
      ++mEnded;
      check(mEnded <= mBegun, "a serving ends once, after it began");
    }
    mChanged.notify_all();
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::size_t mBegun = 0;
  std::size_t mEnded = 0;
};

// A record of the file item at the path (below Documents) offered to the device.
ShareRecordPtr offerFile(const std::string& stored, const char* device) {
  auto item = BWFileItem::initWithFilePath(stored)->toCppContentItem();
  check(item != nullptr, "an offered file is an item");
  ShareRecordPtr record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
  record->setDevice(device, L"Peer");
  return record;
}

struct Service {
  std::shared_ptr<Offers> offers = std::make_shared<Offers>();
  std::shared_ptr<BWDownloadServlet> servlet = BWDownloadServlet::init();
  std::shared_ptr<WebUploader> uploader;
  std::unique_ptr<platform::http::Server> server;
  Servings servings;
  fs::path item;
  // Percent-encoded content ids: the item, the folder's member, the item offered elsewhere.
  std::string itemId;
  std::string memberId;
  std::string otherId;
};

Service& service() {
  static Service made;
  if (made.server) return made;
  const fs::path docs = platform::AppHome::documents();
  made.item = docs / "item.bin";
  std::ofstream(made.item, std::ios::binary) << std::string(5000, 'i');
  fs::create_directories(docs / "folder" / "sub");
  std::ofstream(docs / "folder" / "sub" / "member.txt", std::ios::binary) << std::string(3000, 'm');
  std::ofstream(docs / "folder" / "empty.txt", std::ios::binary);
  std::ofstream(docs / "other.bin", std::ios::binary) << std::string(700, 'o');
  fuzz::announcePeer(kReceiver, kClient);
  fuzz::announcePeer(kOther, "192.168.1.31");

  ShareRecordPtr record = offerFile("NSDocumentDirectory:/item.bin", kReceiver);
  record->mShareId = "share-1";
  made.itemId = percentEncodeAll(record->getItem()->getId());
  made.offers->mRecords[record->mShareId] = record;

  const std::string root = "NSDocumentDirectory:/folder";
  const std::string member = root + "/sub/member.txt";
  auto collection = std::make_shared<sdk::channel::FolderCollection>(root, "v", L"folder");
  collection->mTree = std::make_shared<sdk::channel::CollectionObject>(root, L"folder", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>(root + "/sub", L"sub", true);
  sub->addChildren(std::make_shared<sdk::channel::CollectionObject>(member, L"member.txt", false));
  collection->mTree->addChildren(sub);
  collection->mTree->addChildren(
      std::make_shared<sdk::channel::CollectionObject>(root + "/empty.txt", L"empty.txt", false));
  ShareRecordPtr folder = sdk::channel::ShareRecordFactory::createCollectionRecord(
      sdk::channel::SHARE_TYPE_SEND, collection);
  folder->setDevice(kReceiver, L"Peer");
  folder->mShareId = "share-2";
  made.memberId = percentEncodeAll(member);
  made.offers->mRecords[folder->mShareId] = folder;

  ShareRecordPtr other = offerFile("NSDocumentDirectory:/other.bin", kOther);
  other->mShareId = "share-3";
  made.otherId = percentEncodeAll(other->getItem()->getId());
  made.offers->mRecords[other->mShareId] = other;

  made.servlet->setSendCacheHolder(made.offers);
  sdk::channel::DownloadServletInstance::get()->setSendFileListener(&made.servings);

  made.uploader = WebUploader::initWithUploadDirectory(docs.string(), BRINDLOW_FUZZ_RESOURCES);
  check(made.uploader != nullptr, "the upload service opens on Documents");
  made.uploader->setDelegateExecutor([](std::function<void()> call) { call(); });
  made.uploader->setServelt(made.servlet);
  made.server = std::make_unique<platform::http::Server>([](platform::http::Request& request) {
    const platform::http::Admission admission = platform::http::admit(request);
    if (admission != platform::http::Admission::Allowed) {
      return platform::http::respond(platform::http::refusal(admission));
    }
    return made.uploader->dispatch(request);
  });
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";  // listens, but every connection is handed over
  options.threads = 2;
  options.headerTimeoutSeconds = 0;
  check(made.server->start(options), "the server starts");
  return made;
}

// The readers a request's query and headers reach, called on them directly.
void readDirectly(std::string_view one, const fs::path& item) {
  const std::size_t lineEnd = one.find('\n');
  const std::string first(one.substr(0, lineEnd));
  const std::size_t space = first.find(' ');
  const std::string target = space == std::string::npos ? first : first.substr(space + 1);
  const auto query = parseUrlQuery(target);
  for (const char* key : {"metadataid", "msgid", "collection_share_id", "recordid"}) {
    auto it = query.find(key);
    if (it == query.end()) continue;
    auto json = std::make_shared<Json::Value>(Json::objectValue);
    (*json)[sdk::content::JSON_ID] = it->second;
    sdk::content::ContentObject object(sdk::content::CONTENT_TYPE_FILE, json);
    object.parseId("device-0001");
    check(object.getId().size() <= it->second.size() + 1, "a parsed id is never longer");
  }

  platform::http::HeaderMap headers;
  std::string_view rest = lineEnd == std::string_view::npos ? "" : one.substr(lineEnd + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string value(platform::http::trimmed(line.substr(colon + 1)));
    headers.emplace(std::string(line.substr(0, colon)), value);
    if (auto seconds = platform::http::parseHttpDate(value)) {
      // A date read back from the form the server writes is the same date.
      const std::string written = platform::http::httpDate(*seconds);
      check(platform::http::parseHttpDate(written) == seconds, "an HTTP date reads back", written);
    }
  }
  const platform::http::Request request(space == std::string::npos ? "GET" : first.substr(0, space),
                                        "/download", headers);
  const auto offered = platform::http::Validators::ofPath(item.string());
  const auto outcome = platform::http::evaluatePreconditions(request, offered);
  const auto reply = platform::http::preconditionReply(request, offered);
  check(reply.has_value() == (outcome != platform::http::Precondition::Proceed),
        "a reply comes exactly when a precondition fails");
  if (reply) {
    check(reply->status() == 304 || reply->status() == 412, "a failed precondition is 304 or 412");
  }
  (void)platform::http::rangeApplies(request, offered);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  platform::AppHome::setRoot(fuzz::Scratch::root() / "home");
  check(platform::AppHome::ensureFolders(), "a home can be made");
  std::ofstream(fuzz::Scratch::root() / "home" / "secret.txt") << kSecret;
  (void)service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& made = service();
  const auto docsBefore = fuzz::snapshot(platform::AppHome::documents());
  bool raw = false;  // bytes sent as they stand may hold any method
  fuzz::eachRequest(
      std::string_view(reinterpret_cast<const char*>(data), size), kMaxRequests,
      [&](std::string_view one) {
        // Only GET and HEAD are read here: the page's own writes are another
        // target's.
        if (one.rfind("GET ", 0) != 0 && one.rfind("HEAD ", 0) != 0 && one.rfind("RAW\n", 0) != 0) {
          return;
        }
        raw = raw || one.rfind("RAW\n", 0) == 0;
        std::string request(one);
        for (const auto& [name, id] :
             {std::pair<std::string_view, const std::string&>{"@ID@", made.itemId},
              {"@MEMBER@", made.memberId},
              {"@OTHER@", made.otherId}}) {
          for (std::size_t at = request.find(name); at != std::string::npos;
               at = request.find(name, at + id.size())) {
            request.replace(at, name.size(), id);
          }
        }
        readDirectly(request, made.item);
        const std::string reply = fuzz::exchange(*made.server, request, kClient);
        check(reply.find(kSecret) == std::string::npos, "nothing outside Documents is served");
        check(reply.find(std::string(700, 'o')) == std::string::npos,
              "an item offered to another device is not served", reply.substr(0, 80));
      });
  made.servings.awaitEnds();
  if (!raw) {
    check(fuzz::snapshot(platform::AppHome::documents()) == docsBefore,
          "a download changes no file");
  }
  return 0;
}
