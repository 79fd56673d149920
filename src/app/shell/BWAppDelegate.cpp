#include "app/shell/BWAppDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/BWStartup.h"
#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWAvataManager.h"
#include "app/cloud/BWBrindlowEngine.h"
#include "app/cloud/BWConfig.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWFileImporter.h"
#include "app/library/BWMediaSaveService.h"
#include "app/media/BWMusicPlayer.h"
#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "app/shell/BWMediaSaveHintView.h"
#include "app/shell/BWShellNotifications.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/dialogs/AlertView.h"
#include "app/web/WebServerManager.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/Resources.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kTag = "BWAppDelegate";
// The longest a background queue waits for the main loop to run its report: an alert shows in
// milliseconds on a loop that runs; one that has not run it by then is busy or not being run.
constexpr std::chrono::seconds kMainLoopWaitBound{10};
BWAppDelegate* gShared = nullptr;

// The angles the overlay window turns by, single-precision radians as the status bar uses.
constexpr double kHalfPi = static_cast<double>(1.5707964f);
constexpr double kPi = static_cast<double>(3.1415927f);

// The rotation (radians) and the duration factor from orientation c to n, or false when the
// window does not turn.
bool rotationBetween(int n, int c, double* angle, double* factor) {
  if (c == n || c < 1 || c > 4) return false;
  // Rows: n; columns: c. Each entry: angle in quarter turns and the duration factor.
  static const struct {
    int quarters;
    int factor;
  } kTable[4][4] = {
      {{0, 0}, {2, 2}, {-1, 1}, {1, 1}},
      {{2, 2}, {0, 0}, {1, 1}, {-1, 1}},
      {{1, 1}, {-1, 1}, {0, 0}, {2, 2}},
      {{-1, 1}, {1, 1}, {2, 2}, {0, 0}},
  };
  const auto& e = kTable[n - 1][c - 1];
  *angle = e.quarters == 2 ? kPi : e.quarters * kHalfPi;
  *factor = e.factor;
  return true;
}

}  // namespace

BWAppDelegate::Services BWAppDelegate::Services::standard() {
  Services s;
  s.setUpMediaSaveService = [](std::function<void()> writeDenied) {
    auto service = BWMediaSaveService::defaultSaveService();
    service->setErrorBlock([writeDenied](const BWError&) { writeDenied(); });
    service->loadHistoryToSave();
  };
  s.fetchCloudConfig = [] {
    BWBrindlowEngine engine;
    engine.getCloudConfig();
  };
  s.setUpWebServerManager = [] { BWStartup::wireWebServer(WebServerManager::setup()); };
  s.setUpAnalysiser = [] { BWAnalysiser::setup(); };
  s.autoImportSetting = [] { return BWConfig::defaultConfig()->autoImport(); };
  s.setAutoImportPhoto = [](bool on) { BWFileImporter::defaultImporter().setAutoImportPhoto(on); };
  s.setAutoImportVideo = [](bool on) { BWFileImporter::defaultImporter().setAutoImportVideo(on); };
  s.startNetworkWatch = [] { BWNetworkManager::defaultNetworkManager()->startNotification(); };
  s.stopNetworkWatch = [] { BWNetworkManager::defaultNetworkManager()->stopNotification(); };
  s.checkNewAppVersionIfNeed = [] {
    BWShareService::defaultShareService()->checkNewAppVersionIfNeed();
  };
  s.setupNetworkInfo = [](const platform::notify::Notification& n) {
    BWShareService::defaultShareService()->setupNetworkInfo(n.objectAs<BWNetworkInfo>());
  };
  s.listenRemoteControl = [] { BWMusicPlayer::defaultMusicPlayer().listenRemoteControl(); };
  s.saveOriginWifiInfo = [] { BWNetworkUtils::saveOriginWifiInfo(); };
  s.startFeedbackService = [] { BWFeedbackService::defaultService()->start(); };
  s.stopFeedbackService = [] { BWFeedbackService::defaultService()->stop(); };
  s.postAvatarCache = [] { BWAvataManager::defaultManager()->postCache(); };
  s.usageEvent = [](const std::string& name, const std::string& label) {
    BWAnalysiser::eventLabel(name, label);
  };
  s.resetViewController = [](ui::ViewController*) { BWUIUtils::resetViewController(); };
  return s;
}

