// WebDAV behind the real HTTP layer: requests of a client go over a connection handed to the
// embedded HTTP server, which frames them (request line, headers, Content-Length or chunked
// bodies, Expect, several requests on a connection) and passes them through the request
// guard to the WebDAV service, over a served folder in a scratch folder. An input is one
// request or several apart by a line "%%", written as text (the harness adds Host,
// Content-Length and Connection: close) or, after a line "RAW", as the bytes to send:
//
//   PROPFIND /docs
//   Depth: 1
//
//   <?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>
//
// The served folder and the service are made anew for each input; nothing outside the
// folder may change, and every name the service creates in it is one a client may create.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "HttpHarness.h"
#include "WebDavFuzz.h"
#include "core/common/DisplayText.h"
#include "platform/http/HttpServer.h"
#include "platform/http/RequestGuard.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

constexpr std::size_t kMaxRequests = 6;

std::mutex gDavLock;
std::shared_ptr<WebDAVServer> gDav;  // the service of the current input

platform::http::Server& server() {
  static std::unique_ptr<platform::http::Server> made;
  if (made) return *made;
  // The guard in front of the service, as the served server places it.
  made = std::make_unique<platform::http::Server>(
      [](platform::http::Request& request) -> std::unique_ptr<platform::http::Exchange> {
        const platform::http::Admission admission = platform::http::admit(request);
        if (admission != platform::http::Admission::Allowed) {
          return platform::http::respond(platform::http::refusal(admission));
        }
        std::shared_ptr<WebDAVServer> dav;
        {
          std::lock_guard<std::mutex> guard(gDavLock);
          dav = gDav;
        }
        if (!dav) return platform::http::respond(platform::http::Response::empty(503));
        return dav->dispatch(request);
      });
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";  // listens, but every connection is handed over
  options.threads = 2;
  options.headerTimeoutSeconds = 0;
  check(made->start(options), "the server starts");
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::plantOutside();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ServedDav dav;
  const auto servedBefore = fuzz::snapshot(dav.served);
  {
    std::lock_guard<std::mutex> guard(gDavLock);
    gDav = dav.server;
  }
  platform::http::Server& http = server();
  fuzz::eachRequest(std::string_view(reinterpret_cast<const char*>(data), size), kMaxRequests,
                    [&](std::string_view one) { fuzz::exchange(http, one); });
  {
    std::lock_guard<std::mutex> guard(gDavLock);
    gDav.reset();
  }
  dav.server.reset();

  dav.checkNothingAround();
  for (const auto& [name, content] : fuzz::snapshot(dav.served)) {
    if (servedBefore.count(name)) continue;
    // A name the service made at a client's request.
    for (const fs::path& part : fs::path(name)) {
      check(sdk::common::isCleanName(part.native()), "a name made for a client is clean", name);
      check(part.native().front() != '.', "no hidden name is made", name);
    }
  }
  return 0;
}
