// Peer bytes as the reply header of a download, through the reader the downloader uses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/adapters/BWDownloadReply.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr int64_t kMaxLength = 999999999999999999;  // 18 digits

void checkRange(const std::optional<BWDownloadReply::Range>& range) {
  if (!range) return;
  check(range->first >= 0 && range->first <= range->last && range->last <= kMaxLength);
  if (range->total) check(*range->total > range->last && *range->total <= kMaxLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  const BWDownloadReply reply = BWDownloadReply::parse(header);

  // The status line is the text before the first CRLF, and a status is three digits read
  // from a line that starts "HTTP".
  check(header.compare(0, reply.statusLine.size(), reply.statusLine) == 0);
  check(reply.statusLine.find("\r\n") == std::string::npos);
  check(reply.status >= -1 && reply.status <= 999);
  if (reply.status >= 0) check(reply.statusLine.compare(0, 4, "HTTP") == 0);

  if (reply.contentLength) check(*reply.contentLength >= 0 && *reply.contentLength <= kMaxLength);
  if (reply.contentRange) {
    check(reply.contentRange->size() <= header.size());
    checkRange(BWDownloadReply::parseContentRange(*reply.contentRange));
  }
  // The readers of the values on any text, not only on what follows a header name.
  checkRange(BWDownloadReply::parseContentRange(header));
  if (auto length = BWDownloadReply::parseLength(header)) {
    check(*length >= 0 && *length <= kMaxLength);
    // A number read back from its decimal form is the same number.
    check(BWDownloadReply::parseLength(std::to_string(*length)) == length);
  }
  return 0;
}
