// "content_item_exist": the receiver already holds an offered item or collection, so
// the sender can count it as delivered.
#pragma once

#include <string>

#include "core/channel/wire/Message.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

class ContentItemExistMessage : public Message {
 public:
  ContentItemExistMessage();
  // One item of an offer.
  ContentItemExistMessage(sdk::content::ContentType itemType, std::string itemId,
                          std::string recordId);
  // A whole collection: record id and item id are both the record id.
  explicit ContentItemExistMessage(std::string recordId);
  ~ContentItemExistMessage() override;

  // Header, then "packet_type" "message", "subject" "item_exists" and "message": the
  // text of {"is_collection", "item_id", "record_id"} plus "item_type" (a type name)
  // for an item.
  void write(sdk::common::JsonPtr& out) override;
  // Header, then the fields from the "message" text; a text that does not parse
  // leaves them empty (file type, not a collection). False when the header is unusable
  // or an id is longer than it may be.
  bool read(const sdk::common::JsonPtr& in) override;

  std::string mRecordId;
  bool mIsCollection = false;
  sdk::content::ContentType mItemType = sdk::content::CONTENT_TYPE_FILE;
  std::string mItemId;
};

}  // namespace sdk::channel