// The save service reports a denied write from its own queue and waits until the main loop has
// shown the alert. That wait must end whatever the loop does: when the application terminates
// or its loop stops (nobody runs the loop again until the process closes it), and after a
// bound when the loop is busy or not being run at all. A report waiting for ever would keep the
// save queue, and whoever joins it at the end, stuck. A report let go early leaves its save
// pending in the save table, so it is tried again at the next start; its alert still shows if
// the loop gets to it.
struct BWAppDelegate::MainLoopWaits {
  std::mutex mutex;
  std::condition_variable changed;
  bool terminated = false;
  bool loopStopping = false;
};

BWAppDelegate::BWAppDelegate(Services services)
    : mServices(std::move(services)), mMainLoopWaits(std::make_shared<MainLoopWaits>()) {}

BWAppDelegate::~BWAppDelegate() {
  applicationWillTerminate();
  *mAlive = false;
  if (gShared == this) gShared = nullptr;
  if (BWApp() == this) BWSetApp(nullptr);
  if (auto alert = std::move(mWriteDeniedAlert)) alert->dismissWithClickedButtonIndex(-1, false);
}

BWAppDelegate* BWAppDelegate::sharedInstance() { return gShared; }

bool BWAppDelegate::applicationDidFinishLaunching() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  // 1.
  gShared = this;
  BWSetApp(this);
  step("sharedDelegate");
  // 2. The status bar stays in portrait on this system; the call is kept for the order.
  mStatusBarOrientation = 1;
  step("statusBarPortrait");
  // 3.
  mObservers.push_back(center.addObserver(
      BWShellNotifications::kStatusBarFrameWillChange,
      [this](const platform::notify::Notification& n) { statusBarFrameChange(n); }));
  step("observeStatusBarFrame");
  // 4.
  mStatusBarHeight = kStatusBarHeight;
  step("statusBarHeight");
  // 5.
  const ui::Application* app = ui::Application::current();
  const double width = app ? app->screenBounds().size.width : 320;
  mStatusWindow = std::make_shared<ui::Window>(ui::Rect{0, 0, width, double(mStatusBarHeight)});
  mStatusWindow->setWindowLevel(ui::kWindowLevelStatusBar + 1.0);
  // Across the top of the window at every width the user gives it.
  mStatusWindow->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
  mStatusWindow->setBackgroundColor(ui::Color::clear());
  mStatusWindow->setHidden(true);
  step("overlayWindow");
  // 6. The view observes the save count itself and shows itself in the overlay window.
  mSaveHintView = BWUtils::loadNibNamedAs<BWMediaSaveHintView>("BWMediaSaveHintView", nullptr);
  step("saveHintView");
  // 7.
  if (mServices.setUpMediaSaveService) {
    std::weak_ptr<bool> alive = mAlive;
    auto waits = mMainLoopWaits;
    auto setUp = mServices.setUpMediaSaveService;
    BWThreadUtils::backAsyncRun([setUp, alive, waits, this] {
      // The save service calls from its own queue; the delegate lives on the main loop (and
      // may be gone by the time the save service calls: only the loop's task touches it).
      setUp([alive, waits, this] {
        runOnMainLoopUntilTerminated(waits, [alive, this] {
          auto still = alive.lock();
          if (still && *still) showWriteDeniedAlert();
        });
      });
    });
  }
  step("mediaSaveService");
  // 8.
  if (mServices.fetchCloudConfig) BWThreadUtils::backAsyncRun(mServices.fetchCloudConfig);
  step("cloudConfig");
  // 9.
  mObservers.push_back(center.addObserver(
      BWShellNotifications::kStatusBarOrientationWillChange,
      [this](const platform::notify::Notification& n) {
        if (const int* o = n.info<int>(BWShellNotifications::kOrientationKey)) orientationChanged(*o);
      }));
  step("observeOrientation");
  // 10.
  if (mServices.setUpWebServerManager) mServices.setUpWebServerManager();
  if (mServices.setUpAnalysiser) mServices.setUpAnalysiser();
  step("webServerAndAnalysiser");
  mObservers.push_back(center.addObserver(
      BWShareService::kStartFailed, [this](const platform::notify::Notification& n) {
        const std::string* reason = std::any_cast<std::string>(&n.object);
        sharingStartFailed(reason ? *reason : std::string("unknown"));
      }));
  // 11.
  setupRemoteNotification();
  step("remoteNotification");
  // 12.
  enterForground();
  step("foreground");
  // 13.
  setupManul();
  step("manual");
  // 14.
  if (mServices.autoImportSetting) {
    const bool autoImport = mServices.autoImportSetting();
    if (mServices.setAutoImportPhoto) mServices.setAutoImportPhoto(autoImport);
    if (mServices.setAutoImportVideo) mServices.setAutoImportVideo(autoImport);
  }
  step("autoImport");
  // 15.
  step("returnYes");
  return true;
}

