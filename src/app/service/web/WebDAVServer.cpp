#include "app/service/web/WebDAVServer.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "platform/http/HttpUtil.h"

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;

namespace {

constexpr char kTag[] = "WebDAV";
constexpr size_t kXmlBodyLimit = 1024 * 1024;
constexpr std::chrono::seconds kDefaultLockTimeout{3600};
constexpr std::chrono::seconds kMaxLockTimeout{7 * 24 * 3600};
constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

Response status(int code) {
  Response r = Response::empty(code);
  return r;
}

std::string escapeXml(std::string_view text) { return platform::http::escapeHtml(text); }

std::string statusLine(int code) {
  switch (code) {
    case 200: return "HTTP/1.1 200 OK";
    case 404: return "HTTP/1.1 404 Not Found";
    case 423: return "HTTP/1.1 423 Locked";
    default: return "HTTP/1.1 " + std::to_string(code) + " Status";
  }
}

std::string isoDate(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

struct XmlDocument {
  xmlDocPtr doc = nullptr;
  explicit XmlDocument(const std::string& body) {
    if (body.empty()) return;
    // No network, no entity substitution, no DTD loading: external entities never resolve.
    doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~XmlDocument() {
    if (doc) xmlFreeDoc(doc);
  }
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  xmlNodePtr root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }
};

const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool isDav(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(text(node->ns->href), "DAV:") == 0 && std::strcmp(text(node->name), name) == 0;
}

xmlNodePtr firstDavChild(xmlNodePtr node, const char* name) {
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
    if (isDav(c, name)) return c;
  }
  return nullptr;
}

std::string nodeText(xmlNodePtr node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? text(content) : "";
  if (content) xmlFree(content);
  return sdk::common::trim(out);
}

struct PropName {
  std::string ns;
  std::string name;
};

// An element of any namespace, written as an empty element or with a value.
std::string element(const PropName& p, const std::string& value = {}) {
  if (p.ns == "DAV:") {
    return value.empty() ? "<D:" + p.name + "/>" : "<D:" + p.name + ">" + value + "</D:" + p.name + ">";
  }
  std::string open = "<x:" + p.name + " xmlns:x=\"" + escapeXml(p.ns) + "\"";
  return value.empty() ? open + "/>" : open + ">" + value + "</x:" + p.name + ">";
}

bool isUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The served path of an absolute path inside the folder: "/" or "/a/b" (no trailing "/").
std::string servedPath(const fs::path& absolute, const fs::path& root) {
  fs::path relative = absolute.lexically_normal().lexically_relative(root);
  std::string text = relative.generic_string();
  if (text.empty() || text == ".") return "/";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return "/" + text;
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool existsNoFollow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Copies a file so that the destination appears only whole.
bool copyFileWhole(const fs::path& from, const fs::path& to, std::error_code& error) {
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  std::unique_ptr<web::IncomingFile> file = web::IncomingFile::create(to.parent_path(), error);
  bool ok = file != nullptr;
  std::vector<char> buffer(256 * 1024);
  while (ok) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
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
  if (!isDirectory(from) || fs::is_symlink(from)) {
    if (fs::is_symlink(from)) {
      fs::copy_symlink(from, to, error);
      return !error;
    }
    return copyFileWhole(from, to, error);
  }
  if (!fs::create_directory(to, error) && error) return false;
  if (!recursive) return true;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    if (!copyTree(it->path(), to / it->path().filename(), true, error)) return false;
  }
  return !error;
}

}  // namespace

// ---------------------------------------------------------------------------------------

// PUT: the body streams into an anonymous file beside the target, which replaces the target
// only once the whole body has arrived and been synced.
class WebDAVServer::PutExchange : public Exchange {
 public:
  PutExchange(std::shared_ptr<WebDAVServer> owner, fs::path target,
              std::unique_ptr<web::IncomingFile> file, bool existed)
      : mOwner(std::move(owner)), mTarget(std::move(target)), mFile(std::move(file)),
        mExisted(existed) {}

