// Checked reads of content JSON that arrives from other devices. A member counts as
// given only when it is present, not null and of the expected type; a member of another
// type is logged and treated as absent, never thrown. Texts that become names or paths
// are bounded and made valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <json/json.h>
#include <optional>
#include <string>

namespace sdk::content::wire {

// Bounds of peer-given texts, in UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxExtensionBytes = 255;
// No bound: the text is kept byte for byte (ids, which must match exactly).
inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// The value is an object holding the key, whatever the member's type.
bool has(const Json::Value& value, const char* key);

std::optional<std::string> getString(const Json::Value& value, const char* key,
                                     std::size_t maxBytes);
std::optional<std::wstring> getWString(const Json::Value& value, const char* key,
                                       std::size_t maxBytes);
std::optional<bool> getBool(const Json::Value& value, const char* key);
std::optional<int32_t> getInt(const Json::Value& value, const char* key);
std::optional<int64_t> getInt64(const Json::Value& value, const char* key);

// The wide text cut to at most maxBytes of UTF-8, never within a character.
std::wstring boundWide(const std::wstring& text, std::size_t maxBytes);

// value * 1000, saturated instead of overflowing.
int64_t secondsToMillis(int64_t seconds);

}  // namespace sdk::content::wire
