#include "app/shell/BWAppDelegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <fstream>

#include "app/cloud/BWConfig.h"
#include "app/content/BWFileItem.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWFileImporter.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareService.h"
#include "app/shell/BWShellNotifications.h"
#include "app/ui/base/BWRootController.h"
#include "core/channel/share/ShareChannel.h"
#include "core/channel/transport/MessageChannel.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using testing_support::TempDir;

namespace {

// Stands in for the main screen: the hand-over checks that it is on top.
class FakeMain : public ui::ViewController {
 public:
  const char* className() const override { return "FakeMain"; }
};

// A control channel that starts without a socket: what the sharing service decides before it
// would listen is what is tested, and nothing reaches the network.
class IdleMessageChannel : public sdk::channel::MessageChannel {
 public:
  using MessageChannel::MessageChannel;
  bool start() override { return mRunning = true; }
  void stop() override { mRunning = false; }
  bool isServerRunning() override { return mRunning; }
  bool sendMessage(sdk::channel::MessagePtr) override { return true; }

 private:
  std::atomic<bool> mRunning{false};
};

class IdleShareChannel : public sdk::channel::ShareChannel {
 public:
  using ShareChannel::ShareChannel;

 protected:
  sdk::channel::MessageChannelPtr createMessageChannel(
      const sdk::channel::SocketEndpoint& endpoint) override {
    return std::make_shared<IdleMessageChannel>(endpoint);
  }
};

struct Calls {
  int networkStarts = 0, networkStops = 0, versionChecks = 0;
  std::vector<std::string> order;
  std::vector<std::vector<std::string>> handedOver;  // the items' stored paths
  int sidePanelStateAtHandOver = 0;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // Runs the main loop until the condition holds; false when it never does (a wait that never
  // ends fails with a reason instead of hanging the test).
  bool runLoopUntil(const std::function<bool()>& condition) {
    return testing_support::waitUntil(condition, testing_support::kPollLimit,
                                      [this] { driver.advance(0.01); });
  }
  void SetUp() override {
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    platform::AppHome::setRoot(home.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    platform::Resources::setDirectory(home.path() / "resources");
    fs::create_directories(home.path() / "resources");
  }
  void TearDown() override {
    delegate.reset();
    platform::dispatch::Dispatcher::setShared(previous);
    platform::Resources::setDirectory(fs::path(BRINDLOW_BINARY_DIR) / "bin" / "resources");
  }

  BWAppDelegate::Services fakeServices() {
    BWAppDelegate::Services s;
    s.startNetworkWatch = [this] { ++calls.networkStarts; };
    s.stopNetworkWatch = [this] { ++calls.networkStops; };
    s.checkNewAppVersionIfNeed = [this] { ++calls.versionChecks; };
    s.setUpWebServerManager = [this] { calls.order.push_back("web"); };
    s.setUpAnalysiser = [this] { calls.order.push_back("analysiser"); };
    s.autoImportSetting = [] { return true; };
    s.setAutoImportPhoto = [this](bool on) { calls.order.push_back(on ? "photo:on" : "photo:off"); };
    s.setAutoImportVideo = [this](bool on) { calls.order.push_back(on ? "video:on" : "video:off"); };
    s.resetViewController = BWAppDelegate::Services::standard().resetViewController;
    s.handOverToMain = [this](ui::ViewController* top, const auto& items, const std::string&) {
      if (!dynamic_cast<FakeMain*>(top)) return false;
      std::vector<std::string> paths;
      for (const auto& item : items) paths.push_back(item->filePath().value_or("?"));
      calls.handedOver.push_back(paths);
      calls.sidePanelStateAtHandOver = side->state();
      return true;
    };
    return s;
  }

  // The window's tree as the storyboard makes it: the side panel with the menu on the left and
  // the centre stack with the main screen at its root.
  void launch() {
    delegate = std::make_unique<BWAppDelegate>(fakeServices());
    side = std::make_shared<BWRootController>();
    side->setLeftPanel(std::make_shared<ui::ViewController>());
    main = std::make_shared<FakeMain>();
    nav = std::make_shared<ui::NavigationController>(main);
    side->setCenterPanel(nav);
    driver.setRoot(side);
    delegate->window = std::shared_ptr<ui::Window>(&driver.window(), [](auto*) {});
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    driver.settle();
  }

  std::string writeFile(const std::string& name, const std::string& content = "x") {
    const fs::path p = home.path() / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p.string();
  }

  platform::ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  TempDir home;
  Calls calls;
  std::unique_ptr<BWAppDelegate> delegate;
  std::shared_ptr<ui::SidePanelController> side;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<FakeMain> main;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
  launch();
  const std::vector<std::string> expected = {
      "sharedDelegate",    "statusBarPortrait",      "observeStatusBarFrame", "statusBarHeight",
      "overlayWindow",     "saveHintView",           "mediaSaveService",      "cloudConfig",
      "observeOrientation", "webServerAndAnalysiser", "remoteNotification",   "foreground",
      "manual",            "autoImport",             "returnYes"};
  EXPECT_EQ(delegate->launchSteps(), expected);
  EXPECT_EQ(BWAppDelegate::sharedInstance(), delegate.get());
  // The web server manager before the usage reporter; the photo flag before the video flag.
  EXPECT_EQ(calls.order, (std::vector<std::string>{"web", "analysiser", "photo:on", "video:on"}));
  ASSERT_TRUE(delegate->statusWindow());
  EXPECT_TRUE(delegate->statusWindow()->hidden());
  EXPECT_EQ(delegate->statusWindow()->frame(), (ui::Rect{0, 0, 320, 20}));
  EXPECT_EQ(delegate->statusWindow()->windowLevel(), ui::kWindowLevelStatusBar + 1.0);
  // The overlay (where the save hint shows) spans the window as the user widens it.
  driver.app().setScreenSize({1366, 768});
  driver.settle();
  EXPECT_EQ(delegate->statusWindow()->frame(), (ui::Rect{0, 0, 1366, 20}));
}

// The application's own step 14: the importer's photo and video flags follow the one setting.
TEST_F(AppDelegateTest, LaunchGivesTheImporterTheAutoImportSetting) {
  auto& importer = BWFileImporter::defaultImporter();
  const bool photoBefore = importer.autoImportPhoto(), videoBefore = importer.autoImportVideo();
  const bool settingBefore = BWConfig::defaultConfig()->autoImport();
  for (const bool on : {true, false, true}) {
    BWConfig::defaultConfig()->setAutoImport(on);
    importer.setAutoImportPhoto(!on);
    importer.setAutoImportVideo(!on);
    const auto standard = BWAppDelegate::Services::standard();
    auto services = fakeServices();
    services.autoImportSetting = standard.autoImportSetting;
    services.setAutoImportPhoto = standard.setAutoImportPhoto;
    services.setAutoImportVideo = standard.setAutoImportVideo;
    BWAppDelegate launched(std::move(services));
    ASSERT_TRUE(launched.applicationDidFinishLaunching());
    EXPECT_EQ(importer.autoImportPhoto(), on);
    EXPECT_EQ(importer.autoImportVideo(), on);
  }
  BWConfig::defaultConfig()->setAutoImport(settingBefore);
  importer.setAutoImportPhoto(photoBefore);
  importer.setAutoImportVideo(videoBefore);
}

TEST_F(AppDelegateTest, ForegroundStartsTheNetworkWatchOnceAndBackgroundStopsIt) {
  std::vector<bool> posted;
  auto observer = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWAppDelegate::kBackgroundChanged, [&](const platform::notify::Notification& n) {
        if (const bool* b = std::any_cast<bool>(&n.object)) posted.push_back(*b);
      });
  launch();  // the launch's own foreground step
  delegate->applicationWillEnterForeground();
  EXPECT_EQ(calls.networkStarts, 1);
  EXPECT_EQ(calls.versionChecks, 1);
  EXPECT_TRUE(delegate->initedNetwork());
  delegate->applicationDidEnterBackground();
  delegate->applicationDidEnterBackground();
  EXPECT_EQ(calls.networkStops, 1);
  EXPECT_FALSE(delegate->initedNetwork());
  delegate->applicationWillEnterForeground();
  EXPECT_EQ(calls.networkStarts, 2);
  EXPECT_EQ(calls.versionChecks, 2);
  EXPECT_EQ(posted, (std::vector<bool>{false, false, true, true, false}));
}

TEST_F(AppDelegateTest, WriteDeniedShowsOneAlertAtATime) {
  launch();
  // The save service calls from its own queue and waits for the main loop; here the calls
  // come from the main loop itself.
  driver.dispatcher().main().async([&] { delegate->assetWriteDenied(); });
  driver.dispatcher().main().async([&] { delegate->assetWriteDenied(); });
  driver.settle();
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts()[0]->message(), BWLocalizedString("asset_write_denied"));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  EXPECT_TRUE(driver.alerts().empty());
  EXPECT_FALSE(delegate->pendingWriteDeniedAlert());
  // From the save service's own thread, as it calls: each call waits until the loop has run
  // it, so the test runs the loop while the call is under way. One alert at a time: a call while
  // one is up shows nothing; once it is answered the next call shows a new one.
  const auto fromSaveQueue = [&](const char* what) {
    std::atomic<bool> done{false};
    std::thread saver([&] {
      delegate->assetWriteDenied();
      done = true;
    });
    const bool returned = runLoopUntil([&] { return done.load(); });
    // A call that never returned is let go, so that the thread can be joined and the failure
    // named instead of the test hanging.
    if (!returned) delegate->applicationWillTerminate();
    saver.join();
    EXPECT_TRUE(returned) << what << ": the call did not return while the loop ran";
  };
  fromSaveQueue("first call");
  ASSERT_EQ(driver.alerts().size(), 1u);
  fromSaveQueue("call while the alert is up");
  EXPECT_EQ(driver.alerts().size(), 1u);
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  EXPECT_TRUE(driver.alerts().empty());
  fromSaveQueue("call after the answer");
  EXPECT_EQ(driver.alerts().size(), 1u);
}

