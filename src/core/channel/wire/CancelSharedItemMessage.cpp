/*
 * Carries the cancelling of one share between its wire JSON and its two fields. The fields travel
 * as JSON text inside the outer JSON, so write() serialises twice over and read() parses that
 * inner text after the header.
 */
#include "core/channel/wire/CancelSharedItemMessage.h"

#include "core/channel/wire/ContentMessage.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "CancelSharedItemMessage";
}  // namespace

CancelSharedItemMessage::CancelSharedItemMessage() : Message(kMsgTypeCancelSharedItem) {}

CancelSharedItemMessage::CancelSharedItemMessage(ShareType shareType, std::string recordId)
    : Message(kMsgTypeCancelSharedItem), mRecordId(std::move(recordId)), mShareType(shareType) {}

CancelSharedItemMessage::~CancelSharedItemMessage() = default;

void CancelSharedItemMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value body(Json::objectValue);
  body["record_id"] = mRecordId;
  body["share_type"] = static_cast<int32_t>(mShareType);
  Json::Value& o = *out;
  o["packet_type"] = "message";
  o["message"] = jsonToString(body);
  o["subject"] = "cancel_item";
}

bool CancelSharedItemMessage::read(const sdk::common::JsonPtr& in) {
  // Cleared before the header check, so a reused message keeps no values from an earlier read,
  // even when this one fails.
  mRecordId.clear();
  mShareType = SHARE_TYPE_SEND;
  if (!Message::read(in)) return false;
  sdk::common::JsonPtr body = message_detail::parseMessageBody(*in);
  if (!body) return true;
  // The share type is read only once the record id has passed.
  return message_detail::readRecordId(*body, kTag, &mRecordId) &&
         message_detail::readShareType(*body, kTag, &mShareType);
}

}  // namespace sdk::channel
