/*
 * Decides from the header fields alone whether a request is answered, and words the refusal if
 * not. admit first reads the Host through parseAuthority and has isOwnHost check it against this
 * device; for a method that changes state it then reads the Origin or Referer through
 * httpAuthorityOf and compares it with that Host. Both sides are brought to one canonical form
 * while they are parsed, so the later comparisons are plain text comparisons. A result other than
 * Allowed goes to refusal.
 */
#include "platform/http/RequestGuard.h"

#include "platform/http/HttpUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace platform::http {

namespace {

// Five digits at most keep the value under 100000, so the sum cannot overflow before the range
// check. The port is written only on success. An empty text is refused, which makes "host:"
// malformed.
bool parsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A host name as DNS writes it: letters, digits, "-", "_" and "." only.
bool isNameText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

// The canonical text of an IPv4 or IPv6 literal ("::ffff:1.2.3.4" as "1.2.3.4"), or empty.
std::string canonicalAddress(std::string_view text) {
  std::string literal(text);
  // inet_pton takes no zone, and Authority keeps none: "fe80::1%eth0" becomes "fe80::1".
  size_t zone = literal.find('%');
  if (zone != std::string::npos) literal.resize(zone);
  char out[INET6_ADDRSTRLEN] = {0};
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, out, sizeof out);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
    // A mapped address holds its IPv4 part in the last four of its 16 bytes. Writing it as IPv4
    // lets it equal the same address given in dotted form.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out);
    } else {
      inet_ntop(AF_INET6, &v6, out, sizeof out);
    }
    return out;
  }
  return {};
}

// The IPv4 loopback network is all of 127.x.x.x, so only the first byte is tested. The IPv6 text
// comparison works because the argument is canonical: "0:0:0:0:0:0:0:1" has already become "::1".
bool isLoopback(const std::string& canonical) {
  in_addr v4{};
  if (inet_pton(AF_INET, canonical.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return canonical == "::1";
}

// Lists the interfaces anew on each call, so an address gained or lost while the server runs is
// taken into account. If the list cannot be had, the address counts as foreign.
bool isInterfaceAddress(const std::string& canonical) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // The loop ends through `found` and not through a return, so that the list is freed on that path
  // too.
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    const sockaddr* sa = entry->ifa_addr;
    // An interface may have no address at all.
    if (!sa) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (sa->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                sizeof text);
    } else {
      continue;
    }
    found = canonical == text;
  }
  freeifaddrs(list);
  return found;
}

bool isOwnName(const std::string& host) {
  if (host == "localhost") return true;
  // Zeroed, with the last byte kept out of gethostname's reach, so the name is terminated even if
  // it was cut short.
  char buffer[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return false;
  std::string name = lowerAscii(buffer);
  // Without a dot the whole name is taken. A host called "Box.example" answers to "box.example",
  // "box.example.local", "box" and "box.local".
  std::string shortName = name.substr(0, name.find('.'));
  for (const std::string& own : {name, name + ".local", shortName, shortName + ".local"}) {
    if (host == own) return true;
  }
  return false;
}

}  // namespace

std::optional<Authority> parseAuthority(std::string_view text, uint16_t defaultPort) {
  text = trimmed(text);
  Authority authority;
  authority.port = defaultPort;
  std::string_view host;
  std::string_view rest;
  // Both branches leave the host in `authority` and in `rest` what follows it: nothing, or the
  // port with its colon.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    // An IPv6 zone is written "%25" in a URL.
    std::string literal(host);
    size_t zone = literal.find("%25");
    if (zone != std::string::npos) literal.replace(zone, 3, "%");
    if (literal.find(':') == std::string::npos) return std::nullopt;
    authority.host = canonicalAddress(literal);
    if (authority.host.empty()) return std::nullopt;
    authority.ipLiteral = true;
  } else {
    size_t colon = text.find(':');
    if (colon != text.rfind(':')) return std::nullopt;  // an IPv6 literal needs brackets
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    // A final dot only marks a name as fully qualified; without it "localhost." equals
    // "localhost".
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (!isNameText(host)) return std::nullopt;
    in_addr v4{};
    std::string name = lowerAscii(host);
    // inet_pton takes only four decimal parts. A short form such as "127.1" remains a name, and
    // must then match one of the device's names.
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
      authority.host = canonicalAddress(name);
      authority.ipLiteral = true;
    } else {
      authority.host = std::move(name);
    }
  }
  if (!rest.empty()) {
    // Text after the closing bracket that is no port, as in "[::1]x", fails here.
    if (rest.front() != ':' || !parsePort(rest.substr(1), authority.port)) return std::nullopt;
  }
  return authority;
}

