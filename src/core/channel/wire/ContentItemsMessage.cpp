#include "core/channel/wire/ContentItemsMessage.h"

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
    Json::ArrayIndex count = body->size();
    if (count > kMaxOfferRecords) {
      LogMgr::warn(kTag, "offer of %u records; only the first %zu are taken", count,
                   kMaxOfferRecords);
      count = static_cast<Json::ArrayIndex>(kMaxOfferRecords);
    }
    for (Json::ArrayIndex i = 0; i < count; ++i) {
      ItemShareRecordPtr record = ShareRecordFactory::createReceivedItemRecord(
          std::make_shared<Json::Value>((*body)[i]));
      if (!record) {
        LogMgr::warn(kTag, "offer element %u makes no record; skipped", i);
        continue;
      }
      record->setDevice(mFrom, *senderName);
      ItemShareRecord::parseItemId(record);
      records.push_back(std::move(record));
    }
  }
  std::lock_guard lock(mBodyLock);
  mItemRecords = std::move(records);
  mBody = jsonToString(body);
  return true;
}

}  // namespace sdk::channel
