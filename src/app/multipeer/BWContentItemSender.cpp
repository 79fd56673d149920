#include "app/multipeer/BWContentItemSender.h"

BWContentItemSender::BWContentItemSender(BWContentItemPtr item, bool isThumbnail, int64_t offset)
    : mItem(std::move(item)), mIsThumbnail(isThumbnail) {
  const uint64_t start = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  mOffset = static_cast<int64_t>(start);
  mSendedLength.store(static_cast<int64_t>(start));
  if (!mItem || offset < 0) {
    mFailed.store(true);
    return;
  }
  mReader = std::make_unique<BWContentItemReader>(mItem, isThumbnail, start, kReadBlockSize);
  mTotalLength = static_cast<int64_t>(mReader->contentLength());
  // A thumbnail that does not exist is an empty object, sent whole; anything else that
  // cannot be opened has failed.
  const bool emptyThumbnail = isThumbnail && mTotalLength == 0 && start == 0;
  if (!emptyThumbnail && mReader->open() != 0) mFailed.store(true);
}

BWContentItemSender::~BWContentItemSender() {
  if (mReader) mReader->close();
}

sdk::channel::ShareRecordPtr BWContentItemSender::shareRecord() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mShareRecord;
}

void BWContentItemSender::setShareRecord(const sdk::channel::ShareRecordPtr& record) {
  std::lock_guard<std::mutex> lock(mLock);
  mShareRecord = record;
}

void BWContentItemSender::setDelegate(std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mLock);
  mDelegate = std::move(delegate);
}

std::shared_ptr<BWAirDropSenderOrReceiveDelegate> BWContentItemSender::delegate() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDelegate.lock();
}

bool BWContentItemSender::expectOffered(const sdk::channel::ShareRecordPtr& record,
                                        const std::string& typeName, const std::string& contentId) {
  if (!mReader) return true;
  mReader->expectOffered(record, typeName, contentId);
  if (mReader->isAsOffered()) return true;
  mChanged.store(true);
  mFailed.store(true);
  return false;
}

int32_t BWContentItemSender::getBytesMax(uint8_t* buffer, int32_t max) {
  int32_t count = 0;
  if (!mFailed.load() && mReader && buffer && max > 0 &&
      mSendedLength.load() < mTotalLength) {
    auto block = mReader->readDataWithOffsetWithLength(nullptr, nullptr, static_cast<uint32_t>(max));
    if (!block) {
      mFailed.store(true);
    } else {
      count =
          static_cast<int32_t>(std::min<std::size_t>(block->size(), static_cast<std::size_t>(max)));
      // Nothing more to read before totalLength: the item was cut short under us.
      if (count == 0) mFailed.store(true);
    }
    // The last bytes go out only while the file is still the one offered; a failed read is
    // told apart the same way (a file cut shorter than its offer changed, it was not lost).
    if ((mFailed.load() || mReader->remainSize() == 0) && !mReader->isAsOffered()) {
      mChanged.store(true);
      mFailed.store(true);
    }
    if (mFailed.load()) {
      count = 0;
    } else {
      std::copy(block->begin(), block->begin() + count, buffer);
    }
  }
  mSendedLength.fetch_add(count);
  if (auto owner = delegate()) owner->postProgress(*this);
  // A failure is an error frame on the wire, never an end frame: the receiver must not take
  // what it has for the whole item.
  if (mFailed.load() || (count == 0 && mSendedLength.load() < mTotalLength)) return -1;
  if (count == 0) mGaveEnd.store(true);
  return count;
}

void BWContentItemSender::eof() {
  auto owner = delegate();
  if (!owner) return;
  if (mFailed.load() || mSendedLength.load() < mTotalLength) {
    owner->errored(*this);
  } else {
    owner->finished(*this);
  }
}

void BWContentItemSender::error(const std::optional<std::string>& /*text*/) {
  if (auto owner = delegate()) owner->errored(*this);
}

void BWContentItemSender::canceled() {
  if (auto owner = delegate()) owner->cancled(*this);
}
