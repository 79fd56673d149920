// A peer's "/download" requests (those without "path="), through the embedded HTTP server as
// a peer's connection reaches it: the request guard, the query (parseUrlQuery, the share id
// the send cache is asked for, the content's type and id), the offered item or folder member
// it names, ranges and the conditional headers (If-Modified-Since, If-Range, If-None-Match
// ...). Each request's query and headers also go through their readers directly: the content
// id as a composite id (ContentObject::parseId), HTTP dates (parseHttpDate) and the
// preconditions over the offered file. An input is one request or several apart by a line
// "%%", written as the web page target writes them:
//
//   GET /download?metadatatype=file&metadataid=@ID@&msgid=share-1
//   Range: bytes=10-
//   If-Range: Tue, 15 Nov 1994 08:12:31 GMT
//
// "@ID@" stands for the offered item's content id, percent-encoded. The offer is made once: a
// file item under "share-1". Nothing outside Documents is ever
// served, and no GET or HEAD changes a file.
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
#include "core/channel/share/ShareRecord.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentObject.h"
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

struct Service {
  std::shared_ptr<Offers> offers = std::make_shared<Offers>();
  std::shared_ptr<BWDownloadServlet> servlet = BWDownloadServlet::init();
  std::shared_ptr<WebUploader> uploader;
  std::unique_ptr<platform::http::Server> server;
  fs::path item;
  std::string itemId;  // percent-encoded
};

Service& service() {
  static Service made;
  if (made.server) return made;
  const fs::path docs = platform::AppHome::documents();
  made.item = docs / "item.bin";
  std::ofstream(made.item, std::ios::binary) << std::string(5000, 'i');
  auto item = BWFileItem::initWithFilePath("NSDocumentDirectory:/item.bin")->toCppContentItem();
  check(item != nullptr, "the offered file is an item");
  ShareRecordPtr record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
  record->mShareId = "share-1";
  made.itemId = percentEncodeAll(item->getId());
  made.offers->mRecords[record->mShareId] = record;
  made.servlet->setSendCacheHolder(made.offers);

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
        for (std::size_t at = request.find("@ID@"); at != std::string::npos;
             at = request.find("@ID@", at + made.itemId.size())) {
          request.replace(at, 4, made.itemId);
        }
        readDirectly(request, made.item);
        const std::string reply = fuzz::exchange(*made.server, request);
        check(reply.find(kSecret) == std::string::npos, "nothing outside Documents is served");
      });
  if (!raw) {
    check(fuzz::snapshot(platform::AppHome::documents()) == docsBefore,
          "a download changes no file");
  }
  return 0;
}