// The window's loop stopping (quit, termination, the last window closed) lets a waiting report
// go, as termination does: nobody will run the loop again.
TEST_F(AppDelegateTest, WriteDeniedReportsNeverWaitPastTheLoopsStop) {
  launch();
  std::atomic<bool> done{false};
  std::thread saver([&] {
    delegate->assetWriteDenied();  // the loop is not being run: waits
    done = true;
  });
  delegate->mainLoopWillStop();
  // Waits without running the loop.
  const bool returned = testing_support::waitUntil([&] { return done.load(); });
  if (!returned) delegate->applicationWillTerminate();
  saver.join();
  EXPECT_TRUE(returned) << "the report still waited after the loop stopped";
  // A later report returns without waiting, and nothing is shown.
  delegate->assetWriteDenied();
  EXPECT_TRUE(driver.alerts().empty());
}

// Quitting: once the window's loop has stopped nobody runs it again, and a denied write reported
// then (or waiting since before) must not keep the save queue waiting for it.
TEST_F(AppDelegateTest, WriteDeniedReportsNeverWaitPastTermination) {
  std::promise<std::function<void()>> given;
  auto services = fakeServices();
  services.setUpMediaSaveService = [&given](std::function<void()> writeDenied) {
    given.set_value(std::move(writeDenied));
  };
  delegate = std::make_unique<BWAppDelegate>(std::move(services));
  delegate->window = std::shared_ptr<ui::Window>(&driver.window(), [](auto*) {});
  ASSERT_TRUE(delegate->applicationDidFinishLaunching());
  auto handed = given.get_future();
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::function<void()> writeDenied = handed.get();
  // A report while the loop is not being run waits for it...
  auto waiting = std::async(std::launch::async, writeDenied);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // ...until the application terminates.
  delegate->applicationWillTerminate();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // A later report returns at once.
  auto later = std::async(std::launch::async, writeDenied);
  EXPECT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The loop running again (its queue drained at the process's end) shows nothing.
  driver.settle();
  waiting.wait();
  later.wait();
  EXPECT_TRUE(driver.alerts().empty());
  EXPECT_FALSE(delegate->pendingWriteDeniedAlert());
}

TEST_F(AppDelegateTest, TheManualIsCopiedOnceInTheBestLanguage) {
  std::ofstream(home.path() / "resources" / "en.pdf") << "%PDF english";
  platform::UserDefaults::standard().setStringList("AppleLanguages", {"fr"});
  // The name is taken already: the copy takes the next free one.
  const std::string folder = BWUtils::absolutePath(BWUtils::dirOfRemoteStoreMedia(5));
  const fs::path taken = fs::path(folder) / (BWLocalizedString("manual_pdf") + ".pdf");
  fs::create_directories(folder);
  std::ofstream(taken) << "the user's own";
  launch();
  const fs::path copied = fs::path(folder) / (BWLocalizedString("manual_pdf") + "-1.pdf");
  std::ifstream in(copied);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "%PDF english");
  std::ifstream old(taken);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), {}), "the user's own");
  EXPECT_TRUE(platform::UserDefaults::standard().boolValue(BWAppDelegate::kCopyManualKey));

  // A second launch copies nothing.
  fs::remove(copied);
  delegate->setupManul();
  EXPECT_FALSE(fs::exists(copied));
  platform::UserDefaults::standard().remove("AppleLanguages");
}

