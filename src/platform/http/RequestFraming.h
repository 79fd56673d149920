// Whether a request's message can be delimited without doubt (RFC 9112 sections 5 and 6).
//
// Where a server and something before it (a proxy, a cache, a client library) could read
// the end of a message differently, one request can hide a second one in its body, which
// the server then runs as if the client had sent it on its own ("request smuggling"). So
// a request whose framing is in any doubt is answered at once, before any of its body is
// read and before any handler sees it, and its connection is closed.
#pragma once

#include <optional>
#include <string>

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

// Whether the text is a token (RFC 9110 section 5.6.2), as a field name must be.
bool isToken(std::string_view text);

}  // namespace platform::http
