/*
 * Talks to a station over plain HTTP: the catalogue comes as JSON through the base engine, files
 * and pictures through the HTTP client directly. Each request must first pass refusal(). File and
 * picture transfers run in a job on the dispatcher's global queue and hand their result to the
 * main queue. Those jobs hold the dispatcher weakly and capture values instead of the engine, so
 * they do not depend on the engine's lifetime. Picture fetches also return an operation through
 * which the caller can cancel.
 */
#include "app/cloud/BWSharePeerEngine.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/foundation/system/BWSettings.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/http/HttpClient.h"
#include "platform/net/TestGuard.h"

namespace {

constexpr const char* kTag = "BWSharePeerEngine";

// The list path of a kind: videos, banners, and files for any other kind.
const char* listPathOf(uint32_t type) {
  switch (type) {
    case BWStationItem::kTypeVideo:
      return "all_videos";
    case BWStationItem::kTypeBanner:
      return "main_view_banner";
    default:
      return "all_files";
  }
}

BWBaseEngine::Options catalogueOptions(BWBaseEngine::Options options,
                                       const BWStationLimits& limits) {
  // These three limits replace whatever the caller's options held; the other options pass through
  // unchanged.
  options.connectTimeout = limits.connectTimeout;
  options.timeout = limits.catalogueTimeout;
  options.maxReplyBytes = limits.maxCatalogueBytes;
  return options;
}

// The host of "host:port" (an IPv6 address in brackets keeps them off).
std::string hostOf(const std::string& address) {
  // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1".
  // Without a closing bracket, all that follows the opening one is the host.
  if (!address.empty() && address.front() == '[') {
    const auto end = address.find(']');
    return address.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // The last colon starts the port, so "station:80" gives "station". Without a colon rfind gives
  // npos and the whole text is the host.
  return address.substr(0, address.rfind(':'));
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The kind an item holds in data1 (a station item keeps it there, and so does the item table).
uint32_t typeOfItem(const BWContentItem& item) {
  const auto kind = item.data1();
  // A missing kind and a text that does not start with a number both end as 0.
  return kind ? static_cast<uint32_t>(std::atoi(kind->c_str())) : 0;
}

}  // namespace

std::string BWSharePeerEngine::configuredAddress() {
  return BWSettings::read(kAddressKey).value_or("");
}

bool BWSharePeerEngine::addressSetByHand() { return BWSettings::stored(kAddressKey).has_value(); }

std::string BWSharePeerEngine::stationNetworkPrefix() {
  return BWSettings::read(kNetworkKey).value_or("");
}

bool BWSharePeerEngine::isStationNetwork(const std::string& localAddress) {
  return localAddress.rfind(stationNetworkPrefix(), 0) == 0;
}

BWSharePeerEngine::BWSharePeerEngine(const std::string& address, BWStationLimits limits,
                                     Options options)
    : BWBaseEngine(address, catalogueOptions(std::move(options), limits)),
      mAddress(address),
      mLimits(limits) {}

// Gives the reason why nothing may be asked, or an empty text when the request may go out. Each
// method that starts a request calls it before doing so.
std::string BWSharePeerEngine::refusal() const {
  if (mAddress.empty()) return "No station address";
  if (platform::net::underTestOutsideNetns() && !isLoopbackHost(hostOf(mAddress))) {
    return "A test outside its own network namespace asks nothing of " + mAddress;
  }
  return {};
}

void BWSharePeerEngine::loadItemsType(uint32_t type, ItemsHandler response,
                                      ErrorHandler onError) {
  if (const std::string why = refusal(); !why.empty()) {
    failWithMessage(std::move(onError), why);
    return;
  }
  const Params params{{"type", BWStationItem::stringFromStationItemType(type)},
                      {"path", listPathOf(type)}};
  // The lambda takes a copy of the address instead of the engine, because itemsOfCatalogue is
  // static and needs nothing else to build the item addresses.
  getWithPathParamsOnCompletionOnError(
      "sclist", params,
      [address = mAddress, response = std::move(response)](Json::Value reply) {
        Items items = itemsOfCatalogue(std::move(reply), address);
        if (response) response(std::move(items));
      },
      std::move(onError));
}

BWSharePeerEngine::Items BWSharePeerEngine::itemsOfCatalogue(Json::Value reply,
                                                             const std::string& address) {
  Items items;
  // The parsed catalogue is let go of as it is read: each element once its item is made,
  // the rest before the rows are built from the items, so a catalogue of thousands is never
  // held as a tree, items and rows at once.
  Json::Value list;
  // The list is taken out of the reply, so the assignment below can free the rest while the list
  // lives on. If the member is absent, the list stays null and fails the array test.
  if (reply.isObject()) reply.removeMember("items", &list);
  reply = Json::Value();
  if (list.isArray()) {
    std::vector<BWStationItemPtr> made;
    made.reserve(list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      Json::Value element;
      // The swap leaves a null in the array and moves the element into a local that is freed at
      // the end of this turn.
      element.swap(list[i]);
      // An entry that is not an object is skipped; the rest of the catalogue still counts.
      if (!element.isObject()) continue;
      auto item = std::make_shared<BWStationItem>(sdk::content::CONTENT_TYPE_FILE);
      // Decoding has to come first, since itemUrl() reads the type and the content id from the
      // item.
      item->decodeFromJson(element);
      item->setRawUrl(itemUrl(address, *item, "raw"));
      if (item->hasThumbnail()) item->setThumbUrl(itemUrl(address, *item, "thumbnail"));
      made.push_back(std::move(item));
    }
    // A missing list, a list of another type and one without a single object all end in the same
    // default-constructed Items.
    if (!made.empty()) items = std::move(made);
  }
  return items;
}

std::string BWSharePeerEngine::downloadQuery(uint32_t type, const std::string& contentId,
                                             const std::string& fileType) {
  return platform::http::formEncode({{"metadatatype", BWStationItem::stringFromStationItemType(type)},
                                     {"metadataid", contentId},
                                     {"filetype", fileType}});
}

std::string BWSharePeerEngine::itemUrl(const std::string& address, const BWStationItem& item,
                                       const std::string& fileType) {
  // An item without an id still gets an address, with an empty metadataid. The callers pass "raw"
  // for the file itself and "thumbnail" for its small picture.
  return "http://" + address + "/download?" +
         downloadQuery(item.type(), item.contentId().value_or(""), fileType);
}

std::string BWSharePeerEngine::downloadUrlFromItem(const BWStationItem& item) const {
  return itemUrl(mAddress, item, "raw");
}

std::string BWSharePeerEngine::thumbnailUrlFromItem(const BWStationItem& item) const {
  return itemUrl(mAddress, item, "thumbnail");
}

void BWSharePeerEngine::download(const BWShareRecord& record, const std::string& target,
                                 Progress progress, FileHandler completed, ErrorHandler onError) {
  // A completed record ends here without any callback, so a caller must not wait for one.
  if (record.status() == sdk::channel::STATUS_COMPLETED) return;
  if (const std::string why = refusal(); !why.empty()) {
    failWithMessage(std::move(onError), why);
    return;
  }
  const BWContentItemPtr item = record.contentItem();
  platform::http::ClientRequest request;
  request.url = "http://" + mAddress + "/download?" +
                downloadQuery(item ? typeOfItem(*item) : 0,
                              item ? item->contentId().value_or("") : std::string(), "raw");
  request.connectTimeout = mLimits.connectTimeout;
  // How long a file takes grows with its size, so the total time is set to zero and a stall
  // timeout is given below, whereas fetchPicture() sets a total time.
  request.timeout = std::chrono::milliseconds(0);
  request.stallTimeout = mLimits.stallTimeout;
  // refusal() judged only the station's own address; following a redirect could lead to another
  // host.
  request.maxRedirects = 0;
  // The catalogue said how long the file is: a longer body is cut off, so that a station
  // that never stops sending cannot fill the disk.
  const uint64_t expected = item ? item->fileSize() : 0;
  request.maxReplyBytes = static_cast<std::size_t>(expected);
  request.downloadTo = target;
  request.fileStatus = 200;
  if (progress) {
    // curl reports on every piece it reads; the caller hears of each step of a quarter of a
    // per cent at most, and of the end, so that a large file does not flood the main loop.
    request.progress = [progress = std::move(progress), expected,
                        lastStep = int64_t{-1}](uint64_t received, uint64_t total) mutable {
      // The total reported by the transfer wins over the catalogue's size. When both are zero no
      // fraction can be formed, and nothing is reported.
      const uint64_t whole = total > 0 ? total : expected;
      if (whole == 0) return;
      const double fraction =
          received >= whole ? 1.0 : static_cast<double>(received) / static_cast<double>(whole);
      const auto step = static_cast<int64_t>(fraction * 400);
      // There are 400 steps to the whole. Of 1000000 bytes, 6000 give 2.4 and 7000 give 2.8, both
      // step 2, so the second is not reported. Starting at -1 lets the first report through even
      // at step 0.
      if (step == lastStep) return;
      lastStep = step;
      // Runs directly inside the client's report, without the hop to the main queue that the
      // completion and error handlers get.
      progress(fraction);
    };
  }

  auto dispatch = dispatcher();
  // A strong pointer in the job would let the dispatcher's own queue keep the dispatcher alive.
  std::weak_ptr<platform::dispatch::Dispatcher> weak = dispatch;
  dispatch->global().async([weak, request = std::move(request), completed = std::move(completed),
                            onError = std::move(onError)]() mutable {
    const platform::http::ClientReply reply = platform::http::perform(request);
    // Status 200 alone is not enough: when the target name was taken meanwhile, the transfer can
    // be complete and still leave no file path.
    const bool ok = reply.delivered && reply.status == 200 && !reply.filePath.empty();
    if (!ok) {
      LogMgr::info(kTag, "GET %s failed: %s (status %ld)", request.url.c_str(),
                   reply.error.c_str(), reply.status);
    }
    auto home = weak.lock();
    // With the dispatcher gone there is no main queue to answer on, so neither handler runs.
    if (!home) return;
    home->main().async([ok, path = reply.filePath, taken = reply.fileError == EEXIST,
                        target = request.downloadTo, completed = std::move(completed),
                        onError = std::move(onError)] {
      if (ok) {
        if (completed) completed(path);
      } else if (onError && taken) {
        // The whole file arrived, but a file took its name meanwhile; that one is kept.
        onError(BWError(BWErrorCode::HttpError,
                        "\"" + sdk::common::escapeForDisplay(std::filesystem::path(target).filename().native()) +
                            "\" is already in the station folder; the download was not kept"));
      } else if (onError) {
        // The handler gets the bare code; the client's error text and the status go only to the
        // log.
        onError(BWError(BWErrorCode::HttpError));
      }
    });
  });
}

BWPeerOperationPtr BWSharePeerEngine::downloadThumbnail(const BWShareRecord& record,
                                                        ThumbnailHandler thumbnail,
                                                        ErrorHandler onError) {
  if (const std::string why = refusal(); !why.empty()) return failed(std::move(onError), why);
  // A record without an item is still asked about, with kind 0 and an empty id, and the outcome is
  // left to the station's answer.
  const BWContentItemPtr item = record.contentItem();
  return fetchPicture(
      "http://" + mAddress + "/download?" +
          downloadQuery(item ? typeOfItem(*item) : 0,
                        item ? item->contentId().value_or("") : std::string(), "thumbnail"),
      std::move(thumbnail), std::move(onError));
}

bool BWSharePeerEngine::isStationUrl(const std::string& url) const {
  const std::string prefix = "http://" + mAddress + "/";
  // The length 5 is needed because the set begins with a NUL, which would otherwise end the text
  // at once and leave no characters to look for.
  return url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0 &&
         url.find_first_of(std::string("\0\r\n\t ", 5)) == std::string::npos;
}

BWPeerOperationPtr BWSharePeerEngine::downloadPicture(const std::string& url,
                                                      ThumbnailHandler picture,
                                                      ErrorHandler onError) {
  if (const std::string why = refusal(); !why.empty()) return failed(std::move(onError), why);
  if (!isStationUrl(url)) {
    LogMgr::info(kTag, "a picture address off the station was not asked");
    return failed(std::move(onError), {});
  }
  return fetchPicture(url, std::move(picture), std::move(onError));
}

BWPeerOperationPtr BWSharePeerEngine::failed(ErrorHandler onError, const std::string& why) {
  auto operation = std::make_shared<BWPeerOperation>();
  // A refused request gives back an operation too, so the caller need not test for null. It is
  // marked finished before the failure is reported, so the error handler already finds it ended.
  operation->markFinished();
  failWithMessage(std::move(onError), why);
  return operation;
}

BWPeerOperationPtr BWSharePeerEngine::fetchPicture(const std::string& url,
                                                   ThumbnailHandler thumbnail,
                                                   ErrorHandler onError) {
  auto operation = std::make_shared<BWPeerOperation>();
  platform::http::ClientRequest request;
  request.url = url;
  request.connectTimeout = mLimits.connectTimeout;
  request.timeout = mLimits.thumbnailTimeout;
  request.maxReplyBytes = mLimits.maxThumbnailBytes;
  request.maxRedirects = 0;
  // The request shares the operation's flag, which lets a cancel reach a transfer that is already
  // running.
  request.cancel = operation->flag();

  auto dispatch = dispatcher();
  std::weak_ptr<platform::dispatch::Dispatcher> weak = dispatch;
  dispatch->global().async([weak, request = std::move(request), operation,
                            thumbnail = std::move(thumbnail),
                            onError = std::move(onError)]() mutable {
    const platform::http::ClientReply reply = platform::http::perform(request);
    std::optional<platform::Image> picture;
    if (reply.delivered && reply.status == 200) {
      // Decoding happens in this job, so the main queue only receives the ready picture. A body
      // that does not decode is treated like a failed transfer.
      picture = platform::Image::decode(reinterpret_cast<const std::uint8_t*>(reply.body.data()),
                                        reply.body.size());
    }
    if (!picture) {
      LogMgr::info(kTag, "GET %s gave no picture: %s (status %ld)", request.url.c_str(),
                   reply.error.c_str(), reply.status);
    }
    auto target = weak.lock();
    if (!target) return;
    target->main().async([operation, picture = std::move(picture),
                          thumbnail = std::move(thumbnail), onError = std::move(onError)] {
      // Set before the cancel test, so a cancelled operation ends as finished too. The test runs
      // on the main queue just before the handlers: a cancel made there up to this point silences
      // both the picture and the error.
      operation->markFinished();
      if (operation->cancelled()) return;
      if (picture) {
        if (thumbnail) thumbnail(*picture);
      } else if (onError) {
        onError(BWError(BWErrorCode::HttpError));
      }
    });
  });
  return operation;
}