TEST_F(AppDelegateTest, AnOpenedFileGoesToTheMainScreenAsOneFileItem) {
  launch();
  const std::string file = writeFile("in/photo one.jpg");
  EXPECT_TRUE(delegate->applicationOpenURLs({BWFileURL(file)}, "org.example.viewer"));
  ASSERT_EQ(calls.handedOver.size(), 1u);
  EXPECT_EQ(calls.handedOver[0], (std::vector<std::string>{file}));
  EXPECT_TRUE(driver.alerts().empty());
}

TEST_F(AppDelegateTest, OpeningWithTheMenuShownClosesItAndReturnsToMain) {
  launch();
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  side->showLeftPanel(false);
  driver.settle();
  ASSERT_EQ(side->state(), 2);
  const std::string file = writeFile("a.txt");
  EXPECT_TRUE(delegate->applicationOpenURLs({BWFileURL(file)}, ""));
  EXPECT_EQ(calls.sidePanelStateAtHandOver, 1);
  ASSERT_EQ(calls.handedOver.size(), 1u);
  EXPECT_EQ(nav->topViewController(), main.get());
}

TEST_F(AppDelegateTest, FilesOpenedTogetherAreOneHandOver) {
  launch();
  const std::string a = writeFile("a.txt"), b = writeFile("b.txt");
  EXPECT_TRUE(delegate->applicationOpenURLs({BWFileURL(a), BWFileURL(b)}, ""));
  ASSERT_EQ(calls.handedOver.size(), 1u);
  EXPECT_EQ(calls.handedOver[0], (std::vector<std::string>{a, b}));
}

