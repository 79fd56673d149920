// The control messages of the multipeer service: their types, and type-checked reading of
// their members (a member of another JSON type counts as missing, so a peer cannot make this
// side act on a number sent as text or the reverse).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/foundation/database/BWUserInfo.h"
#include "core/channel/share/ShareRecord.h"

class ADStream;

namespace airdrop_control {

constexpr int kTypeRequest = 2;
constexpr int kTypeFailed = 3;
constexpr int kTypeReconnected = 4;
constexpr int kTypeStopped = 5;
constexpr int kTypeExists = 6;

// Compact JSON text.
std::string jsonText(const Json::Value& value);
// The JSON object of the bytes; none for anything else.
std::optional<Json::Value> parseObject(const std::vector<std::uint8_t>& data);
std::optional<Json::Value> parseObject(const std::string& text);
std::optional<std::string> stringMember(const Json::Value& object, const char* key);
std::optional<int64_t> intMember(const Json::Value& object, const char* key);
std::optional<bool> boolMember(const Json::Value& object, const char* key);

// The offers of a message body from a peer, in body order: one list of item records per
// "content_items" element (also when it gives none) and one of records per
// "contents_notify" element that gives any. The records are the peer's own: an element is
// read only when its "from" is the peer's device id, and its records get that id and the
// name `username` gives for it (none: the element offers nothing). Reading ends at a body
// that is no JSON array, and before the first element that is no object or names a
// message type this device does not know.
using Offer = std::list<sdk::channel::ShareRecordPtr>;
std::vector<Offer> offersOfBody(
    const std::string& text, const std::string& deviceId,
    const std::function<std::optional<std::string>(const std::string& deviceId)>& username);

// The ids of a collection's files, listed once for a record asked many times.
// Whether the record holds the content: its item, or a file of its collection (looked up in
// the collection's index of its files), of that content type name.
bool recordHolds(const sdk::channel::ShareRecordPtr& record, const std::string& typeName,
                 const std::string& contentId);
// Cancels the first queued item sender of the record on the stream.
void cancelFirstSender(ADStream& stream, const sdk::channel::ShareRecordPtr& record);
// Cancels the first registered file downloader of the record on the stream.
void cancelFirstDownloader(ADStream& stream, const sdk::channel::ShareRecordPtr& record);

}  // namespace airdrop_control

// The process-wide object counter: its value, advanced by one.
std::int32_t airDropNextCounter();
// The user's stream (its peer's "stream" entry); null when none.
std::shared_ptr<ADStream> airDropStreamOf(const BWUserInfoPtr& user);
