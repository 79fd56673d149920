/*
 * Serves one folder over WebDAV. dispatch() resolves the request path in a sandbox, evaluates the
 * If header and collects its lock tokens, then hands the request to the method's handler; a PUT
 * gets an exchange that streams its body. Handlers turn the resolved path into a served path such
 * as /a/b. That string keys the lock roots and the dead properties alike, so deleting or moving a
 * file must also clear its entries in both. Locks live in memory under mLock; the property store
 * opens on first use under its own mutex. Finished file changes and GETs of files are told to the
 * delegate.
 */
#include "app/service/web/WebDAVServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "app/service/web/DavXml.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "platform/files/FileOps.h"
#include "platform/http/HttpUtil.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;
using web::dav::DavPropertyStore;
using web::dav::PropertyName;

namespace {

constexpr char kTag[] = "WebDAV";
// Limits the XML bodies of PROPFIND, PROPPATCH and LOCK to 1 MiB, since their handlers take the
// body as one string. A PUT body is streamed and isn't bound by this.
constexpr size_t kXmlBodyLimit = 1024 * 1024;
constexpr std::chrono::seconds kDefaultLockTimeout{3600};
// Seven days, or 604800 seconds; a client that asks for longer gets this instead.
constexpr std::chrono::seconds kMaxLockTimeout{7 * 24 * 3600};
constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr char kXmlType[] = "application/xml; charset=utf-8";
constexpr char kMethods[] =
    "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK";

// The live properties: computed from the file, never stored, protected from PROPPATCH.
constexpr const char* kLive[] = {"resourcetype", "getcontentlength", "getlastmodified",
                                 "creationdate", "getcontenttype",   "getetag",
                                 "displayname",  "supportedlock",    "lockdiscovery"};

bool isLive(const PropertyName& p) {
  // The namespace decides first: a "getetag" in some other namespace is an ordinary dead property
  // that a client may store.
  if (p.ns != "DAV:") return false;
  return std::any_of(std::begin(kLive), std::end(kLive),
                     [&](const char* name) { return p.name == name; });
}

Response status(int code) { return Response::empty(code); }

Response plain(int code, const std::string& text) {
  return Response::data(code, text + "\n", "text/plain; charset=utf-8");
}

std::string statusLine(int code) {
  switch (code) {
    case 200: return "HTTP/1.1 200 OK";
    case 403: return "HTTP/1.1 403 Forbidden";
    case 404: return "HTTP/1.1 404 Not Found";
    case 423: return "HTTP/1.1 423 Locked";
    case 424: return "HTTP/1.1 424 Failed Dependency";
    case 507: return "HTTP/1.1 507 Insufficient Storage";
    // A code without a phrase here still gives a complete status line: 409 becomes "HTTP/1.1 409
    // Status".
    default: return "HTTP/1.1 " + std::to_string(code) + " Status";
  }
}

std::string isoDate(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The time is broken down in UTC, which the trailing Z promises: 0 gives 1970-01-01T00:00:00Z.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The entity tag of a file or folder, the one GET, HEAD, PROPFIND and If conditions use. It
// changes with any write: a PUT publishes a new inode, and the modification time counts to
// the nanosecond.
std::string entityTag(const struct stat& st) {
  // Seconds and nanoseconds become one number, so two writes within the same second still differ:
  // 1 s and 5 ns give 1000000005.
  uint64_t modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                      static_cast<uint64_t>(st.st_mtim.tv_nsec);
  // Three 64-bit values take at most 48 hex digits; with two dashes, two quotes and the NUL that
  // makes 53 bytes, so the text is never cut.
  char text[96];
  std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size), modified);
  return text;
}

// "host:port" lower-cased, without the default port of http.
std::string normalAuthority(const std::string& authority) {
  std::string a = sdk::common::toLower(authority);
  // "Example:80" and "example" both become "example", while "example:8080" keeps its port. The
  // size test keeps a bare ":80" from turning into an empty authority.
  if (a.size() > 3 && a.compare(a.size() - 3, 3, ":80") == 0) a.resize(a.size() - 3);
  return a;
}

// Where a URI of a request header (Destination, an If resource tag) leads.
struct UriTarget {
  enum Kind { Here, Elsewhere, Invalid } kind = Invalid;
  std::string path;  // decoded, for Here
};

// An absolute URI counts as this server's only with the scheme http and the request's Host
// (when it sent one); an absolute path is this server's. A NUL anywhere makes it invalid.
UriTarget uriTarget(const std::string& uri, const std::string& host) {
  UriTarget target;
  std::string path = uri;
  size_t scheme = uri.find("://");
  if (scheme != std::string::npos) {
    size_t slash = uri.find('/', scheme + 3);
    std::string authority = uri.substr(scheme + 3, slash == std::string::npos ? std::string::npos
                                                                               : slash - scheme - 3);
    if (sdk::common::toLower(uri.substr(0, scheme)) != "http" ||
        (!host.empty() && normalAuthority(authority) != normalAuthority(host))) {
      target.kind = UriTarget::Elsewhere;
      return target;
    }
    path = slash == std::string::npos ? "/" : uri.substr(slash);
  }
  // The target starts out as Invalid, so the early returns from here on report just that. A
  // relative path such as "a/b" ends here.
  if (path.empty() || path.front() != '/') return target;
  // The query and fragment are cut before decoding; afterwards an encoded "%3F" in a name would
  // look like the start of a query.
  path = path.substr(0, path.find_first_of("?#"));
  // urlDecode stops at a NUL byte: a name holding one is refused before it is decoded.
  if (path.find('\0') != std::string::npos || path.find("%00") != std::string::npos) {
    return target;
  }
  target.kind = UriTarget::Here;
  target.path = urlDecode(path, false);
  return target;
}

