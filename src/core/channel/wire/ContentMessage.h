// "contents_notify": the offer of albums and folders, one collection record each.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/Message.h"

namespace sdk::channel {

// Elements of one received offer ("content_items" or "contents_notify") that are
// looked at; later ones are dropped with a warning.
inline constexpr std::size_t kMaxOfferRecords = 5000;

class ContentMessage : public Message {
 public:
  ContentMessage();
  ~ContentMessage() override;

  // Header, then "contents": an array with the JSON of every collection record of
  // mRecords (record keys and "collection"), or null when there is none.
  void write(sdk::common::JsonPtr& out) override;
  // Header, then one record per element of "contents" (by its "record_type"), each
  // given the sender's id and registered name. Elements that make no record are
  // skipped; a sender the user registry does not hold gives no records. False only
  // when the header is unusable.
  bool read(const sdk::common::JsonPtr& in) override;

  // The collection records of mRecords, in order.
  std::list<ShareRecordPtr> getCollectionRecords() const;

  // Only collection records reach the wire.
  std::list<ShareRecordPtr> mRecords;
};

using ContentMessagePtr = std::shared_ptr<ContentMessage>;

namespace message_detail {
// The registered display name of the sender, or nothing when the registry does not
// hold it.
std::optional<std::wstring> registeredSenderName(const std::string& from);
// Parses the string under "message" as JSON; null when missing, not a string or not
// JSON.
sdk::common::JsonPtr parseMessageBody(const Json::Value& in);
// "record_id" of a body (empty when missing or not a string); false, with a warning
// under the tag, when it is longer than kMaxRecordIdBytes.
bool readRecordId(const Json::Value& body, const char* tag, std::string* recordId);
// "share_type" of a body (0 when missing); false, with a warning under the tag, when
// it is not an integer or neither 0 nor 1.
bool readShareType(const Json::Value& body, const char* tag, ShareType* shareType);
}  // namespace message_detail

}  // namespace sdk::channel
