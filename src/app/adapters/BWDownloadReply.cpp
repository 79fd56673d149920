/*
 * Turns a peer's reply header into numbers and text, with malformed input giving empty or negative
 * results. parse walks the lines once and keeps the range as text, which the caller passes to
 * parseContentRange when the status calls for it. Lengths and range positions all go through
 * parseLength, so sums such as last + 1 cannot overflow either.
 */
#include "app/adapters/BWDownloadReply.h"

#include "core/common/StringUtils.h"

namespace {

// The status code of "HTTP/x.y NNN ..." or "HTTP NNN ..."; -1 when the line has neither form.
int statusCode(const std::string& line) {
  if (line.compare(0, 4, "HTTP") != 0) return -1;
  std::size_t i = 4;
  if (i < line.size() && line[i] == '/') {
    while (i < line.size() && line[i] != ' ') ++i;
  }
  if (i >= line.size() || line[i] != ' ') return -1;
  ++i;
  if (i + 3 > line.size()) return -1;
  int code = 0;
  for (std::size_t k = i; k < i + 3; ++k) {
    if (line[k] < '0' || line[k] > '9') return -1;
    code = code * 10 + (line[k] - '0');
  }
  // "HTTP/1.1 200" with no reason after it passes; "HTTP/1.1 2000" does not.
  if (i + 3 < line.size() && line[i + 3] != ' ') return -1;
  return code;
}

}  // namespace

std::optional<int64_t> BWDownloadReply::parseLength(const std::string& text) {
  // 18 digits stay below 2^63: the value cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<BWDownloadReply::Range> BWDownloadReply::parseContentRange(const std::string& value) {
  if (value.compare(0, 6, "bytes ") != 0) return std::nullopt;
  const std::string rest = sdk::common::trim(value.substr(6));
  const std::size_t dash = rest.find('-');
  const std::size_t slash = rest.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  auto first = parseLength(rest.substr(0, dash));
  auto last = parseLength(rest.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  Range range{*first, *last, std::nullopt};
  const std::string total = rest.substr(slash + 1);
  if (total != "*") {
    auto t = parseLength(total);
    // Positions count from zero, so 0-999 needs a total of at least 1000.
    if (!t || *t <= *last) return std::nullopt;
    range.total = *t;
  }
  return range;
}

BWDownloadReply BWDownloadReply::parse(const std::string& header) {
  BWDownloadReply reply;
  const std::size_t lineEnd = header.find("\r\n");
  reply.statusLine = header.substr(0, lineEnd);
  reply.status = statusCode(reply.statusLine);
  std::size_t pos = lineEnd == std::string::npos ? header.size() : lineEnd + 2;
  while (pos < header.size()) {
    std::size_t next = header.find("\r\n", pos);
    // The last line has no CRLF; pos then lands past the end and stops the loop.
    if (next == std::string::npos) next = header.size();
    const std::string line = header.substr(pos, next - pos);
    pos = next + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = sdk::common::trim(line.substr(0, colon));
    const std::string value = sdk::common::trim(line.substr(colon + 1));
    if (equalsNoCase(name, "Content-Length")) {
      auto length = parseLength(value);
      // A repeated equal length is accepted; two different ones would leave the body's end
      // unknown.
      if (!length || (reply.contentLength && *reply.contentLength != *length)) {
        reply.contentLengthUsable = false;
        return reply;
      }
      reply.contentLength = length;
    } else if (equalsNoCase(name, "Content-Range")) {
      reply.contentRange = value;
    }
  }
  return reply;
}
