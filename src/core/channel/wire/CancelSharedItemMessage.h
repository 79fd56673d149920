// "cancel_shared_item": either side cancels a share.
#pragma once

#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/Message.h"

namespace sdk::channel {

class CancelSharedItemMessage : public Message {
 public:
  CancelSharedItemMessage();
  // shareType: the direction of the share as the cancelling device sees it.
  CancelSharedItemMessage(ShareType shareType, std::string recordId);
  ~CancelSharedItemMessage() override;

  // Header, then "packet_type" "message", "subject" "cancel_item" and "message": the
  // text of {"record_id", "share_type"}.
  void write(sdk::common::JsonPtr& out) override;
  // Header, then the fields from the "message" text; a text that does not parse leaves
  // them empty and 0. False when the header is unusable, the record id is longer than
  // it may be, or "share_type" is neither 0 nor 1.
  bool read(const sdk::common::JsonPtr& in) override;

  std::string mRecordId;
  ShareType mShareType = SHARE_TYPE_SEND;
};

}  // namespace sdk::channel
