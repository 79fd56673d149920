// The WebDAV server's life and its requests' way in: creation over the served folder, the
// delegate and its executor, the property store opened at first use, and the dispatch of a
// request (its path checked, its If header evaluated) to the method that answers it. The
// methods are WebDAVServerFiles.cpp (GET, PUT, DELETE, MKCOL, MOVE, COPY),
// WebDAVServerProperties.cpp (PROPFIND, PROPPATCH) and WebDAVServerLocks.cpp (LOCK, UNLOCK
// and the locks every write is checked against).
#include "app/web/WebDAVServer.h"

#include "app/web/WebDAVServerInternal.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;
using web::dav::DavPropertyStore;
using web::dav::server_internal::isDirectory;
using web::dav::server_internal::kTag;
using web::dav::server_internal::plain;
using web::dav::server_internal::status;

namespace {

// Limit given to withBody for PROPFIND, PROPPATCH and LOCK, whose bodies are handed over whole as
// one string: 1024 * 1024 = 1,048,576 bytes. PUT does not use it, because its body streams to
// disk.
constexpr size_t kXmlBodyLimit = 1024 * 1024;
// Sent as Allow both by OPTIONS and by the 405 at the end of dispatch, so a method added to or
// taken from dispatch must change here too.
constexpr char kMethods[] =
    "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK";

// What is wrong with the request's Depth, for its method; none when it is fine. Depth is
// "0", "1" or "infinity"; COPY and LOCK take no "1", MOVE and DELETE act on a whole tree
// only; other methods ignore it.
std::optional<std::string> depthProblem(const Request& request) {
  // An absent header is no problem here; each handler applies its own default, as moveOrCopy does
  // by copying recursively.
  if (!request.hasHeader("Depth")) return std::nullopt;
  // Checked before the value is read, since header() yields a single value and two fields could
  // disagree.
  if (request.headers().count("Depth") > 1) return "the request has several Depth headers";
  // Trimming and lower-casing let " Infinity " pass as "infinity" in the comparisons below.
  const std::string depth =
      platform::http::lowerAscii(platform::http::trimmed(request.header("Depth")));
  if (depth != "0" && depth != "1" && depth != "infinity") {
    return "Depth must be 0, 1 or infinity";
  }
  const std::string& method = request.method();
  if ((method == "COPY" || method == "LOCK") && depth == "1") {
    return "Depth 1 does not apply to " + method;
  }
  // DELETE with "Depth: 0" ends here, while DELETE without the header has already returned above
  // as fine.
  if ((method == "MOVE" || method == "DELETE") && depth != "infinity") {
    return method + " acts on the whole resource (Depth infinity)";
  }
  return std::nullopt;
}

}  // namespace

// --- life -------------------------------------------------------------------------------

std::shared_ptr<WebDAVServer> WebDAVServer::initWithUploadDirectory(const std::string& directory,
                                                                    const std::string& propertyStore) {
  if (!isDirectory(directory)) return nullptr;
  fs::path store = propertyStore.empty()
                       ? platform::AppHome::applicationSupport() / "webdav-properties.db"
                       : fs::path(propertyStore);
  // The constructor is private, so make_shared cannot call it. The object must be owned by a
  // shared_ptr, because dispatch calls shared_from_this.
  return std::shared_ptr<WebDAVServer>(new WebDAVServer(directory, std::move(store)));
}

WebDAVServer::WebDAVServer(const fs::path& directory, fs::path propertyStore)
    : mPropertyStorePath(std::move(propertyStore)) {
  std::error_code ec;
  // Resolves symbolic links and dot segments, so later paths are compared with one fixed root. If
  // that fails, the path is only made absolute and tidied as text: "/srv/x/../dav" becomes
  // "/srv/dav".
  fs::path canonical = fs::canonical(directory, ec);
  mUploadDirectory = (ec ? fs::absolute(directory).lexically_normal() : canonical).native();
  // Runs in the constructor, before start can be called, so no upload of this server is in
  // progress yet.
  web::removeStaleTemporaries(mUploadDirectory);
}

// The body of a destructor runs before the members are destroyed, so requests are stopped while
// the store, the locks and the delegate link still exist.
WebDAVServer::~WebDAVServer() { stop(); }

void WebDAVServer::setRefuseHiddenItems(bool refuse) {
  std::lock_guard<std::mutex> guard(mLock);
  mRefuseHidden = refuse;
}

bool WebDAVServer::refusesHiddenItems() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mRefuseHidden;
}

bool WebDAVServer::isOpen() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mOpen;
}

void WebDAVServer::setOpen(bool open) {
  std::lock_guard<std::mutex> guard(mLock);
  mOpen = open;
}

void WebDAVServer::setDelegate(std::weak_ptr<WebDAVServerDelegate> delegate) {
  mDelegateLink.setDelegate(std::move(delegate));
}

void WebDAVServer::setDelegateExecutor(Executor executor) {
  mDelegateLink.setExecutor(std::move(executor));
}

void WebDAVServer::setClock(Clock clock) {
  std::lock_guard<std::mutex> guard(mLock);
  mClock = std::move(clock);
}

// Without a clock of its own the server uses steady_clock, which does not jump when the wall clock
// is set. This takes no lock, and mLock is not recursive, so it can be called with mLock held.
std::chrono::steady_clock::time_point WebDAVServer::now() const {
  return mClock ? mClock() : std::chrono::steady_clock::now();
}

bool WebDAVServer::start(const platform::http::ServerOptions& options, std::string* error) {
  // The server member gets a weak reference: a strong one, held by a member of this object, would
  // be a cycle that keeps it alive for good.
  return mServer.start(weak_from_this(), options, kTag, mUploadDirectory, error);
}

