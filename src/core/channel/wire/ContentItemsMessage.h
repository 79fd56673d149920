// "content_items": the offer of single items, one item record each.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/Message.h"

namespace sdk::channel {

// The "url" of every item entry; receivers ignore it.
inline constexpr const char* kItemEntryUrl = "http://peer";

class ContentItemsMessage : public Message {
 public:
  ContentItemsMessage();
  ~ContentItemsMessage() override;
  ContentItemsMessage(const ContentItemsMessage&) = delete;
  ContentItemsMessage& operator=(const ContentItemsMessage&) = delete;

  // Header, then "packet_type" "message", "subject" "notify" and "message": the
  // compact text of the array of item entries. The text is built once and kept in
  // mBody until a record is added.
  //
  // An entry is the item's own JSON, then "has_item", then the record keys, then for a
  // record with item: "filename" "dumy" (items with a thumbnail), "subtype"
  // "thumbnail", "url", "rawfile_ext" and "rawfilename" (from the display name), the
  // local user's name as "sender" and the current time as "time".
  void write(sdk::common::JsonPtr& out) override;
  // Header, then the records of the array in the "message" text, each given the
  // sender's id and registered name. A missing "message" or a body that is not an
  // array is reported and gives no records; a sender the user registry does not hold
  // gives no records. An offer of which one entry is no item (not an object, or an item
  // without an id, a name or a size) is refused whole: no records, and mRefusal says
  // why. False only when the header is unusable.
  bool read(const sdk::common::JsonPtr& in) override;

  // Appends the record and drops the kept text.
  void addItemRecord(const ItemShareRecordPtr& record);

  std::list<ItemShareRecordPtr> mItemRecords;
  // Why a received offer was refused whole, and the record ids its entries gave (those
  // well formed, at most kMaxOfferRecords): the sender is told about each of them.
  struct Refusal {
    std::size_t entries = 0;
    std::string reason;
    std::vector<std::string> recordIds;
  };
  std::optional<Refusal> mRefusal;
  // The record ids of the entries past the first kMaxOfferRecords of an offer otherwise taken
  // (at most kMaxOfferRecords of them): refused one by one, so that its sender ends them too
  // rather than waiting for them.
  std::vector<std::string> mExcessRecordIds;
  // The kept text of the body; empty while not built.
  std::string mBody;

 private:
  std::mutex mBodyLock;
};

using ContentItemsMessagePtr = std::shared_ptr<ContentItemsMessage>;

}  // namespace sdk::channel
