// The reply header of a peer's web server to a download, read into the fields that the
// download is judged by. Reading only: no I/O, no log, no decision; BWFileDownloader says
// what a status or a range means for the file. The header comes from the peer, so every
// byte sequence gives a value here (never an exception, never a read past the text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct BWDownloadReply {
  // The status code of "HTTP/x.y NNN ..." or "HTTP NNN ..."; -1 when the first line has
  // neither form.
  int status = -1;
  // The first line as sent (up to the first CRLF).
  std::string statusLine;
  // The Content-Length, when one was sent.
  std::optional<int64_t> contentLength;
  // False when a Content-Length is not a decimal of at most 18 digits or differs from one
  // before it; reading stops there, as the reply is refused.
  bool contentLengthUsable = true;
  // The last Content-Range value, trimmed, as sent; parseContentRange reads it.
  std::optional<std::string> contentRange;

  struct Range {
    int64_t first = 0;
    int64_t last = 0;
    std::optional<int64_t> total;  // unset for "/*"
  };

  // header: the reply up to, not including, the blank line that ends it. Lines are split
  // at CRLF; a line with no colon is skipped; names compare ASCII-folded.
  static BWDownloadReply parse(const std::string& header);
  // "bytes first-last/total" or "bytes first-last/*", with first <= last < total.
  static std::optional<Range> parseContentRange(const std::string& value);
  // A non-negative decimal number of at most 18 digits (no sign, no blanks).
  static std::optional<int64_t> parseLength(const std::string& text);
};
