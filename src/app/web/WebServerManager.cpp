/*
 * Builds the upload and WebDAV services when a manager is created, both closed to computers, and
 * later starts or stops them on a notification or a direct call. Each start ends in startService,
 * which walks a list of ports and reports the outcome; each stop also closes the service and
 * clears the access chosen for it. mLock guards the service pointers, the listeners and mAccess,
 * and is recursive because connectComputer, the start and stop methods and reportFailure take it
 * inside one another. Changes made by clients come back through the delegate methods at the end,
 * which map paths with storedPath before telling BWFileManager.
 */
#include "app/web/WebServerManager.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWSettings.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "WebServerManager";

// A function-local static is built on first use, so the shared manager can be asked for even while
// other statics are still being initialised.
std::mutex& sharedLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<WebServerManager>& sharedManager() {
  static std::shared_ptr<WebServerManager> manager;
  return manager;
}

// Follows symbolic links, so a link to a folder counts as a folder. A missing path or a failed
// lookup gives false and does not throw.
bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace

std::shared_ptr<WebServerManager> WebServerManager::setup() { return setup(Config()); }

std::shared_ptr<WebServerManager> WebServerManager::setup(Config config) {
  std::lock_guard<std::mutex> guard(sharedLock());
  // Creation runs with the shared lock held, so callers that race get the same manager. The lock
  // is not recursive: nothing that create calls may come back to setup or defaultInstance on this
  // thread.
  if (!sharedManager()) sharedManager() = create(std::move(config));
  return sharedManager();
}

std::shared_ptr<WebServerManager> WebServerManager::defaultInstance() {
  {
    // The inner block gives the lock up before setup takes it again; holding it across that call
    // would deadlock. If another thread creates the manager in between, setup finds it and returns
    // that one.
    std::lock_guard<std::mutex> guard(sharedLock());
    if (sharedManager()) return sharedManager();
  }
  return setup();
}

std::shared_ptr<WebServerManager> WebServerManager::create(Config config) {
  // The shared pointer must own the manager before the next three calls, because weak_from_this is
  // empty until then. A service that fails its setup does not stop creation: its pointer stays
  // null, and a later start reports that it is not set up. No failure listener can be attached
  // yet, so a failure here reaches only the log.
  std::shared_ptr<WebServerManager> manager(new WebServerManager(std::move(config)));
  manager->setupUploaderServer();
  manager->setupWebDAVServer();
  manager->observe();
  return manager;
}

WebServerManager::WebServerManager(Config config) : mConfig(std::move(config)) {
  if (mConfig.documents.empty()) mConfig.documents = platform::AppHome::documents().native();
  if (mConfig.resources.empty())
    mConfig.resources = (platform::Resources::directory() / "web").native();
  // A rate in the configuration wins over the setting. The setting is read once here, so changing
  // it later does not affect this manager.
  if (!mConfig.minimumBodyRate) {
    mConfig.minimumBodyRate = BWSettings::number(kMinimumBodyRateKey);
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(mConfig.documents, ec);
  // Kept for storedPath, which recognises served paths by this prefix. When the folder cannot be
  // resolved, the configured spelling serves as the prefix.
  mDocumentsCanonical = ec ? mConfig.documents : canonical.native();
}

WebServerManager::~WebServerManager() {
  // The last shared pointer is gone by now, so weak.lock() in the handlers already fails and no
  // event can start a service while it is being stopped.
  mUploaderEvents.reset();
  mWebdavEvents.reset();
  if (mUploaderServer) mUploaderServer->stop();
  if (mWebdavServer) mWebdavServer->stop();
}

void WebServerManager::observe() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  // The handlers hold the manager weakly, as a strong pointer would keep it alive for as long as
  // it was observing. The lock in each handler keeps it alive until that call returns.
  std::weak_ptr<WebServerManager> weak = weak_from_this();
  auto handler = [weak](const platform::notify::Notification& n) {
    if (auto self = weak.lock()) self->onEvent(n);
  };
  mUploaderEvents = center.addObserver(kUploaderStartStop, handler);
  mWebdavEvents = center.addObserver(kWebDAVStartStop, handler);
  // The page names this device as its peers see it, renamed or not.
  mLocalUserEvents = center.addObserver(BWUserInfo::kLocalUserChanged,
                                        [weak](const platform::notify::Notification&) {
                                          if (auto self = weak.lock()) self->nameThePage();
                                        });
}

