/*
 * Answers download requests for content that this device currently offers, and refuses others.
 * downloadFile() finds the share record for the requester's address and share id, checks that the
 * record holds the requested type and id, and only then builds and opens a file response. That
 * response reports back through the on... callbacks, which pass start, progress, completion and
 * errors on to the shared DownloadServletInstance, with a missing share id sent as an empty
 * string. The servlet must be owned by a shared_ptr, because the response is given a weak pointer
 * to it as its delegate.
 */
#include "app/service/web/BWDownloadServlet.h"

#include "core/common/Log.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentType.h"
#include "core/httpserver/DownloadServlet.h"

using platform::http::Request;
using platform::http::Response;

namespace {

constexpr char kTag[] = "BWDownloadServlet";

}  // namespace

void BWDownloadServlet::setSendCacheHolder(std::weak_ptr<sdk::channel::ISendCacheHolder> holder) {
  // Requests read mHolder under the same mutex, so the holder can be replaced while downloads are
  // being checked.
  std::lock_guard<std::mutex> guard(mLock);
  mHolder = std::move(holder);
}

bool BWDownloadServlet::recordHoldsContent(const sdk::channel::ShareRecordPtr& record,
                                           const std::string& typeName,
                                           const std::string& contentId) {
  // An empty id is refused up front, so it can't match an item whose own id is empty.
  if (!record || contentId.empty()) return false;
  // The type has to agree as well as the id: the right id asked for under another type name is not
  // held.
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
    // The mutex covers just the step from weak to shared pointer. The lookup below runs without
    // it, and the shared pointer keeps the holder alive until the lookup is done.
    std::lock_guard<std::mutex> guard(mLock);
    holder = mHolder.lock();
  }
  if (!holder || shareId.empty()) return nullptr;
  // The lookup takes a URL, so the share id is percent-encoded: an id holding "&" or "=" stays one
  // value and can't add a parameter.
  sdk::channel::ShareRecordPtr record = holder->mapToShareRecord(
      request.remoteAddress(), "/download?msgid=" + percentEncodeAll(shareId));
  // The record found is checked again: it must be a send, and its id must equal the requested one
  // exactly. A near match counts as no offer.
  if (!record || record->mShareType != sdk::channel::SHARE_TYPE_SEND ||
      record->mShareId != shareId) {
    return nullptr;
  }
  return record;
}

void BWDownloadServlet::expectOffered(TarvoloFileResponse& response,
                                      const sdk::channel::ShareRecordPtr& record,
                                      const std::string& typeName, const std::string& contentId) {
  // Only a file is served from a file that stands for itself: what other kinds are read from
  // (a song's export, a contact's card, a photo's asset) has times of its own.
  if (sdk::content::contentTypeFromName(typeName) != sdk::content::CONTENT_TYPE_FILE) return;
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    if (sdk::content::ContentItemPtr item = record->getItem()) {
      response.expectFile(item->getFileSize(), item->getLastModified());
    }
  } else if (sdk::channel::ShareCollectionPtr collection = record->getCollection()) {
    // A member's size is not in its offer; its time is.
    response.expectFile(-1, collection->fileModified(contentId).value_or(0));
  }
}

std::optional<Response> BWDownloadServlet::downloadFile(const Request& request) {
  const std::optional<std::string> shareId = TarvoloFileResponse::shareIdOfRequest(request);
  const std::string typeName = request.queryValue("metadatatype");
  const std::string contentId = request.queryValue("metadataid");
  sdk::channel::ShareRecordPtr record = offeredRecord(request, shareId.value_or(""));
  if (!recordHoldsContent(record, typeName, contentId)) {
    LogMgr::warn(kTag, "refused a download from %s: %s is not offered under share %s",
                 request.remoteAddress().c_str(), contentId.c_str(),
                 shareId.value_or("(none)").c_str());
    // An unknown share, a wrong requester and content outside the share end in the same empty
    // result; only the log tells what was asked.
    return std::nullopt;
  }
  std::shared_ptr<TarvoloFileResponse> response = TarvoloFileResponse::initWithRequest(request);
  if (!response) return std::nullopt;
  // A range that can't be met is answered before the delegate is set and the file opened, so no
  // transfer is reported for it.
  if (response->isUnsatisfiable()) return response->httpResponse();
  response->setDelegate(weak_from_this());
  // A HEAD request carries no content, so it must not show up as a transfer. The delegate, the
  // reporting flag and the expected size and time are set before open(), which comes last.
  response->setReporting(request.method() != "HEAD");
  expectOffered(*response, record, typeName, contentId);
  BWReadError error;
  if (!response->open(&error)) {
    // A file that changed since the offer has a response of its own; other open failures give no
    // response.
    return response->isChanged() ? std::optional<Response>(response->httpResponse()) : std::nullopt;
  }
  return response->httpResponse();
}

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

void BWDownloadServlet::onErrorWithErrorCodeWithCookie(const std::optional<std::string>& shareId,
                                                       int32_t code,
                                                       const std::optional<std::string>& cookie) {
  sdk::channel::DownloadServletInstance::get()->fireOnError(shareId.value_or(""), code,
                                                            cookie.value_or(""));
}