bool isUnder(const std::string& path, const std::string& folder) {
  // A path isn't under itself, and the root holds each path but its own. The separator test below
  // keeps "/ab" from counting as a member of "/a", although it begins with the same characters.
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The served path of an absolute path inside the folder: "/" or "/a/b" (no trailing "/").
std::string servedPath(const fs::path& absolute, const fs::path& root) {
  // With the root /srv/dav, the path /srv/dav/a/./b becomes "/a/b" and the root itself becomes
  // "/". The comparison is made on the text alone, so the path must start with the same spelling
  // of the root.
  fs::path relative = absolute.lexically_normal().lexically_relative(root);
  std::string text = relative.generic_string();
  if (text.empty() || text == ".") return "/";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return "/" + text;
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  // Follows links, so a link to a folder counts as a folder. A missing or unreadable path gives
  // false, not an exception.
  return fs::is_directory(fs::status(path, ec));
}

bool existsNoFollow(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself: a dangling link still occupies its name and counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

// Copies a file so that the destination appears only whole.
bool copyFileWhole(const fs::path& from, const fs::path& to, std::error_code& error) {
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  // The data is first written to a file made in the destination's own folder. The target name is
  // touched only by publishReplacing() at the end, so a failed read or write leaves it as it was.
  std::unique_ptr<web::IncomingFile> file = web::IncomingFile::create(to.parent_path(), error);
  bool ok = file != nullptr;
  std::vector<char> buffer(256 * 1024);
  while (ok) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read delivered nothing and is not an error; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = file->write(buffer.data(), static_cast<size_t>(n), error);
    }
  }
  ::close(fd);
  return ok && file->publishReplacing(to, error);
}

bool copyTree(const fs::path& from, const fs::path& to, bool recursive, std::error_code& error) {
  // isDirectory() follows links, so the link test is needed as well. A link is copied as a link;
  // descending into it could leave the tree or, with a link to a parent folder, never end.
  if (!isDirectory(from) || fs::is_symlink(from)) {
    if (fs::is_symlink(from)) {
      fs::copy_symlink(from, to, error);
      return !error;
    }
    return copyFileWhole(from, to, error);
  }
  // create_directory() also returns false, with no error set, when the folder is already there.
  // Only a real error stops the copy.
  if (!fs::create_directory(to, error) && error) return false;
  if (!recursive) return true;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    // The first failing member ends the whole copy. What was copied up to then stays in place, and
    // the caller reports the error.
    if (!copyTree(it->path(), to / it->path().filename(), true, error)) return false;
  }
  return !error;
}

}  // namespace

// ---------------------------------------------------------------------------------------

// PUT: the body streams into an anonymous file beside the target, which replaces the target
// only once the whole body has arrived and been synced. The dead properties of a file it
// replaces stay with the path.
class WebDAVServer::PutExchange : public Exchange {
 public:
  PutExchange(std::shared_ptr<WebDAVServer> owner, fs::path target, std::string path,
              std::unique_ptr<web::IncomingFile> file, bool existed,
              DavPropertyStore::Identity before)
      : mOwner(std::move(owner)), mTarget(std::move(target)), mPath(std::move(path)),
        mFile(std::move(file)), mExisted(existed), mBefore(before) {}

  bool onBody(const char* data, size_t size) override {
    // The first write error is kept in mError and ends the transfer: later chunks are refused, and
    // finish() turns the error into the reply.
    if (mError) return false;
    if (!mFile->write(data, size, mError)) return false;
    return true;
  }

  Response finish() override {
    if (mError) {
      LogMgr::warn(kTag, "PUT %s failed: %s", mTarget.c_str(), mError.message().c_str());
      // A full disk gets its own status, 507, so that the client can tell it from other write
      // errors, which give 500.
      return plain(mError == std::errc::no_space_on_device ? 507 : 500, mError.message());
    }
    DavPropertyStore* store = mOwner->store();
    // Whatever a file that was here before left behind is not the new file's.
    if (store && !mExisted) store->removed(mPath);
    std::error_code error;
    if (!mFile->publishReplacing(mTarget, error)) return plain(500, error.message());
    mFile.reset();
    // Told only after the new file is in place. mBefore was taken in dispatch(), before the body
    // arrived, and names the file whose properties are to be carried over.
    if (store && mExisted) store->replaced(mPath, mBefore);
    std::string path = mTarget.native();
    // The delegate may run later on an executor, when this exchange is gone, so the lambda holds
    // its own copy of the path.
    mOwner->tellDelegate([path](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidUploadFileAtPath(s, path);
    });
    Response r = status(mExisted ? 204 : 201);
    // The tag is read after publishing, because it contains the inode and time of the file now at
    // the target. If stat fails the reply goes out without a tag; the upload still counts.
    struct stat st {};
    if (::stat(mTarget.c_str(), &st) == 0) r.setHeader("ETag", entityTag(st));
    return r;
  }

 private:
  std::shared_ptr<WebDAVServer> mOwner;
  fs::path mTarget;
  std::string mPath;
  std::unique_ptr<web::IncomingFile> mFile;
  bool mExisted;
  DavPropertyStore::Identity mBefore;
  std::error_code mError;
};

// ---------------------------------------------------------------------------------------

std::shared_ptr<WebDAVServer> WebDAVServer::initWithUploadDirectory(const std::string& directory,
                                                                    const std::string& propertyStore) {
  if (!isDirectory(directory)) return nullptr;
  fs::path store = propertyStore.empty()
                       ? platform::AppHome::applicationSupport() / "webdav-properties.db"
                       : fs::path(propertyStore);
  // The server has to be owned by a shared_ptr: start() hands out a weak pointer to it, and
  // dispatch() calls shared_from_this().
  return std::shared_ptr<WebDAVServer>(new WebDAVServer(directory, std::move(store)));
}

