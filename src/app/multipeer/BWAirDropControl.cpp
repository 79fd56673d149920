#include "app/multipeer/BWAirDropControl.h"

#include <json/reader.h>
#include <json/writer.h>

#include "app/foundation/BWUtils.h"
#include "app/multipeer/ADStream.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/multipeer/BWContentItemSender.h"

namespace airdrop_control {

std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::optional<Json::Value> parseObject(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject()) {
    return std::nullopt;
  }
  return root;
}

std::optional<Json::Value> parseObject(const std::vector<std::uint8_t>& data) {
  return parseObject(std::string(data.begin(), data.end()));
}

std::optional<std::string> stringMember(const Json::Value& object, const char* key) {
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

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

void cancelFirstSender(ADStream& stream, const sdk::channel::ShareRecordPtr& record) {
  for (const auto& object : stream.sendObjs()) {
    auto sender = std::dynamic_pointer_cast<BWContentItemSender>(object);
    if (sender && sender->shareRecord() == record) {
      stream.cancel(object);
      return;
    }
  }
}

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