void WebServerManager::nameThePage() {
  std::shared_ptr<WebUploader> uploader;
  {
    // The pointer is copied under the lock, so the service outlives this call even if another
    // thread sets up a new one meanwhile.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    uploader = mUploaderServer;
  }
  // Until the device has a name of its own the page keeps the machine's.
  const auto name = platform::UserDefaults::standard().getString(BWUserInfo::kUserNameKey);
  if (uploader && name && !name->empty()) uploader->setDeviceName(*name);
}

bool WebServerManager::setupUploaderServer() {
  if (!isFolder(mConfig.documents)) fs::create_directories(mConfig.documents);
  std::shared_ptr<WebUploader> uploader =
      WebUploader::initWithUploadDirectory(mConfig.documents, mConfig.resources);
  if (!uploader) {
    reportFailure("the upload page cannot be served: its files are missing from " +
                  mConfig.resources);
    return false;
  }
  // The service gets only a weak pointer, so manager and service do not keep each other alive.
  uploader->setDelegate(weak_from_this());
  uploader->setRefuseHiddenItems(true);
  // Open only while the user opened it (connectComputer).
  uploader->setPageOpen(false);
  // The service becomes visible to other threads only here, after hidden names are refused and the
  // page is closed.
  std::lock_guard<std::recursive_mutex> guard(mLock);
  // Passes on a handler that was set before this service existed; setDownloadHandler covers the
  // opposite order.
  uploader->setServelt(mDownloadHandler);
  mUploaderServer = uploader;
  // Must follow the assignment, since it reads mUploaderServer. It takes mLock a second time on
  // this thread.
  nameThePage();
  return true;
}

bool WebServerManager::setupWebDAVServer() {
  // This method does not make a missing Documents folder; create calls setupUploaderServer first,
  // which does.
  std::shared_ptr<WebDAVServer> dav = WebDAVServer::initWithUploadDirectory(mConfig.documents);
  if (!dav) {
    reportFailure("the WebDAV service cannot serve " + mConfig.documents);
    return false;
  }
  dav->setDelegate(weak_from_this());
  dav->setRefuseHiddenItems(true);
  dav->setOpen(false);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mWebdavServer = dav;
  return true;
}

void WebServerManager::onEvent(const platform::notify::Notification& notification) {
  // The pointer form of any_cast gives null for another type instead of throwing. The type must
  // match exactly: an int 1 is refused, not read as true.
  const bool* start = std::any_cast<bool>(&notification.object);
  if (!start) {
    LogMgr::warn(kTag, "%s without a boolean object", notification.name.c_str());
    return;
  }
  // The start results are dropped here, so a failure is known only through reportFailure. A start
  // by this path leaves the page or WebDAV closed; opening is left to connectComputer.
  if (notification.name == kUploaderStartStop) {
    if (*start) {
      startUploaderServer();
    } else {
      stopUploaderServer();
    }
  } else if (notification.name == kWebDAVStartStop) {
    if (*start) {
      startWebDAVServer();
    } else {
      stopWebDAVServer();
    }
  }
}

// Serves both service types through the isRunning, port and start they have in common. Callers
// hold mLock, so the check that the other service is idle still holds when the port is bound.
template <typename Service>
WebServerManager::StartResult WebServerManager::startService(const std::shared_ptr<Service>& service,
                                                             const char* name) {
  StartResult result;
  if (!service) {
    result.error = std::string("the ") + name + " is not set up";
    reportFailure(result.error);
    return result;
  }
  // Starting a running service succeeds with its present port. The port listener is not called
  // again, and options changed since then wait for the next real start.
  if (service->isRunning()) {
    result.ok = true;
    result.port = service->port();
    return result;
  }
  std::vector<uint16_t> ports;
  // A configured port is the only one tried, with no fallback. The test is whether a value is
  // present, so a configured 0 counts and asks for any free port.
  if (mConfig.port) {
    ports = {*mConfig.port};
  } else {
    ports = {kPreferredPort, kFallbackPort, 0};
  }
  platform::http::ServerOptions options;
  options.bindAddress = mConfig.bindAddress;
  options.threads = mConfig.threads;
  options.connectionLimit = mConfig.connectionLimit;
  options.reservedConnections = mConfig.reservedConnections;
  // Without a rate from the configuration or the setting, the default in ServerOptions stands.
  if (mConfig.minimumBodyRate) options.minimumBodyRate = *mConfig.minimumBodyRate;
  options.isPreferredClient = mPreferredClients;
  std::string errors;
  for (uint16_t port : ports) {
    options.port = port;
    std::string error;
    if (service->start(options, &error)) {
      result.ok = true;
      // Read back from the service because the port asked for may be 0. For example, when 80 and
      // 2999 both fail and the system picks 51000, the result and the listener get 51000.
      result.port = service->port();
      LogMgr::info(kTag, "%s listening on port %u", name, static_cast<unsigned>(result.port));
      // Runs with mLock held: the listener may call the manager on this thread, but must not wait
      // for another thread that needs it.
      if (mPortListener) mPortListener(result.port);
      return result;
    }
    LogMgr::debug(kTag, "%s: %s", name, error.c_str());
    // Gathers the reason of each failed port, so three failures read "a; b; c" in the final
    // message. A failure followed by a success appears only in the debug log.
    errors += (errors.empty() ? "" : "; ") + error;
  }
  result.error = std::string("the ") + name + " cannot listen: " + errors;
  reportFailure(result.error);
  return result;
}

