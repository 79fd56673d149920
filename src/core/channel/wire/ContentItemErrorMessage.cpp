/*
 * Converts the report that a share failed to and from JSON, with its fields packed as text under
 * "message". On reading, values are gathered in locals and reach the members only after the checks
 * have passed.
 */
#include "core/channel/wire/ContentItemErrorMessage.h"

#include "core/channel/wire/ContentMessage.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "ContentItemErrorMessage";
}  // namespace

ContentItemErrorMessage::ContentItemErrorMessage() : Message(kMsgTypeContentItemError) {}

ContentItemErrorMessage::ContentItemErrorMessage(ShareType shareType, std::string recordId,
                                                 ErrorCode errorCode)
    : Message(kMsgTypeContentItemError),
      mRecordId(std::move(recordId)),
      mShareType(shareType),
      mErrorCode(errorCode) {}

ContentItemErrorMessage::~ContentItemErrorMessage() = default;

void ContentItemErrorMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value body(Json::objectValue);
  body["record_id"] = mRecordId;
  body["share_type"] = static_cast<int32_t>(mShareType);
  body["error_code"] = static_cast<int32_t>(mErrorCode);
  (*out)["message"] = jsonToString(body);
}

bool ContentItemErrorMessage::read(const sdk::common::JsonPtr& in) {
  if (!Message::read(in)) return false;
  sdk::common::JsonPtr body = message_detail::parseMessageBody(*in);
  // Success without touching the members: a new message keeps its defaults, a reused one its
  // earlier values.
  if (!body || !body->isObject()) return true;
  std::string recordId;
  ShareType shareType = SHARE_TYPE_SEND;
  // Returning here leaves all three members as they were, so no half-read report is seen.
  if (!message_detail::readRecordId(*body, kTag, &recordId) ||
      !message_detail::readShareType(*body, kTag, &shareType)) {
    return false;
  }
  int32_t code = ERROR_CODE_GENERAL_ERROR;
  message_detail::readInt(*body, "error_code", &code);
  mRecordId = std::move(recordId);
  mShareType = shareType;
  // Cast without comparing it to the named codes, so users of mErrorCode must expect other numbers
  // too.
  mErrorCode = static_cast<ErrorCode>(code);
  return true;
}

}  // namespace sdk::channel
