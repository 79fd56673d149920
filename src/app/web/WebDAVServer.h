// The WebDAV service over the served folder: what a desktop client needs to mount it read and
// write. OPTIONS, PROPFIND (depth 0 and 1), GET and HEAD with byte ranges, PUT (streamed to
// disk, published whole), DELETE, MKCOL, MOVE and COPY with Overwrite, LOCK and UNLOCK with
// tokens (write locks, exclusive or shared, with time-outs), PROPPATCH of dead properties
// (kept in a DavPropertyStore, all changes of a request or none), and If headers on every
// method (DavIfHeader.h): a condition that fails is 412, a write to a locked resource that
// does not submit the lock's token 423.
// It answers only while it is open (setOpen; open until closed): closed, every request gets
// 403 with a line saying how to open it.
// Paths are confined to the served folder; names beginning with "." are refused when asked.
// A name that a write would create (PUT, MKCOL, LOCK of an unmapped name, the destination of
// MOVE and COPY) must be clean (sdk::common::isCleanName), else 400; names already in the
// folder, whatever they hold, are listed with percent-encoded hrefs and a displayname fit for
// XML.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/web/DavIfHeader.h"
#include "app/web/DavPropertyStore.h"
#include "app/web/DelegateLink.h"
#include "app/web/ServedServer.h"
#include "app/web/WebFiles.h"
#include "platform/http/HttpServer.h"

class WebDAVServer;

// Told of every change a client made, with absolute paths, after the change.
class WebDAVServerDelegate {
 public:
  virtual ~WebDAVServerDelegate() = default;
  virtual void davServerDidDownloadFileAtPath(WebDAVServer&, const std::string&) {}
  virtual void davServerDidUploadFileAtPath(WebDAVServer&, const std::string&) {}
  virtual void davServerDidMoveItemFromPathToPath(WebDAVServer&, const std::string&,
                                                  const std::string&) {}
  virtual void davServerDidCopyItemFromPathToPath(WebDAVServer&, const std::string&,
                                                  const std::string&) {}
  virtual void davServerDidDeleteItemAtPath(WebDAVServer&, const std::string&) {}
  virtual void davServerDidCreateDirectoryAtPath(WebDAVServer&, const std::string&) {}
};

class WebDAVServer : public std::enable_shared_from_this<WebDAVServer> {
 public:
  using Executor = web::DelegateLink<WebDAVServerDelegate, WebDAVServer>::Executor;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // None when the folder does not exist. Dead properties are kept in the database file
  // `propertyStore`; by default "webdav-properties.db" in the application's support folder
  // (never inside the served folder).
  static std::shared_ptr<WebDAVServer> initWithUploadDirectory(
      const std::string& directory, const std::string& propertyStore = {});
  ~WebDAVServer();

  const std::string& uploadDirectory() const { return mUploadDirectory; }
  // True refuses every name beginning with "." and leaves such names out of listings.
  void setRefuseHiddenItems(bool refuse);
  bool refusesHiddenItems() const;
  bool isOpen() const;
  void setOpen(bool open);
  void setDelegate(std::weak_ptr<WebDAVServerDelegate> delegate);
  void setDelegateExecutor(Executor executor);
  // The clock lock time-outs are measured on (tests move it by hand).
  void setClock(Clock clock);

  bool start(const platform::http::ServerOptions& options, std::string* error = nullptr);
  void stop();
  bool isRunning() const;
  uint16_t port() const;

  std::unique_ptr<platform::http::Exchange> dispatch(platform::http::Request& request);

 private:
  struct Lock {
    std::string token;
    std::string root;  // the request path of the locked resource, as served
    std::string owner;
    bool exclusive = true;
    bool infinite = false;
    std::chrono::seconds timeout{0};
    std::chrono::steady_clock::time_point expires;
  };
  class PutExchange;
  // The lock tokens a request submitted in its If header (see DavIfHeader.h).
  using Tokens = std::set<std::string>;

  WebDAVServer(const std::filesystem::path& directory, std::filesystem::path propertyStore);
  web::Sandbox sandbox() const;
  void tellDelegate(std::function<void(WebDAVServerDelegate&, WebDAVServer&)> call);
  std::chrono::steady_clock::time_point now() const;
  // The store, opened at first use; null (logged once) when it cannot be opened.
  web::dav::DavPropertyStore* store();

  // Locks: a write to `path` conflicts with a lock on it, on an ancestor locked with depth
  // infinity, for `withMembers` on anything below it, and for `changesMembership` (the
  // write adds or removes the name) on its parent folder, unless the request submitted that
  // lock's token (of shared locks on one resource, one token is enough).
  bool lockedAgainst(const std::string& path, const Tokens& tokens, bool withMembers,
                     bool changesMembership);
  // Whether an unexpired lock with the token covers the path.
  bool lockCovers(const std::string& token, const std::string& path);
  void dropLocksUnder(const std::string& path);
  std::string lockDiscovery(const std::string& path);
  // What an If header's list is tested against: the request's resource, or the one its tag
  // names (another server's resource is one that does not exist here).
  web::dav::IfResource ifResource(const platform::http::Request& request,
                                  const std::optional<std::string>& tag);

  platform::http::Response options();
  platform::http::Response propfind(const platform::http::Request& request, const std::string& body);
  platform::http::Response proppatch(const platform::http::Request& request,
                                     const std::string& body, const Tokens& tokens);
  platform::http::Response get(const platform::http::Request& request);
  // PUT of the resolved path: checks the name, its folder and the locks, and opens the file
  // the body streams into (PutExchange); a refusal is answered at once.
  std::unique_ptr<platform::http::Exchange> put(const platform::http::Request& request,
                                                const web::ResolvedPath& resolved,
                                                const web::Sandbox& box, const Tokens& tokens);
  platform::http::Response remove(const platform::http::Request& request, const Tokens& tokens);
  platform::http::Response mkcol(const platform::http::Request& request, const Tokens& tokens);
  platform::http::Response moveOrCopy(const platform::http::Request& request, bool move,
                                      const Tokens& tokens);
  platform::http::Response lock(const platform::http::Request& request, const std::string& body,
                                const Tokens& tokens);
  platform::http::Response unlock(const platform::http::Request& request);

  std::string mUploadDirectory;
  std::filesystem::path mPropertyStorePath;
  std::mutex mStoreLock;
  std::unique_ptr<web::dav::DavPropertyStore> mStore;
  bool mStoreFailed = false;
  mutable std::mutex mLock;
  bool mRefuseHidden = false;
  bool mOpen = true;
  web::DelegateLink<WebDAVServerDelegate, WebDAVServer> mDelegateLink;
  Clock mClock;
  std::map<std::string, Lock> mLocks;  // by token
  web::ServedServer mServer;
};
