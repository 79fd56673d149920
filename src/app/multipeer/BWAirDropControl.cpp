#include "app/multipeer/BWAirDropControl.h"

#include <json/reader.h>
#include <json/writer.h>

#include "app/foundation/BWUtils.h"
#include "app/multipeer/ADStream.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/service/BWContentItemSender.h"

namespace airdrop_control {

namespace {

bool treeHolds(const sdk::channel::CollectionObjectPtr& node, const std::string& id, int depth) {
  if (!node || depth > sdk::channel::kMaxCollectionDepth + 1) return false;
  for (const auto& child : node->getChildren()) {
    if (!child) continue;
    if (child->mIsCollection ? treeHolds(child, id, depth + 1) : child->mId == id) return true;
  }
  return false;
}

void listFiles(const sdk::channel::CollectionObjectPtr& node, int depth,
               std::unordered_set<std::string>* ids) {
  if (!node || depth > sdk::channel::kMaxCollectionDepth + 1) return;
  for (const auto& child : node->getChildren()) {
    if (!child) continue;
    if (child->mIsCollection) {
      listFiles(child, depth + 1, ids);
    } else {
      ids->insert(child->mId);
    }
  }
}

}  // namespace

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
                 const std::string& contentId, MemberIds* listed) {
  if (!record || BWUtils::contentTypeToNSString(record->getContentType()) != typeName) {
    return false;
  }
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    auto item = record->getItem();
    return item && item->getId() == contentId;
  }
  auto collection = record->getCollection();
  if (!collection) return false;
  if (!listed) return treeHolds(collection->mTree, contentId, 0);
  if (!*listed) {
    auto ids = std::make_shared<std::unordered_set<std::string>>();
    listFiles(collection->mTree, 0, ids.get());
    *listed = std::move(ids);
  }
  return (*listed)->count(contentId) != 0;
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