  bool onBody(const char* data, size_t size) override {
    if (mError) return false;
    if (!mFile->write(data, size, mError)) return false;
    return true;
  }

  Response finish() override {
    if (mError) {
      LogMgr::warn(kTag, "PUT %s failed: %s", mTarget.c_str(), mError.message().c_str());
      return Response::data(mError == std::errc::no_space_on_device ? 507 : 500,
                            mError.message() + "\n", "text/plain");
    }
    std::error_code error;
    if (!mFile->publishReplacing(mTarget, error)) {
      return Response::data(500, error.message() + "\n", "text/plain");
    }
    mFile.reset();
    std::string path = mTarget.native();
    mOwner->tellDelegate([path](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidUploadFileAtPath(s, path);
    });
    return status(mExisted ? 204 : 201);
  }

 private:
  std::shared_ptr<WebDAVServer> mOwner;
  fs::path mTarget;
  std::unique_ptr<web::IncomingFile> mFile;
  bool mExisted;
  std::error_code mError;
};

// ---------------------------------------------------------------------------------------

std::shared_ptr<WebDAVServer> WebDAVServer::initWithUploadDirectory(const std::string& directory) {
  if (!isDirectory(directory)) return nullptr;
  return std::shared_ptr<WebDAVServer>(new WebDAVServer(directory));
}

WebDAVServer::WebDAVServer(const fs::path& directory) {
  std::error_code ec;
  fs::path canonical = fs::canonical(directory, ec);
  mUploadDirectory = (ec ? fs::absolute(directory).lexically_normal() : canonical).native();
  web::removeStaleTemporaries(mUploadDirectory);
}

WebDAVServer::~WebDAVServer() { stop(); }

void WebDAVServer::setAllowHiddenItems(bool refuse) {
  std::lock_guard<std::mutex> guard(mLock);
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
  return mClock ? mClock() : std::chrono::steady_clock::now();
}

bool WebDAVServer::start(const platform::http::ServerOptions& options, std::string* error) {
  return mServer.start(weak_from_this(), options, kTag, mUploadDirectory, error);
}

void WebDAVServer::stop() { mServer.stop(); }

bool WebDAVServer::isRunning() const { return mServer.isRunning(); }

uint16_t WebDAVServer::port() const { return mServer.port(); }

web::Sandbox WebDAVServer::sandbox() const { return web::Sandbox(mUploadDirectory, allowHiddenItems()); }

void WebDAVServer::tellDelegate(std::function<void(WebDAVServerDelegate&, WebDAVServer&)> call) {
  std::weak_ptr<WebDAVServerDelegate> delegate;
  Executor executor;
  {
    std::lock_guard<std::mutex> guard(mLock);
    delegate = mDelegate;
    executor = mExecutor;
  }
  std::weak_ptr<WebDAVServer> self = weak_from_this();
  auto run = [delegate, self, call = std::move(call)]() {
    std::shared_ptr<WebDAVServerDelegate> d = delegate.lock();
    std::shared_ptr<WebDAVServer> s = self.lock();
    if (d && s) call(*d, *s);
  };
  if (executor) {
    executor(std::move(run));
  } else {
    run();
  }
}

// ---------------------------------------------------------------------------------------

bool WebDAVServer::lockedAgainst(const std::string& path, const Request& request,
                                 bool withChildren) {
  std::string ifHeader = request.header("If");
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  for (auto it = mLocks.begin(); it != mLocks.end();) {
    if (it->second.expires <= time) {
      it = mLocks.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [token, lock] : mLocks) {
    bool applies = lock.root == path || (lock.infinite && isUnder(path, lock.root)) ||
                   (withChildren && isUnder(lock.root, path));
    if (applies && ifHeader.find(token) == std::string::npos) return true;
  }
  return false;
}

void WebDAVServer::dropLocksUnder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  for (auto it = mLocks.begin(); it != mLocks.end();) {
    if (it->second.root == path || isUnder(it->second.root, path)) {
      it = mLocks.erase(it);
    } else {
      ++it;
    }
  }
}