WebDAVServer::WebDAVServer(const fs::path& directory, fs::path propertyStore)
    : mPropertyStorePath(std::move(propertyStore)) {
  std::error_code ec;
  // Links in the folder's own path are resolved once, so that paths below it can be compared with
  // it as text in servedPath(). If that fails, the absolute, normalized spelling is used.
  fs::path canonical = fs::canonical(directory, ec);
  mUploadDirectory = (ec ? fs::absolute(directory).lexically_normal() : canonical).native();
  // Runs in the constructor, before start() can bring in a request, so no upload of this server is
  // under way yet.
  web::removeStaleTemporaries(mUploadDirectory);
}

WebDAVServer::~WebDAVServer() { stop(); }

void WebDAVServer::setAllowHiddenItems(bool refuse) {
  std::lock_guard<std::mutex> guard(mLock);
  // The value is kept as given, and true is stored as a refusal. allowHiddenItems() returns the
  // same flag and sandbox() passes it on, so its meaning has to change in these places together.
  mRefuseHidden = refuse;
}

bool WebDAVServer::allowHiddenItems() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mRefuseHidden;
}

void WebDAVServer::setDelegate(std::weak_ptr<WebDAVServerDelegate> delegate) {
  std::lock_guard<std::mutex> guard(mLock);
  mDelegate = std::move(delegate);
}

void WebDAVServer::setDelegateExecutor(Executor executor) {
  std::lock_guard<std::mutex> guard(mLock);
  mExecutor = std::move(executor);
}

void WebDAVServer::setClock(Clock clock) {
  std::lock_guard<std::mutex> guard(mLock);
  mClock = std::move(clock);
}

std::chrono::steady_clock::time_point WebDAVServer::now() const {
  // Reads mClock without locking, so the caller must hold mLock. Taking the mutex here would
  // deadlock, as the callers in the lock code already have it.
  return mClock ? mClock() : std::chrono::steady_clock::now();
}

bool WebDAVServer::start(const platform::http::ServerOptions& options, std::string* error) {
  return mServer.start(weak_from_this(), options, kTag, mUploadDirectory, error);
}

void WebDAVServer::stop() { mServer.stop(); }

bool WebDAVServer::isRunning() const { return mServer.isRunning(); }

uint16_t WebDAVServer::port() const { return mServer.port(); }

web::Sandbox WebDAVServer::sandbox() const { return web::Sandbox(mUploadDirectory, allowHiddenItems()); }

DavPropertyStore* WebDAVServer::store() {
  // The store has a mutex of its own, so opening the database doesn't hold up requests that need
  // just the lock table.
  std::lock_guard<std::mutex> guard(mStoreLock);
  if (!mStore && !mStoreFailed) {
    // Inside the served folder the database would be a file that clients list and overwrite.
    if (web::Sandbox(mUploadDirectory, false).contains(mPropertyStorePath)) {
      // A failure is remembered: later calls return null at once, without a new attempt or another
      // log line. Callers must therefore accept null, and PROPPATCH answers 500 in that case while
      // the others go on without dead properties.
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
  std::weak_ptr<WebDAVServerDelegate> delegate;
  Executor executor;
  {
    // Delegate and executor are copied under the mutex but used after it is released. A delegate
    // that calls back into a method of this server that takes mLock would otherwise deadlock.
    std::lock_guard<std::mutex> guard(mLock);
    delegate = mDelegate;
    executor = mExecutor;
  }
  std::weak_ptr<WebDAVServer> self = weak_from_this();
  // The call may run much later, so it holds weak pointers and checks both when it runs. If the
  // server or the delegate is gone by then, the message is dropped.
  auto run = [delegate, self, call = std::move(call)]() {
    std::shared_ptr<WebDAVServerDelegate> d = delegate.lock();
    std::shared_ptr<WebDAVServer> s = self.lock();
    if (d && s) call(*d, *s);
  };
  if (executor) {
    executor(std::move(run));
  } else {
    // Without an executor the delegate runs on the thread that handles the request, and the reply
    // waits for it.
    run();
  }
}

// ---------------------------------------------------------------------------------------

namespace {

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/a/b" gives "/a", while "/a" gives "/". A path without a slash is treated as lying in the
  // root.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

bool WebDAVServer::lockedAgainst(const std::string& path, const Tokens& tokens, bool withMembers,
                                 bool changesMembership) {
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  // Expired locks are removed before the check, so the loops below can take each entry left as
  // live.
  for (auto it = mLocks.begin(); it != mLocks.end();) {
    if (it->second.expires <= time) {
      it = mLocks.erase(it);
    } else {
      ++it;
    }
  }
  // A lock matters when it sits on the path itself, or on a folder above with infinite depth.
  // withMembers adds locks below the path, for operations on a whole tree. changesMembership adds
  // a lock on the parent: with a depth 0 lock on /a, creating /a/b needs its token, but
  // overwriting an existing /a/b doesn't.
  auto applies = [&](const Lock& lock) {
    return lock.root == path || (lock.infinite && isUnder(path, lock.root)) ||
           (withMembers && isUnder(lock.root, path)) ||
           (changesMembership && path != "/" && lock.root == parentOf(path));
  };
  for (const auto& [token, lock] : mLocks) {
    // A submitted token opens its own lock and no other, so a tree holding two exclusive locks
    // needs both tokens.
    if (!applies(lock) || tokens.count(token)) continue;
    if (!lock.exclusive) {
      // Shared locks on one resource: any of their tokens opens it.
      const std::string& root = lock.root;
      // With two shared locks on /a, a client that holds one of them can't know the other's token.
      // The token must belong to a live shared lock on the same root; one from another folder
      // doesn't count.
      bool opened = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
        auto other = mLocks.find(t);
        return other != mLocks.end() && !other->second.exclusive && other->second.root == root &&
               applies(other->second);
      });
      if (opened) continue;
    }
    return true;
  }
  return false;
}

bool WebDAVServer::lockCovers(const std::string& token, const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mLocks.find(token);
  // Expired entries may still be in the table here, as this check doesn't clear them, so the time
  // is compared as well.
  if (it == mLocks.end() || it->second.expires <= now()) return false;
  return it->second.root == path || (it->second.infinite && isUnder(path, it->second.root));
}

void WebDAVServer::dropLocksUnder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  for (auto it = mLocks.begin(); it != mLocks.end();) {
    // Takes the locks on the path and below it. A lock on a folder above stays, because that
    // folder still exists.
    if (it->second.root == path || isUnder(it->second.root, path)) {
      it = mLocks.erase(it);
    } else {
      ++it;
    }
  }
}

