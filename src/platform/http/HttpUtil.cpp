/*
 * Turns file details and request header text into pieces of an HTTP response, and holds the small
 * text helpers this needs. For a file, the range text is parsed into a start and length, which
 * then choose between a whole, partial or refused response and supply its headers. Parsing leans
 * on the trimming and ASCII case helpers, and the download header on the path encoder. Nothing
 * here keeps state between calls; the tables are constant.
 */
#include "platform/http/HttpUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <ctime>
#include <utility>

namespace platform::http {

namespace {

bool parseNumber(std::string_view text, uint64_t& value) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the multiplication
  // below cannot overflow. Longer numbers are refused even when leading zeros make them small.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool startsWithNoCaseAscii(std::string_view text, std::string_view prefix) {
  // The size test comes first, so the substring has exactly the prefix's length.
  return text.size() >= prefix.size() && equalsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

// Writes `range` only when the answer is Satisfiable; callers must not read it otherwise.
RangeKind parseRange(std::string_view header, uint64_t total, ByteRange& range) {
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() <= kUnit.size() || !startsWithNoCaseAscii(header, kUnit)) {
    return RangeKind::None;
  }
  std::string_view spec = trimmed(header.substr(kUnit.size()));
  // A list of ranges is not split up; the whole body is sent instead.
  if (spec.find(',') != std::string_view::npos) return RangeKind::None;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeKind::None;
  std::string_view first = trimmed(spec.substr(0, dash));
  std::string_view last = trimmed(spec.substr(dash + 1));
  uint64_t a = 0;
  uint64_t b = 0;
  if (first.empty()) {
    // The last `b` bytes.
    if (!parseNumber(last, b)) return RangeKind::None;
    if (b == 0) return RangeKind::Unsatisfiable;
    if (total == 0) return RangeKind::Unsatisfiable;
    // With a total of 1000, "-200" gives length 200 and start 800; "-5000" is cut to length 1000
    // and start 0, so the subtraction cannot wrap.
    range.length = std::min(b, total);
    range.start = total - range.length;
    return RangeKind::Satisfiable;
  }
  if (!parseNumber(first, a)) return RangeKind::None;
  if (last.empty()) {
    // "N-" runs to the last byte. An empty body has none, and 0 - 1 would wrap, so b stays 0 and
    // the test of `a` below refuses the range.
    b = total == 0 ? 0 : total - 1;
  } else {
    if (!parseNumber(last, b) || b < a) return RangeKind::None;
    // An end past the body is cut back: "900-2000" of 1000 bytes becomes 900 to 999, length 100.
    if (total > 0) b = std::min(b, total - 1);
  }
  // Must precede the length calculation: once a is below total, the clamped b is at least a, and
  // the length is at least 1.
  if (a >= total) return RangeKind::Unsatisfiable;
  range.start = a;
  range.length = b - a + 1;
  return RangeKind::Satisfiable;
}

// Needs a length of at least 1, since the last position is inclusive: start 900, length 100 and
// total 1000 give "bytes 900-999/1000".
std::string contentRangeValue(const ByteRange& range, uint64_t total) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(total);
}

Response fileResponse(int fd, uint64_t total, const std::string& rangeHeader,
                      const std::string& contentType) {
  ByteRange range;
  RangeKind kind = rangeHeader.empty() ? RangeKind::None : parseRange(rangeHeader, total, range);
  if (kind == RangeKind::Unsatisfiable) {
    // The refusal is also built as a file response, of zero bytes, so that the descriptor has an
    // owner on every path.
    Response r = Response::file(416, fd, 0, 0, "");
    r.setHeader("Content-Range", "bytes */" + std::to_string(total));
    return r;
  }
  if (kind == RangeKind::Satisfiable) {
    Response r = Response::file(206, fd, range.start, range.length, contentType);
    r.setHeader("Content-Range", contentRangeValue(range, total));
    r.setHeader("Accept-Ranges", "bytes");
    return r;
  }
  Response r = Response::file(200, fd, 0, total, contentType);
  r.setHeader("Accept-Ranges", "bytes");
  return r;
}

std::string contentTypeForPath(std::string_view path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},         {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"webp", "image/webp"},               {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},              {"tif", "image/tiff"},
      {"tiff", "image/tiff"},               {"heic", "image/heic"},
      {"mp3", "audio/mpeg"},                {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},                 {"wav", "audio/wav"},
      {"flac", "audio/flac"},               {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},                 {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"},           {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},               {"avi", "video/x-msvideo"},
      {"pdf", "application/pdf"},           {"zip", "application/zip"},
      {"vcf", "text/vcard"},                {"woff2", "font/woff2"},
  };
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // Only the last path component is searched, so a dot in a directory name does not count. A
  // leading dot alone, as in ".html", marks no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  for (const auto& t : kTypes) {
    if (equalsNoCaseAscii(ext, t.first)) {
      return t.second;
    }
  }
  return "application/octet-stream";
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because std::isalnum must not get a negative value and the shift below must give an
  // index from 0 to 15: byte 0xC3 becomes "%C3". A "%" is encoded too, so encoding twice changes
  // the text again.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string numericAddress(const sockaddr* address, bool unmap) {
  // Zeroed so that a family other than the two below yields an empty string.
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (unmap && IN6_IS_ADDR_V4MAPPED(&v6)) {
      // A mapped address carries its IPv4 part in the last four of its 16 bytes.
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

std::string httpDate(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Names come from the fixed tables because the format is English whatever the locale; tm_year
  // counts from 1900.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string attachmentDisposition(std::string_view fileName) {
  std::string ascii;
  for (unsigned char c : fileName) {
    // Quotes and backslashes would disturb the quoted string, and control bytes the header line.
    // Replacement is per byte, so a two-byte UTF-8 letter becomes two underscores; the extended
    // form keeps the real name.
    ascii += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  std::string encoded = encodePath(fileName);
  // A "/" cannot occur in a file name; encode it anyway for the extended form.
  std::string extended;
  for (char c : encoded) extended += c == '/' ? std::string("%2F") : std::string(1, c);
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + extended;
}

}  // namespace platform::http
