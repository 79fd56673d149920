#include "cli/RecordFields.h"

#include "app/foundation/BWUtils.h"
#include "core/common/StringUtils.h"

namespace brindlow::cli {

Json::Value userFields(const BWUserInfo& user) {
  Json::Value v(Json::objectValue);
  v["device_id"] = user.deviceId();
  v["name"] = user.userName();
  v["icon"] = user.userIcon();
  v["ip"] = user.hostAddress();
  v["status"] = user.status();
  v["model"] = user.deviceModel();
  v["os_type"] = user.osType();
  return v;
}

std::string recordName(const sdk::channel::ShareRecordPtr& record) {
  if (!record) return "";
  // Each kind of record holds only its own kind of content.
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    if (auto item = record->getItem()) return sdk::common::WStringToString(item->getName());
  } else if (auto collection = record->getCollection()) {
    return sdk::common::WStringToString(collection->mName);
  }
  return "";
}

Json::Value recordFields(const sdk::channel::ShareRecordPtr& record) {
  Json::Value v(Json::objectValue);
  if (!record) return v;
  v["record"] = record->getUniqueId();
  v["kind"] = record->mRecordType == sdk::channel::kRecordTypeItem ? "item" : "collection";
  v["name"] = recordName(record);
  v["type"] = BWUtils::contentTypeToNSString(record->getContentType());
  v["size"] = Json::Int64(record->getTotalSize());
  v["count"] = record->getItemCount();
  return v;
}

std::string absolutePath(const std::string& path) { return BWUtils::absolutePath(path); }

}  // namespace brindlow::cli