std::string WebDAVServer::lockDiscovery(const std::string& path) {
  std::string out;
  // Takes mLock itself, so a caller that holds it must release it first, as the refresh in lock()
  // does.
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  for (const auto& [token, lock] : mLocks) {
    if (lock.expires <= time) continue;
    if (lock.root != path && !(lock.infinite && isUnder(path, lock.root))) continue;
    // Whole seconds, rounded down: 59.9 seconds left is reported as "Second-59".
    auto left = std::chrono::duration_cast<std::chrono::seconds>(lock.expires - time).count();
    out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
    out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
    out += "</D:lockscope><D:depth>";
    out += lock.infinite ? "infinity" : "0";
    out += "</D:depth>";
    if (!lock.owner.empty()) out += "<D:owner>" + web::dav::escapeText(lock.owner) + "</D:owner>";
    out += "<D:timeout>Second-" + std::to_string(std::max<int64_t>(left, 0)) + "</D:timeout>";
    out += "<D:locktoken><D:href>" + web::dav::escapeText(token) + "</D:href></D:locktoken>";
    out += "<D:lockroot><D:href>" + web::dav::escapeText(platform::http::encodePath(lock.root)) +
           "</D:href></D:lockroot></D:activelock>";
  }
  return out;
}

web::dav::IfResource WebDAVServer::ifResource(const Request& request,
                                              const std::optional<std::string>& tag) {
  web::dav::IfResource resource;
  std::string requested = request.path();
  if (tag) {
    UriTarget target = uriTarget(*tag, request.header("Host"));
    // A resource returned this early has neither an entity tag nor a lock check filled in. This
    // applies to a tag that leads to another server and to a path that doesn't resolve inside the
    // folder.
    if (target.kind != UriTarget::Here) return resource;
    requested = target.path;
  }
  web::Sandbox box = sandbox();
  // A tag names its own resource, so its path is resolved through the sandbox just like a request
  // path; the request's own check doesn't cover it.
  web::ResolvedPath resolved = box.resolve(requested);
  if (resolved.check != web::PathCheck::Inside) return resource;
  struct stat st {};
  if (::stat(resolved.absolute.c_str(), &st) == 0) resource.entityTag = entityTag(st);
  std::string path = servedPath(resolved.absolute, box.root());
  // The returned check can outlive this call, so it holds a weak pointer and doesn't keep the
  // server alive. Once the server is gone, no token matches.
  std::weak_ptr<WebDAVServer> weak = weak_from_this();
  resource.lockedWith = [weak, path](const std::string& token) {
    std::shared_ptr<WebDAVServer> self = weak.lock();
    return self && self->lockCovers(token, path);
  };
  return resource;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<Exchange> WebDAVServer::dispatch(Request& request) {
  const std::string& method = request.method();
  LogMgr::debug(kTag, "%s %s", method.c_str(), sdk::common::escapeForDisplay(request.path()).c_str());
  // Answered before the path is resolved, so the reply is the same for any path, existing or not.
  if (method == "OPTIONS") return platform::http::respond(options());
  std::shared_ptr<WebDAVServer> self = shared_from_this();
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  // The handlers below resolve the path again but don't repeat the Outside and Hidden checks.
  // These must stay ahead of every call to them.
  if (resolved.check == web::PathCheck::Outside) {
    return platform::http::respond(status(method == "PUT" || method == "MKCOL" ? 403 : 404));
  }
  if (resolved.check == web::PathCheck::Hidden) return platform::http::respond(status(403));

  Tokens tokens;
  if (request.hasHeader("If")) {
    // Several If fields read as one list of lists.
    std::string ifText;
    auto [first, last] = request.headers().equal_range("If");
    for (auto it = first; it != last; ++it) ifText += it->second + " ";
    std::optional<web::dav::IfHeader> header = web::dav::parseIfHeader(ifText);
    if (!header) return platform::http::respond(plain(400, "the If header is malformed"));
    // The condition is evaluated before any handler runs, so a 412 leaves everything unchanged.
    // When it holds, the tokens it submitted are what opens locks in the handlers.
    web::dav::IfOutcome outcome = web::dav::evaluateIf(
        *header, [&](const std::optional<std::string>& tag) { return ifResource(request, tag); });
    if (!outcome.holds) return platform::http::respond(status(412));
    tokens = std::move(outcome.submittedTokens);
  }

  if (method == "GET" || method == "HEAD") return platform::http::respond(get(request));
  if (method == "PROPFIND") {
    // dispatch() returns before the body is handed to the handler, so the lambda keeps its own
    // copy of the request, and self keeps the server alive until then.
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
  if (method == "PUT") {
    if (resolved.isRoot || isDirectory(resolved.absolute)) return platform::http::respond(status(405));
    // A body with a Content-Range is part of a file: put as the whole file it would cut the
    // file to that part. Partial writes are not offered, so the request is refused.
    if (request.hasHeader("Content-Range")) {
      return platform::http::respond(plain(400, "a PUT of part of a file is not supported"));
    }
    bool existed = existsNoFollow(resolved.absolute);
    // Only a new name has to pass the name check; a file already there under an odd name can still
    // be overwritten.
    if (!existed && !sdk::common::isCleanName(resolved.absolute.filename().native())) {
      return platform::http::respond(plain(400, "the name is not allowed"));
    }
    if (!isDirectory(resolved.absolute.parent_path())) return platform::http::respond(status(409));
    std::string path = servedPath(resolved.absolute, box.root());
    // The lock is tested before the body is accepted. Creating a file also changes its folder, so
    // !existed brings in a lock on the parent; overwriting doesn't.
    if (lockedAgainst(path, tokens, false, !existed)) return platform::http::respond(status(423));
    std::error_code error;
    std::unique_ptr<web::IncomingFile> file =
        web::IncomingFile::create(resolved.absolute.parent_path(), error);
    if (!file) return platform::http::respond(plain(500, error.message()));
    // Taken before the body arrives, while the old file is still at the path. Publishing puts
    // another inode there, and the old identity could no longer be read.
    DavPropertyStore::Identity before;
    if (existed) {
      if (DavPropertyStore* s = store()) before = s->identify(path);
    }
    return std::make_unique<PutExchange>(self, resolved.absolute, path, std::move(file), existed,
                                         before);
  }
  // Reached by methods that none of the branches above took. The Allow header lists what the
  // server accepts.
  Response r = status(405);
  r.setHeader("Allow", kMethods);
  return platform::http::respond(std::move(r));
}

Response WebDAVServer::options() {
  Response r = status(200);
  r.setHeader("DAV", "1, 2");
  r.setHeader("MS-Author-Via", "DAV");
  r.setHeader("Allow", kMethods);
  return r;
}

Response WebDAVServer::get(const Request& request) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  if (isDirectory(resolved.absolute)) {
    // A plain listing for a browser that opens the address.
    std::string base = servedPath(resolved.absolute, box.root());
    // The links are built from the full served path, so the base must end in a slash: "/a" becomes
    // "/a/", while the root already has one.
    if (base.back() != '/') base += "/";
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                       web::dav::safeText(base) + "</title></head><body><h1>" +
                       web::dav::safeText(base) + "</h1><ul>";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(resolved.absolute, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (box.isHiddenName(name)) continue;
      // The slash marks a folder in the list and goes into its link as well. A read error ends the
      // loop and the names found so far are shown.
      names.push_back(name + (isDirectory(it->path()) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The path is first encoded for the URL and then escaped for the attribute. The visible name
      // is escaped as text on its own.
      html += "<li><a href=\"" + web::dav::escapeText(platform::http::encodePath(base + name)) +
              "\">" + web::dav::safeText(name) + "</a></li>";
    }
    html += "</ul></body></html>";
    return Response::data(200, std::move(html), "text/html; charset=utf-8");
  }
  int fd = ::open(resolved.absolute.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Type, size and tag come from the open descriptor, not the path, so they describe the file
  // being sent even if another one replaces it meanwhile. Anything that isn't a regular file gives
  // 404.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return status(404);
  }
  // The descriptor goes to the response and is not closed here; only the failure branch above
  // closes it.
  Response r = platform::http::fileResponse(fd, static_cast<uint64_t>(st.st_size),
                                            request.header("Range"),
                                            platform::http::contentTypeForPath(resolved.absolute.native()));
  r.setHeader("ETag", entityTag(st));
  r.setHeader("Last-Modified", platform::http::httpDate(st.st_mtim.tv_sec));
  // HEAD gets the same headers but isn't reported, as no content is fetched.
  if (request.method() == "GET") {
    std::string path = resolved.absolute.native();
    tellDelegate([path](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidDownloadFileAtPath(s, path);
    });
  }
  return r;
}

Response WebDAVServer::propfind(const Request& request, const std::string& body) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);

  enum class Mode { All, Names, Some } mode = Mode::All;
  std::vector<PropertyName> wanted;  // for Some, or the include of All
  // An empty body asks for everything, which is the mode set above. Otherwise propname is looked
  // for first, then prop; failing both, the mode stays All and an include list may name extra
  // properties.
  if (!sdk::common::isBlank(body)) {
    std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
    xmlNodePtr root = doc ? doc->root() : nullptr;
    if (!web::dav::isDav(root, "propfind")) return plain(400, "the body is not a propfind");
    xmlNodePtr list = nullptr;
    if (web::dav::firstDavChild(root, "propname")) {
      mode = Mode::Names;
    } else if (xmlNodePtr prop = web::dav::firstDavChild(root, "prop")) {
      mode = Mode::Some;
      list = prop;
    } else {
      list = web::dav::firstDavChild(root, "include");
    }
    for (xmlNodePtr c = list ? list->children : nullptr; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) wanted.push_back(web::dav::nameOf(c));
    }
  }
  std::string depth = request.header("Depth");
  // Any Depth but 0, a missing header included, adds the direct members. Deeper levels are not
  // walked.
  bool children = depth != "0";

  std::vector<fs::path> entries = {resolved.absolute};
  if (children && isDirectory(resolved.absolute)) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(resolved.absolute, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (box.isHiddenName(name)) continue;
      if (it->is_symlink() && !box.contains(it->path())) continue;  // leads out: not shown
      found.push_back(it->path());
    }
    // Sorted for a steady order between requests; the requested resource itself stays first in
    // entries.
    std::sort(found.begin(), found.end());
    entries.insert(entries.end(), found.begin(), found.end());
  }

  DavPropertyStore* deadStore = store();
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\">";
  for (const fs::path& entry : entries) {
    struct stat st {};
    // Skips what stat can't reach, such as a dangling link or a file deleted since the folder was
    // read. The rest of the listing goes on.
    if (::stat(entry.c_str(), &st) != 0) continue;
    bool folder = S_ISDIR(st.st_mode);
    std::string path = servedPath(entry, box.root());
    // Folders are given with a trailing slash, so /a is reported as "/a/" when it is a folder and
    // "/a" when it is a file.
    std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
    // A live property's content, or none when the resource has no such property.
    auto live = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "resourcetype") return folder ? "<D:collection/>" : "";
      if (name == "getcontentlength") {
        if (folder) return std::nullopt;
        return std::to_string(st.st_size);
      }
      if (name == "getlastmodified") return platform::http::httpDate(st.st_mtim.tv_sec);
      if (name == "creationdate") return isoDate(st.st_ctim.tv_sec);
      if (name == "getcontenttype") {
        if (folder) return std::nullopt;
        return web::dav::escapeText(platform::http::contentTypeForPath(entry.native()));
      }
      if (name == "getetag") return web::dav::escapeText(entityTag(st));
      if (name == "displayname") {
        return web::dav::safeText(path == "/" ? fs::path(mUploadDirectory).filename().native()
                                              : entry.filename().native());
      }
      if (name == "supportedlock") {
        return "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
               "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope>"
               "<D:locktype><D:write/></D:locktype></D:lockentry>";
      }
      if (name == "lockdiscovery") return lockDiscovery(path);
      return std::nullopt;
    };
    std::vector<web::dav::DeadProperty> dead;
    if (deadStore) dead = deadStore->properties(path);

    std::string found;
    std::string missing;
    if (mode == Mode::Names) {
      for (const char* name : kLive) {
        if (live(name)) found += web::dav::emptyElement({"DAV:", name});
      }
      for (const auto& p : dead) found += web::dav::emptyElement(p.name);
    } else {
      if (mode == Mode::All) {
        for (const char* name : kLive) {
          if (std::optional<std::string> v = live(name)) {
            found += web::dav::elementWith({"DAV:", name}, *v);
          }
        }
        for (const auto& p : dead) found += p.element;
      }
      for (const PropertyName& p : wanted) {
        if (mode == Mode::All && isLive(p)) continue;  // already there
        // The DAV: namespace alone doesn't make a property live. An unknown DAV: name, or
        // getcontentlength on a folder, gives no value here, is then looked up among the dead
        // ones, and ends as missing.
        std::optional<std::string> v = p.ns == "DAV:" ? live(p.name) : std::nullopt;
        if (v) {
          found += web::dav::elementWith(p, *v);
          continue;
        }
        auto stored = std::find_if(dead.begin(), dead.end(),
                                   [&](const web::dav::DeadProperty& d) { return d.name == p; });
        if (stored != dead.end()) {
          // In All mode the dead properties were already written above, so a match from the
          // include list isn't written twice.
          if (mode == Mode::Some) found += stored->element;
        } else {
          missing += web::dav::emptyElement(p);
        }
      }
    }
    out += "<D:response><D:href>" + web::dav::escapeText(platform::http::encodePath(href)) +
           "</D:href>";
    // With nothing found and nothing missing, an empty 200 block is still written, so that the
    // response has at least one propstat.
    if (!found.empty() || missing.empty()) {
      out += "<D:propstat><D:prop>" + found + "</D:prop><D:status>" + statusLine(200) +
             "</D:status></D:propstat>";
    }
    if (!missing.empty()) {
      out += "<D:propstat><D:prop>" + missing + "</D:prop><D:status>" + statusLine(404) +
             "</D:status></D:propstat>";
    }
    out += "</D:response>";
  }
  out += "</D:multistatus>";
  return Response::data(207, std::move(out), kXmlType);
}

