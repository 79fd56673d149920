#include "core/channel/wire/ContentItemsMessage.h"

#include <algorithm>

#include "core/channel/discovery/LocalUser.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

using sdk::common::WStringToString;

namespace {
const char* const kTag = "ContentItemsMessage";

Json::Value itemEntry(const ItemShareRecord& record, const std::string& senderName,
                      const std::string& time) {
  const sdk::content::ContentItemPtr& item = record.mItem;
  auto entry = std::make_shared<Json::Value>(Json::objectValue);
  if (item) {
    sdk::common::JsonPtr own = item->toJson();
    if (own && own->isObject()) *entry = std::move(*own);
  }
  (*entry)["has_item"] = item != nullptr;
  record.write(entry);
  if (item) {
    if (item->hasThumbnail()) (*entry)["filename"] = "dumy";
    (*entry)["subtype"] = "thumbnail";
    (*entry)["url"] = kItemEntryUrl;
    const std::wstring name = item->getName();
    const std::size_t dot = name.rfind(L'.');
    (*entry)["rawfile_ext"] =
        dot == std::wstring::npos ? std::string() : WStringToString(name.substr(dot + 1));
    (*entry)["rawfilename"] = WStringToString(sdk::common::getFileNameFromPath(name));
    (*entry)["sender"] = senderName;
    (*entry)["time"] = time;
  }
  return std::move(*entry);
}

// Why an entry of an offer is no item; empty when it is one. An entry whose "has_item" is
// not true is an empty record by the wire's own rule, and one the record reader refuses
// (a record id out of form, an item id too long) is no item either.
std::string entryFault(const Json::Value& entry, const ItemShareRecordPtr& record) {
  if (!entry.isObject()) return "an entry is not an object";
  if (!record) return "an entry is no share record";
  const Json::Value* hasItem = message_detail::findMember(entry, "has_item");
  if (hasItem && !(hasItem->isBool() && hasItem->asBool())) return {};
  const Json::Value* name = message_detail::findMember(entry, sdk::content::JSON_NAME);
  if (!name || !name->isString()) return "an item has no name";
  return ItemShareRecord::offerFault(record);
}

// The record id an entry gives itself; empty when it gives none in form.
std::string givenRecordId(const Json::Value& entry) {
  const Json::Value* id = message_detail::findMember(entry, "record_id");
  if (!id || !id->isString() || !isValidRecordId(id->asString())) return {};
  return id->asString();
}
}  // namespace

ContentItemsMessage::ContentItemsMessage() : Message(kMsgTypeContentItems) {}

ContentItemsMessage::~ContentItemsMessage() = default;

void ContentItemsMessage::addItemRecord(const ItemShareRecordPtr& record) {
  std::lock_guard lock(mBodyLock);
  mItemRecords.push_back(record);
  mBody.clear();
}

void ContentItemsMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  std::string body;
  {
    std::lock_guard lock(mBodyLock);
    if (sdk::common::isBlank(mBody)) {
      const std::string senderName = WStringToString(LocalUserManager::getLocalUserName());
      const std::string time = toIsoString(ShareClock::now());
      sdk::common::JSONArray entries;
      for (const ItemShareRecordPtr& record : mItemRecords) {
        if (!record) {
          LogMgr::error(kTag, "a null record in the offer; skipped");
          continue;
        }
        entries.append(itemEntry(*record, senderName, time));
      }
      mBody = jsonArrayToString(entries);
    }
    body = mBody;
  }
  Json::Value& o = *out;
  o["packet_type"] = "message";
  o["message"] = std::move(body);
  o["subject"] = "notify";
}

bool ContentItemsMessage::read(const sdk::common::JsonPtr& in) {
  {
    std::lock_guard lock(mBodyLock);
    mItemRecords.clear();
    mBody.clear();
  }
  mRefusal.reset();
  mExcessRecordIds.clear();
  if (!Message::read(in)) return false;
  const Json::Value* message = message_detail::findMember(*in, "message");
  // What a peer sends is checked, not asserted: a wrong form is its fault, logged, and the
  // offer holds no record.
  std::string text;
  if (message && message->isString()) {
    text = message->asString();
  } else {
    LogMgr::warn(kTag, "offer from %s without a \"message\" text; no records", mFrom.c_str());
  }
  LogMgr::trace(kTag, "Message Body: %s", text.c_str());
  auto body = std::make_shared<Json::Value>();
  if (!parseJson(text, body)) *body = Json::Value();
  if (!body->isArray() && !text.empty()) {
    LogMgr::warn(kTag, "offer from %s whose \"message\" is no JSON array; no records",
                 mFrom.c_str());
  }

  std::list<ItemShareRecordPtr> records;
  const std::optional<std::wstring> senderName = message_detail::registeredSenderName(mFrom);
  if (body->isArray() && !senderName) {
    LogMgr::debug(kTag, "offer from %s, who is not a known user; dropped", mFrom.c_str());
  } else if (body->isArray()) {
    const Json::ArrayIndex count =
        std::min(body->size(), static_cast<Json::ArrayIndex>(kMaxOfferRecords));
    // One entry that is no item makes the whole offer a forgery or a fault of its sender:
    // none of it is taken, so that thousands of junk entries never become records. Past the
    // first such entry only the record ids are gathered, to tell the sender.
    Refusal refusal;
    refusal.entries = body->size();
    for (Json::ArrayIndex i = 0; i < count; ++i) {
      const Json::Value& entry = (*body)[i];
      if (std::string id = givenRecordId(entry); !id.empty()) {
        refusal.recordIds.push_back(std::move(id));
      }
      if (!refusal.reason.empty()) continue;
      ItemShareRecordPtr record =
          ShareRecordFactory::createReceivedItemRecord(std::make_shared<Json::Value>(entry));
      if (record) {
        record->setDevice(mFrom, *senderName);
        ItemShareRecord::parseItemId(record);
      }
      if (std::string fault = entryFault(entry, record); !fault.empty()) {
        refusal.reason = "entry " + std::to_string(i + 1) + ": " + fault;
        continue;
      }
      records.push_back(std::move(record));
    }
    if (!refusal.reason.empty()) {
      records.clear();
      mRefusal = std::move(refusal);
    } else if (body->size() > count) {
      LogMgr::warn(kTag, "offer of %u records; only the first %zu are taken, the rest refused",
                   body->size(), kMaxOfferRecords);
      const Json::ArrayIndex end =
          std::min(body->size(), count + static_cast<Json::ArrayIndex>(kMaxOfferRecords));
      for (Json::ArrayIndex i = count; i < end; ++i) {
        if (std::string id = givenRecordId((*body)[i]); !id.empty()) {
          mExcessRecordIds.push_back(std::move(id));
        }
      }
    }
  }
  std::lock_guard lock(mBodyLock);
  mItemRecords = std::move(records);
  mBody = jsonToString(body);
  return true;
}

}  // namespace sdk::channel
