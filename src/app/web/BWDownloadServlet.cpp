/*
 * Decides whether a "/download" request may have an offered item and, if so, streams it through a
 * TarvoloFileResponse. downloadFile finds the offer, checks that it holds the requested content
 * and that the client is its receiver, remembers the client's address, and only then opens the
 * item. The response reports back through the delegate methods, which forward to the core servlet.
 * mLock guards both the send cache holder and the remembered peers, and is not held during calls
 * into the share channel or the user registry.
 */
#include "app/web/BWDownloadServlet.h"

#include "core/channel/discovery/UserManager.h"
#include "core/common/Log.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentType.h"
#include "core/httpserver/DownloadServlet.h"

using platform::http::Request;
using platform::http::Response;

namespace {

constexpr char kTag[] = "BWDownloadServlet";
// How long an address served an offered item counts as a peer's.
constexpr std::chrono::minutes kPeerMemory{10};
// Above this many addresses rememberPeer starts to prune; up to it, outdated entries simply stay
// in the map.
constexpr size_t kPeersKept = 256;

// "::ffff:10.0.0.2" as "10.0.0.2": peers are known by their IPv4 addresses.
std::string unmapped(const std::string& address) {
  constexpr char kMapped[] = "::ffff:";
  // The dot is required because only the dotted form can be cut to an IPv4 text: "::ffff:a00:2"
  // has none and is returned as it is.
  if (address.rfind(kMapped, 0) == 0 && address.find('.') != std::string::npos) {
    // sizeof counts the terminating NUL, so 8 - 1 = 7 characters are cut off.
    return address.substr(sizeof kMapped - 1);
  }
  return address;
}

}  // namespace

void BWDownloadServlet::setSendCacheHolder(std::weak_ptr<sdk::channel::ISendCacheHolder> holder) {
  std::lock_guard<std::mutex> guard(mLock);
  mHolder = std::move(holder);
}

bool BWDownloadServlet::recordHoldsContent(const sdk::channel::ShareRecordPtr& record,
                                           const std::string& typeName,
                                           const std::string& contentId) {
  if (!record || contentId.empty()) return false;
  // The type must be the record's own, for collections as for single items: a right content id
  // under another type is refused.
  if (sdk::content::contentTypeFromName(typeName) != record->getContentType()) return false;
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    sdk::content::ContentItemPtr item = record->getItem();
    return item && item->getId() == contentId;
  }
  if (record->mRecordType == sdk::channel::kRecordTypeCollection) {
    sdk::channel::ShareCollectionPtr collection = record->getCollection();
    return collection && collection->holdsFile(contentId);
  }
  return false;
}

sdk::channel::ShareRecordPtr BWDownloadServlet::offeredRecord(const Request& request,
                                                              const std::string& shareId) const {
  std::shared_ptr<sdk::channel::ISendCacheHolder> holder;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // The strong reference is taken under the lock and used after it: the holder stays alive
    // through the lookup, and the lookup does not run with mLock held.
    holder = mHolder.lock();
  }
  if (!holder || shareId.empty()) return nullptr;
  // The holder is asked with a download address, not a bare id. The id is percent-encoded so that
  // an "&" or "=" in it cannot start another query parameter.
  sdk::channel::ShareRecordPtr record = holder->mapToShareRecord(
      request.remoteAddress(), "/download?msgid=" + percentEncodeAll(shareId));
  // The holder's answer is checked again: the record must be one this device sends, and its id
  // must equal the requested one exactly.
  if (!record || record->mShareType != sdk::channel::SHARE_TYPE_SEND ||
      record->mShareId != shareId) {
    return nullptr;
  }
  return record;
}

