#include "platform/http/RequestGuard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>

using namespace platform::http;

namespace {

std::string hostName() {
  char buffer[HOST_NAME_MAX + 1] = {0};
  gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// An address of this machine that is not loopback, when it has one.
std::string interfaceAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* e = list; e && found.empty(); e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(RequestGuard, ReadsHostsAndOriginsAsBrowsersWriteThem) {
  struct Case {
    std::string text;
    bool valid;
    std::string host;
    uint16_t port;
  };
  const Case hosts[] = {
      {"127.0.0.1:2999", true, "127.0.0.1", 2999},
      {"LocalHost", true, "localhost", 80},
      {"localhost.:8080", true, "localhost", 8080},
      {"[::1]:2999", true, "::1", 2999},
      {"[0:0:0:0:0:0:0:1]", true, "::1", 80},
      {"[::ffff:7f00:1]:5", true, "127.0.0.1", 5},
      {"[fe80::1%25eth0]:80", true, "fe80::1", 80},
      {" box.local ", true, "box.local", 80},
      {"::1", false, "", 0},
      {"[::1", false, "", 0},
      {"[127.0.0.1]", false, "", 0},
      {"host:99999", false, "", 0},
      {"host:", false, "", 0},
      {"host:80x", false, "", 0},
      {"ev il.example", false, "", 0},
      {"user@host", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : hosts) {
    std::optional<Authority> a = parseAuthority(c.text);
    ASSERT_EQ(a.has_value(), c.valid) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
  struct Origin {
    std::string url;
    std::optional<Authority> authority;
  };
  const Origin origins[] = {
      {"http://127.0.0.1:2999", Authority{"127.0.0.1", true, 2999}},
      {"HTTP://Box.Local", Authority{"box.local", false, 80}},
      {"http://[::1]:8080/page?x#y", Authority{"::1", true, 8080}},
      {"http://localhost:2999/index.html", Authority{"localhost", false, 2999}},
      {"null", std::nullopt},
      {"https://127.0.0.1:2999", std::nullopt},
      {"file:///home/me/page.html", std::nullopt},
      {"http://me@127.0.0.1/", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const Origin& o : origins) {
    std::optional<Authority> a = httpAuthorityOf(o.url);
    ASSERT_EQ(a.has_value(), o.authority.has_value()) << o.url;
    if (a) {
      EXPECT_TRUE(*a == *o.authority) << o.url;
    }
  }
}

TEST(RequestGuard, OwnHostsAreThisDevicesNamesAndAddresses) {
  const std::string name = hostName();
  std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},      {"127.0.0.1", true},    {"127.0.0.2", true},
      {"[::1]", true},          {"evil.example", false}, {"localhost.evil.example", false},
      {"203.0.113.9", false},   {"0.0.0.0", false},      {"[2001:db8::1]", false},
  };
  if (!name.empty()) {
    cases.push_back({name, true});
    cases.push_back({name + ".local", true});
    cases.push_back({name + ".evil.example", false});
  }
  const std::string own = interfaceAddress();
  if (!own.empty()) cases.push_back({own, true});
  for (const auto& [host, expected] : cases) {
    std::optional<Authority> a = parseAuthority(host);
    ASSERT_TRUE(a) << host;
    EXPECT_EQ(isOwnHost(*a, ""), expected) << host;
  }
  // The address the client reached is this device's, whatever the interfaces say.
  EXPECT_TRUE(isOwnHost(*parseAuthority("203.0.113.9:2999"), "203.0.113.9"));
  EXPECT_TRUE(isOwnHost(*parseAuthority("203.0.113.9"), "::ffff:203.0.113.9"));
}

TEST(RequestGuard, ChangesAreAdmittedOnlyFromTheServersOwnOriginOrFromNoPageAtAll) {
  struct Case {
    std::string method;
    HeaderMap headers;
    Admission admission;
  };
  const Case cases[] = {
      // Reading: any page may ask (the browser keeps another origin from reading the answer),
      // but only under a name of this device.
      {"GET", {{"Host", "127.0.0.1:2999"}}, Admission::Allowed},
      {"GET", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://evil.example"}}, Admission::Allowed},
      {"PROPFIND", {{"Host", "localhost:2999"}, {"Origin", "http://evil.example"}}, Admission::Allowed},
      {"GET", {{"Host", "evil.example:2999"}}, Admission::MisdirectedHost},
      {"PROPFIND", {{"Host", "evil.example"}}, Admission::MisdirectedHost},
      // A rebound name that is also the page's origin: refused by its Host.
      {"POST", {{"Host", "evil.example:2999"}, {"Origin", "http://evil.example:2999"}},
       Admission::MisdirectedHost},
      {"GET", {}, Admission::BadHost},
      {"GET", {{"Host", "a"}, {"Host", "localhost"}}, Admission::BadHost},
      {"GET", {{"Host", "bad host"}}, Admission::BadHost},
      // Changing: clients that are no page (curl, cadaver, file managers, peers).
      {"POST", {{"Host", "127.0.0.1:2999"}}, Admission::Allowed},
      {"PUT", {{"Host", "[::1]:2999"}}, Admission::Allowed},
      // The server's own page, under each of its names.
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://127.0.0.1:2999"}}, Admission::Allowed},
      {"DELETE", {{"Host", "LOCALHOST:2999"}, {"Origin", "http://localhost:2999"}}, Admission::Allowed},
      {"MOVE", {{"Host", "[::1]:2999"}, {"Referer", "http://[0::1]:2999/#/Photos/"}}, Admission::Allowed},
      {"POST", {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:80"}}, Admission::Allowed},
      // Another origin: another host, another port, an opaque or another scheme's origin.
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://evil.example"}}, Admission::ForeignOrigin},
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://127.0.0.1:3000"}}, Admission::ForeignOrigin},
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://localhost:2999"}}, Admission::ForeignOrigin},
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Origin", "null"}}, Admission::ForeignOrigin},
      {"PUT", {{"Host", "127.0.0.1:2999"}, {"Origin", "https://127.0.0.1:2999"}}, Admission::ForeignOrigin},
      {"POST", {{"Host", "127.0.0.1:2999"}, {"Referer", "http://evil.example/form.html"}},
       Admission::ForeignOrigin},
      // The Origin decides when both are there.
      {"POST",
       {{"Host", "127.0.0.1:2999"}, {"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:2999/"}},
       Admission::ForeignOrigin},
  };
  for (const char* method : {"PUT", "DELETE", "MKCOL", "MOVE", "COPY", "PROPPATCH", "LOCK", "UNLOCK", "POST"}) {
    EXPECT_TRUE(changesState(method)) << method;
    Request request(method, "/a", {{"Host", "127.0.0.1:2999"}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(admit(request), Admission::ForeignOrigin) << method;
  }
  for (const Case& c : cases) {
    Request request(c.method, "/a", c.headers);
    std::string shown = c.method;
    for (const auto& [k, v] : c.headers) shown += " " + k + ": " + v;
    EXPECT_EQ(admit(request), c.admission) << shown;
  }
  EXPECT_EQ(refusal(Admission::MisdirectedHost).status(), 421);
  EXPECT_EQ(refusal(Admission::ForeignOrigin).status(), 403);
  EXPECT_EQ(refusal(Admission::BadHost).status(), 400);
}

}  // namespace