void BWAppDelegate::applicationDidBecomeActive() {
  mActive = true;
  // The desktop's media keys and controls drive the player whether or not the window has
  // the focus: no screen takes them in its place.
  if (mServices.listenRemoteControl) mServices.listenRemoteControl();
  if (mServices.saveOriginWifiInfo) mServices.saveOriginWifiInfo();
  if (mServices.startFeedbackService) mServices.startFeedbackService();
}

void BWAppDelegate::applicationWillResignActive() {
  mActive = false;
  platform::notify::NotificationCenter::defaultCenter().post(kWillResignActive);
  if (mServices.postAvatarCache) mServices.postAvatarCache();
  if (mServices.listenRemoteControl) mServices.listenRemoteControl();
  if (mServices.stopFeedbackService) mServices.stopFeedbackService();
}

void BWAppDelegate::enterForground() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  center.post(platform::notify::Notification(kBackgroundChanged, std::any(false), nullptr));
  if (mInitedNetwork) return;
  mInitedNetwork = true;
  mNetworkObserver = center.addObserver(
      BWNetworkManager::kLocalNetworkChanged,
      [this](const platform::notify::Notification& n) { networkChangeNotification(n); });
  if (mServices.startNetworkWatch) mServices.startNetworkWatch();
  if (mServices.checkNewAppVersionIfNeed) mServices.checkNewAppVersionIfNeed();
}

void BWAppDelegate::enterBackground() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  center.post(platform::notify::Notification(kBackgroundChanged, std::any(true), nullptr));
  if (!mInitedNetwork) return;
  mInitedNetwork = false;
  if (mServices.stopNetworkWatch) mServices.stopNetworkWatch();
  mNetworkObserver.reset();
}

void BWAppDelegate::networkChangeNotification(const platform::notify::Notification& n) {
  if (mServices.setupNetworkInfo) mServices.setupNetworkInfo(n);
}

void BWAppDelegate::setupManul() {
  auto& defaults = platform::UserDefaults::standard();
  if (defaults.boolValue(kCopyManualKey, false)) return;
  const std::string folder = BWUtils::dirOfRemoteStoreMedia(5);
  std::optional<std::filesystem::path> source =
      platform::Resources::find(BWUtils::preferredLanguage(), "pdf");
  if (!source) source = platform::Resources::find("en", "pdf");
  if (source) {
    const std::string target =
        BWUtils::filePathWithDirNameExt(folder, BWLocalizedString("manual_pdf"), "pdf");
    std::error_code ec;
    // A failed copy is not tried again: the flag below is set either way.
    if (!BWFileManager::defaultManager().copyItemAtPathToPathError(source->string(), target, &ec)) {
      LogMgr::info(kTag, "the manual was not copied: %s", ec.message().c_str());
    }
  }
  defaults.setBool(kCopyManualKey, true);
  defaults.synchronize();
}

void BWAppDelegate::assetWriteDenied() {
  std::weak_ptr<bool> alive = mAlive;
  runOnMainLoopUntilTerminated(mMainLoopWaits, [alive, this] {
    auto still = alive.lock();
    if (still && *still) showWriteDeniedAlert();
  });
}

