// The application delegate: brings the application's services up in a fixed order at launch,
// switches the local-network watch with the machine's sleep and wake, forwards the window's
// activity to the music player, the statistics client and the feedback service, copies the
// user manual into the received files once, takes documents opened from outside and hands them
// to the main screen for sending, and owns the 20-point overlay window above the status bar in
// which the media-save hint shows itself.
//
// The sharing service is not started here: the main screen's transitions start it.
//
// On Linux: active/inactive is the window shown or minimised; background/foreground is the
// machine going to sleep and waking. Everything here runs on the main loop's thread, except
// the two launch blocks that run on the background pool (save-service set-up and cloud
// configuration fetch).
//
// What the delegate calls in other parts of the application goes through Services, one
// function each, so a front end or a test can put its own in; Services::standard() holds the
// application's own. A function left empty is a step that does nothing on this system.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/view/Window.h"

class AlertView;
class BWContentItem;
class BWMediaSaveHintView;

class BWAppDelegate {
 public:
  static constexpr const char* kBackgroundChanged = "App.Background.Changed";
  // Posted on the main loop when the application leaves the active state.
  static constexpr const char* kWillResignActive = "App.Will.Resign.Active";
  static constexpr const char* kCopyManualKey = "copymanual";
  static constexpr int kStatusBarHeight = 20;
  // The platform's duration of one quarter turn of the status bar, in seconds.
  static constexpr double kStatusBarOrientationAnimationDuration = 0.3;

  struct Services {
    // Launch step 7, on the background pool: gives the media-save service its write-denied
    // block and re-queues the saves left in its table.
    std::function<void(std::function<void()> writeDenied)> setUpMediaSaveService;
    // Launch step 8, on the background pool: fetches the cloud configuration.
    std::function<void()> fetchCloudConfig;
    // Launch step 10: the web server manager, then the usage reporter.
    std::function<void()> setUpWebServerManager;
    std::function<void()> setUpAnalysiser;
    // Launch step 14: the importer's two automatic-import flags (photos, then videos) from
    // the one setting.
    std::function<bool()> autoImportSetting;
    std::function<void(bool photos)> setAutoImportPhoto;
    std::function<void(bool videos)> setAutoImportVideo;
    // The foreground and background steps.
    std::function<void()> startNetworkWatch;
    std::function<void()> stopNetworkWatch;
    std::function<void()> checkNewAppVersionIfNeed;
    // Hands the network watch's current network to the sharing service.
    std::function<void(const platform::notify::Notification&)> setupNetworkInfo;
    // Becoming active and resigning active: the music player listens to the desktop's media
    // controls in both.
    std::function<void()> listenRemoteControl;
    std::function<void()> saveOriginWifiInfo;
    std::function<void()> startFeedbackService;
    std::function<void()> stopFeedbackService;
    std::function<void()> postAvatarCache;
    // The usage event of a document opened from outside ("CallByThird", with the source).
    std::function<void(const std::string& name, const std::string& label)> usageEvent;
    // Brings the centre stack back to the main screen and closes the side menu, without
    // animation. The default is the interface utilities' reset of the main window.
    std::function<void(platform::ui::ViewController* root)> resetViewController;
    // Hands the items to the main screen when it is the top of the centre stack; false when
    // it is not (nothing handed over).
    std::function<bool(platform::ui::ViewController* top,
                       const std::vector<std::shared_ptr<BWContentItem>>& items,
                       const std::string& sourceApplication)>
        handOverToMain;

    // The application's own services.
    static Services standard();
  };

  // What a front end gives the window's run.
  struct RunOptions {
    // Documents to send, as the user named them (made absolute here).
    std::vector<std::string> files;
    // Called once the window exists, with what ends its run: the front end calls it at
    // Ctrl-C or termination (at once when the loop has not started yet). Called again with
    // an empty function once the run has ended.
    std::function<void(std::function<void()> stop)> setStop;
    // A line for the user when the run fails before the window (the instance socket).
    std::function<void(const std::string& message)> error;
    // The control socket's path (--ui-control); "" takes BRINDLOW_UI_CONTROL, if set.
    std::string uiControl;
  };
  // The application's window: one application runs per home, so a start for a home whose
  // application runs hands it the documents (or brings its window forward) and returns 0;
  // otherwise opens the window with the side panel, runs it until it is closed or stopped, and
  // ends the application as a termination (sharing stopped cleanly). 0 on success, 1 when
  // there is no display or the home's socket fails.
  static int run(const RunOptions& options);

