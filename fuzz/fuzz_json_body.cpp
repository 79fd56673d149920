// Peer bytes as the JSON body of a general packet, then every typed read of a message.
#include <json/json.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/wire/Packet.h"
#include "core/common/JsonUtils.h"

namespace {

// Every getter on one key, on both the pointer and the value forms.
void readKey(const sdk::common::JsonPtr& holder, const char* key) {
  (void)getJsonString(holder, key);
  (void)getJsonWString(holder, key);
  (void)getJsonBool(holder, key);
  (void)getJsonInt(holder, key);
  (void)getJsonInt64(holder, key);
  sdk::common::JsonPtr member = getJsonMember(holder, key);
  (void)getJsonString(*holder, key);
  (void)getJsonWString(*holder, key);
  (void)getJsonBool(*holder, key);
  (void)getJsonInt(*holder, key);
  (void)getJsonInt64(*holder, key);
  sdk::common::JsonPtr again = getJsonMember(*holder, key);
  if (member) (void)jsonToString(member);
}

// Puts the fixed keys to a value of whatever kind, then, for an object, its own names. The caller
// starts at depth 0: objects at depths 0 to 3 have their names walked, while a value at depth 4
// gets the fixed keys and goes no deeper, which bounds the recursion on nested input.
void readValue(const sdk::common::JsonPtr& value, int depth) {
  static const char* const kKeys[] = {"msg_ver",
                                      "version",
                                      "msg_type",
                                      "msg_id",
                                      "packet_id",
                                      "from",
                                      "to",
                                      "packet_type",
                                      "subject",
                                      "message",
                                      "contents",
                                      "items",
                                      "containers",
                                      "type",
                                      "id",
                                      "ver",
                                      "name",
                                      "filesize",
                                      "has_thumbnail",
                                      "duration",
                                      "force_response",
                                      "org_network",
                                      "ssid",
                                      ""};
  for (const char* key : kKeys) readKey(value, key);
  // The kind is tested before getMemberNames, which JsonCpp refuses on strings, numbers and
  // arrays; arrays are therefore not descended into.
  if (depth > 3 || !value->isObject()) return;
  for (const std::string& name : value->getMemberNames()) {
    // Going through c_str() cuts a name at an embedded 0 byte, so a name of a, 0, b is looked up
    // as "a".
    readKey(value, name.c_str());
    sdk::common::JsonPtr member = getJsonMember(value, name.c_str());
    if (member) readValue(member, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  // The text a receiver reads from a packet stops at the first 0 byte.
  sdk::channel::GeneralPacket packet(raw);
  // Both texts run because they can differ: of the four bytes {, }, 0, x the body is {} while raw
  // keeps them all.
  for (const std::string& text : {packet.getBody(), raw}) {
    auto value = std::make_shared<Json::Value>();
    // A text that fails to parse ends only its own round, so the raw bytes still get their turn
    // after a body that fails.
    if (!parseJson(text, value)) continue;
    (void)jsonToString(value);
    readValue(value, 0);
  }
  return 0;
}