void WebDAVServer::stop() { mServer.stop(); }

bool WebDAVServer::isRunning() const { return mServer.isRunning(); }

uint16_t WebDAVServer::port() const { return mServer.port(); }

// Built afresh on each call, so a changed hidden-items setting reaches the next request without a
// restart.
web::Sandbox WebDAVServer::sandbox() const {
  return web::Sandbox(mUploadDirectory, refusesHiddenItems());
}

// Has a mutex of its own, so opening the database does not hold up callers that need mLock.
// Callers must expect null and carry on without dead properties.
DavPropertyStore* WebDAVServer::store() {
  std::lock_guard<std::mutex> guard(mStoreLock);
  if (!mStore && !mStoreFailed) {
    // Inside the served folder the database would be a file that clients list and overwrite.
    if (web::Sandbox(mUploadDirectory, false).contains(mPropertyStorePath)) {
      // Remembers the failure, so later calls return null at once, without another attempt or
      // another warning.
      mStoreFailed = true;
      LogMgr::warn(kTag, "dead properties are not kept: %s lies in the served folder",
                   mPropertyStorePath.c_str());
      return nullptr;
    }
    std::string error;
    mStore = DavPropertyStore::open(mPropertyStorePath, mUploadDirectory, &error);
    if (!mStore) {
      mStoreFailed = true;
      LogMgr::warn(kTag, "dead properties cannot be kept in %s: %s", mPropertyStorePath.c_str(),
                   error.c_str());
    }
  }
  return mStore.get();
}

void WebDAVServer::tellDelegate(std::function<void(WebDAVServerDelegate&, WebDAVServer&)> call) {
  // The link is given a weak reference, so a pending call does not by itself keep the server
  // alive.
  mDelegateLink.tell(weak_from_this(), std::move(call));
}

// --- requests ---------------------------------------------------------------------------

std::unique_ptr<Exchange> WebDAVServer::dispatch(Request& request) {
  const std::string& method = request.method();
  LogMgr::debug(kTag, "%s %s", method.c_str(), sdk::common::escapeForDisplay(request.path()).c_str());
  if (!isOpen()) {
    return platform::http::respond(
        plain(403,
              "WebDAV is not open on this device. Open it on the device (Connect to computer, "
              "or \"brindlow serve --webdav\") and connect again."));
  }
  // Answered before the path is resolved, so the reply is the same for any path, existing or not.
  if (method == "OPTIONS") return platform::http::respond(options());
  // Captured by the body callbacks below, which keeps the server alive until the body has arrived
  // and been handled.
  std::shared_ptr<WebDAVServer> self = shared_from_this();
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  // The methods that would create something there get 403; for the others the path counts as
  // missing, so GET gets 404 and PUT 403.
  if (resolved.check == web::PathCheck::Outside) {
    return platform::http::respond(status(method == "PUT" || method == "MKCOL" ? 403 : 404));
  }
  if (resolved.check == web::PathCheck::Hidden) return platform::http::respond(status(403));
  // Comes before any handler, so moveOrCopy can tell a shallow copy from a deep one by comparing
  // Depth with "0" alone.
  if (std::optional<std::string> problem = depthProblem(request)) {
    return platform::http::respond(plain(400, *problem));
  }

  // Stays empty without an If header; a write then has no token to show against a lock.
  Tokens tokens;
  if (request.hasHeader("If")) {
    // Several If fields read as one list of lists.
    std::string ifText;
    auto [first, last] = request.headers().equal_range("If");
    // Fields "(<a>)" and "(<b>)" become "(<a>) (<b>) " before parsing.
    for (auto it = first; it != last; ++it) ifText += it->second + " ";
    std::optional<web::dav::IfHeader> header = web::dav::parseIfHeader(ifText);
    if (!header) return platform::http::respond(plain(400, "the If header is malformed"));
    web::dav::IfOutcome outcome = web::dav::evaluateIf(
        *header, [&](const std::optional<std::string>& tag) { return ifResource(request, tag); });
    // A failed condition ends the request here, so 412 comes before the 423 that a handler's lock
    // check could give.
    if (!outcome.holds) return platform::http::respond(status(412));
    tokens = std::move(outcome.submittedTokens);
  }

  if (method == "GET" || method == "HEAD") return platform::http::respond(get(request));
  if (method == "PROPFIND") {
    // The callback holds its own copy of the request, because it may run after dispatch has
    // returned and the caller's reference may be gone.
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy](const std::string& body) {
      return self->propfind(copy, body);
    });
  }
  if (method == "PROPPATCH") {
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy, tokens](const std::string& body) {
      return self->proppatch(copy, body, tokens);
    });
  }
  if (method == "LOCK") {
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy, tokens](const std::string& body) {
      return self->lock(copy, body, tokens);
    });
  }
  if (method == "UNLOCK") return platform::http::respond(unlock(request));
  if (method == "DELETE") return platform::http::respond(remove(request, tokens));
  if (method == "MKCOL") return platform::http::respond(mkcol(request, tokens));
  if (method == "MOVE" || method == "COPY") {
    return platform::http::respond(moveOrCopy(request, method == "MOVE", tokens));
  }
  // Returns an exchange of its own rather than a finished response, since the body is still to
  // come. It reuses the path and sandbox resolved above.
  if (method == "PUT") return put(request, resolved, box, tokens);
  Response r = status(405);
  r.setHeader("Allow", kMethods);
  return platform::http::respond(std::move(r));
}

Response WebDAVServer::options() {
  Response r = status(200);
  // Class 2 tells clients that locking is supported; without it many mount the folder read-only.
  r.setHeader("DAV", "1, 2");
  r.setHeader("MS-Author-Via", "DAV");
  r.setHeader("Allow", kMethods);
  return r;
}
