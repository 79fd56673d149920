// The WebDAV service over the served folder: what a desktop client needs to mount it read and
// write. OPTIONS, PROPFIND (depth 0 and 1), GET and HEAD with byte ranges, PUT (streamed to
// disk, published whole), DELETE, MKCOL, MOVE and COPY with Overwrite, LOCK and UNLOCK with
// tokens (write locks, exclusive or shared, with time-outs), PROPPATCH acknowledged.
// Paths are confined to the served folder; names beginning with "." are refused when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/service/web/ServedServer.h"
#include "app/service/web/WebFiles.h"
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
  using Executor = std::function<void(std::function<void()>)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // None when the folder does not exist.
  static std::shared_ptr<WebDAVServer> initWithUploadDirectory(const std::string& directory);
  ~WebDAVServer();

  const std::string& uploadDirectory() const { return mUploadDirectory; }
  // True refuses every name beginning with "." and leaves such names out of listings.
  void setAllowHiddenItems(bool refuse);
  bool allowHiddenItems() const;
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

  explicit WebDAVServer(const std::filesystem::path& directory);
  web::Sandbox sandbox() const;
  void tellDelegate(std::function<void(WebDAVServerDelegate&, WebDAVServer&)> call);
  std::chrono::steady_clock::time_point now() const;

  // Locks: a write to `path` conflicts with a lock on it, on an ancestor locked with depth
  // infinity, or (for `withChildren`) on anything below it, unless the request's If header
  // names that lock's token.
  bool lockedAgainst(const std::string& path, const platform::http::Request& request,
                     bool withChildren);
  void dropLocksUnder(const std::string& path);
  std::string lockDiscovery(const std::string& path);

  platform::http::Response options();
  platform::http::Response propfind(const platform::http::Request& request, const std::string& body);
  platform::http::Response proppatch(const platform::http::Request& request,
                                     const std::string& body);
  platform::http::Response get(const platform::http::Request& request);
  platform::http::Response remove(const platform::http::Request& request);
  platform::http::Response mkcol(const platform::http::Request& request);
  platform::http::Response moveOrCopy(const platform::http::Request& request, bool move);
  platform::http::Response lock(const platform::http::Request& request, const std::string& body);
  platform::http::Response unlock(const platform::http::Request& request);

  std::string mUploadDirectory;
  mutable std::mutex mLock;
  bool mRefuseHidden = false;
  std::weak_ptr<WebDAVServerDelegate> mDelegate;
  Executor mExecutor;
  Clock mClock;
  std::map<std::string, Lock> mLocks;  // by token
  web::ServedServer mServer;
};
