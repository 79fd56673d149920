#include "platform/http/RequestFraming.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/http/HttpUtil.h"

namespace platform::http {

namespace {

// The elements of a comma-separated field value (several fields of the name read as one
// list), trimmed and lower-cased; empty elements are left out.
std::vector<std::string> listElements(const Request& request, std::string_view name) {
  std::vector<std::string> elements;
  auto [first, last] = request.headers().equal_range(name);
  for (auto it = first; it != last; ++it) {
    std::string_view value = it->second;
    while (!value.empty()) {
      const size_t comma = value.find(',');
      std::string_view element = trimmed(value.substr(0, comma));
      if (!element.empty()) elements.push_back(lowerAscii(element));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return elements;
}

// Whether a Content-Length value (without the spaces around it) is one decimal number; in
// `fits`, whether 64 bits hold it.
bool isLengthValue(std::string_view value, bool& fits) {
  if (value.empty()) return false;
  uint64_t number = 0;
  fits = true;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) fits = false;
    if (fits) number = number * 10 + digit;
  }
  return true;
}

// A folded line is read as part of the field by one party and as a field of its own by
// another.
FramingProblem foldedFieldProblem() {
  return FramingProblem{400, "A header field continued on another line is not accepted"};
}

}  // namespace

size_t headLength(std::string_view bytes) {
  size_t at = 0;
  // Empty lines before the request line are no request of their own (RFC 9112 section 2.2).
  for (;;) {
    if (bytes.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (bytes.substr(at, 1) == "\n") {
      at += 1;
    } else {
      break;
    }
  }
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return 0;
    at = end + 1;
    if (bytes.substr(at, 1) == "\n") return at + 1;
    if (bytes.substr(at, 2) == "\r\n") return at + 2;
  }
  return 0;
}

std::optional<FramingProblem> headFramingProblem(std::string_view head) {
  bool requestLine = true;
  while (!head.empty()) {
    const size_t end = head.find_first_of("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (line.empty()) continue;
    if (std::exchange(requestLine, false)) continue;
    if (line.front() == ' ' || line.front() == '\t') return foldedFieldProblem();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsNoCaseAscii(trimmed(line.substr(0, colon)), "Content-Length")) continue;
    if (std::optional<FramingProblem> problem = lengthProblem(line.substr(colon + 1))) {
      return problem;
    }
  }
  return std::nullopt;
}

std::optional<FramingProblem> lengthProblem(std::string_view value) {
  bool fits = true;
  if (!isLengthValue(trimmed(value), fits)) {
    return FramingProblem{400, "The request's Content-Length is not a decimal number"};
  }
  if (!fits) return FramingProblem{413, "The request's Content-Length is too large"};
  return std::nullopt;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<FramingProblem> framingProblem(const Request& request, bool foldedField,
                                             bool badFieldName) {
  if (foldedField) return foldedFieldProblem();
  if (badFieldName) return FramingProblem{400, "A header field name is malformed"};
  const HeaderMap& headers = request.headers();
  const bool hasEncoding = headers.count("Transfer-Encoding") != 0;
  if (hasEncoding && request.version() == "HTTP/1.0") {
    // An HTTP/1.0 recipient knows no transfer codings: the body's end is in doubt.
    return FramingProblem{400, "Transfer-Encoding is not allowed in an HTTP/1.0 request"};
  }
  if (hasEncoding && headers.count("Content-Length") != 0) {
    return FramingProblem{400, "A request may not carry both Content-Length and Transfer-Encoding"};
  }
  // Several Content-Length fields are one length only when they all say the same.
  auto [first, last] = headers.equal_range("Content-Length");
  for (auto it = first; it != last; ++it) {
    if (trimmed(it->second) != trimmed(first->second)) {
      return FramingProblem{400, "The request carries differing Content-Length values"};
    }
  }
  if (!hasEncoding) return std::nullopt;
  const std::vector<std::string> codings = listElements(request, "Transfer-Encoding");
  for (const std::string& coding : codings) {
    if (coding != "chunked") {
      return FramingProblem{501, isToken(coding)
                                     ? "The transfer coding \"" + coding + "\" is not implemented"
                                     : "The transfer coding is not implemented"};
    }
  }
  // Only chunked is known here: it must be there, once (and so last).
  if (codings.size() != 1) {
    return FramingProblem{400, "The request's Transfer-Encoding must be chunked, once"};
  }
  return std::nullopt;
}

}  // namespace platform::http
