/*
 * Runs the manager of the upload and WebDAV services against a scratch documents folder and checks
 * it with real HTTP requests on loopback. The fixture installs its own dispatcher and app home,
 * then records change announcements, reported ports and failure messages in three vectors. Tests
 * start and stop services by posted notifications or direct calls, send requests with curl, and
 * compare the answers with those vectors. Announcements are collected through take(), which runs
 * the main queue first.
 */
#include "app/web/WebServerManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WebTestSupport.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWUserInfo.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;
using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

class WebServerManagerTest : public ::testing::Test {
 protected:
  // The order matters: the dispatcher and the app home are replaced before the manager is created,
  // so the manager starts out in the scratch setup. The folders must exist before documents() is
  // used by the tests.
  void SetUp() override {
    mPrevious = Dispatcher::setShared(mDispatcher);
    platform::AppHome::setRoot(scratch.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    docs = platform::AppHome::documents();
    // Flattens a notification to one line: its name, then its path, or the old and new names of a
    // rename. Moving /a.txt to /b.txt gives "FILE_RENAME NSDocumentDirectory:/a.txt
    // NSDocumentDirectory:/b.txt".
    mRegistration = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
      // With a start position of 0, rfind can match only at the beginning, so this is a prefix
      // test. It keeps the start and stop notifications posted by the tests out of the list.
      if (n.name.rfind("WebServer.", 0) == 0) return;
      // The file loader's own reloads follow these announcements when a loader is alive
      // (an earlier test's shared one, in a single-process run): they are not this service's.
      if (n.name == "FILE_LOADER_RELOAD") return;
      std::string text = n.name;
      if (const std::string* path = BWFileManager::pathOf(n)) text += " " + *path;
      if (const auto* d = BWFileManager::dictionaryOf(n)) {
        if (auto old = d->find(OLD_NAME); old != d->end()) text += " " + std::any_cast<std::string>(old->second);
        // The old name is optional but the new one is not: at() throws when the key is missing,
        // and any_cast throws when the value is not a std::string.
        text += " " + std::any_cast<std::string>(d->at(NEW_NAME));
      }
      events.push_back(text);
    });
    WebServerManager::Config config;
    config.resources = BRINDLOW_SOURCE_DIR "/resources/web";
    // Port 0 lets the system choose a free port, so tests do not collide with other listeners. The
    // real number is read back through port().
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    manager = WebServerManager::create(config);
    manager->setPortListener([this](uint16_t port) { ports.push_back(port); });
    manager->setFailureListener([this](const std::string& message) { failures.push_back(message); });
  }
  // The manager goes first, while the observer and its dispatcher still exist. Dropping the
  // registration ends the callback that captures this fixture, and the previous dispatcher is
  // shared again before this one shuts down.
  void TearDown() override {
    manager.reset();
    mRegistration.reset();
    Dispatcher::setShared(mPrevious);
    mDispatcher->shutdown();
  }
  // Runs the queued main-thread work so that pending announcements arrive, then hands over the
  // list and leaves it empty. A second call returns only what came in between.
  std::vector<std::string> take() {
    mDispatcher->main().runUntilIdle();
    return std::exchange(events, {});
  }
  // Tests check the service right after this call without running the dispatcher, so the manager
  // has to react before post() returns.
  void post(const char* name, bool start) {
    NotificationCenter::defaultCenter().post(Notification(name, std::any(start), nullptr));
  }
  // The port is read on each call because it can differ after a restart, so a URL should not be
  // kept across a stop.
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(manager->port()) + path; }

  webtest::ScratchFolder scratch{"manager"};
  // Built from scratch.path(), so it must stay declared after scratch: members are initialised in
  // declaration order.
  webtest::Curl curl{scratch.path()};
  fs::path docs;
  std::vector<std::string> events;
  std::vector<uint16_t> ports;
  std::vector<std::string> failures;
  std::shared_ptr<WebServerManager> manager;
  std::shared_ptr<Dispatcher> mDispatcher = std::make_shared<Dispatcher>(
      platform::dispatch::DispatcherOptions{std::make_shared<platform::dispatch::VirtualClock>(), {}});
  std::shared_ptr<Dispatcher> mPrevious;
  platform::notify::Registration mRegistration;
};

