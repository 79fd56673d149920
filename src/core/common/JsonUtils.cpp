#include "core/common/JsonUtils.h"

#include <sstream>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace {
const char* const kTag = "JsonUtils";

const Json::Value& nullValue() {
  static const Json::Value value;
  return value;
}

// The member, or null when the holder is not an object or has no such member.
const Json::Value& memberOf(const Json::Value& holder, const char* key) {
  if (!key || !holder.isObject()) return nullValue();
  const Json::Value* found = holder.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : nullValue();
}

const Json::Value& deref(const sdk::common::JsonPtr& holder) { return holder ? *holder : nullValue(); }

void warnType(const char* key, const char* wanted, const Json::Value& value) {
  LogMgr::warn(kTag, "member %s is not %s (type %d)", key ? key : "", wanted,
               static_cast<int>(value.type()));
}

// The value of the four hex digits at `at`, or -1.
int hex4(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The text with every escaped surrogate that is not half of a pair ("\ud800" alone) written
// as U+FFFD: the reader refuses a lone first half, and with it the whole text, so that one
// name a peer could not encode would lose every entry beside it. (A backslash stands only
// inside strings in JSON, and every escape is read whole, so "\\ud800" is left as it is.)
std::string withLoneSurrogatesReplaced(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size();
       i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int first = hex4(text, i + 2);
    const bool high = first >= 0xD800 && first <= 0xDBFF;
    const bool low = first >= 0xDC00 && first <= 0xDFFF;
    if (high && text.compare(i + 6, 2, "\\u") == 0) {
      const int second = hex4(text, i + 8);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (high || low) {
      out.append(text, copied, i - copied).append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  if (copied == 0) return text;
  return out.append(text, copied, std::string::npos);
}

Json::StreamWriterBuilder compactWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return builder;
}
}  // namespace

bool parseJson(const std::string& text, const sdk::common::JsonPtr& value) {
  if (!value) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["stackLimit"] = sdk::common::kJsonMaxDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  try {
    const std::string readable = withLoneSurrogatesReplaced(text);
    if (!reader->parse(readable.data(), readable.data() + readable.size(), &parsed, &errors)) {
      return false;
    }
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "parseJson: %s", e.what());
    return false;
  }
  *value = std::move(parsed);
  return true;
}

std::string jsonToString(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = compactWriter();
  return Json::writeString(builder, value) + "\n";
}

std::string jsonToString(const sdk::common::JsonPtr& value) { return jsonToString(deref(value)); }

std::string jsonArrayToString(const sdk::common::JSONArray& value) {
  return jsonToString(static_cast<const Json::Value&>(value));
}

sdk::common::JsonPtr getJsonMember(const Json::Value& holder, const char* key) {
  if (!key || !holder.isObject() || !holder.isMember(key)) {
    return std::make_shared<Json::Value>(Json::Value(""));
  }
  return std::make_shared<Json::Value>(memberOf(holder, key));
}

sdk::common::JsonPtr getJsonMember(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonMember(deref(holder), key);
}

std::string getJsonString(const Json::Value& holder, const char* key) {
  const Json::Value& v = memberOf(holder, key);
  if (v.isNull()) return "";
  if (!v.isString()) {
    warnType(key, "a string", v);
    return "";
  }
  return v.asString();
}

std::string getJsonString(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonString(deref(holder), key);
}

std::wstring getJsonWString(const Json::Value& holder, const char* key) {
  return sdk::common::StringToWString(getJsonString(holder, key));
}

std::wstring getJsonWString(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonWString(deref(holder), key);
}

bool getJsonBool(const Json::Value& holder, const char* key) {
  const Json::Value& v = memberOf(holder, key);
  if (v.isNull()) return false;
  if (v.isBool()) return v.asBool();
  // Every number converts to a double without throwing (an integer of 2^63 or more would
  // throw as a signed one), and a nonzero integer never rounds to zero.
  if (v.isNumeric()) return v.asDouble() != 0.0;
  warnType(key, "a boolean", v);
  return false;
}

bool getJsonBool(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonBool(deref(holder), key);
}

int32_t getJsonInt(const Json::Value& holder, const char* key) {
  const Json::Value& v = memberOf(holder, key);
  if (v.isNull()) return 0;
  if (!v.isInt()) {
    warnType(key, "a 32-bit integer", v);
    return 0;
  }
  return v.asInt();
}

int32_t getJsonInt(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonInt(deref(holder), key);
}

int64_t getJsonInt64(const Json::Value& holder, const char* key) {
  const Json::Value& v = memberOf(holder, key);
  if (v.isNull()) return 0;
  if (!v.isInt64()) {
    warnType(key, "a 64-bit integer", v);
    return 0;
  }
  return v.asInt64();
}

int64_t getJsonInt64(const sdk::common::JsonPtr& holder, const char* key) {
  return getJsonInt64(deref(holder), key);
}