void BWAppDelegate::applicationWillTerminate() {
  {
    std::lock_guard<std::mutex> lock(mMainLoopWaits->mutex);
    mMainLoopWaits->terminated = true;
  }
  mMainLoopWaits->changed.notify_all();
}

void BWAppDelegate::mainLoopWillStop() {
  {
    std::lock_guard<std::mutex> lock(mMainLoopWaits->mutex);
    mMainLoopWaits->loopStopping = true;
  }
  mMainLoopWaits->changed.notify_all();
}

void BWAppDelegate::runOnMainLoopUntilTerminated(const std::shared_ptr<MainLoopWaits>& waits,
                                                 std::function<void()> work) {
  auto& loop = platform::dispatch::Dispatcher::shared()->main();
  auto runUnlessTerminated = [waits, work = std::move(work)] {
    {
      std::lock_guard<std::mutex> lock(waits->mutex);
      if (waits->terminated) return;
    }
    work();
  };
  // On the main loop's thread, or from work it waits for: at once.
  if (loop.isCurrent()) {
    runUnlessTerminated();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(waits->mutex);
    if (waits->terminated || waits->loopStopping) return;
  }
  // Released when the loop has run the work or dropped it unrun (a closed loop drops its
  // queue): either way there is nothing left to wait for.
  struct ReleasedWhenDone {
    std::shared_ptr<MainLoopWaits> waits;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    ~ReleasedWhenDone() {
      {
        std::lock_guard<std::mutex> lock(waits->mutex);
        *done = true;
      }
      waits->changed.notify_all();
    }
  };
  auto token = std::make_shared<ReleasedWhenDone>();
  token->waits = waits;
  std::shared_ptr<bool> done = token->done;
  loop.async([token, runUnlessTerminated] { runUnlessTerminated(); });
  token.reset();
  std::unique_lock<std::mutex> lock(waits->mutex);
  if (!waits->changed.wait_for(lock, kMainLoopWaitBound,
                               [&] { return *done || waits->terminated || waits->loopStopping; })) {
    LogMgr::warn(kTag, "the main loop did not run a report within %lld s: not waiting for it",
                 static_cast<long long>(kMainLoopWaitBound.count()));
  }
}

void BWAppDelegate::showWriteDeniedAlert() {
  if (mWriteDeniedAlert) return;
  std::weak_ptr<bool> alive = mAlive;
  auto dismissed = [alive, this](const std::any&) {
    auto still = alive.lock();
    if (still && *still) mWriteDeniedAlert.reset();
  };
  auto alert = AlertView::initWithTitle("", BWLocalizedString("asset_write_denied"), BWLocalizedString("ok"), dismissed,
                                        {}, {});
  mWriteDeniedAlert = alert;
  alert->show();
}

void BWAppDelegate::sharingStartFailed(const std::string& reason) {
  LogMgr::error(kTag, "sharing cannot start: %s", reason.c_str());
  AlertView::initWithTitle("", "Sharing cannot start: " + reason + ".", BWLocalizedString("ok"), {},
                           {}, {})
      ->show();
}

std::string BWAppDelegate::unreachableReason(const std::string& path) {
  const std::string shown = sdk::common::escapeForDisplay(path);
  if (!sdk::common::isValidUtf8(path)) return "The file name " + shown + " is not valid UTF-8.";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "The file " + shown + " cannot be opened: " + std::strerror(errno) + ".";
  }
  if (S_ISDIR(st.st_mode)) return "The file " + shown + " is a folder.";
  if (!S_ISREG(st.st_mode)) return "The file " + shown + " is not a regular file.";
  // Non-blocking: a file swapped for a FIFO after the check must not hang the main loop.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "The file " + shown + " cannot be read: " + std::strerror(errno) + ".";
  ::close(fd);
  return {};
}