TEST_F(WebServerManagerTest, NotificationsStartAndStopOneServiceAtATime) {
  EXPECT_EQ(manager->port(), 0);
  post(WebServerManager::kUploaderStartStop, true);
  ASSERT_TRUE(manager->uploaderServer()->isRunning());
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(manager->port(), ports[0]);
  EXPECT_NE(ports[0], 0);
  post(WebServerManager::kUploaderStartStop, true);  // already running: nothing changes
  EXPECT_EQ(ports.size(), 1u);
  // Started for a transfer, it serves the peers only: the page is the user's to open.
  EXPECT_EQ(curl({url("/")}).status, 403);

  // The other service shares the port scheme: refused while this one runs, and said so.
  WebServerManager::StartResult refused = manager->startWebDAVServer();
  // The refusal shows up in two places, the returned result and the failure listener, and the
  // WebDAV service stays stopped.
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(manager->webdavServer()->isRunning());
  ASSERT_EQ(failures.size(), 1u);

  post(WebServerManager::kUploaderStartStop, false);
  // The second stop finds nothing running and must be harmless.
  post(WebServerManager::kUploaderStartStop, false);
  EXPECT_FALSE(manager->uploaderServer()->isRunning());
  EXPECT_EQ(manager->port(), 0);
  post(WebServerManager::kWebDAVStartStop, true);
  EXPECT_TRUE(manager->webdavServer()->isRunning());
  // WebDAV follows the same rule as the page: started by a notification alone, it answers 403 even
  // to OPTIONS.
  EXPECT_EQ(curl({"-X", "OPTIONS", url("/")}).status, 403);
  post(WebServerManager::kWebDAVStartStop, false);
  EXPECT_FALSE(manager->webdavServer()->isRunning());
}

// The connect-to-computer switch opens the page or WebDAV, one at a time; closing it, or
// any stop of a service, closes what it opened, and a later start for a transfer does not
// open it again.
TEST_F(WebServerManagerTest, ThePageAndWebDAVAnswerOnlyWhileTheUserOpenedThem) {
  using Access = WebServerManager::ComputerAccess;
  webtest::writeFile(docs / "secret.txt", "secret");
  // Both helpers send a fresh request per call, so the status reflects the access at that moment.
  // An open WebDAV service answers PROPFIND with 207 (Multi-Status), not 200.
  auto page = [&] { return curl({url("/list?path=/")}).status; };
  auto dav = [&] { return curl({"-X", "PROPFIND", "-H", "Depth: 0", url("/")}).status; };

  ASSERT_TRUE(manager->connectComputer(Access::Browser).ok);
  EXPECT_EQ(manager->computerAccess(), Access::Browser);
  EXPECT_EQ(page(), 200);
  EXPECT_EQ(curl({url("/")}).status, 200);

  // Unlike startWebDAVServer(), which is refused while the upload service runs, connectComputer()
  // stops the other service and takes over.
  ASSERT_TRUE(manager->connectComputer(Access::WebDAV).ok);
  EXPECT_FALSE(manager->uploaderServer()->isRunning());
  EXPECT_EQ(dav(), 207);
  ASSERT_TRUE(manager->connectComputer(Access::Browser).ok);
  EXPECT_FALSE(manager->webdavServer()->isRunning());
  EXPECT_EQ(page(), 200);

  // The main screen stops the service on its return: the page closes with it.
  post(WebServerManager::kUploaderStartStop, false);
  EXPECT_EQ(manager->computerAccess(), Access::None);
  // The upload service runs again here, so the 403 answers below come from a live server whose
  // page is closed, not from a failed connection.
  post(WebServerManager::kUploaderStartStop, true);
  const webtest::HttpResult closed = curl({url("/list?path=/")});
  EXPECT_EQ(closed.status, 403);
  EXPECT_NE(closed.body.find("Connect to computer"), std::string::npos) << closed.body;
  EXPECT_EQ(curl({url("/download?path=/secret.txt")}).status, 403);
  EXPECT_EQ(curl({"--data", "path=/secret.txt", url("/delete")}).status, 403);
  // The status alone would not show that the delete was refused before it touched the disk, so the
  // file itself is checked.
  EXPECT_TRUE(fs::exists(docs / "secret.txt"));

  ASSERT_TRUE(manager->connectComputer(Access::Browser).ok);
  EXPECT_EQ(page(), 200);
  ASSERT_TRUE(manager->connectComputer(Access::None).ok);
  EXPECT_FALSE(manager->uploaderServer()->isRunning());
  EXPECT_FALSE(manager->webdavServer()->isRunning());
  EXPECT_EQ(manager->computerAccess(), Access::None);
}