Response WebDAVServer::proppatch(const Request& request, const std::string& body,
                                 const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  if (lockedAgainst(path, tokens, false, false)) return status(423);
  std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
  xmlNodePtr root = doc ? doc->root() : nullptr;
  if (!web::dav::isDav(root, "propertyupdate")) return plain(400, "the body is not a propertyupdate");

  // The instructions in document order: a later one on the same name wins.
  std::vector<web::dav::PropertyChange> changes;
  for (xmlNodePtr action = root->children; action; action = action->next) {
    bool set = web::dav::isDav(action, "set");
    if (!set && !web::dav::isDav(action, "remove")) continue;
    for (xmlNodePtr prop = action->children; prop; prop = prop->next) {
      if (!web::dav::isDav(prop, "prop")) continue;
      for (xmlNodePtr c = prop->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        web::dav::PropertyChange change;
        change.remove = !set;
        change.property.name = web::dav::nameOf(c);
        // Only a set needs the element itself, as that is what gets stored and later returned by
        // PROPFIND. A remove needs just the name.
        if (set) change.property.element = web::dav::writeElement(c);
        changes.push_back(std::move(change));
      }
    }
  }
  if (changes.empty()) return plain(400, "the propertyupdate names no property");

  // Each property's status; when one fails, all the others are 424 and nothing changes.
  std::vector<int> codes(changes.size(), 200);
  bool failed = false;
  for (size_t i = 0; i < changes.size(); ++i) {
    // Live properties are refused before the store is touched. Setting "getetag" together with a
    // property of the client's own gives 403 for the first and 424 for the other, and neither is
    // stored.
    if (isLive(changes[i].property.name)) {
      codes[i] = 403;
      failed = true;
    }
  }
  if (!failed) {
    DavPropertyStore* deadStore = store();
    if (!deadStore) return plain(500, "properties cannot be stored");
    size_t failing = 0;
    switch (deadStore->apply(path, changes, &failing)) {
      case DavPropertyStore::Outcome::Done: break;
      case DavPropertyStore::Outcome::TooLarge:
        // The store reports which change was too large. That one keeps 507 and the others turn
        // into 424 below.
        codes[failing] = 507;
        failed = true;
        break;
      case DavPropertyStore::Outcome::Failed: return plain(500, "properties cannot be stored");
    }
  }
  if (failed) {
    for (int& code : codes) {
      if (code == 200) code = 424;
    }
  }
  std::map<int, std::vector<PropertyName>> byCode;
  for (size_t i = 0; i < changes.size(); ++i) {
    std::vector<PropertyName>& names = byCode[codes[i]];
    // Setting and removing the same name in one request makes two changes but one entry in the
    // reply, since both have the same code.
    if (std::find(names.begin(), names.end(), changes[i].property.name) == names.end()) {
      names.push_back(changes[i].property.name);
    }
  }
  bool folder = isDirectory(resolved.absolute);
  std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                    web::dav::escapeText(platform::http::encodePath(href)) + "</D:href>";
  for (const auto& [code, names] : byCode) {
    out += "<D:propstat><D:prop>";
    for (const PropertyName& name : names) out += web::dav::emptyElement(name);
    out += "</D:prop><D:status>" + statusLine(code) + "</D:status></D:propstat>";
  }
  out += "</D:response></D:multistatus>";
  return Response::data(207, std::move(out), kXmlType);
}

