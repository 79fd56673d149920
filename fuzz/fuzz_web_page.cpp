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
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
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

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The bytes of one request of the input on the wire; none when its first line cannot
// begin a request (the server would wait for the rest of a request line that never ends).
std::optional<std::string> wireRequest(std::string_view text) {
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
  if (space == std::string_view::npos || !isToken(first->substr(0, space))) return std::nullopt;
  const std::string_view target = first->substr(space + 1);
  if (target.empty() ||
      target.find_first_of(std::string_view(" \r\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out =
      std::string(first->substr(0, space)) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  while (auto header = line()) {
    if (header->empty()) break;
    const std::size_t colon = header->find(':');
    if (colon == std::string_view::npos || !isToken(header->substr(0, colon))) continue;
    const std::string_view name = header->substr(0, colon);
    if (header->find('\0') != std::string_view::npos) continue;
    // The harness frames the body and the connection itself.
    if (platform::http::equalsNoCaseAscii(name, "Content-Length") ||
        platform::http::equalsNoCaseAscii(name, "Transfer-Encoding") ||
        platform::http::equalsNoCaseAscii(name, "Connection") ||
        platform::http::equalsNoCaseAscii(name, "Expect")) {
      continue;
    }
    host = host || platform::http::equalsNoCaseAscii(name, "Host");
    out += std::string(*header) + "\r\n";
  }
  if (!host) out += "Host: localhost\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

// Sends the request over a new connection and answers the reply, read until the server
// closes the connection. `endSending`: once the request is sent, the client's side is shut
// for writing (the server reads the end of the stream).
std::string roundTrip(platform::http::Server& server, std::string_view request,
                      bool endSending = false) {
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair opens");
  check(server.addConnection(ends[0], "192.168.1.30"), "the server takes a connection");
  if (endSending && request.empty()) ::shutdown(ends[1], SHUT_WR);
  std::string reply;
  std::size_t sent = 0;
  char buffer[65536];
  bool open = true;
  while (open) {
    pollfd fd{ends[1], static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    // A server that neither answers nor closes is a hang, which the fuzzer reports.
    if (::poll(&fd, 1, -1) <= 0) continue;
    if (fd.revents & POLLIN) {
      const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;
      } else {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    } else if (fd.revents & POLLOUT) {
      const ssize_t n = ::send(ends[1], request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0) sent = request.size();  // the server closed its side: nothing more is read
      if (endSending && sent == request.size()) ::shutdown(ends[1], SHUT_WR);
    } else {
      open = false;
    }
  }
  ::close(ends[1]);
  return reply;
}

void checkReply(const std::string& reply) {
  if (reply.empty()) return;  // the connection was cut
  check(reply.rfind("HTTP/1.1 ", 0) == 0 || reply.rfind("HTTP/1.0 ", 0) == 0,
        "a reply begins with a status line", reply.substr(0, 80));
  const int status = std::atoi(reply.c_str() + 9);
  check(status >= 100 && status <= 599, "a reply has a status", reply.substr(0, 80));
}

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
    uploader->setAllowHiddenItems(true);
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
    options.handedConnections = true;
    check(server->start(options), "the server starts");
  }
  const web::Sandbox box(served, true);

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t count = 0; count < kMaxRequests && !rest.empty(); ++count) {
    const std::size_t apart = rest.find("\n%%\n");
    const std::string_view one = rest.substr(0, apart);
    rest = apart == std::string_view::npos ? std::string_view() : rest.substr(apart + 4);
    checkPathsOf(box, one);
    if (one.rfind("RAW\n", 0) == 0) {
      checkReply(roundTrip(*server, one.substr(4), true));
      continue;
    }
    const std::optional<std::string> request = wireRequest(one);
    if (!request) continue;
    checkReply(roundTrip(*server, *request));
  }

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