TEST_F(WebServerManagerTest, APortThatCannotBeBoundIsReported) {
  // Occupies a port for the manager to collide with. The address is zero-initialised, so bind()
  // gets port 0 and the system picks one; getsockname() then reads the number back, and ntohs()
  // turns it into host byte order for the config.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  WebServerManager::Config config;
  config.resources = BRINDLOW_SOURCE_DIR "/resources/web";
  config.port = ntohs(address.sin_port);
  config.bindAddress = "127.0.0.1";
  auto taken = WebServerManager::create(config);
  std::vector<std::string> reported;
  taken->setFailureListener([&](const std::string& m) { reported.push_back(m); });
  WebServerManager::StartResult result = taken->startUploaderServer();
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("cannot listen"), std::string::npos) << result.error;
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(taken->port(), 0);
  // The holder is closed only after the checks, since the port has to stay taken while the start
  // is tried.
  close(holder);

  // Missing page files are reported too, and that service cannot start.
  config.resources = (scratch.path() / "none").native();
  auto bare = WebServerManager::create(config);
  // Without the page files the manager is still created but uploaderServer() is null, so code that
  // uses it must check first. Starting then returns a failed result.
  EXPECT_FALSE(bare->uploaderServer());
  EXPECT_FALSE(bare->startUploaderServer().ok);
}

// The steps build on one another, so their order is fixed: a.txt moves into /dir, /dir becomes
// /dir2, and the later deletes use the new paths.
TEST_F(WebServerManagerTest, ChangesThroughTheUploadServiceAreAnnouncedInStoredForm) {
  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::Browser).ok);
  fs::path local = scratch.path() / "a.txt";
  webtest::writeFile(local, "abc");
  EXPECT_EQ(curl({"-F", "path=/", "-F", "files[]=@" + local.native(), url("/upload")}).status, 200);
  EXPECT_EQ(curl({"--data", "path=/dir", url("/create")}).status, 200);
  EXPECT_EQ(curl({"--data", "oldPath=/a.txt&newPath=/dir/b.txt", url("/move")}).status, 200);
  EXPECT_EQ(curl({"--data", "oldPath=/dir&newPath=/dir2", url("/move")}).status, 200);
  EXPECT_EQ(curl({"--data", "path=/dir2/b.txt", url("/delete")}).status, 200);
  EXPECT_EQ(curl({"--data", "path=/dir2", url("/delete")}).status, 200);
  // The expected paths carry the NSDocumentDirectory: prefix in place of the scratch folder's
  // absolute path. Moving a file to another folder counts as a rename, and renaming /dir announces
  // the folder alone, not the b.txt inside it. The whole list is compared, so an extra or
  // reordered announcement fails too.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "FILE_ADDED NSDocumentDirectory:/a.txt",
                        "DIRECTORY_ADDED NSDocumentDirectory:/dir",
                        "FILE_RENAME NSDocumentDirectory:/a.txt NSDocumentDirectory:/dir/b.txt",
                        "DIRECTORY_RENAME NSDocumentDirectory:/dir NSDocumentDirectory:/dir2",
                        "FILE_DELETED NSDocumentDirectory:/dir2/b.txt",
                        "DIRECTORY_DELETED NSDocumentDirectory:/dir2",
                    }));
}