std::string WebDAVServer::lockDiscovery(const std::string& path) {
  std::string out;
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  for (const auto& [token, lock] : mLocks) {
    if (lock.expires <= time) continue;
    if (lock.root != path && !(lock.infinite && isUnder(path, lock.root))) continue;
    auto left = std::chrono::duration_cast<std::chrono::seconds>(lock.expires - time).count();
    out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
    out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
    out += "</D:lockscope><D:depth>";
    out += lock.infinite ? "infinity" : "0";
    out += "</D:depth>";
    if (!lock.owner.empty()) out += "<D:owner>" + escapeXml(lock.owner) + "</D:owner>";
    out += "<D:timeout>Second-" + std::to_string(std::max<int64_t>(left, 0)) + "</D:timeout>";
    out += "<D:locktoken><D:href>" + escapeXml(token) + "</D:href></D:locktoken>";
    out += "<D:lockroot><D:href>" + escapeXml(platform::http::encodePath(lock.root)) +
           "</D:href></D:lockroot></D:activelock>";
  }
  return out;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<Exchange> WebDAVServer::dispatch(Request& request) {
  const std::string& method = request.method();
  LogMgr::debug(kTag, "%s %s", method.c_str(), request.path().c_str());
  if (method == "OPTIONS") return platform::http::respond(options());
  std::shared_ptr<WebDAVServer> self = shared_from_this();
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (resolved.check == web::PathCheck::Outside) {
    return platform::http::respond(status(method == "PUT" || method == "MKCOL" ? 403 : 404));
  }
  if (resolved.check == web::PathCheck::Hidden) return platform::http::respond(status(403));

  if (method == "GET" || method == "HEAD") return platform::http::respond(get(request));
  if (method == "PROPFIND") {
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy](const std::string& body) {
      return self->propfind(copy, body);
    });
  }
  if (method == "PROPPATCH") {
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy](const std::string& body) {
      return self->proppatch(copy, body);
    });
  }
  if (method == "LOCK") {
    Request copy = request;
    return platform::http::withBody(kXmlBodyLimit, [self, copy](const std::string& body) {
      return self->lock(copy, body);
    });
  }
  if (method == "UNLOCK") return platform::http::respond(unlock(request));
  if (method == "DELETE") return platform::http::respond(remove(request));
  if (method == "MKCOL") return platform::http::respond(mkcol(request));
  if (method == "MOVE" || method == "COPY") {
    return platform::http::respond(moveOrCopy(request, method == "MOVE"));
  }
  if (method == "PUT") {
    if (resolved.isRoot || isDirectory(resolved.absolute)) return platform::http::respond(status(405));
    if (!isDirectory(resolved.absolute.parent_path())) return platform::http::respond(status(409));
    if (lockedAgainst(servedPath(resolved.absolute, box.root()), request, false)) {
      return platform::http::respond(status(423));
    }
    std::error_code error;
    std::unique_ptr<web::IncomingFile> file =
        web::IncomingFile::create(resolved.absolute.parent_path(), error);
    if (!file) return platform::http::respond(Response::data(500, error.message() + "\n", "text/plain"));
    bool existed = existsNoFollow(resolved.absolute);
    return std::make_unique<PutExchange>(self, resolved.absolute, std::move(file), existed);
  }
  Response r = status(405);
  r.setHeader("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK");
  return platform::http::respond(std::move(r));
}

Response WebDAVServer::options() {
  Response r = status(200);
  r.setHeader("DAV", "1, 2");
  r.setHeader("MS-Author-Via", "DAV");
  r.setHeader("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK");
  return r;
}