Response WebDAVServer::remove(const Request& request, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  // The served folder itself can't be deleted through the server.
  if (resolved.isRoot) return status(403);
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  // Deleting takes all members along and alters the parent, so locks below the path and on its
  // folder count too.
  if (lockedAgainst(path, tokens, true, true)) return status(423);
  std::error_code error;
  fs::remove_all(resolved.absolute, error);
  if (error) return plain(500, error.message());
  // Properties and locks are cleared only after the files are gone. If remove_all() fails, both
  // stay with whatever is left.
  if (DavPropertyStore* s = store()) s->removed(path);
  dropLocksUnder(path);
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidDeleteItemAtPath(s, absolute);
  });
  return status(204);
}

Response WebDAVServer::mkcol(const Request& request, const Tokens& tokens) {
  // A MKCOL body would describe content that this server can't create, so it is refused with 415
  // before the path is looked at.
  if (request.hasBody()) return status(415);
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (existsNoFollow(resolved.absolute)) return status(405);
  if (!sdk::common::isCleanName(resolved.absolute.filename().native())) {
    return plain(400, "the name is not allowed");
  }
  if (!isDirectory(resolved.absolute.parent_path())) return status(409);
  std::string path = servedPath(resolved.absolute, box.root());
  if (lockedAgainst(path, tokens, false, true)) return status(423);
  // Clears properties left at this path by something earlier, before the new folder can be seen
  // with them.
  if (DavPropertyStore* s = store()) s->removed(path);
  std::error_code error;
  if (!fs::create_directory(resolved.absolute, error)) {
    // No error but nothing created means that the folder appeared after the check above, so the
    // answer is the same 405.
    return error ? plain(500, error.message()) : status(405);
  }
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidCreateDirectoryAtPath(s, absolute);
  });
  return status(201);
}