TEST_F(WebServerManagerTest, ChangesThroughWebDAVAreAnnouncedIncludingMovesAndCopies) {
  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::WebDAV).ok);
  fs::path local = scratch.path() / "a.txt";
  webtest::writeFile(local, "abc");
  EXPECT_EQ(curl({"-T", local.native(), url("/a.txt")}).status, 201);
  EXPECT_EQ(curl({"-X", "MKCOL", url("/dir")}).status, 201);
  // A copy is announced as an addition at its destination, while a move is announced as a rename
  // with both paths.
  EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: /dir/c.txt", url("/a.txt")}).status, 201);
  EXPECT_EQ(curl({"-X", "MOVE", "-H", "Destination: /b.txt", url("/a.txt")}).status, 201);
  EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: /dir2", url("/dir")}).status, 201);
  EXPECT_EQ(curl({"-X", "MOVE", "-H", "Destination: /dir3", url("/dir2")}).status, 201);
  EXPECT_EQ(curl({"-X", "DELETE", url("/dir")}).status, 204);
  // Seven requests give eight announcements, because deleting /dir over WebDAV is announced both
  // as a file and as a directory. The c.txt inside is not announced for that delete, nor when /dir
  // is copied to /dir2.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "FILE_ADDED NSDocumentDirectory:/a.txt",
                        "DIRECTORY_ADDED NSDocumentDirectory:/dir",
                        "FILE_ADDED NSDocumentDirectory:/dir/c.txt",
                        "FILE_RENAME NSDocumentDirectory:/a.txt NSDocumentDirectory:/b.txt",
                        "DIRECTORY_ADDED NSDocumentDirectory:/dir2",
                        "DIRECTORY_RENAME NSDocumentDirectory:/dir2 NSDocumentDirectory:/dir3",
                        "FILE_DELETED NSDocumentDirectory:/dir",
                        "DIRECTORY_DELETED NSDocumentDirectory:/dir",
                    }));
}

// The browser page names the device as its peers see it (the user's name for it, not the
// machine's host name), from the start and at once after a rename.
TEST_F(WebServerManagerTest, ThePageNamesTheDeviceByItsNameNow) {
  // Renders the page directly, so no service has to be started or opened. The closing tag is part
  // of the search, so a page showing "Bob Desk" would not match "Bob".
  auto shows = [](const std::shared_ptr<WebServerManager>& m, const std::string& name) {
    return m->uploaderServer()->renderPage().find("id=\"device\">" + name + "</span>") !=
           std::string::npos;
  };
  BWUserInfo me;
  me.setUserName("Alice Laptop");
  me.setUserIcon(3);
  BWUserInfo::saveToLocalUserInfo(me);
  // The manager was created in SetUp, before this name was saved, and the dispatcher is not run in
  // between. The name must therefore reach the page without queued work.
  EXPECT_TRUE(shows(manager, "Alice Laptop"));
  me.setUserName("Bob Desk");
  BWUserInfo::saveToLocalUserInfo(me);
  EXPECT_TRUE(shows(manager, "Bob Desk"));
  // A service made later takes the name stored.
  WebServerManager::Config config;
  config.resources = BRINDLOW_SOURCE_DIR "/resources/web";
  config.port = 0;
  config.bindAddress = "127.0.0.1";
  // The temporary manager lives until the end of the full expression, so it outlasts the call that
  // renders its page.
  EXPECT_TRUE(shows(WebServerManager::create(config), "Bob Desk"));
}

}  // namespace