Response WebDAVServer::get(const Request& request) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  if (isDirectory(resolved.absolute)) {
    // A plain listing for a browser that opens the address.
    std::string base = servedPath(resolved.absolute, box.root());
    if (base.back() != '/') base += "/";
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                       escapeXml(base) + "</title></head><body><h1>" + escapeXml(base) +
                       "</h1><ul>";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(resolved.absolute, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (box.isHiddenName(name)) continue;
      names.push_back(name + (isDirectory(it->path()) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      html += "<li><a href=\"" + escapeXml(platform::http::encodePath(base + name)) + "\">" +
              escapeXml(name) + "</a></li>";
    }
    html += "</ul></body></html>";
    return Response::data(200, std::move(html), "text/html; charset=utf-8");
  }
  int fd = ::open(resolved.absolute.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return status(404);
  }
  std::string etag = "\"" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" +
                     std::to_string(st.st_mtim.tv_sec) + "\"";
  Response r = platform::http::fileResponse(fd, static_cast<uint64_t>(st.st_size),
                                            request.header("Range"),
                                            platform::http::contentTypeForPath(resolved.absolute.native()));
  r.setHeader("ETag", etag);
  r.setHeader("Last-Modified", platform::http::httpDate(st.st_mtim.tv_sec));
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
  std::vector<PropName> wanted;
  if (!sdk::common::isBlank(body)) {
    XmlDocument doc(body);
    xmlNodePtr root = doc.root();
    if (!isDav(root, "propfind")) return status(400);
    if (firstDavChild(root, "propname")) {
      mode = Mode::Names;
    } else if (xmlNodePtr prop = firstDavChild(root, "prop")) {
      mode = Mode::Some;
      for (xmlNodePtr c = prop->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        wanted.push_back({c->ns && c->ns->href ? text(c->ns->href) : "", text(c->name)});
      }
    }
  }
  std::string depth = request.header("Depth");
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
    std::sort(found.begin(), found.end());
    entries.insert(entries.end(), found.begin(), found.end());
  }

  static const char* kLive[] = {"resourcetype", "getcontentlength", "getlastmodified",
                                "creationdate", "getcontenttype",   "getetag",
                                "displayname",  "supportedlock",    "lockdiscovery"};
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\">";
  for (const fs::path& entry : entries) {
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) continue;
    bool folder = S_ISDIR(st.st_mode);
    std::string path = servedPath(entry, box.root());
    std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
    auto value = [&](const std::string& name, bool& known) -> std::string {
      known = true;
      if (name == "resourcetype") return folder ? "<D:collection/>" : "";
      if (name == "getcontentlength" && !folder) return std::to_string(st.st_size);
      if (name == "getlastmodified") return platform::http::httpDate(st.st_mtim.tv_sec);
      if (name == "creationdate") return isoDate(st.st_ctim.tv_sec);
      if (name == "getcontenttype" && !folder) {
        return escapeXml(platform::http::contentTypeForPath(entry.native()));
      }
      if (name == "getetag") {
        return "&quot;" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" +
               std::to_string(st.st_mtim.tv_sec) + "&quot;";
      }
      if (name == "displayname") {
        return escapeXml(path == "/" ? fs::path(mUploadDirectory).filename().native()
                                     : entry.filename().native());
      }
      if (name == "supportedlock") {
        return "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
               "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope>"
               "<D:locktype><D:write/></D:locktype></D:lockentry>";
      }
      if (name == "lockdiscovery") return lockDiscovery(path);
      known = false;
      return {};
    };
    std::string found;
    std::string missing;
    if (mode == Mode::Names) {
      for (const char* name : kLive) {
        if (folder && (std::strcmp(name, "getcontentlength") == 0 ||
                       std::strcmp(name, "getcontenttype") == 0)) {
          continue;
        }
        found += element({"DAV:", name});
      }
    } else {
      std::vector<PropName> names = wanted;
      if (mode == Mode::All) {
        for (const char* name : kLive) names.push_back({"DAV:", name});
      }
      for (const PropName& p : names) {
        bool known = false;
        std::string v = p.ns == "DAV:" ? value(p.name, known) : std::string();
        if (known) {
          found += element(p, v);
        } else if (mode == Mode::Some) {
          missing += element(p);
        }
      }
    }
    out += "<D:response><D:href>" + escapeXml(platform::http::encodePath(href)) + "</D:href>";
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
  return Response::data(207, std::move(out), "application/xml; charset=utf-8");
}

