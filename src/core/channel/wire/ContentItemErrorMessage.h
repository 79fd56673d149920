// "content_item_error": a device gives an offered item or collection up.
#pragma once

#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/channel/wire/Message.h"

namespace sdk::channel {

class ContentItemErrorMessage : public Message {
 public:
  ContentItemErrorMessage();
  // shareType: the share type of the reporting device's record.
  ContentItemErrorMessage(ShareType shareType, std::string recordId, ErrorCode errorCode);
  ~ContentItemErrorMessage() override;

  // Header, then "message": the text of {"record_id", "share_type", "error_code"}; no
  // "packet_type" and no "subject".
  void write(sdk::common::JsonPtr& out) override;
  // Header, then, only when the "message" text parses to an object, the three fields
  // (empty or 0 when missing). False when the header is unusable, the record id is
  // longer than it may be, or "share_type" is neither 0 nor 1.
  bool read(const sdk::common::JsonPtr& in) override;

  std::string mRecordId;
  ShareType mShareType = SHARE_TYPE_SEND;
  ErrorCode mErrorCode = ERROR_CODE_GENERAL_ERROR;
};

}  // namespace sdk::channel
