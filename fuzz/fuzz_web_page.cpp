// Requests of a computer's browser to the upload page's service, through the embedded HTTP
// server as a browser's connection reaches it: the request guard, the query and form
// parameters (URL-encoded and multipart, with names, boundaries and sizes of file parts),
// the paths they name and the files they write, over a served folder in a scratch folder.
// Each request goes over its own connection, one end of a socket pair handed to the
// server (no network is used). An input is one request or several apart by a line "%%":
//
//   POST /upload
//   Content-Type: multipart/form-data; boundary=XyZ
//
//   --XyZ
//   Content-Disposition: form-data; name="path"
//   ...
//
// The harness adds Host (when the input gives none), Content-Length and Connection: close.
// A request that begins with a line "RAW" is sent as the bytes after that line stand (its
// own framing: lengths, chunks, several requests on the connection, line ends as given),
// and the harness then ends its side of the connection, as a client that stops sending.
// The served folder is made anew for each input; nothing outside it may change, and every
// name the service creates in it is one a client may create.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "HttpHarness.h"
#include "app/web/WebFiles.h"
#include "app/web/WebUploader.h"
#include "core/common/DisplayText.h"
#include "platform/http/HttpServer.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/RequestGuard.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

constexpr std::size_t kMaxRequests = 6;

void makeTree(const fs::path& root) {
  fs::create_directories(root / "Photos" / "2024");
  fs::create_directories(root / "Empty");
  std::ofstream(root / "readme.txt") << "hello\n";
  std::ofstream(root / "Photos" / "2024" / "beach.jpg") << std::string(1000, 'j');
  std::ofstream(root / ".hidden") << "hidden\n";
}

// Paths a request names, normalised as the service does: what is Inside lies in the folder.
void checkPathsOf(const web::Sandbox& box, std::string_view text) {
  for (std::string_view key : {"path=", "oldPath=", "newPath="}) {
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
      std::string_view value = text.substr(at + key.size(), 256);
      value = value.substr(0, value.find_first_of("&\r\n\" "));
      const web::ResolvedPath resolved = box.resolve(value);
      if (resolved.check != web::PathCheck::Inside) continue;
      check(box.contains(resolved.absolute), "a path inside lies in the folder",
            resolved.absolute.native());
      for (const fs::path& part : resolved.absolute.lexically_relative(box.root())) {
        if (part == ".") continue;  // the folder itself
        check(part != "..", "a path inside never climbs", resolved.absolute.native());
        check(!box.isHiddenName(part.native()), "a path inside is not hidden");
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
  const fs::path base = fuzz::Scratch::root();
  const fs::path served = fuzz::Scratch::fresh("served");
  makeTree(served);
  const fs::path outside = base / "outside";
  const auto outsideBefore = fuzz::snapshot(outside);
  const auto servedBefore = fuzz::snapshot(served);

  // The service the application runs: names beginning with "." refused, any extension.
  static std::shared_ptr<WebUploader> uploader;
  static std::unique_ptr<platform::http::Server> server;
  if (!server) {
    uploader = WebUploader::initWithUploadDirectory(served.string(), BRINDLOW_FUZZ_RESOURCES);
    check(uploader != nullptr, "the upload service opens on the scratch folder");
    uploader->setRefuseHiddenItems(true);
    uploader->setDeviceName("Fuzz <Box>");
    uploader->setDelegateExecutor([](std::function<void()> call) { call(); });
    // The guard in front of the service, as the served server places it.
    server = std::make_unique<platform::http::Server>([](platform::http::Request& request) {
      const platform::http::Admission admission = platform::http::admit(request);
      if (admission != platform::http::Admission::Allowed) {
        return platform::http::respond(platform::http::refusal(admission));
      }
      return uploader->dispatch(request);
    });
    platform::http::ServerOptions options;
    options.bindAddress = "127.0.0.1";  // listens, but every connection is handed over
    options.threads = 2;
    options.headerTimeoutSeconds = 0;
    check(server->start(options), "the server starts");
  }
  const web::Sandbox box(served, true);

  fuzz::eachRequest(std::string_view(reinterpret_cast<const char*>(data), size), kMaxRequests,
                    [&](std::string_view one) {
                      checkPathsOf(box, one);
                      fuzz::exchange(*server, one);
                    });

  check(fuzz::snapshot(outside) == outsideBefore, "nothing outside the served folder changes");
  for (const auto& [name, content] : fuzz::snapshot(served)) {
    if (servedBefore.count(name)) continue;
    // A name the service made at a client's request.
    for (const fs::path& part : fs::path(name)) {
      check(sdk::common::isCleanName(part.native()), "a name made for a client is clean", name);
      check(part.native().front() != '.', "no hidden name is made", name);
    }
  }
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = entry.path().filename();
    check(name == "served" || name == "outside", "nothing is made beside the served folder", name);
  }
  return 0;
}