WebServerManager::StartResult WebServerManager::startUploaderServer() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  // Checked under the same lock as the start, so two threads cannot each find the other service
  // idle and start both.
  if (mWebdavServer && mWebdavServer->isRunning()) {
    StartResult result;
    result.error = "the upload service cannot start while the WebDAV service runs";
    reportFailure(result.error);
    return result;
  }
  return startService(mUploaderServer, "upload service");
}

void WebServerManager::stopUploaderServer() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mUploaderServer && mUploaderServer->isRunning()) mUploaderServer->stop();
  // The page is opened anew by the user, never by a later start for a transfer.
  if (mUploaderServer) mUploaderServer->setPageOpen(false);
  // Clears only its own kind of access: stopping the upload service leaves a WebDAV choice in
  // place.
  if (mAccess == ComputerAccess::Browser) mAccess = ComputerAccess::None;
}

WebServerManager::StartResult WebServerManager::startWebDAVServer() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mUploaderServer && mUploaderServer->isRunning()) {
    StartResult result;
    result.error = "the WebDAV service cannot start while the upload service runs";
    reportFailure(result.error);
    return result;
  }
  return startService(mWebdavServer, "WebDAV service");
}

void WebServerManager::stopWebDAVServer() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mWebdavServer && mWebdavServer->isRunning()) mWebdavServer->stop();
  if (mWebdavServer) mWebdavServer->setOpen(false);
  if (mAccess == ComputerAccess::WebDAV) mAccess = ComputerAccess::None;
}

// The other service has to stop first, as the start methods refuse while it runs. If the start
// then fails, the stopped service is not brought back. Choosing Browser while the upload service
// already runs for a transfer just opens the page, whereas None and WebDAV end that service and
// its downloads too.
WebServerManager::StartResult WebServerManager::connectComputer(ComputerAccess access) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  StartResult result;
  switch (access) {
    case ComputerAccess::None:
      stopWebDAVServer();
      stopUploaderServer();
      result.ok = true;
      return result;
    case ComputerAccess::Browser:
      // The one that stops goes first: both use the same port.
      stopWebDAVServer();
      result = startUploaderServer();
      if (result.ok) {
        // Opened only after a successful start, which also proves the pointer is not null.
        mUploaderServer->setPageOpen(true);
        mAccess = access;
      }
      return result;
    case ComputerAccess::WebDAV:
      stopUploaderServer();
      result = startWebDAVServer();
      if (result.ok) {
        mWebdavServer->setOpen(true);
        mAccess = access;
      }
      return result;
  }
  return result;
}

WebServerManager::ComputerAccess WebServerManager::computerAccess() const {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mAccess;
}

// The returned pointer keeps the service alive after the lock is released. It is null when setup
// failed.
std::shared_ptr<WebUploader> WebServerManager::uploaderServer() const {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mUploaderServer;
}

std::shared_ptr<WebDAVServer> WebServerManager::webdavServer() const {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mWebdavServer;
}

uint16_t WebServerManager::port() const {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mUploaderServer && mUploaderServer->isRunning()) return mUploaderServer->port();
  if (mWebdavServer && mWebdavServer->isRunning()) return mWebdavServer->port();
  return 0;
}

// A listener set while a service already runs is not told its port; port() gives it.
void WebServerManager::setPortListener(std::function<void(uint16_t)> listener) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mPortListener = std::move(listener);
}

void WebServerManager::setPreferredClients(std::function<bool(const std::string&)> isPreferred) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mPreferredClients = std::move(isPreferred);
}

void WebServerManager::setFailureListener(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mFailureListener = std::move(listener);
}

