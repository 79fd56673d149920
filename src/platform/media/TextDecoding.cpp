/*
 * Converts strings between GB 18030, Latin-1 and UTF-8. decodeGb18030 and toLatin1 give nothing
 * unless the whole input converts, while latin1UnlessUtf8 has an answer for any bytes. That one
 * first walks the input with sequenceAt to judge it, and rewrites it only in a second pass. No
 * state is kept between calls.
 */
#include "platform/media/TextDecoding.h"

#include <cerrno>
#include <iconv.h>

#include <cstdint>
#include <vector>

namespace platform::media {

std::optional<std::string> decodeGb18030(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input = bytes;
  // iconv fails when the output is full, so the room is set aside first: four bytes for each input
  // byte is more than a GB 18030 character needs (two bytes become at most three, four become
  // four).
  std::vector<char> output(bytes.size() * 4 + 16);
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  return std::string(output.data(), output.size() - outLeft);
}

std::optional<std::string> toLatin1(const std::string& utf8) {
  std::string result;
  result.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      result.push_back(static_cast<char>(c));
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // Two bytes carry one value: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A lead byte above C3 would
      // give more than 0xFF, so only C2 and C3 come here.
      unsigned value = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      result.push_back(static_cast<char>(value));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return result;
}

namespace {

// The length of the well-formed UTF-8 sequence starting at i (1 for ASCII); 0 when none does.
std::size_t sequenceAt(const std::string& text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  uint32_t value = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    value = c & 0x1Fu;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    value = c & 0x0Fu;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    value = c & 0x07u;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not well formed.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The length picks the smallest value allowed: C0 80 gives 0, below 0x80, and is refused. ED A0
  // 80 gives 0xD800, a surrogate.
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string latin1UnlessUtf8(const std::string& bytes) {
  bool anyMultiByte = false;
  bool anyStray = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequenceAt(bytes, i);
    if (length == 0) {
      anyStray = true;
      // One byte only, so that a good sequence right after a stray byte is still found.
      ++i;
    } else {
      anyMultiByte = anyMultiByte || length > 1;
      i += length;
    }
  }
  if (!anyStray || anyMultiByte) return bytes;
  std::string decoded;
  decoded.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      decoded.push_back(byte);
    } else {
      // E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
      decoded.push_back(static_cast<char>(0xC0 | (c >> 6)));
      decoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return decoded;
}

}  // namespace platform::media