std::optional<Authority> httpAuthorityOf(std::string_view url) {
  url = trimmed(url);
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || !startsWithNoCaseAscii(url, kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  return parseAuthority(rest, 80);
}

bool isOwnHost(const Authority& host, std::string_view localAddress) {
  // A name is compared with the device's own names and never looked up, so a foreign name that
  // resolves to this device does not pass.
  if (!host.ipLiteral) return isOwnName(host.host);
  // The address the client reached comes first, which spares listing the interfaces in the common
  // case.
  if (!localAddress.empty() && host.host == canonicalAddress(localAddress)) return true;
  return isLoopback(host.host) || isInterfaceAddress(host.host);
}

bool changesState(std::string_view method) {
  // An exact list of exceptions: an unknown method, or "get" in lower case, counts as a change.
  for (std::string_view safe : {"GET", "HEAD", "OPTIONS", "PROPFIND"}) {
    if (method == safe) return false;
  }
  return true;
}

Admission admit(const Request& request) {
  const HeaderMap& headers = request.headers();
  size_t hosts = headers.count("Host");
  std::optional<Authority> host;
  if (hosts > 1) return Admission::BadHost;
  if (hosts == 1) {
    host = parseAuthority(request.header("Host"));
    if (!host) return Admission::BadHost;
    if (!isOwnHost(*host, request.localAddress())) return Admission::MisdirectedHost;
  } else if (request.version() != "HTTP/1.0") {
    // Only HTTP/1.0 may leave the Host out; `host` then stays empty.
    return Admission::BadHost;
  }
  if (!changesState(request.method())) return Admission::Allowed;
  // The page the request comes from: its Origin, else its Referer; a client that names
  // neither is no page of a browser.
  std::string source;
  // A present Origin decides alone. If it is "null", the Referer is not consulted and the request
  // is refused.
  if (request.hasHeader("Origin")) {
    source = request.header("Origin");
  } else if (request.hasHeader("Referer")) {
    source = request.header("Referer");
  } else {
    return Admission::Allowed;
  }
  std::optional<Authority> origin = httpAuthorityOf(source);
  if (!origin || !host || !(*origin == *host)) return Admission::ForeignOrigin;
  return Admission::Allowed;
}

Response refusal(Admission admission) {
  switch (admission) {
    case Admission::BadHost:
      return Response::data(400, "Bad or missing Host header\n", "text/plain; charset=utf-8");
    case Admission::MisdirectedHost:
      // (GCC writes a text like this one by immediate stores, cut into pieces: the words are
      // placed so that no piece reads as a misspelt word to the package's spelling check.)
      return Response::data(
          421, "This server answers only to the names and the addresses of its device\n",
          "text/plain; charset=utf-8");
    case Admission::ForeignOrigin:
      return Response::data(403, "Changes are accepted only from this server's own page\n",
                            "text/plain; charset=utf-8");
    case Admission::Allowed:
      break;
  }
  // An admitted request is answered by its handler; reaching here is a caller's mistake.
  return Response::data(500, "Internal Server Error\n", "text/plain");
}

}  // namespace platform::http
