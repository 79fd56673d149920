// Decoding of legacy text found in old song tags: Chinese, and Latin-1.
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

// Bytes of a tag that claims to be UTF-8: as they are when they are, or when they hold at
// least one well-formed multi-byte sequence (UTF-8 with faults, which the caller's check
// replaces by U+FFFD); decoded as Latin-1 into UTF-8 when no byte above 0x7F is part of a
// well-formed sequence (the text is no UTF-8 at all: an old tagger's Latin-1).
std::string latin1UnlessUtf8(const std::string& bytes);

}  // namespace platform::media