Response WebDAVServer::moveOrCopy(const Request& request, bool move, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath source = box.resolve(request.path());
  if (!existsNoFollow(source.absolute)) return status(404);
  if (source.isRoot && move) return status(403);

  std::string destination = request.header("Destination");
  if (destination.empty()) return plain(400, "no Destination");
  UriTarget where = uriTarget(destination, request.header("Host"));
  if (where.kind == UriTarget::Elsewhere) return plain(502, "the Destination is on another server");
  if (where.kind == UriTarget::Invalid) return plain(400, "the Destination is not allowed");
  web::ResolvedPath target = box.resolve(where.path);
  if (target.check == web::PathCheck::Outside) return status(502);
  // The destination comes from a header that dispatch() didn't check, so the sandbox verdict has
  // to be tested here. A copy onto the root is refused as well, since it would replace the served
  // folder.
  if (target.check == web::PathCheck::Hidden || target.isRoot) return status(403);

  std::string from = servedPath(source.absolute, box.root());
  std::string to = servedPath(target.absolute, box.root());
  // Onto itself, into itself, or onto a folder holding it (replacing that would delete the
  // source first).
  if (from == to || isUnder(to, from) || isUnder(from, to)) return status(403);
  bool existed = existsNoFollow(target.absolute);
  if (!existed && !sdk::common::isCleanName(target.absolute.filename().native())) {
    return plain(400, "the name is not allowed");
  }
  if (!isDirectory(target.absolute.parent_path())) return status(409);
  std::string overwrite = request.header("Overwrite");
  // A missing Overwrite header means that replacing is allowed. A value other than T or t protects
  // an existing target, and the request ends in 412.
  bool mayReplace = overwrite.empty() || overwrite == "T" || overwrite == "t";
  if (existed && !mayReplace) return status(412);
  // A move removes the source, so its locks count too. A copy only reads the source and needs just
  // the target to be open.
  if ((move && lockedAgainst(from, tokens, true, true)) || lockedAgainst(to, tokens, true, true)) {
    return status(423);
  }

  DavPropertyStore* deadStore = store();
  std::error_code error;
  if (existed) {
    // The old target is removed first, so a folder is replaced as a whole and not merged with the
    // new one. This comes after the 412 and 423 checks, which must leave the target untouched.
    fs::remove_all(target.absolute, error);
    if (error) return plain(500, error.message());
    dropLocksUnder(to);
    std::string replaced = target.absolute.native();
    tellDelegate([replaced](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidDeleteItemAtPath(s, replaced);
    });
  }
  // Even when no target existed, old entries for this path are cleared, before the source's
  // properties are moved or copied to it.
  if (deadStore) deadStore->removed(to);
  if (move) {
    // Never onto a name that another client took since the target was cleared.
    if (!platform::files::moveNoReplace(source.absolute, target.absolute, &error)) {
      // The name was taken between the clearing and the move. The client gets the same 412 as for
      // a target that may not be replaced, and the source stays where it was.
      if (error == std::errc::file_exists) return status(412);
      return plain(500, error.message());
    }
    if (deadStore) deadStore->moved(from, to);
    // Locks stay behind in a move: those on the source and below it end here and are not set up at
    // the new path.
    dropLocksUnder(from);
  } else {
    // With Depth 0 a folder is copied without its members. The same flag goes to the store, so it
    // knows whether the members were copied.
    bool recursive = request.header("Depth") != "0";
    if (!copyTree(source.absolute, target.absolute, recursive, error)) {
      return plain(500, error.message());
    }
    if (deadStore) deadStore->copied(from, to, recursive);
  }
  std::string a = source.absolute.native();
  std::string b = target.absolute.native();
  tellDelegate([move, a, b](WebDAVServerDelegate& d, WebDAVServer& s) {
    if (move) {
      d.davServerDidMoveItemFromPathToPath(s, a, b);
    } else {
      d.davServerDidCopyItemFromPathToPath(s, a, b);
    }
  });
  return status(existed ? 204 : 201);
}