  explicit BWAppDelegate(Services services);
  ~BWAppDelegate();
  BWAppDelegate(const BWAppDelegate&) = delete;
  BWAppDelegate& operator=(const BWAppDelegate&) = delete;

  // The delegate that received the launch callback; null before launch and after it is gone.
  static BWAppDelegate* sharedInstance();

  // The main window, filled by the front end before launch.
  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<platform::ui::View> statusBarView;  // plain accessor pair; unused

  // Platform callbacks.
  bool applicationDidFinishLaunching();
  void applicationWillEnterForeground() { enterForground(); }
  void applicationDidEnterBackground() { enterBackground(); }
  void applicationDidBecomeActive();
  void applicationWillResignActive();
  // Between becoming active and resigning it (the window shown, not minimised).
  bool isActive() const { return mActive; }
  // The main loop runs no more after this: write-denied reports waiting for it are let go and
  // later ones return at once, showing nothing.
  void applicationWillTerminate();
  // The window's loop is stopping (quit, termination, the last window closed): as after
  // termination, reports waiting for the loop are let go and later ones do not wait.
  void mainLoopWillStop();
  // Documents opened from outside, as file URLs: one hand-over of every reachable one; the
  // others are named in one alert. True when something was handed over.
  bool applicationOpenURLs(const std::vector<std::string>& urls,
                           const std::string& sourceApplication);

  // The overlay window.
  void statusBarShowView(const std::shared_ptr<platform::ui::View>& view);
  void statusBarHideView(platform::ui::View* view);
  const std::shared_ptr<platform::ui::Window>& statusWindow() const { return mStatusWindow; }
  int statusBarHeight() const { return mStatusBarHeight; }
  // The status bar's orientation (1 portrait, 2 upside down, 3 landscape left, 4 right).
  int statusBarOrientation() const { return mStatusBarOrientation; }
  void setStatusBarOrientation(int orientation) { mStatusBarOrientation = orientation; }
  // The save-hint view loaded at launch.
  const std::shared_ptr<BWMediaSaveHintView>& saveHintView() const { return mSaveHintView; }

  // Notification handlers.
  void statusBarFrameChange(const platform::notify::Notification&) {}
  // The status bar turns to orientation n; the overlay window turns with it.
  void orientationChanged(int n);
  void networkChangeNotification(const platform::notify::Notification& n);

  void enterForground();
  void enterBackground();
  void setupManul();
  void setupRemoteNotification() {}
  bool initedNetwork() const { return mInitedNetwork; }

  // The write-denied block given to the save service: shows one alert at a time. Runs its
  // work on the main loop and waits until the loop has run it (from the main loop itself it
  // runs at once). The wait ends early when the application terminates or its loop stops,
  // and after ten seconds of a loop that does not get to it.
  void assetWriteDenied();
  const std::shared_ptr<AlertView>& pendingWriteDeniedAlert() const {
    return mWriteDeniedAlert;
  }

  // The launch steps as they ran, by name: for tests and for the start-up log.
  const std::vector<std::string>& launchSteps() const { return mLaunchSteps; }

  // Whether a path may be opened and sent: a readable regular file, named in valid UTF-8.
  // Empty when it may; else the description shown in the alert.
  static std::string unreachableReason(const std::string& path);

 private:
  void step(const char* name) { mLaunchSteps.emplace_back(name); }
  void showWriteDeniedAlert();
  // Sharing could not start (its port taken, say): logged and shown, rather than the
  // application looking ready to receive.
  void sharingStartFailed(const std::string& reason);
  struct MainLoopWaits;
  // Runs the work on the main loop and waits for it, unless the application terminates first.
  static void runOnMainLoopUntilTerminated(const std::shared_ptr<MainLoopWaits>& waits,
                                           std::function<void()> work);

  Services mServices;
  std::shared_ptr<platform::ui::Window> mStatusWindow;
  std::shared_ptr<BWMediaSaveHintView> mSaveHintView;
  std::shared_ptr<AlertView> mWriteDeniedAlert;
  int mStatusBarHeight = 0;
  int mStatusBarOrientation = 1;
  bool mActive = false;
  bool mInitedNetwork = false;
  platform::notify::Registration mNetworkObserver;
  std::vector<platform::notify::Registration> mObservers;
  std::vector<std::string> mLaunchSteps;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
  const std::shared_ptr<MainLoopWaits> mMainLoopWaits;
};
