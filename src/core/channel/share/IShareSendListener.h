// Hears the sending side of shares: records offered, downloads of them started and
// progressing, and the one final result of each record.
#pragma once

#include <cstdint>
#include <list>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"

namespace sdk::channel {

class IShareSendListener {
 public:
  virtual ~IShareSendListener() = default;
  // The records were just offered (before the offer goes out).
  virtual void onSent(std::list<ShareRecordPtr>& records) = 0;
  // The peer started downloading an item record's file (or its thumbnail).
  virtual void onSendStarted(ShareRecordPtr record, int64_t total) = 0;
  virtual void onSendProgress(ShareRecordPtr record, int64_t total, int64_t completed) = 0;
  // The record is finished; its status is already 2 (success) or 3. Called once per record.
  virtual void onSendResult(ShareRecordPtr record, bool success, ErrorCode code) = 0;
};

}  // namespace sdk::channel
