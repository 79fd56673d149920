// JSON helpers used by every reader and writer of the core.
//
// Texts are parsed with a bounded nesting depth. The typed getters never throw: a
// missing or null member gives the default; a member of another type gives the
// default and a warning. A number of any kind reads as a boolean by whether it is zero.
#pragma once

#include <cstdint>
#include <json/json.h>
#include <memory>
#include <string>

namespace sdk::common {

// The core's array value: null until the first element is appended.
class JSONArray : public Json::Value {
 public:
  JSONArray() = default;
  virtual ~JSONArray() = default;
  JSONArray(const JSONArray&) = default;
  JSONArray& operator=(const JSONArray&) = default;
};

using JsonPtr = std::shared_ptr<Json::Value>;

// Deepest nesting of arrays and objects accepted from a text.
constexpr int kJsonMaxDepth = 64;

}  // namespace sdk::common

// Parses UTF-8 text into *value (which must be set); false on any error.
bool parseJson(const std::string& text, const sdk::common::JsonPtr& value);
// Compact text: no spaces or line breaks inside, one line feed at the end.
std::string jsonToString(const sdk::common::JsonPtr& value);
std::string jsonToString(const Json::Value& value);
std::string jsonArrayToString(const sdk::common::JSONArray& value);

sdk::common::JsonPtr getJsonMember(const sdk::common::JsonPtr& holder, const char* key);
sdk::common::JsonPtr getJsonMember(const Json::Value& holder, const char* key);
std::string getJsonString(const sdk::common::JsonPtr& holder, const char* key);
std::string getJsonString(const Json::Value& holder, const char* key);
std::wstring getJsonWString(const sdk::common::JsonPtr& holder, const char* key);
std::wstring getJsonWString(const Json::Value& holder, const char* key);
bool getJsonBool(const sdk::common::JsonPtr& holder, const char* key);
bool getJsonBool(const Json::Value& holder, const char* key);
int32_t getJsonInt(const sdk::common::JsonPtr& holder, const char* key);
int32_t getJsonInt(const Json::Value& holder, const char* key);
int64_t getJsonInt64(const sdk::common::JsonPtr& holder, const char* key);
int64_t getJsonInt64(const Json::Value& holder, const char* key);
