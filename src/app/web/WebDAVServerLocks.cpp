// WebDAV locks: the write locks (exclusive or shared, with time-outs) that LOCK takes,
// refreshes and UNLOCK lets go, the check of every write against them, and what an If
// header's condition is tested against.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/web/DavXml.h"
#include "app/web/WebDAVServer.h"
#include "app/web/WebDAVServerInternal.h"
#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"

using platform::http::Request;
using platform::http::Response;
using web::dav::DavPropertyStore;
using namespace web::dav::server_internal;

namespace {

// Used when the Timeout header has no "Second-" value above zero.
constexpr std::chrono::seconds kDefaultLockTimeout{3600};
constexpr std::chrono::seconds kMaxLockTimeout{7 * 24 * 3600};

// "/a/b" gives "/a" and "/a" gives "/". The root has no parent and gives "/" again, so a caller
// that must tell them apart has to test for "/" itself.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

// --- locks ------------------------------------------------------------------------------

bool WebDAVServer::lockedAgainst(const std::string& path, const Tokens& tokens, bool withMembers,
                                 bool changesMembership) {
  // The sweep and the check share one guard. lockCovers() and lockDiscovery() take the same mutex,
  // so neither may be called from here.
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  // Expired locks are erased first, so the loops below treat every entry left in the map as live.
  for (auto it = mLocks.begin(); it != mLocks.end();) {
    if (it->second.expires <= time) {
      it = mLocks.erase(it);
    } else {
      ++it;
    }
  }
  // A depth 0 lock on "/a" does not apply to a write to "/a/b" unless changesMembership is set,
  // because adding or removing "b" alters the folder "/a". withMembers looks the other way, at
  // locks held below the path, for writes that affect a whole tree.
  auto applies = [&](const Lock& lock) {
    return lock.root == path || (lock.infinite && isUnder(path, lock.root)) ||
           (withMembers && isUnder(lock.root, path)) ||
           (changesMembership && path != "/" && lock.root == parentOf(path));
  };
  for (const auto& [token, lock] : mLocks) {
    // One applicable lock without its token is enough to refuse. Submitting the token of some
    // other lock on the same path does not help, except among shared locks.
    if (!applies(lock) || tokens.count(token)) continue;
    if (!lock.exclusive) {
      // Shared locks on one resource: any of their tokens opens it.
      const std::string& root = lock.root;
      // The submitted token must name a shared lock with the same root that itself applies to the
      // path. A shared token for "/a" therefore does not open a shared lock whose root is "/a/b".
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

// An expired lock counts as absent even while it is still in the map. The method takes mLock
// itself, so the caller must not hold it.
bool WebDAVServer::lockCovers(const std::string& token, const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mLocks.find(token);
  if (it == mLocks.end() || it->second.expires <= now()) return false;
  return it->second.root == path || (it->second.infinite && isUnder(path, it->second.root));
}

// Tokens play no part here: every lock on the path or below it goes. For "/a" that means locks on
// "/a" and "/a/b", but not on "/ab", and an infinite lock on a folder above stays.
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

// Gives one activelock element for each live lock that covers the path, or an empty string when
// there is none. It takes mLock itself, so callers must have released it.
std::string WebDAVServer::lockDiscovery(const std::string& path) {
  std::string out;
  std::lock_guard<std::mutex> guard(mLock);
  auto time = now();
  for (const auto& [token, lock] : mLocks) {
    if (lock.expires <= time) continue;
    // Inherited locks are listed too: an infinite lock on "/a" shows up for "/a/b", with "/a" as
    // its lockroot.
    if (lock.root != path && !(lock.infinite && isUnder(path, lock.root))) continue;
    // The cast drops fractions, so 59.9 seconds left is reported as Second-59.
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

// Without a tag the condition is about the request's own path. A tag that leads to another server,
// is invalid or resolves outside the sandbox returns the resource as constructed, with neither an
// entity tag nor a lock test set here.
web::dav::IfResource WebDAVServer::ifResource(const Request& request,
                                              const std::optional<std::string>& tag) {
  web::dav::IfResource resource;
  std::string requested = request.path();
  if (tag) {
    UriTarget target = uriTarget(*tag, request.header("Host"));
    if (target.kind != UriTarget::Here) return resource;
    requested = target.path;
  }
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(requested);
  if (resolved.check != web::PathCheck::Inside) return resource;
  // When stat fails, only the entity tag is left out. The lock test is still installed, so a token
  // can match a locked name that has no file.
  struct stat st {};
  if (::stat(resolved.absolute.c_str(), &st) == 0)
    resource.entityTag = platform::http::entityTagOf(st);
  std::string path = servedPath(resolved.absolute, box.root());
  // The callback holds the server weakly and the path by value, so it may outlive both this call
  // and the server. Once the server is gone it answers false.
  std::weak_ptr<WebDAVServer> weak = weak_from_this();
  resource.lockedWith = [weak, path](const std::string& token) {
    std::shared_ptr<WebDAVServer> self = weak.lock();
    return self && self->lockCovers(token, path);
  };
  return resource;
}

// --- LOCK and UNLOCK --------------------------------------------------------------------

Response WebDAVServer::lock(const Request& request, const std::string& body, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  std::string path = servedPath(resolved.absolute, box.root());

  std::chrono::seconds timeout = kDefaultLockTimeout;
  std::string timeoutHeader = request.header("Timeout");
  // The value is found anywhere in the header, and the 7 skips "Second-". "Infinite,
  // Second-900000" gives 900000, capped to 604800, while "Infinite" alone or "Second-0" leaves
  // 3600.
  size_t second = timeoutHeader.find("Second-");
  if (second != std::string::npos) {
    long value = std::strtol(timeoutHeader.c_str() + second + 7, nullptr, 10);
    if (value > 0) timeout = std::min(std::chrono::seconds(value), kMaxLockTimeout);
  }

  // Tested ahead of both branches, so a refresh is bound by the conditions as much as a new lock.
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
    return std::move(*unmet);
  if (sdk::common::isBlank(body)) {
    // A refresh: the If header submits the lock's token.
    std::unique_lock<std::mutex> guard(mLock);
    for (const std::string& token : tokens) {
      auto it = mLocks.find(token);
      if (it == mLocks.end()) continue;
      Lock& held = it->second;
      if (held.expires > now() && (held.root == path || (held.infinite && isUnder(path, held.root)))) {
        // Without "Second-" in the header the lock keeps its own duration: one taken for 600
        // seconds runs 600 seconds from now again.
        if (second != std::string::npos) held.timeout = timeout;
        held.expires = now() + held.timeout;
        // lockDiscovery() locks the same mutex, so it must be released first or this thread would
        // block on itself.
        guard.unlock();
        std::string out = std::string(kXmlHead) + "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
                          lockDiscovery(path) + "</D:lockdiscovery></D:prop>";
        return Response::data(200, std::move(out), kXmlType);
      }
    }
    // No submitted token names a live lock that covers this path.
    return status(412);
  }

  std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
  xmlNodePtr root = doc ? doc->root() : nullptr;
  if (!web::dav::isDav(root, "lockinfo")) return plain(400, "the body is not a lockinfo");
  // A symbolic link that leads nowhere counts as existing, so no file is created in its place.
  bool exists = existsNoFollow(resolved.absolute);
  if (!exists) {
    if (!sdk::common::isCleanName(resolved.absolute.filename().native())) {
      return plain(400, "the name is not allowed");
    }
    // Creating the file adds a member to the parent folder, so a lock on the parent needs its
    // token here as well.
    if (lockedAgainst(path, tokens, false, true)) return status(423);
  }
  Lock lock;
  // Exclusive is the fallback: only a shared element inside lockscope makes the lock shared.
  lock.exclusive = !web::dav::firstDavChild(web::dav::firstDavChild(root, "lockscope"), "shared");
  lock.owner = web::dav::nodeText(web::dav::firstDavChild(root, "owner"));
  // A missing Depth header, or a value other than "0", makes the lock cover the whole tree.
  lock.infinite = request.header("Depth") != "0";
  lock.root = path;
  lock.timeout = timeout;
  lock.token = "opaquelocktoken:" + ::generateUuid();
  {
    // The conflict test and the insertion stay under one guard, so two simultaneous LOCK requests
    // cannot both pass. Shared locks may overlap each other, but an exclusive request on "/a/b"
    // meets an infinite shared lock on "/a" and gets 423.
    std::lock_guard<std::mutex> guard(mLock);
    auto time = now();
    for (const auto& [token, held] : mLocks) {
      if (held.expires <= time) continue;
      bool overlaps = held.root == path || (held.infinite && isUnder(path, held.root)) ||
                      (lock.infinite && isUnder(held.root, path));
      if (overlaps && (held.exclusive || lock.exclusive)) return status(423);
    }
    lock.expires = time + timeout;
    // The lock is registered before the file is made, so the name is already protected during
    // creation. The failure branch below must take it out again.
    mLocks[lock.token] = lock;
  }
  int code = 200;
  if (!exists) {
    // Locking an unmapped name makes an empty file there.
    std::error_code error;
    // A parent that is not a folder leaves the pointer null, which ends in 409 like a failed
    // creation.
    std::unique_ptr<web::IncomingFile> file =
        isDirectory(resolved.absolute.parent_path())
            ? web::IncomingFile::create(resolved.absolute.parent_path(), error)
            : nullptr;
    if (DavPropertyStore* s = file ? store() : nullptr) s->removed(path);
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
  Response r = Response::data(code, std::move(out), kXmlType);
  // Sent for a new lock only; a refresh answers without this header.
  r.setHeader("Lock-Token", "<" + lock.token + ">");
  return r;
}

// Lets a lock go only if its token is live and covers the request path, which need not be the
// lock's root: an infinite lock on "/a" can be released through "/a/b". The token is accepted with
// or without its angle brackets.
Response WebDAVServer::unlock(const Request& request) {
  std::string token = sdk::common::trim(request.header("Lock-Token"));
  if (token.size() >= 2 && token.front() == '<' && token.back() == '>') {
    token = token.substr(1, token.size() - 2);
  }
  web::Sandbox box = sandbox();
  const std::filesystem::path absolute = box.resolve(request.path()).absolute;
  std::string path = servedPath(absolute, box.root());
  std::unique_lock<std::mutex> guard(mLock);
  auto it = mLocks.find(token);
  if (it == mLocks.end() || it->second.expires <= now() ||
      !(it->second.root == path || (it->second.infinite && isUnder(path, it->second.root)))) {
    return status(409);
  }
  // The mutex is not held while the conditions are tested against the file. The map may change in
  // that time, so the iterator is not used again and the erase below goes by token.
  guard.unlock();
  if (std::optional<Response> unmet = unmetConditions(request, absolute)) return std::move(*unmet);
  guard.lock();
  // Another request may have released it meanwhile.
  if (mLocks.erase(token) == 0) return status(409);
  return status(204);
}