Response WebDAVServer::proppatch(const Request& request, const std::string& body) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  if (lockedAgainst(path, request, false)) return status(423);
  XmlDocument doc(body);
  xmlNodePtr root = doc.root();
  if (!isDav(root, "propertyupdate")) return status(400);
  // Dead properties are not kept; each one named is acknowledged.
  std::string props;
  for (xmlNodePtr action = root->children; action; action = action->next) {
    if (!isDav(action, "set") && !isDav(action, "remove")) continue;
    for (xmlNodePtr prop = firstDavChild(action, "prop"); prop; prop = nullptr) {
      for (xmlNodePtr c = prop->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        props += element({c->ns && c->ns->href ? text(c->ns->href) : "", text(c->name)});
      }
    }
  }
  bool folder = isDirectory(resolved.absolute);
  std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                    escapeXml(platform::http::encodePath(href)) + "</D:href><D:propstat><D:prop>" +
                    props + "</D:prop><D:status>" + statusLine(200) +
                    "</D:status></D:propstat></D:response></D:multistatus>";
  return Response::data(207, std::move(out), "application/xml; charset=utf-8");
}

Response WebDAVServer::remove(const Request& request) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (resolved.isRoot) return status(403);
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  if (lockedAgainst(path, request, true)) return status(423);
  std::error_code error;
  fs::remove_all(resolved.absolute, error);
  if (error) return Response::data(500, error.message() + "\n", "text/plain");
  dropLocksUnder(path);
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidDeleteItemAtPath(s, absolute);
  });
  return status(204);
}

Response WebDAVServer::mkcol(const Request& request) {
  if (request.hasBody()) return status(415);
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (existsNoFollow(resolved.absolute)) return status(405);
  if (!isDirectory(resolved.absolute.parent_path())) return status(409);
  std::string path = servedPath(resolved.absolute, box.root());
  if (lockedAgainst(path, request, false)) return status(423);
  std::error_code error;
  if (!fs::create_directory(resolved.absolute, error)) {
    return error ? Response::data(500, error.message() + "\n", "text/plain") : status(405);
  }
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidCreateDirectoryAtPath(s, absolute);
  });
  return status(201);
}

