// Requests of a WebDAV client, as the server's handlers take them after the HTTP layer:
// the method, the path, the If, Depth, Destination, Overwrite, Range, Content-Range,
// Timeout and Lock-Token headers and the XML bodies of PROPFIND, PROPPATCH and LOCK, over
// a served folder in a scratch folder. An input is one request or several, apart by a line
// "%%" (a LOCK, then a PUT that submits its token...):
//
//   LOCK /docs/b.txt
//   Timeout: Second-60
//
//   <?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">...</D:lockinfo>
//   %%
//   PUT /docs/b.txt
//   If: (<opaquelocktoken:...>)
//
//   new text
//
// The served folder is made anew for each input; nothing outside it may change.
#include <libxml/parser.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "WebDavFuzz.h"
#include "app/web/DavIfHeader.h"
#include "app/web/DavXml.h"
#include "app/web/WebDAVServer.h"
#include "platform/http/HttpUtil.h"

namespace fs = std::filesystem;
using fuzz::check;
using platform::http::Request;
using platform::http::Response;

namespace {

constexpr std::size_t kMaxRequests = 8;

struct Parsed {
  std::string method;
  std::string target;
  platform::http::HeaderMap headers;
  std::string body;
};

// One request of the input's text: "METHOD target", header lines, an empty line, the body.
std::optional<Parsed> parseRequest(std::string_view text) {
  Parsed parsed;
  auto line = [&]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view taken = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!taken.empty() && taken.back() == '\r') taken.remove_suffix(1);
    return taken;
  };
  const auto first = line();
  if (!first) return std::nullopt;
  const std::size_t space = first->find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  parsed.method = std::string(first->substr(0, space));
  parsed.target = std::string(first->substr(space + 1));
  while (auto header = line()) {
    if (header->empty()) break;
    const std::size_t colon = header->find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    parsed.headers.emplace(std::string(header->substr(0, colon)),
                           std::string(platform::http::trimmed(header->substr(colon + 1))));
  }
  parsed.body = std::string(text);
  return parsed;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path as the HTTP layer hands it on: percent-decoded, without the query; none when it
// decodes to a NUL (the server answers 400 before any handler).
std::optional<std::string> decodedPath(const std::string& target) {
  const std::string raw = target.substr(0, target.find('?'));
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 &&
        hexDigit(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out.empty() ? "/" : out;
}

void checkResponse(const Response& response) {
  check(response.status() >= 100 && response.status() <= 599, "a status is a status");
  for (const auto& [name, value] : response.headers()) {
    check(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
          "a header value holds no line break or NUL", value);
  }
  const std::string body = response.kind() == Response::Kind::Data ? response.body() : "";
  const std::string type = response.header("Content-Type");
  if (!body.empty() && type.find("xml") != std::string::npos) {
    // Replies hold names from the folder and the client: they stay well-formed XML.
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "reply.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    check(doc != nullptr, "an XML reply is well-formed", body);
    xmlFreeDoc(doc);
  }
  // Part of a file: the bytes sent are the ones the Content-Range names.
  if (response.status() == 206) {
    const std::string range = response.header("Content-Range");
    unsigned long long first = 0, last = 0, total = 0;
    check(std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3 &&
              first <= last && last < total,
          "a partial reply names its bytes", range);
    check(response.kind() == Response::Kind::File && response.fileOffset() == first &&
              response.length() == last - first + 1,
          "a partial reply sends the bytes it names", range);
  }
}

// The headers' own readers, on the values as sent.
void readHeaders(const Parsed& parsed) {
  for (const auto& [name, value] : parsed.headers) {
    if (platform::http::equalsNoCaseAscii(name, "If")) {
      if (auto header = web::dav::parseIfHeader(value)) {
        check(!header->lists.empty(), "an If header holds a list");
        const auto outcome = web::dav::evaluateIf(*header, [](const std::optional<std::string>&) {
          web::dav::IfResource resource;
          resource.entityTag = "\"1-2\"";
          resource.lockedWith = [](const std::string& token) { return token.size() % 2 == 0; };
          return resource;
        });
        if (!outcome.holds) check(outcome.submittedTokens.empty(), "a failed If submits nothing");
      }
    } else if (platform::http::equalsNoCaseAscii(name, "Range")) {
      for (uint64_t total : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{1} << 40}) {
        platform::http::ByteRange range;
        const auto kind = platform::http::parseRange(value, total, range);
        if (kind == platform::http::RangeKind::Satisfiable) {
          check(range.length > 0 && range.start < total && range.length <= total - range.start,
                "a satisfiable range lies inside the body");
        }
      }
    }
  }
  if (auto xml = web::dav::XmlBody::parse(parsed.body)) {
    if (xmlNodePtr root = xml->root()) {
      for (xmlNodePtr child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        // A property element written on its own reads back as XML of the same name.
        const std::string written = web::dav::writeElement(child);
        auto again = web::dav::XmlBody::parse(written);
        check(again && again->root(), "a written property element is well-formed XML", written);
        check(web::dav::nameOf(again->root()) == web::dav::nameOf(child),
              "a written property element keeps its name", written);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::plantOutside();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ServedDav dav;
  const fs::path& served = dav.served;
  WebDAVServer& server = *dav.server;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t count = 0; count < kMaxRequests && !rest.empty(); ++count) {
    const std::size_t apart = rest.find("\n%%\n");
    const std::string_view one = rest.substr(0, apart);
    rest = apart == std::string_view::npos ? std::string_view() : rest.substr(apart + 4);
    const std::optional<Parsed> parsed = parseRequest(one);
    if (!parsed) continue;
    readHeaders(*parsed);
    const std::optional<std::string> path = decodedPath(parsed->target);
    if (!path) continue;
    platform::http::HeaderMap headers = parsed->headers;
    if (!parsed->body.empty()) {
      headers.erase("Content-Length");
      headers.emplace("Content-Length", std::to_string(parsed->body.size()));
    }
    Request request(parsed->method, *path, headers);

    const bool partialPut = parsed->method == "PUT" && request.hasHeader("Content-Range");
    const auto before = partialPut ? fuzz::snapshot(served) : std::map<std::string, std::string>();

    std::unique_ptr<platform::http::Exchange> exchange = server.dispatch(request);
    check(exchange != nullptr, "every request gets an exchange");
    // The body arrives in pieces, as from a connection.
    const std::string& body = parsed->body;
    for (std::size_t at = 0; at < body.size(); at += 7) {
      if (!exchange->onBody(body.data() + at, std::min<std::size_t>(7, body.size() - at))) break;
    }
    Response response = exchange->finish();
    checkResponse(response);
    if (partialPut) {
      // A PUT of part of a file would replace the whole file with that part.
      check(response.status() >= 400, "a PUT with Content-Range is refused", parsed->target);
      check(fuzz::snapshot(served) == before, "a refused PUT changes nothing");
    }
  }
  dav.server.reset();
  dav.checkNothingAround();
  return 0;
}
