#include "app/web/TarvoloFileResponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/content/BWContentItemUtils.h"
#include "core/common/Log.h"
#include "platform/http/HttpUtil.h"

using platform::http::Request;
using platform::http::Response;

namespace {

constexpr char kTag[] = "TarvoloFileResponse";

int64_t positionOf(const Request& request) {
  if (!request.hasQuery("position")) return 0;
  const std::string text = request.queryValue("position");
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || value < 0) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<std::string> TarvoloFileResponse::shareIdOfRequest(const Request& request) {
  for (const char* key : {"recordid", "collection_share_id", "msgid"}) {
    if (request.hasQuery(key)) return request.queryValue(key);
  }
  return std::nullopt;
}

std::shared_ptr<TarvoloFileResponse> TarvoloFileResponse::initWithRequest(const Request& request) {
  const std::string typeName = request.queryValue("metadatatype");
  const std::string contentId = request.queryValue("metadataid");
  BWContentItemPtr item = BWContentItemUtils::generateItemToReadByTypeByContentId(typeName, contentId);
  if (!item) return nullptr;

  std::shared_ptr<TarvoloFileResponse> response(new TarvoloFileResponse());
  response->mIsThumbnail = request.queryValue("filetype") == "thumbnail";
  response->mCollectonDownloadedSize = positionOf(request);
  response->mShareId = shareIdOfRequest(request);
  response->mItemReader = std::make_unique<BWContentItemReader>(item, response->mIsThumbnail, 0,
                                                                kBlockSize);
  response->mTotal = response->mItemReader->contentLength();
  response->mLength = response->mTotal;

  const std::string range = request.header("Range");
  if (!range.empty()) {
    platform::http::ByteRange byteRange;
    switch (platform::http::parseRange(range, response->mTotal, byteRange)) {
      case platform::http::RangeKind::Satisfiable:
        // Any one range is served as asked; only a serving that reaches the item's end can
        // complete it (close).
        response->mStart = byteRange.start;
        response->mLength = byteRange.length;
        response->mPartial = true;
        break;
      case platform::http::RangeKind::Unsatisfiable:
        response->mUnsatisfiable = true;
        break;
      case platform::http::RangeKind::None:
        break;
    }
  }
  response->mItemReader->setStartOffset(response->mStart);
  response->mHasReadSize = static_cast<int64_t>(response->mStart);
  return response;
}

bool TarvoloFileResponse::open(BWReadError* error) {
  std::shared_ptr<TarvoloFileResponseDelegate> target = mReporting ? delegate() : nullptr;
  if (target) {
    target->onStartWithTotalLengthWithRead(
        mShareId, mTotal, static_cast<uint64_t>(mCollectonDownloadedSize + mHasReadSize));
  }
  const int32_t result = mItemReader->open();
  if (result != 0) {
    LogMgr::warn(kTag, "cannot open %s", mItemReader->description().c_str());
    if (target) target->onErrorWithErrorCodeWithCookie(mShareId, kErrorOpenFailed, std::nullopt);
    if (error) {
      error->domain = BWContentItemReader::kErrorDomain;
      error->code = result;
      error->localizedDescription = "open file failed";
    }
    mClosed = true;  // nothing more is reported for a body that never opened
    return false;
  }
  if (!mItemReader->isAsOffered()) {
    LogMgr::warn(kTag, "%s changed since it was offered", mItemReader->description().c_str());
    mChanged = true;
    reportChanged();
    mClosed = true;  // nothing more is reported for a body that is not served
    return false;
  }
  mOpened = true;
  mLastProgress = std::chrono::steady_clock::now();
  // Nothing to send (an empty item, or a start at its end): the end is reached at once.
  if (mItemReader->remainSize() == 0) mItemReader->readDataWithOffsetWithLength(nullptr, nullptr, 0);
  return true;
}

std::optional<std::vector<uint8_t>> TarvoloFileResponse::readData(BWReadError* error) {
  uint64_t offset = 0;
  std::optional<std::vector<uint8_t>> data = mItemReader->readDataWithOffset(error, &offset);
  if (data) {
    mHasReadSize = static_cast<int64_t>(offset);
    if (!data->empty()) reportProgress();
  }
  return data;
}

void TarvoloFileResponse::reportChanged() {
  if (!mReporting) return;
  if (std::shared_ptr<TarvoloFileResponseDelegate> target = delegate()) {
    target->onErrorWithErrorCodeWithCookie(mShareId, kErrorOpenFailed, std::string(kChangedCookie));
  }
}

void TarvoloFileResponse::reportProgress() {
  if (mIsThumbnail || !mReporting) return;
  // Every report becomes a task on the main loop: one per block would queue thousands a
  // second. The block that reaches the end is always reported, so the last figure is the
  // whole length; the start was reported at the open.
  const bool atEnd = static_cast<uint64_t>(mHasReadSize) >= mTotal;
  const auto now = std::chrono::steady_clock::now();
  if (!atEnd && now - mLastProgress < kProgressInterval) return;
  mLastProgress = now;
  if (std::shared_ptr<TarvoloFileResponseDelegate> target = delegate()) {
    target->onProgressWithTotalLengthWithRead(mShareId, mTotal,
                                              static_cast<uint64_t>(mHasReadSize));
  }
}

long TarvoloFileResponse::read(uint64_t position, char* buffer, size_t max) {
  if (!mOpened || mClosed) return -1;
  // The server asks for the body's bytes in order.
  if (mStart + position != static_cast<uint64_t>(mHasReadSize)) return -1;
  // Read straight into the server's buffer: no block of our own to fill and copy.
  const int64_t count = mItemReader->readInto(reinterpret_cast<uint8_t*>(buffer),
                                              std::min<uint64_t>(kBlockSize, max), nullptr);
  if (count <= 0) return count < 0 ? -1 : 0;
  // The last block goes out only while the file is still the one offered: a file changed
  // while it was read is cut short, and its receiver never takes the mix for the file. It
  // asks again, and is refused then (open), the serving ending as failed only once it has
  // been told.
  if (mItemReader->remainSize() == 0 && !mItemReader->isAsOffered()) {
    LogMgr::warn(kTag, "%s changed while it was served", mItemReader->description().c_str());
    return -1;
  }
  mHasReadSize = static_cast<int64_t>(mItemReader->offset());
  reportProgress();
  // The declared length is all the server asks for: the reader's end is read here.
  if (mItemReader->remainSize() == 0) mItemReader->readInto(nullptr, 0, nullptr);
  return static_cast<long>(count);
}

void TarvoloFileResponse::finished(bool whole) {
  mDelivered = whole;
  if (!mSentFromFile || !whole || mClosed) return;
  // The server sent every byte of the body from the file: the item was read to its end when
  // the body ran to it (a range short of the end completes nothing).
  mHasReadSize = static_cast<int64_t>(mStart + mLength);
  if (mStart + mLength < mTotal) return;
  mItemReader->setIsReadToTail(true);
  reportProgress();
}

void TarvoloFileResponse::close() {
  if (mClosed) return;
  mClosed = true;
  mItemReader->close();
  if (mIsThumbnail || !mOpened || !mReporting) return;
  std::shared_ptr<TarvoloFileResponseDelegate> target = delegate();
  if (!target) return;
  // What went out of the item: the body once the server sent all of it; of one cut short, the
  // bytes read for it (a body the server sent from the file tells nothing of how far it got).
  const uint64_t servedTo = mDelivered      ? mStart + mLength
                            : mSentFromFile ? mStart
                                            : static_cast<uint64_t>(mHasReadSize);
  if (servedTo > mStart) target->onServedWithTotalLengthFromTo(mShareId, mTotal, mStart, servedTo);
  if (mItemReader->isReadToTail() && mDelivered) {
    target->onCompleteWithTotalLengthWithRead(mShareId, mTotal,
                                              static_cast<uint64_t>(mHasReadSize));
  } else {
    target->onErrorWithErrorCodeWithCookie(mShareId, kErrorNotComplete,
                                           std::string(kNotCompleteCookie));
  }
}

Response TarvoloFileResponse::httpResponse() {
  if (mChanged) return Response::empty(kChangedStatus);
  if (mUnsatisfiable) {
    Response reply = Response::empty(416);
    reply.setHeader("Content-Range", "bytes */" + std::to_string(mTotal));
    return reply;
  }
  std::shared_ptr<TarvoloFileResponse> self = shared_from_this();
  const uint64_t length = mLength;
  const int file = !mIsThumbnail && mOpened && length > 0 && length <= kWholeFileBytes
                       ? mItemReader->duplicateFile()
                       : -1;
  mSentFromFile = file >= 0;
  Response reply = mSentFromFile
                       ? Response::file(mPartial ? 206 : 200, file, mStart, length,
                                        "application/octet-stream", self)
                       : Response::stream(mPartial ? 206 : 200, length, self,
                                          "application/octet-stream", kBlockSize);
  if (mPartial) {
    platform::http::ByteRange range{mStart, mLength};
    reply.setHeader("Content-Range", platform::http::contentRangeValue(range, mTotal));
  }
  reply.setHeader("Accept-Ranges", "bytes");
  return reply;
}

std::string TarvoloFileResponse::description() {
  char head[64];
  std::snprintf(head, sizeof head, "<TarvoloFileResponse: %p>", static_cast<void*>(this));
  return std::string(head) + "\n\n{ItemReader:" + mItemReader->description() + "\n}";
}
