// How the command line describes users, records and results.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWRecord.h"
#include "core/channel/share/ShareRecord.h"

namespace brindlow::cli {

// "device_id", "name", "icon", "ip", "status", "model", "os_type".
Json::Value userFields(const BWUserInfo& user);
// The user's name, or its device id when it has none.
std::string userLabel(const BWUserInfo& user);
// What a user's status number says it is doing: "idle", "sending", "receiving", "group".
std::string userStatusName(int32_t status);
// Whether the user is the one `send --to` asked for: its device id exactly, or its name
// without regard to case.
bool isWantedUser(const std::string& wanted, const std::string& name, const std::string& id);

// "record" (unique id), "kind" ("item" or "collection"), "name", "type", "size", "count".
Json::Value recordFields(const sdk::channel::ShareRecordPtr& record);
// The record's display name.
std::string recordName(const sdk::channel::ShareRecordPtr& record);
// "2.1 MB" for a file, "4 files, 2.1 MB" for a folder or an album.
std::string recordSizeText(const sdk::channel::ShareRecordPtr& record);

// The result's name as peers and logs know it: "PeerDisconnected", "Canceled", ...
std::string errorName(int32_t code);
// The name and what it means: "PeerDisconnected: the other device left", or with the
// peer's name "PeerDisconnected: Alice left".
std::string errorText(int32_t code, const std::string& peer = "");

// A path of the core (stored or absolute) as an absolute path.
std::string absolutePath(const std::string& path);

}  // namespace brindlow::cli
