// Which requests a server holding a user's files answers at all.
//
// A web page of any site can make the user's browser send requests to this device: a form
// posted to it, or a name of the site's own that is made to resolve to this device (DNS
// rebinding), after which the page reads and writes as if it were ours. The browser cannot
// hide where such a request comes from: its Host names the other site's name, and a request
// that changes something carries the page's Origin (or, failing that, its Referer). So a
// request is answered only when its Host names this device, and one that changes something
// only when it comes from a page of this very server, or from a program that is no web page
// (no Origin, no Referer: command-line clients, file managers, peers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpServer.h"

namespace platform::http {

// The host and port of a Host header or of a URL.
struct Authority {
  // Lower case, without a final "."; an IP literal in its canonical numeric form (an IPv6
  // literal without brackets or zone).
  std::string host;
  bool ipLiteral = false;
  // The port given, or the scheme's default port when none was.
  uint16_t port = 80;

  bool operator==(const Authority& other) const {
    return host == other.host && port == other.port;
  }
};

// Reads "host", "host:port", "[v6]" or "[v6]:port"; none when malformed. A missing port
// is `defaultPort`.
std::optional<Authority> parseAuthority(std::string_view text, uint16_t defaultPort = 80);

// The authority of an "http://" URL such as an Origin or a Referer; none for another
// scheme, an opaque origin ("null") or a malformed value.
std::optional<Authority> httpAuthorityOf(std::string_view url);

// Whether the host (as parseAuthority gives it) names this device: "localhost", the
// machine's host name (also with ".local"), or an IP literal of this device: the address
// the client reached (`localAddress`, numeric, may be empty), a loopback address, or an
// address of one of its interfaces.
bool isOwnHost(const Authority& host, std::string_view localAddress);

// Whether the method may change something on the server: every method except GET, HEAD,
// OPTIONS and PROPFIND.
bool changesState(std::string_view method);

enum class Admission {
  Allowed,
  BadHost,          // several Host headers, a malformed one, or none in HTTP/1.1: 400
  MisdirectedHost,  // a Host that does not name this device: 421
  ForeignOrigin,    // a change asked by a page of another origin: 403
};

Admission admit(const Request& request);

// The answer to a request that is not admitted.
Response refusal(Admission admission);

}  // namespace platform::http
