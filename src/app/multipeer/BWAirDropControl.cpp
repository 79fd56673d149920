/*
 * Turns JSON text from a peer into typed values and share records, and finds the stream objects
 * that belong to a record. The member readers answer with an empty optional instead of throwing or
 * converting, and the body reader builds on them: it checks each element's type and sender before
 * it makes records. The functions keep no state between calls; cancelling works on the lists the
 * stream hands out.
 */
#include "app/multipeer/BWAirDropControl.h"

#include <json/writer.h>

#include "app/foundation/utils/BWUtils.h"
#include "app/multipeer/ADStream.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/multipeer/BWContentItemSender.h"
#include "core/channel/wire/Message.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace airdrop_control {

std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Text that is empty, does not parse or holds another JSON type, such as an array, gives none, so
// a caller that got a value can look up members directly.
std::optional<Json::Value> parseObject(const std::string& text) {
  auto root = std::make_shared<Json::Value>();
  if (text.empty() || !parseJson(text, root) || !root->isObject()) return std::nullopt;
  return std::move(*root);
}

std::optional<Json::Value> parseObject(const std::vector<std::uint8_t>& data) {
  return parseObject(std::string(data.begin(), data.end()));
}

// The object must be a JSON object or null, since jsoncpp's find raises an error on other types.
// An absent member comes back as a null pointer and is treated like one of the wrong type.
std::optional<std::string> stringMember(const Json::Value& object, const char* key) {
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

// The number must fit in 64 signed bits: 3 and 3.0 give 3, while 3.5, 2^63 and the text "3" give
// none.
std::optional<int64_t> intMember(const Json::Value& object, const char* key) {
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (!value || !value->isInt64()) return std::nullopt;
  // A number with a fraction is not an integer, even when jsoncpp could convert it.
  if (value->isDouble() && !value->isIntegral()) return std::nullopt;
  return value->asInt64();
}

std::optional<bool> boolMember(const Json::Value& object, const char* key) {
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (!value || !value->isBool()) return std::nullopt;
  return value->asBool();
}

namespace {
constexpr const char* kTag = "PeerDeviceDiscovery";
}  // namespace

// An element that ends the reading does not undo the earlier ones: the offers gathered before it
// are still returned.
std::vector<Offer> offersOfBody(
    const std::string& text, const std::string& deviceId,
    const std::function<std::optional<std::string>(const std::string& deviceId)>& username) {
  std::vector<Offer> offers;
  auto parsed = std::make_shared<Json::Value>();
  if (!parseJson(text, parsed) || !parsed->isArray()) {
    LogMgr::warn(kTag, "Parse json failed");
    return offers;
  }
  const Json::Value& body = *parsed;
  // The records are the sending device's own: its device id is the one it was found with.
  auto deviceName = [&](const Json::Value& element) -> std::optional<std::string> {
    const auto from = stringMember(element, "from");
    if (!from || *from != deviceId) return std::nullopt;
    return username(*from);
  };
  for (const Json::Value& element : body) {
    if (!element.isObject()) {
      LogMgr::error(kTag, "Failed to createMessage, msgType=");
      return offers;
    }
    const std::string type = sdk::channel::MessageFactory::getMessageType(element);
    // The message made here is dropped; it only shows that the type is known. A known type that
    // neither branch below handles adds no offer, and reading goes on.
    if (!sdk::channel::MessageFactory::createMessage(type)) {
      LogMgr::error(kTag, "Failed to createMessage, msgType=%s", type.c_str());
      return offers;
    }
    if (type == "content_items") {
      Offer records;
      const auto message = stringMember(element, "message");
      const auto name = deviceName(element);
      if (!message) {
        LogMgr::warn(kTag, "The value of message is null in ContentItem json ");
      } else if (name) {
        // The message member is a string that itself holds a JSON array, so it needs a second
        // parse. If that fails, only this element's records are lost and the outer loop continues.
        auto entries = std::make_shared<Json::Value>();
        if (!parseJson(*message, entries) || !entries->isArray()) {
          LogMgr::warn(kTag, "Body is not one JsonArray, Invalid!!");
        } else {
          for (const Json::Value& entry : *entries) {
            // Unlike in the outer loop, a bad entry is passed over alone and the entries after it
            // still count.
            if (!entry.isObject()) continue;
            auto record = sdk::channel::ShareRecordFactory::createReceivedItemRecord(
                std::make_shared<Json::Value>(entry));
            if (!record) continue;
            record->setDevice(deviceId, sdk::common::StringToWString(*name));
            sdk::channel::ItemShareRecord::parseItemId(record);
            records.push_back(record);
          }
        }
      }
      offers.push_back(std::move(records));
    } else if (type == "contents_notify") {
      Offer records;
      const auto name = deviceName(element);
      static constexpr char kContents[] = "contents";
      // Here the records lie directly in the element as an array, with no second parse. The key's
      // end leaves out the terminating zero: sizeof gives 9, the name has 8 characters.
      const Json::Value* contents = element.find(kContents, kContents + sizeof kContents - 1);
      if (name && contents && contents->isArray()) {
        for (const Json::Value& entry : *contents) {
          if (!entry.isObject()) continue;
          auto record = sdk::channel::ShareRecordFactory::create(entry);
          if (!record) continue;
          record->setDevice(deviceId, sdk::common::StringToWString(*name));
          // This array may mix items and collections; only item records have their item id parsed.
          if (record->mRecordType == sdk::channel::kRecordTypeItem) {
            sdk::channel::ItemShareRecord::parseItemId(record);
          }
          records.push_back(record);
        }
      }
      if (!records.empty()) offers.push_back(std::move(records));
    }
  }
  return offers;
}

// The type name is compared first, so an equal id under another content type does not match. A
// null record, or one without its item or collection, holds nothing.
bool recordHolds(const sdk::channel::ShareRecordPtr& record, const std::string& typeName,
                 const std::string& contentId) {
  if (!record || BWUtils::contentTypeToNSString(record->getContentType()) != typeName) {
    return false;
  }
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    auto item = record->getItem();
    return item && item->getId() == contentId;
  }
  auto collection = record->getCollection();
  return collection && collection->holdsFile(contentId);
}

// Matches the record object itself, not one with equal contents. The loop runs over the vector
// sendObjs returned, and the function leaves after one cancel, so further senders of the same
// record stay queued.
void cancelFirstSender(ADStream& stream, const sdk::channel::ShareRecordPtr& record) {
  for (const auto& object : stream.sendObjs()) {
    auto sender = std::dynamic_pointer_cast<BWContentItemSender>(object);
    if (sender && sender->shareRecord() == record) {
      stream.cancel(object);
      return;
    }
  }
}

// The downloaders for a record's thumbnail and for its file both carry that record, so whichever
// comes first in the list is cancelled. Its canceled call then closes the temporary file and tells
// the download task, if that still exists.
void cancelFirstDownloader(ADStream& stream, const sdk::channel::ShareRecordPtr& record) {
  for (const auto& object : stream.receiveObjs()) {
    auto downloader = std::dynamic_pointer_cast<ADFileDownloader>(object);
    if (downloader && downloader->shareRecord == record) {
      stream.cancel(object);
      return;
    }
  }
}

}  // namespace airdrop_control