Response WebDAVServer::moveOrCopy(const Request& request, bool move) {
  web::Sandbox box = sandbox();
  web::ResolvedPath source = box.resolve(request.path());
  if (!existsNoFollow(source.absolute)) return status(404);
  if (source.isRoot && move) return status(403);

  std::string destination = request.header("Destination");
  if (destination.empty()) return status(400);
  size_t scheme = destination.find("://");
  if (scheme != std::string::npos) {
    size_t slash = destination.find('/', scheme + 3);
    destination = slash == std::string::npos ? "/" : destination.substr(slash);
  }
  destination = destination.substr(0, destination.find_first_of("?#"));
  web::ResolvedPath target = box.resolve(urlDecode(destination, false));
  if (target.check == web::PathCheck::Outside) return status(502);
  if (target.check == web::PathCheck::Hidden || target.isRoot) return status(403);

  std::string from = servedPath(source.absolute, box.root());
  std::string to = servedPath(target.absolute, box.root());
  if (from == to || isUnder(to, from)) return status(403);
  if (!isDirectory(target.absolute.parent_path())) return status(409);
  std::string overwrite = request.header("Overwrite");
  bool mayReplace = overwrite.empty() || overwrite == "T" || overwrite == "t";
  bool existed = existsNoFollow(target.absolute);
  if (existed && !mayReplace) return status(412);
  if ((move && lockedAgainst(from, request, true)) || lockedAgainst(to, request, true)) {
    return status(423);
  }

  std::error_code error;
  if (existed) {
    fs::remove_all(target.absolute, error);
    if (error) return Response::data(500, error.message() + "\n", "text/plain");
    dropLocksUnder(to);
    std::string replaced = target.absolute.native();
    tellDelegate([replaced](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidDeleteItemAtPath(s, replaced);
    });
  }
  if (move) {
    if (::rename(source.absolute.c_str(), target.absolute.c_str()) != 0) {
      if (errno != EXDEV) {
        return Response::data(500, std::string(std::strerror(errno)) + "\n", "text/plain");
      }
      if (!copyTree(source.absolute, target.absolute, true, error) ||
          (fs::remove_all(source.absolute, error), error)) {
        return Response::data(500, error.message() + "\n", "text/plain");
      }
    }
    dropLocksUnder(from);
  } else {
    bool recursive = request.header("Depth") != "0";
    if (!copyTree(source.absolute, target.absolute, recursive, error)) {
      return Response::data(500, error.message() + "\n", "text/plain");
    }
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

Response WebDAVServer::lock(const Request& request, const std::string& body) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  std::string path = servedPath(resolved.absolute, box.root());

  std::chrono::seconds timeout = kDefaultLockTimeout;
  std::string timeoutHeader = request.header("Timeout");
  size_t second = timeoutHeader.find("Second-");
  if (second != std::string::npos) {
    long value = std::strtol(timeoutHeader.c_str() + second + 7, nullptr, 10);
    if (value > 0) timeout = std::min(std::chrono::seconds(value), kMaxLockTimeout);
  }

  if (sdk::common::isBlank(body)) {
    // A refresh: the If header names the lock.
    std::string ifHeader = request.header("If");
    std::unique_lock<std::mutex> guard(mLock);
    for (auto& [token, lock] : mLocks) {
      if (ifHeader.find(token) != std::string::npos && lock.expires > now() &&
          (lock.root == path || (lock.infinite && isUnder(path, lock.root)))) {
        if (second != std::string::npos) lock.timeout = timeout;
        lock.expires = now() + lock.timeout;
        guard.unlock();
        std::string out = std::string(kXmlHead) + "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
                          lockDiscovery(path) + "</D:lockdiscovery></D:prop>";
        return Response::data(200, std::move(out), "application/xml; charset=utf-8");
      }
    }
    return status(412);
  }

  XmlDocument doc(body);
  xmlNodePtr root = doc.root();
  if (!isDav(root, "lockinfo")) return status(400);
  Lock lock;
  lock.exclusive = !firstDavChild(firstDavChild(root, "lockscope"), "shared");
  lock.owner = nodeText(firstDavChild(root, "owner"));
  lock.infinite = request.header("Depth") != "0";
  lock.root = path;
  lock.timeout = timeout;
  lock.token = "opaquelocktoken:" + ::generateUuid();
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto time = now();
    for (const auto& [token, held] : mLocks) {
      if (held.expires <= time) continue;
      bool overlaps = held.root == path || (held.infinite && isUnder(path, held.root)) ||
                      (lock.infinite && isUnder(held.root, path));
      if (overlaps && (held.exclusive || lock.exclusive)) return status(423);
    }
    lock.expires = time + timeout;
    mLocks[lock.token] = lock;
  }
  int code = 200;
  if (!existsNoFollow(resolved.absolute)) {
    // Locking an unmapped name makes an empty file there.
    std::error_code error;
    std::unique_ptr<web::IncomingFile> file =
        isDirectory(resolved.absolute.parent_path())
            ? web::IncomingFile::create(resolved.absolute.parent_path(), error)
            : nullptr;
    if (!file || !file->publishUnique(resolved.absolute, error)) {
      std::lock_guard<std::mutex> guard(mLock);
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
  Response r = Response::data(code, std::move(out), "application/xml; charset=utf-8");
  r.setHeader("Lock-Token", "<" + lock.token + ">");
  return r;
}

Response WebDAVServer::unlock(const Request& request) {
  std::string token = sdk::common::trim(request.header("Lock-Token"));
  if (token.size() >= 2 && token.front() == '<' && token.back() == '>') {
    token = token.substr(1, token.size() - 2);
  }
  web::Sandbox box = sandbox();
  std::string path = servedPath(box.resolve(request.path()).absolute, box.root());
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mLocks.find(token);
  if (it == mLocks.end() || it->second.expires <= now() ||
      !(it->second.root == path || (it->second.infinite && isUnder(path, it->second.root)))) {
    return status(409);
  }
  mLocks.erase(it);
  return status(204);
}
