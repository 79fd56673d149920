// Owns the two services of the built-in web server over the Documents folder, the web upload
// service and the WebDAV service, starts and stops each (on its notification or by call), and
// turns every change a computer makes through them into a BWFileManager announcement.
//
// Port: a chosen port when one is configured (0 for any free port); otherwise 80 when it can
// be bound, then 2999, then any free port. The port bound is reported to the port listener
// (it is the port presences announce); a failure to serve is logged and reported to the
// failure listener. Both services use the same port scheme, so only one runs at a time:
// starting one while the other runs is refused and reported.
//
// What a service exposes is the user's choice, not its start. The upload service runs during
// every transfer (its start-stop notification), for the peers' downloads of what was offered
// to them: that is all it answers then. The browser page and WebDAV answer only while the
// user opened them: connectComputer, the switch of the connect-to-computer screen (and of
// `brindlow serve`), starts the chosen service open and stops the other; a service's stop,
// however it comes, closes it again.
//
// Every service is bounded against slow clients (platform/http/ConnectionGuard.h): a request
// body must keep up the minimum rate of the setting kMinimumBodyRateKey (bytes per second;
// 4096 when unset, 0 for none), and a share of the connections is kept for the preferred
// clients (setPreferredClients: the peers a transfer serves).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"
#include "app/web/WebDAVServer.h"
#include "app/web/WebUploader.h"
#include "platform/notify/NotificationCenter.h"

class WebServerManager : public WebUploaderDelegate,
                         public WebDAVServerDelegate,
                         public std::enable_shared_from_this<WebServerManager> {
 public:
  static constexpr char kUploaderStartStop[] = "WebServer.Event.UpLoader.StartStop";
  static constexpr char kWebDAVStartStop[] = "WebServer.Event.WebDAV.StartStop";
  static constexpr uint16_t kPreferredPort = 80;
  static constexpr uint16_t kFallbackPort = 2999;
  static constexpr const char* kMinimumBodyRateKey = kBWSettingMinimumBodyRate;

  // What a computer may use: nothing, the browser page, or WebDAV.
  enum class ComputerAccess { None, Browser, WebDAV };

  struct Config {
    std::string documents;    // the served folder; the application's Documents when empty
    std::string resources;    // the page's folder; "web" of the resources folder when empty
    std::optional<uint16_t> port;
    std::string bindAddress;  // every interface when empty
    unsigned threads = 4;
    unsigned connectionLimit = 1024;
    unsigned reservedConnections = 64;
    // Bytes per second; the setting's value (or the server's default) when none.
    std::optional<uint64_t> minimumBodyRate;
  };

  struct StartResult {
    bool ok = false;
    uint16_t port = 0;
    std::string error;
  };

  // Makes the shared manager with the configuration (once; later calls change nothing).
  static std::shared_ptr<WebServerManager> setup();
  static std::shared_ptr<WebServerManager> setup(Config config);
  static std::shared_ptr<WebServerManager> defaultInstance();
  // A manager of its own (tests, or a second folder); it observes the start-stop notifications
  // while it lives.
  static std::shared_ptr<WebServerManager> create(Config config);
  ~WebServerManager() override;

  // Handler of both start-stop notifications: the object is a bool (true start, false stop).
  void onEvent(const platform::notify::Notification& notification);
  StartResult startUploaderServer();
  void stopUploaderServer();
  StartResult startWebDAVServer();
  void stopWebDAVServer();
  // The connect-to-computer switch: Browser runs the upload service with its page open (and
  // WebDAV stopped), WebDAV runs WebDAV open (and the upload service stopped), None closes
  // the page and stops both. The result is that of the service started (ok for None).
  StartResult connectComputer(ComputerAccess access);
  ComputerAccess computerAccess() const;
  bool setupUploaderServer();
  bool setupWebDAVServer();

  std::shared_ptr<WebUploader> uploaderServer() const;
  std::shared_ptr<WebDAVServer> webdavServer() const;
  // The port of the running service; 0 when none runs.
  uint16_t port() const;

  void setPortListener(std::function<void(uint16_t)> listener);
  void setFailureListener(std::function<void(const std::string&)> listener);
  // Which clients (numeric addresses) may use the connections kept for peers; taken by the
  // next start of a service.
  void setPreferredClients(std::function<bool(const std::string& address)> isPreferred);
  // Answers "/download" requests of peers (without "path"); until set they get 404.
  void setDownloadHandler(std::shared_ptr<DownloadHandler> handler);

  // Changes made through the services, reported to BWFileManager in stored path form.
  void webUploaderDidUploadFileAtPath(WebUploader&, const std::string& path) override;
  void webUploaderDidMoveFileFromPathToPath(WebUploader&, const std::string& from,
                                            const std::string& to) override;
  void webUploaderDidMoveDirectoryFromPathToPath(WebUploader&, const std::string& from,
                                                 const std::string& to) override;
  void webUploaderDidDeleteFileAtPath(WebUploader&, const std::string& path) override;
  void webUploaderDidDeleteDirectoryAtPath(WebUploader&, const std::string& path) override;
  void webUploaderDidCreateDirectoryAtPath(WebUploader&, const std::string& path) override;
  void davServerDidUploadFileAtPath(WebDAVServer&, const std::string& path) override;
  void davServerDidMoveItemFromPathToPath(WebDAVServer&, const std::string& from,
                                          const std::string& to) override;
  void davServerDidCopyItemFromPathToPath(WebDAVServer&, const std::string& from,
                                          const std::string& to) override;
  void davServerDidDeleteItemAtPath(WebDAVServer&, const std::string& path) override;
  void davServerDidCreateDirectoryAtPath(WebDAVServer&, const std::string& path) override;

 private:
  explicit WebServerManager(Config config);
  void observe();
  // Gives the upload page the name this device goes by (the stored user name).
  void nameThePage();
  template <typename Service>
  StartResult startService(const std::shared_ptr<Service>& service, const char* name);
  void reportFailure(const std::string& message);
  std::string storedPath(const std::string& absolute) const;

  Config mConfig;
  std::string mDocumentsCanonical;
  mutable std::recursive_mutex mLock;
  std::shared_ptr<WebUploader> mUploaderServer;
  std::shared_ptr<WebDAVServer> mWebdavServer;
  std::shared_ptr<DownloadHandler> mDownloadHandler;
  std::function<void(uint16_t)> mPortListener;
  std::function<void(const std::string&)> mFailureListener;
  std::function<bool(const std::string&)> mPreferredClients;
  ComputerAccess mAccess = ComputerAccess::None;
  platform::notify::Registration mUploaderEvents;
  platform::notify::Registration mWebdavEvents;
  platform::notify::Registration mLocalUserEvents;
};