std::optional<Response> BWDownloadServlet::downloadFile(const Request& request) {
  const std::optional<std::string> shareId = TarvoloFileResponse::shareIdOfRequest(request);
  const std::string typeName = request.queryValue("metadatatype");
  const std::string contentId = request.queryValue("metadataid");
  // A missing share id becomes an empty one, for which offeredRecord gives null.
  // recordHoldsContent refuses null, so past the next check the record can be dereferenced.
  sdk::channel::ShareRecordPtr record = offeredRecord(request, shareId.value_or(""));
  if (!recordHoldsContent(record, typeName, contentId)) {
    LogMgr::warn(kTag, "refused a download from %s: %s is not offered under share %s",
                 request.remoteAddress().c_str(), contentId.c_str(),
                 shareId.value_or("(none)").c_str());
    return std::nullopt;
  }
  if (!offeredTo(record, request.remoteAddress())) {
    // Someone who read or guessed the item's address: the offer is the receiver's alone, and
    // this serving counts for nothing.
    LogMgr::warn(kTag, "refused a download of %s from %s: share %s was offered to %s",
                 contentId.c_str(), request.remoteAddress().c_str(), record->mShareId.c_str(),
                 record->mDeviceId.c_str());
    return Response::empty(403);
  }
  // Remembered before the item is opened, so a receiver counts as a peer even if opening fails
  // below, and also after a HEAD request.
  rememberPeer(unmapped(request.remoteAddress()));
  std::shared_ptr<TarvoloFileResponse> response = TarvoloFileResponse::initWithRequest(request);
  if (!response) return std::nullopt;
  // Answered before the delegate is set, so a range that cannot be met is not reported to the core
  // servlet.
  if (response->isUnsatisfiable()) return response->httpResponse();
  // The delegate, the reporting switch and the expected offer are all set before open.
  // weak_from_this needs this object to be owned by a shared_ptr, as init() makes it.
  response->setDelegate(weak_from_this());
  response->setReporting(request.method() != "HEAD");
  response->expectOffered(record, typeName, contentId);
  BWReadError error;
  if (!response->open(&error)) {
    // A failed open is a 404, except when the response finds the item changed: then it supplies
    // its own answer.
    return response->isChanged() ? std::optional<Response>(response->httpResponse()) : std::nullopt;
  }
  return response->httpResponse();
}

bool BWDownloadServlet::offeredTo(const sdk::channel::ShareRecordPtr& record,
                                  const std::string& address) {
  if (!record) return false;
  const std::optional<sdk::channel::UserInfo> receiver =
      sdk::channel::UserManager::findUserById(record->mDeviceId);
  // A receiver that the registry does not know, or knows without an address, matches nobody, so
  // the request is refused.
  if (!receiver || receiver->ip.empty()) return false;
  return unmapped(address) == unmapped(receiver->ip);
}

void BWDownloadServlet::rememberPeer(const std::string& address) {
  if (address.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(mLock);
  mPeers[address] = now;
  if (mPeers.size() <= kPeersKept) return;
  for (auto it = mPeers.begin(); it != mPeers.end();) {
    // erase returns the iterator after the removed entry, so the loop header must not advance it
    // as well.
    it = now - it->second > kPeerMemory ? mPeers.erase(it) : std::next(it);
  }
  // Still too many recent ones: the oldest goes.
  while (mPeers.size() > kPeersKept) {
    // A linear search is enough: a call adds at most one address, so at most one entry is over the
    // limit here.
    auto oldest = mPeers.begin();
    for (auto it = mPeers.begin(); it != mPeers.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    mPeers.erase(oldest);
  }
}

bool BWDownloadServlet::isPeerAddress(const std::string& address) const {
  const std::string key = unmapped(address);
  if (key.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mPeers.find(key);
    // The age is tested here because an outdated entry stays in the map until the limit is passed.
    // An entry that is too old falls through to the registry.
    if (it != mPeers.end() && std::chrono::steady_clock::now() - it->second <= kPeerMemory) {
      return true;
    }
  }
  std::optional<sdk::channel::UserInfo> user = sdk::channel::UserManager::findUserByIp(key);
  return user && user->online && user->hasPipe;
}

// This and the other delegate methods only convert: a missing share id becomes empty text and the
// unsigned byte counts become the signed ones the core servlet takes.
void BWDownloadServlet::onStartWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                                       uint64_t total, uint64_t read) {
  sdk::channel::DownloadServletInstance::get()->fireOnStarted(
      shareId.value_or(""), static_cast<int64_t>(total), static_cast<int64_t>(read));
}

void BWDownloadServlet::onProgressWithTotalLengthWithRead(
    const std::optional<std::string>& shareId, uint64_t total, uint64_t read) {
  sdk::channel::DownloadServletInstance::get()->fireOnProgress(
      shareId.value_or(""), static_cast<int64_t>(total), static_cast<int64_t>(read));
}

void BWDownloadServlet::onCompleteWithTotalLengthWithRead(
    const std::optional<std::string>& shareId, uint64_t total, uint64_t read) {
  sdk::channel::DownloadServletInstance::get()->fireOnCompleted(
      shareId.value_or(""), static_cast<int64_t>(total), static_cast<int64_t>(read));
}

void BWDownloadServlet::onServedWithTotalLengthFromTo(const std::optional<std::string>& shareId,
                                                      uint64_t total, uint64_t from, uint64_t to) {
  sdk::channel::DownloadServletInstance::get()->fireOnServed(
      shareId.value_or(""), static_cast<int64_t>(total), static_cast<int64_t>(from),
      static_cast<int64_t>(to));
}

void BWDownloadServlet::onErrorWithErrorCodeWithCookie(const std::optional<std::string>& shareId,
                                                       int32_t code,
                                                       const std::optional<std::string>& cookie) {
  sdk::channel::DownloadServletInstance::get()->fireOnError(shareId.value_or(""), code,
                                                            cookie.value_or(""));
}