TEST_F(AppDelegateTest, UnreachableDocumentsGetTheAlertAndNothingIsSent) {
  launch();
  const std::string folder = (home.path() / "folder").string();
  fs::create_directories(folder);
  const std::string fifo = (home.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = writeFile("secret.txt");
  fs::permissions(unreadable, fs::perms::none);
  const bool root = geteuid() == 0;  // root reads every file
  const std::string badName = (home.path() / "bad\xff.txt").string();
  std::ofstream(badName) << "x";
  const std::string cases[] = {(home.path() / "missing.txt").string(), folder, fifo,
                               badName, "/dev/null"};
  for (const std::string& path : cases) {
    EXPECT_FALSE(delegate->applicationOpenURLs({BWFileURL(path)}, "")) << path;
    driver.settle();
    ASSERT_EQ(driver.alerts().size(), 1u) << path;
    EXPECT_FALSE(driver.alerts()[0]->message().empty());
    EXPECT_TRUE(driver.pressAlertButton(BWLocalizedString("cancel"))) << path;
  }
  if (!root) {
    EXPECT_FALSE(delegate->applicationOpenURLs({BWFileURL(unreadable)}, ""));
    driver.settle();
    EXPECT_EQ(driver.alerts().size(), 1u);
  }
  // Not a file URL at all: refused without an alert.
  driver.pressAlertButton(BWLocalizedString("cancel"));
  EXPECT_FALSE(delegate->applicationOpenURLs({"http://example.invalid/a.txt"}, ""));
  EXPECT_FALSE(delegate->applicationOpenURLs({""}, ""));
  driver.settle();
  EXPECT_TRUE(driver.alerts().empty());
  EXPECT_TRUE(calls.handedOver.empty());
}

TEST_F(AppDelegateTest, NothingHandedOverIsARefusal) {
  launch();
  nav->setViewControllers({std::make_shared<ui::ViewController>()}, false);  // no main screen
  EXPECT_FALSE(delegate->applicationOpenURLs({BWFileURL(writeFile("a.txt"))}, ""));
}

TEST_F(AppDelegateTest, PrivatePrefixIsCut) {
  launch();
  // "/private/tmp/..." names the file under "/tmp/..." on the system this mirrors; here the
  // prefix is cut and the shorter path is the one handed over.
  const bool madePrivate = !fs::exists("/private");
  const fs::path real = fs::path("/private") / home.path().relative_path() / "p.txt";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "x";
  std::ofstream(home.path() / "p.txt") << "x";
  EXPECT_TRUE(delegate->applicationOpenURLs({BWFileURL(real.string())}, ""));
  ASSERT_EQ(calls.handedOver.size(), 1u);
  EXPECT_EQ(calls.handedOver[0], (std::vector<std::string>{(home.path() / "p.txt").string()}));
  fs::remove_all(madePrivate ? fs::path("/private") : real.parent_path());
}

TEST_F(AppDelegateTest, TheOverlayWindowTurnsWithTheStatusBar) {
  launch();
  auto& w = *delegate->statusWindow();
  struct Case {
    int from, to;
    double angle;  // added to the transform
    ui::Rect bounds;
  };
  const double h = 20, W = 320, H = 568;
  const Case cases[] = {
      {1, 1, 0, {0, 0, W, h}},
      {1, 3, 1.5707964, {(h - H) / 2, (W - h) / 2, H, h}},
      {3, 4, 3.1415927, {(H - h) / 2, (W - h) / 2, H, h}},
      {4, 2, -1.5707964, {0, H - h, W, h}},
      {2, 1, 3.1415927, {0, 0, W, h}},
  };
  for (const Case& c : cases) {
    delegate->setStatusBarOrientation(c.from);
    w.setTransform(ui::Transform::identity());
    platform::notify::NotificationCenter::defaultCenter().post(
        BWShellNotifications::kStatusBarOrientationWillChange,
        {{BWShellNotifications::kOrientationKey, c.to}});
    driver.advance(1);
    const ui::Transform expected = ui::Transform::identity().rotated(c.angle);
    EXPECT_NEAR(w.transform().a, expected.a, 1e-6) << c.from << "->" << c.to;
    EXPECT_NEAR(w.transform().b, expected.b, 1e-6) << c.from << "->" << c.to;
    EXPECT_EQ(w.bounds(), c.bounds) << c.from << "->" << c.to;
  }
  // Outside 1 to 4: nothing changes.
  delegate->orientationChanged(7);
  EXPECT_EQ(w.bounds(), (ui::Rect{0, 0, W, h}));
}

// Sharing that cannot start is said in an alert naming why, not left looking ready.
TEST_F(AppDelegateTest, ASharingStartThatFailsIsShownWithItsReason) {
  launch();
  platform::notify::NotificationCenter::defaultCenter().post(platform::notify::Notification(
      BWShareService::kStartFailed,
      std::any(std::string("cannot listen on port 55283: Address already in use")), nullptr));
  driver.settle();
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_NE(driver.alerts()[0]->message().find("port 55283: Address already in use"),
            std::string::npos)
      << driver.alerts()[0]->message();
  EXPECT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
}

// A receiver whose received-files folder cannot be written does not start: the window says
// which folder and why, as the sharing service found it.
TEST_F(AppDelegateTest, AReceiverWhoseFolderCannotBeWrittenIsToldWhichAndWhy) {
  const fs::path documents = home.path() / "home" / "Documents";
  fs::create_directories(documents);
  testing_support::TmpfsMount readOnly(documents, "1m", true);
  if (!readOnly.mounted()) GTEST_SKIP() << "cannot mount a file system: " << readOnly.error();
  launch();
  const int32_t status = BWUserInfo::localUser()->status();
  BWUserInfo::localUser()->setStatus(sdk::channel::USER_STATUS_RECEIVE);
  BWShareService::Options options;
  options.installGlobals = false;
  options.sleep = [](int) {};
  auto network = std::make_shared<BWNetworkInfo>();
  network->setWifiEnabled(true);
  network->setWiredNetwork(true);
  network->assignAddress(BWNetAddress{"eth0", "10.1.0.5", "255.255.255.0", "10.1.0.255"});
  options.currentNetworkInfo = [network] { return network; };
  options.channelFactory = [](sdk::channel::IShareHistoryPtr history,
                              sdk::channel::IRemoteFileStore* store) {
    return std::make_unique<IdleShareChannel>(std::move(history), store);
  };
  BWShareServicePtr service = BWShareService::create(std::move(options));
  service->setupNetworkInfo(network);
  service->startService();
  service->waitForSwitches();
  EXPECT_TRUE(runLoopUntil([&] { return !driver.alerts().empty(); }));
  BWUserInfo::localUser()->setStatus(status);
  ASSERT_EQ(driver.alerts().size(), 1u);
  const std::string message = driver.alerts()[0]->message();
  EXPECT_NE(message.find((documents / "Received").string()), std::string::npos) << message;
  EXPECT_NE(message.find("Read-only file system"), std::string::npos) << message;
  EXPECT_FALSE(service->isRunning());
  EXPECT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  service->stopAndWait();
}

}  // namespace
