// Helpers shared by the handlers: byte ranges, file responses, content types, escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/HttpServer.h"

struct sockaddr;

namespace platform::http {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeKind {
  None,           // no Range header, or one this server does not honour: send everything
  Satisfiable,    // one range inside the body
  Unsatisfiable,  // a range wholly past the end: answer 416
};

// Reads a "Range: bytes=..." value against a body of `total` bytes. Only single ranges are
// honoured ("N-", "N-M", "-S"); several ranges, other units or malformed values give None.
RangeKind parseRange(std::string_view header, uint64_t total, ByteRange& range);

// "bytes N-M/T".
std::string contentRangeValue(const ByteRange& range, uint64_t total);

// Answers with an open file: 200 with the whole file, or 206 with Content-Range for a
// satisfiable range, or 416 with "Content-Range: bytes */T". Takes the descriptor.
Response fileResponse(int fd, uint64_t total, const std::string& rangeHeader,
                      const std::string& contentType);

// The content type for a file name's extension; "application/octet-stream" when unknown.
std::string contentTypeForPath(std::string_view path);

// Without the spaces and tabs that may surround a header value.
std::string_view trimmed(std::string_view text);

// ASCII case folding for protocol tokens (header names, schemes, units, extensions): only
// A-Z change, whatever the process's locale, and a NUL is an ordinary byte.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string lowerAscii(std::string_view text);
bool equalsNoCaseAscii(std::string_view a, std::string_view b);
bool startsWithNoCaseAscii(std::string_view text, std::string_view prefix);

// "&", "<", ">", '"' and "'" as character references.
std::string escapeHtml(std::string_view text);

// Percent-encodes every byte of a path except unreserved characters and "/".
std::string encodePath(std::string_view path);

// The numeric text of an IPv4 or IPv6 address (empty for another family); with `unmap`, an
// IPv4 address carried in an IPv6 socket ("::ffff:10.0.0.2") is written as the IPv4 address
// it is.
std::string numericAddress(const sockaddr* address, bool unmap);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of seconds since the epoch.
std::string httpDate(int64_t seconds);

// A Content-Disposition value for a download of the given name.
std::string attachmentDisposition(std::string_view fileName);

}  // namespace platform::http