Response WebDAVServer::lock(const Request& request, const std::string& body, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  std::string path = servedPath(resolved.absolute, box.root());

  std::chrono::seconds timeout = kDefaultLockTimeout;
  std::string timeoutHeader = request.header("Timeout");
  size_t second = timeoutHeader.find("Second-");
  if (second != std::string::npos) {
    // The 7 skips the text "Second-". For "Infinite, Second-4100000000" the number is read and cut
    // to 604800; "Infinite" alone, zero or a value that is no number keeps the default of 3600.
    long value = std::strtol(timeoutHeader.c_str() + second + 7, nullptr, 10);
    if (value > 0) timeout = std::min(std::chrono::seconds(value), kMaxLockTimeout);
  }

  if (sdk::common::isBlank(body)) {
    // A refresh: the If header submits the lock's token.
    std::unique_lock<std::mutex> guard(mLock);
    for (const std::string& token : tokens) {
      auto it = mLocks.find(token);
      if (it == mLocks.end()) continue;
      Lock& held = it->second;
      if (held.expires > now() && (held.root == path || (held.infinite && isUnder(path, held.root)))) {
        // A refresh without a Second- value keeps the length that the lock was given before,
        // counted again from now.
        if (second != std::string::npos) held.timeout = timeout;
        held.expires = now() + held.timeout;
        // lockDiscovery() takes mLock itself, and the mutex isn't recursive, so it must be
        // released before the reply is built.
        guard.unlock();
        std::string out = std::string(kXmlHead) + "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
                          lockDiscovery(path) + "</D:lockdiscovery></D:prop>";
        return Response::data(200, std::move(out), kXmlType);
      }
    }
    // None of the submitted tokens belongs to a live lock that covers this path, so there is
    // nothing to refresh.
    return status(412);
  }

  std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
  xmlNodePtr root = doc ? doc->root() : nullptr;
  if (!web::dav::isDav(root, "lockinfo")) return plain(400, "the body is not a lockinfo");
  bool exists = existsNoFollow(resolved.absolute);
  if (!exists) {
    if (!sdk::common::isCleanName(resolved.absolute.filename().native())) {
      return plain(400, "the name is not allowed");
    }
    // Locking a free name creates a file, which changes the folder, so a lock on the parent must
    // be opened by a token. For an existing file the overlap check below decides.
    if (lockedAgainst(path, tokens, false, true)) return status(423);
  }
  Lock lock;
  // The lock is exclusive unless the body asks for shared.
  lock.exclusive = !web::dav::firstDavChild(web::dav::firstDavChild(root, "lockscope"), "shared");
  lock.owner = web::dav::nodeText(web::dav::firstDavChild(root, "owner"));
  lock.infinite = request.header("Depth") != "0";
  lock.root = path;
  lock.timeout = timeout;
  lock.token = "opaquelocktoken:" + ::generateUuid();
  {
    // The conflict check and the insertion share one hold of the mutex; otherwise two clients
    // could both pass the check and both get an exclusive lock.
    std::lock_guard<std::mutex> guard(mLock);
    auto time = now();
    for (const auto& [token, held] : mLocks) {
      if (held.expires <= time) continue;
      // Locks overlap on the same path, below a held infinite lock, or when the new lock is
      // infinite and reaches down to a held one. A new infinite lock on /a meets one on /a/b,
      // while a depth 0 lock doesn't. Overlapping locks can coexist only if both are shared.
      bool overlaps = held.root == path || (held.infinite && isUnder(path, held.root)) ||
                      (lock.infinite && isUnder(held.root, path));
      if (overlaps && (held.exclusive || lock.exclusive)) return status(423);
    }
    lock.expires = time + timeout;
    mLocks[lock.token] = lock;
  }
  int code = 200;
  if (!exists) {
    // Locking an unmapped name makes an empty file there.
    std::error_code error;
    // A missing parent folder leaves the file null, which ends in the 409 below.
    std::unique_ptr<web::IncomingFile> file =
        isDirectory(resolved.absolute.parent_path())
            ? web::IncomingFile::create(resolved.absolute.parent_path(), error)
            : nullptr;
    if (DavPropertyStore* s = file ? store() : nullptr) s->removed(path);
    if (!file || !file->publishUnique(resolved.absolute, error)) {
      std::lock_guard<std::mutex> guard(mLock);
      // The lock was entered before the file was made, so other clients found the name locked
      // meanwhile. If no file results, the entry must go again, or the name would stay locked by a
      // token that no client received.
      mLocks.erase(lock.token);
      return status(409);
    }
    code = 201;
    std::string absolute = resolved.absolute.native();
    tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidUploadFileAtPath(s, absolute);
    });
  }
  std::string out = std::string(kXmlHead) + "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
                    lockDiscovery(path) + "</D:lockdiscovery></D:prop>";
  Response r = Response::data(code, std::move(out), kXmlType);
  r.setHeader("Lock-Token", "<" + lock.token + ">");
  return r;
}

Response WebDAVServer::unlock(const Request& request) {
  std::string token = sdk::common::trim(request.header("Lock-Token"));
  // The header carries the token in angle brackets, as the reply to LOCK does; a token without
  // them is accepted too.
  if (token.size() >= 2 && token.front() == '<' && token.back() == '>') {
    token = token.substr(1, token.size() - 2);
  }
  web::Sandbox box = sandbox();
  std::string path = servedPath(box.resolve(request.path()).absolute, box.root());
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mLocks.find(token);
  // The token must belong to a live lock that covers the request path. A member will do: with an
  // infinite lock on /a, an UNLOCK of /a/b with its token ends the whole lock, not just the part
  // at /a/b.
  if (it == mLocks.end() || it->second.expires <= now() ||
      !(it->second.root == path || (it->second.infinite && isUnder(path, it->second.root)))) {
    return status(409);
  }
  mLocks.erase(it);
  return status(204);
}