void WebServerManager::setDownloadHandler(std::shared_ptr<DownloadHandler> handler) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  // Kept as well as passed on, so that a service set up later receives it too.
  mDownloadHandler = handler;
  if (mUploaderServer) mUploaderServer->setServelt(std::move(handler));
}

void WebServerManager::reportFailure(const std::string& message) {
  LogMgr::error(kTag, "%s", message.c_str());
  std::function<void(const std::string&)> listener;
  {
    // The listener is copied and called through the copy, so it may replace itself with
    // setFailureListener while it runs. Callers such as startService still hold mLock at that
    // moment.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    listener = mFailureListener;
  }
  if (listener) listener(message);
}

// Swaps the canonical folder for the configured spelling before relativePath sees the path. With
// /link/docs configured and /data/docs canonical, /data/docs/a/b.txt becomes /link/docs/a/b.txt.
// The character after the prefix must be "/", so /data/docs2/x is not taken for a served path;
// paths outside the folder go on unchanged.
std::string WebServerManager::storedPath(const std::string& absolute) const {
  const std::string& root = mDocumentsCanonical;
  std::string path = absolute;
  if (path == root) {
    path = mConfig.documents;
  } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
             path[root.size()] == '/') {
    path = mConfig.documents + path.substr(root.size());
  }
  return BWFileManager::relativePath(path);
}

// ---------------------------------------------------------------------------------------

void WebServerManager::webUploaderDidUploadFileAtPath(WebUploader&, const std::string& path) {
  BWFileManager::defaultManager().onReceivedFile(storedPath(path));
}

void WebServerManager::webUploaderDidMoveFileFromPathToPath(WebUploader&, const std::string& from,
                                                            const std::string& to) {
  // The old path no longer exists, but the prefix swap in storedPath compares text only and maps
  // it all the same.
  BWFileManager::defaultManager().onRenameFileToPath(storedPath(from), storedPath(to));
}

void WebServerManager::webUploaderDidMoveDirectoryFromPathToPath(WebUploader&,
                                                                 const std::string& from,
                                                                 const std::string& to) {
  BWFileManager::defaultManager().onRenameDirToPath(storedPath(from), storedPath(to));
}

void WebServerManager::webUploaderDidDeleteFileAtPath(WebUploader&, const std::string& path) {
  BWFileManager::defaultManager().onDeleteFile(storedPath(path));
}

void WebServerManager::webUploaderDidDeleteDirectoryAtPath(WebUploader&, const std::string& path) {
  BWFileManager::defaultManager().onDeleteDir(storedPath(path));
}

void WebServerManager::webUploaderDidCreateDirectoryAtPath(WebUploader&, const std::string& path) {
  BWFileManager::defaultManager().onCreateDir(storedPath(path));
}

void WebServerManager::davServerDidUploadFileAtPath(WebDAVServer&, const std::string& path) {
  BWFileManager::defaultManager().onReceivedFile(storedPath(path));
}

void WebServerManager::davServerDidMoveItemFromPathToPath(WebDAVServer&, const std::string& from,
                                                          const std::string& to) {
  // The callback does not tell a file from a folder, and the source is gone after the move, so the
  // kind is read at the destination. If that has vanished too, the move is announced as a file's.
  if (isFolder(to)) {
    BWFileManager::defaultManager().onRenameDirToPath(storedPath(from), storedPath(to));
  } else {
    BWFileManager::defaultManager().onRenameFileToPath(storedPath(from), storedPath(to));
  }
}

void WebServerManager::davServerDidCopyItemFromPathToPath(WebDAVServer&, const std::string&,
                                                          const std::string& to) {
  // A copy adds what it made.
  if (isFolder(to)) {
    // A copied folder is announced once, as a whole; its contents get no announcements of their
    // own here.
    BWFileManager::defaultManager().onCreateDir(storedPath(to));
  } else {
    BWFileManager::defaultManager().onReceivedFile(storedPath(to));
  }
}

void WebServerManager::davServerDidDeleteItemAtPath(WebDAVServer&, const std::string& path) {
  // The kind of a deleted item is no longer known: both announcements go out.
  std::string stored = storedPath(path);
  // Whichever kind the item was, one of these two calls names a path of the other kind, so both
  // handlers must accept that.
  BWFileManager::defaultManager().onDeleteFile(stored);
  BWFileManager::defaultManager().onDeleteDir(stored);
}

void WebServerManager::davServerDidCreateDirectoryAtPath(WebDAVServer&, const std::string& path) {
  BWFileManager::defaultManager().onCreateDir(storedPath(path));
}
