// Whether a request's message can be delimited without doubt (RFC 9112 sections 5 and 6).
//
// Where a server and something before it (a proxy, a cache, a client library) could read
// the end of a message differently, one request can hide a second one in its body, which
// the server then runs as if the client had sent it on its own ("request smuggling"). So
// a request whose framing is in any doubt is answered at once, before any of its body is
// read and before any handler sees it, and its connection is closed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpServer.h"

namespace platform::http {

struct FramingProblem {
  int status;           // 400, or 501 for a transfer coding this server does not implement
  std::string message;  // one line for the client
};

// What is wrong with the framing of a request whose header fields are in. `foldedField`:
// a field was continued on a further line (obsolete line folding); `badFieldName`: a field
// name is not a token.
std::optional<FramingProblem> framingProblem(const Request& request, bool foldedField,
                                             bool badFieldName);

// The length of the request head at the start of `bytes` (empty lines before the request
// line, the request line, the fields and the empty line that ends them), or 0 while that
// empty line has not come. A line ends with LF, a CR before it belonging to it.
size_t headLength(std::string_view bytes);

// What is wrong with the framing fields of a request head as it came, before the HTTP
// library reads it: a Content-Length that is not one decimal number (a sign, a list, an
// empty value, hexadecimal, a space inside) is refused 400, a number no 64 bits hold 413,
// a field continued on another line 400 (a length folded over two lines would be read
// apart). A bare CR ends a line here too, so that no field hides from the check behind one.
std::optional<FramingProblem> headFramingProblem(std::string_view head);

// What is wrong with one Content-Length value (spaces around it allowed): not one decimal
// number 400, a number no 64 bits hold 413.
std::optional<FramingProblem> lengthProblem(std::string_view value);

// Whether the text is a token (RFC 9110 section 5.6.2), as a field name must be.
bool isToken(std::string_view text);

}  // namespace platform::http
