// How the command line describes users and records.
#pragma once

#include <string>

#include <json/value.h>

#include "app/foundation/BWUserInfo.h"
#include "app/service/BWRecord.h"
#include "core/channel/ShareRecord.h"

namespace brindlow::cli {

// "device_id", "name", "icon", "ip", "status", "model", "os_type".
Json::Value userFields(const BWUserInfo& user);
// "record" (unique id), "kind" ("item" or "collection"), "name", "type", "size", "count".
Json::Value recordFields(const sdk::channel::ShareRecordPtr& record);
// The record's display name.
std::string recordName(const sdk::channel::ShareRecordPtr& record);
// A path of the core (stored or absolute) as an absolute path.
std::string absolutePath(const std::string& path);

}  // namespace brindlow::cli
