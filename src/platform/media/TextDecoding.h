// Decoding of legacy Chinese text found in old song tags.
#pragma once

#include <optional>
#include <string>

namespace platform::media {

// The bytes decoded as GB 18030 into UTF-8; nullopt when they are not valid GB 18030
// (an invalid or incomplete sequence). The empty text decodes to itself.
std::optional<std::string> decodeGb18030(const std::string& bytes);

// The text as ISO Latin-1 bytes when every character is at most U+00FF; nullopt
// otherwise (or for invalid UTF-8).
std::optional<std::string> toLatin1(const std::string& utf8);

}  // namespace platform::media