bool BWAppDelegate::applicationOpenURLs(const std::vector<std::string>& urls,
                                        const std::string& sourceApplication) {
  if (mServices.setUpAnalysiser) mServices.setUpAnalysiser();
  if (mServices.usageEvent) mServices.usageEvent("CallByThird", sourceApplication);
  std::vector<std::string> stored;
  std::string reasons;
  for (const std::string& url : urls) {
    std::optional<std::string> path = BWPathOfFileURL(url);
    if (!path) continue;  // not a file URL
    std::string reason = unreachableReason(*path);
    if (!reason.empty()) {
      if (!reasons.empty()) reasons += "\n";
      reasons += reason;
      continue;
    }
    // Paths below "/private/" name the same file without that prefix; the stored form is
    // made from the shorter one.
    if (path->rfind("/private/", 0) == 0) {
      path = path->substr(8);
      // Here the two can be different files: the one handed over must be reachable too.
      std::string cutReason = unreachableReason(*path);
      if (!cutReason.empty()) {
        if (!reasons.empty()) reasons += "\n";
        reasons += cutReason;
        continue;
      }
    }
    const std::string relative = BWUtils::relativePath(*path);
    if (relative.empty()) {
      if (!reasons.empty()) reasons += "\n";
      reasons += "The file " + sdk::common::escapeForDisplay(*path) + " cannot be opened.";
      continue;
    }
    stored.push_back(relative);
  }
  if (!reasons.empty()) {
    AlertView::initWithTitle("", reasons, BWLocalizedString("cancel"), {}, {}, {})->show();
  }
  if (stored.empty()) return false;

  ui::ViewController* root = window ? window->rootViewController().get() : nullptr;
  auto* side = dynamic_cast<ui::SidePanelController*>(root);
  if (side) {
    if (auto* nav = dynamic_cast<ui::NavigationController*>(side->centerPanel().get())) {
      if (nav->topViewController()) nav->topViewController()->view();
    }
  }
  if (mServices.resetViewController) mServices.resetViewController(root);
  ui::ViewController* top = nullptr;
  if (side) {
    if (auto* nav = dynamic_cast<ui::NavigationController*>(side->centerPanel().get())) {
      top = nav->topViewController();
    }
  }
  std::vector<std::shared_ptr<BWContentItem>> items;
  for (const std::string& path : stored) items.push_back(BWFileItem::initWithFilePath(path));
  // Nothing handed over (the main screen is not there to take it) is a refused open.
  return mServices.handOverToMain && mServices.handOverToMain(top, items, sourceApplication);
}

void BWAppDelegate::statusBarShowView(const std::shared_ptr<ui::View>& view) {
  if (!mStatusWindow || !view) return;
  mStatusWindow->setHidden(false);
  view->setFrame({0, 0, mStatusWindow->bounds().size.width, double(mStatusBarHeight)});
  view->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
  mStatusWindow->addSubview(view);
}

void BWAppDelegate::statusBarHideView(ui::View* view) {
  if (!mStatusWindow || !view || view->superview() != mStatusWindow.get()) return;
  view->removeFromSuperview();
  mStatusWindow->setHidden(true);
}

void BWAppDelegate::orientationChanged(int n) {
  if (n < 1 || n > 4 || !mStatusWindow) return;
  const int c = mStatusBarOrientation;
  if (n != 1) mStatusBarOrientation = n;
  const ui::Application* app = ui::Application::current();
  const double W = app ? app->screenBounds().size.width : 320;
  const double H = app ? app->screenBounds().size.height : 568;
  const double h = mStatusBarHeight;
  double angle = 0, factor = 0;
  const bool turns = rotationBetween(n, c, &angle, &factor);
  ui::Rect bounds;
  switch (n) {
    case 1: bounds = {0, 0, W, h}; break;
    case 2: bounds = {0, H - h, W, h}; break;
    case 3: bounds = {(h - H) / 2, (W - h) / 2, H, h}; break;
    default: bounds = {(H - h) / 2, (W - h) / 2, H, h}; break;
  }
  auto overlay = mStatusWindow;
  ui::animate(turns ? kStatusBarOrientationAnimationDuration * factor : 0, [&] {
    if (turns) overlay->setTransform(overlay->transform().rotated(angle));
    overlay->setBounds(bounds);
  });
}
