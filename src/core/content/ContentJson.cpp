/*
 * Reads typed members from JSON that may be malformed, and bounds what is written back. The
 * getters look a member up through member(), check its type and only then convert it; an absent,
 * null or mistyped member gives nullopt, so callers choose between a default and keeping the old
 * value. Mistyped members are also logged.
 */
#include "core/content/ContentJson.h"

#include <limits>

#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::content::wire {

namespace {
const char* const kTag = "ContentObject";

// The member when it is given; null when absent or null.
const Json::Value* member(const Json::Value& value, const char* key) {
  // JsonCpp's find() fails on a value that is neither an object nor null, so other kinds are
  // turned away first.
  if (!value.isObject()) return nullptr;
  const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
  if (!found || found->isNull()) return nullptr;
  return found;
}

void wrongType(const char* key, const char* wanted) {
  LogMgr::warn(kTag, "member %s is not %s; ignored", key, wanted);
}
}  // namespace

bool has(const Json::Value& value, const char* key) {
  // A member holding an explicit null counts as present here, whereas the getters treat it as
  // absent.
  return value.isObject() && value.isMember(key);
}

std::optional<std::string> getString(const Json::Value& value, const char* key,
                                     std::size_t maxBytes) {
  const Json::Value* found = member(value, key);
  if (!found) return std::nullopt;
  if (!found->isString()) {
    wrongType(key, "a string");
    return std::nullopt;
  }
  std::string text = getJsonString(value, key);
  // Unbounded text is returned as it came, without the UTF-8 clean-up below.
  if (maxBytes == kUnbounded) return text;
  if (text.size() > maxBytes) {
    LogMgr::warn(kTag, "member %s is %zu bytes long; cut to %zu", key, text.size(), maxBytes);
  }
  return sdk::common::sanitizeUtf8(text, maxBytes);
}

std::optional<std::wstring> getWString(const Json::Value& value, const char* key,
                                       std::size_t maxBytes) {
  std::optional<std::string> text = getString(value, key, maxBytes);
  if (!text) return std::nullopt;
  return sdk::common::StringToWString(*text);
}

std::optional<bool> getBool(const Json::Value& value, const char* key) {
  const Json::Value* found = member(value, key);
  if (!found) return std::nullopt;
  // Whole numbers are accepted as booleans too, so 1 passes and "true" in quotes does not.
  if (!found->isBool() && !found->isIntegral()) {
    wrongType(key, "a boolean");
    return std::nullopt;
  }
  return getJsonBool(value, key);
}

std::optional<int32_t> getInt(const Json::Value& value, const char* key) {
  const Json::Value* found = member(value, key);
  if (!found) return std::nullopt;
  // Tests the range as well as the type: 3000000000 does not fit and is ignored, not truncated.
  if (!found->isInt()) {
    wrongType(key, "a 32-bit integer");
    return std::nullopt;
  }
  return getJsonInt(value, key);
}

std::optional<int64_t> getInt64(const Json::Value& value, const char* key) {
  const Json::Value* found = member(value, key);
  if (!found) return std::nullopt;
  if (!found->isInt64()) {
    wrongType(key, "a 64-bit integer");
    return std::nullopt;
  }
  return getJsonInt64(value, key);
}

std::wstring boundWide(const std::wstring& text, std::size_t maxBytes) {
  // The limit counts UTF-8 bytes, not wide characters, so the text is converted before it is
  // measured.
  std::string utf8 = sdk::common::WStringToString(text);
  if (utf8.size() <= maxBytes) return text;
  return sdk::common::StringToWString(sdk::common::sanitizeUtf8(utf8, maxBytes));
}

int64_t secondsToMillis(int64_t seconds) {
  int64_t result = 0;
  // Saturates instead of overflowing, which would be undefined for signed integers:
  // 9300000000000000 seconds gives the int64 maximum.
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &result)) {
    return seconds < 0 ? std::numeric_limits<int64_t>::min()
                       : std::numeric_limits<int64_t>::max();
  }
  return result;
}

}  // namespace sdk::content::wire
