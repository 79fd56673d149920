// The multipeer send object of one content item, or of its thumbnail, from a byte offset:
// it reads through the item reader and hands the stream as many bytes as it asks for at a
// time, counting what was sent and telling its owner of progress and of the end.
//
// The end reaches the owner as finished only when the whole item (or thumbnail) from the
// offset was sent: an item that cannot be found or opened, a read failure and an end
// before totalLength give the stream a negative count (an error frame goes out, not an end
// frame) and reach the owner as errored.
//
// A file is sent only while it is the one offered (expectOffered): its size and
// modification time are asked again before its last bytes go out, and when a read fails.
// A file changed meanwhile is cut short the same way, and the owner finds it isChanged:
// its receiver never takes the mix of old and new bytes for the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/content/BWContentItem.h"
#include "app/content/BWContentItemReader.h"
#include "app/multipeer/ADSendObject.h"
#include "core/channel/share/ShareRecord.h"

class BWContentItemSender : public ADSendObject {
 public:
  static constexpr uint64_t kReadBlockSize = 1024;

  // Opens a reader on the item (or its thumbnail) from the offset; totalLength is the
  // reader's whole length and sendedLength starts at the offset. A null item or a reader
  // that fails to open sends nothing and ends as errored.
  BWContentItemSender(BWContentItemPtr item, bool isThumbnail, int64_t offset);
  // Closes the reader.
  ~BWContentItemSender() override;
  BWContentItemSender(const BWContentItemSender&) = delete;
  BWContentItemSender& operator=(const BWContentItemSender&) = delete;

  int32_t objId() const override { return mObjId.load(); }
  void setObjId(int32_t objId) { mObjId.store(objId); }
  sdk::channel::ShareRecordPtr shareRecord() const;
  void setShareRecord(const sdk::channel::ShareRecordPtr& record);
  int64_t sendedLength() const { return mSendedLength.load(); }
  // Where it started: the offset asked for (0 for a negative one).
  int64_t offset() const { return mOffset; }
  int64_t totalLength() const { return mTotalLength; }
  const BWContentItemPtr& item() const { return mItem; }
  bool isThumbnail() const { return mIsThumbnail; }
  // Everything up to totalLength was given and the stream was told the end (its end frame
  // follows the data), whether or not eof has been heard yet.
  bool gaveEnd() const { return mGaveEnd.load(); }
  void setDelegate(std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate);
  // Expects the file the record offered (BWContentItemReader::expectOffered); before the
  // first bytes are asked for. Tells whether the file opened is still that one: false
  // (isChanged, nothing to send) when it changed since its offer.
  bool expectOffered(const sdk::channel::ShareRecordPtr& record, const std::string& typeName,
                     const std::string& contentId);
  // The file was found changed since its offer, at the open or while it was sent.
  bool isChanged() const { return mChanged.load(); }

  // The next bytes, at most max: the count; 0 at the end, negative on failure.
  // Progress is told after every call, also for 0.
  int32_t getBytesMax(uint8_t* buffer, int32_t max) override;
  // finished when everything up to totalLength was sent without failure, else errored.
  void eof() override;
  void error(const std::optional<std::string>& text) override;
  void canceled() override;

 private:
  std::shared_ptr<BWAirDropSenderOrReceiveDelegate> delegate() const;

  BWContentItemPtr mItem;
  bool mIsThumbnail;
  std::unique_ptr<BWContentItemReader> mReader;
  int64_t mTotalLength = 0;
  int64_t mOffset = 0;
  std::atomic<int64_t> mSendedLength{0};
  std::atomic<int32_t> mObjId{0};
  std::atomic<bool> mFailed{false};
  std::atomic<bool> mGaveEnd{false};
  std::atomic<bool> mChanged{false};
  mutable std::mutex mLock;  // guards the record and the delegate
  sdk::channel::ShareRecordPtr mShareRecord;
  std::weak_ptr<BWAirDropSenderOrReceiveDelegate> mDelegate;
};
