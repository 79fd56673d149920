// The web server's answer to a peer's "/download" of an offered item: the item (or its
// thumbnail as PNG) found by its type name ("metadatatype") and content id ("metadataid"),
// read through BWContentItemReader from the requested position and streamed block by
// block, always as "application/octet-stream".
//
// A request without a range gets 200 and the whole length. One satisfiable range
// ("bytes=N-M", "bytes=N-" or a suffix) gets "206 Partial Content" with
// "Content-Range: bytes N-M/T" and Content-Length M-N+1; a range past the end gets 416;
// several ranges or another unit are ignored (200, whole).
//
// The serving is reported to the delegate under the share id ("recordid", else
// "collection_share_id", else "msgid"): start when the body is opened (with the whole
// length and, as read count, the collection position "position" plus the start); error 4
// when it cannot be opened; progress after a block of the item when at least
// kProgressInterval passed since the open or the last progress, and always after the block
// that reaches the item's end; and, when the request
// ends, first the bytes of the item it delivered (the whole body once the server sent it all,
// else what was read of it: a body handed to the server as a file, nothing), then complete
// only when the reader reached the end of the item and the whole response went out to the
// peer - otherwise error 1 with the cookie "not complete!". A thumbnail is reported only at
// its start (and error 4 when there is none).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItemReader.h"
#include "core/channel/share/ISendFileListener.h"
#include "platform/http/HttpServer.h"

class TarvoloFileResponseDelegate {
 public:
  virtual ~TarvoloFileResponseDelegate() = default;
  virtual void onStartWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                              uint64_t total, uint64_t read) = 0;
  virtual void onProgressWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                                 uint64_t total, uint64_t read) = 0;
  virtual void onCompleteWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                                 uint64_t total, uint64_t read) = 0;
  // The bytes [from, to) of the item (of `total` bytes) that the serving delivered.
  virtual void onServedWithTotalLengthFromTo(const std::optional<std::string>& shareId,
                                             uint64_t total, uint64_t from, uint64_t to) = 0;
  virtual void onErrorWithErrorCodeWithCookie(const std::optional<std::string>& shareId,
                                              int32_t code,
                                              const std::optional<std::string>& cookie) = 0;
};

class TarvoloFileResponse : public platform::http::BodySource,
                            public std::enable_shared_from_this<TarvoloFileResponse> {
 public:
  static constexpr uint64_t kBlockSize = 65536;
  static constexpr int32_t kErrorNotComplete = 1;
  static constexpr int32_t kErrorOpenFailed = 4;
  static constexpr const char* kNotCompleteCookie = "not complete!";
  static constexpr std::chrono::milliseconds kProgressInterval{20};
  // The answer to a download of a file that is no longer the one offered (another size or
  // modification time): no body. The downloader of the receiving side fails the item for it.
  static constexpr int kChangedStatus = 409;
  // What the serving is reported failed with (error 4) when the file changed: the share
  // channel fails the record for it at once.
  static constexpr const char* kChangedCookie = sdk::channel::kSendFileChangedCookie;
  // A file body at most this long is handed to the server as the open file, which it sends
  // without copying it through the process; it is over too soon for progress to matter,
  // and it is reported at the start and at the end. Longer bodies are streamed block by
  // block with their progress.
  static constexpr uint64_t kWholeFileBytes = 1 << 20;

  // The share id a request names: "recordid", else "collection_share_id", else "msgid".
  static std::optional<std::string> shareIdOfRequest(const platform::http::Request& request);

  // The response for the request, or null when it names no item that can be found.
  // Nothing is reported until open.
  static std::shared_ptr<TarvoloFileResponse> initWithRequest(
      const platform::http::Request& request);

  void setDelegate(std::weak_ptr<TarvoloFileResponseDelegate> delegate) {
    mDelegate = std::move(delegate);
  }
  // A response that reports nothing (a HEAD request, which carries no body).
  void setReporting(bool reporting) { mReporting = reporting; }
  // The file the record offered under the request's type name and content id
  // (BWContentItemReader::expectOffered). A file found otherwise when it is opened is
  // answered kChangedStatus and reported as error 4 with kChangedCookie; one that changes
  // while it is read is cut short before its last block (not complete: its receiver asks
  // again and is refused then). Set before open.
  void expectOffered(const sdk::channel::ShareRecordPtr& record, const std::string& typeName,
                     const std::string& contentId) {
    mItemReader->expectOffered(record, typeName, contentId);
  }
  // Whether open found the file changed since its offer.
  bool isChanged() const { return mChanged; }

  // Whether the request's range lies wholly past the end (answered 416, never opened).
  bool isUnsatisfiable() const { return mUnsatisfiable; }
  // Reports the start and opens the reader; false (error 4 reported, `error` filled with
  // "open file failed") when the item cannot be read.
  bool open(BWReadError* error);
  // The next block: empty at the end, none on a read failure.
  std::optional<std::vector<uint8_t>> readData(BWReadError* error);

  // The HTTP response streaming this body (status, lengths and headers as above); for an
  // unsatisfiable range the 416 reply.
  platform::http::Response httpResponse();

  // BodySource.
  long read(uint64_t position, char* buffer, size_t max) override;
  void finished(bool whole) override;
  void close() override;

  const std::optional<std::string>& shareId() const { return mShareId; }
  bool isThumbnail() const { return mIsThumbnail; }
  uint64_t totalLength() const { return mTotal; }
  std::string description();

 private:
  TarvoloFileResponse() = default;
  std::shared_ptr<TarvoloFileResponseDelegate> delegate() const { return mDelegate.lock(); }
  // Reports the read count after a block, at most once per interval except at the end.
  void reportProgress();
  // Reports the change of the file (once) as the serving's error.
  void reportChanged();

  std::unique_ptr<BWContentItemReader> mItemReader;
  std::optional<std::string> mShareId;
  int64_t mHasReadSize = 0;
  int64_t mCollectonDownloadedSize = 0;
  bool mIsThumbnail = false;
  std::weak_ptr<TarvoloFileResponseDelegate> mDelegate;

  uint64_t mTotal = 0;
  uint64_t mStart = 0;
  uint64_t mLength = 0;  // of the body: the range asked for, else mTotal
  bool mPartial = false;
  bool mUnsatisfiable = false;
  bool mReporting = true;
  bool mOpened = false;
  bool mDelivered = false;
  bool mSentFromFile = false;  // handed to the server as the open file
  bool mClosed = false;
  bool mChanged = false;
  std::chrono::steady_clock::time_point mLastProgress;
};
