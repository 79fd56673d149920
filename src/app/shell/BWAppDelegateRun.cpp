// The application's window run (BWAppDelegate::run): `brindlow` without a command opens it,
// `brindlow open FILE...` opens it with documents to send. One application runs per home: a
// later start for the same home hands its files to the running one over the home's socket and
// ends with 0.
//
// The window shows the side panel with the main screen at the centre. Closing the window or
// the front end's stop ends the application as a termination: sharing stops cleanly (the
// offline presence is sent, partial files stay for a resume) and the run returns 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "app/BWStartup.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/content/BWContentItem.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWMusicSetup.h"
#include "app/media/BWMusicPlayer.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/BWScreens.h"
#include "app/screens/main/BWMainController.h"
#include "app/screens/viewers/BWVideoFileOpener.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "app/service/BWShareService.h"
#include "app/shell/BWAppDelegate.h"
#include "app/shell/BWInstanceSocket.h"
#include "app/shell/BWMediaSaveHintView.h"
#include "app/shell/BWWindowSettings.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/menu/BWShellScenes.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/paths/AppHome.h"
#include "platform/power/SleepWatch.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/testing/ControlSocket.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kNoDisplay =
    "brindlow: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
    "without one use the commands receive, send, peers, history, serve, library, settings, "
    "feedback and play (brindlow help)";

bool haveDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // An explicit video driver (offscreen in tests and benchmarks) needs no display server.
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

std::vector<std::string> absolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    out.push_back(ec ? p : a.lexically_normal().string());
  }
  return out;
}

std::vector<std::string> fileUrls(const std::vector<std::string>& paths) {
  std::vector<std::string> urls;
  for (const std::string& p : paths) urls.push_back(BWFileURL(p));
  return urls;
}

constexpr int kRunFailed = 1;

using RequestHandler = std::function<void(const BWInstanceSocket::Request&)>;

// Claims the home's instance socket; requests that arrive go to *onRequest on the main loop.
// When another application runs for this home it gets the files (or a show) and the run ends
// here: the exit code, else none.
std::optional<int> claimInstance(BWInstanceSocket& instance,
                                 const std::shared_ptr<RequestHandler>& onRequest,
                                 const std::vector<std::string>& files,
                                 const BWAppDelegate::RunOptions& options) {
  switch (instance.claim([onRequest](const BWInstanceSocket::Request& r) {
    // From the listener's thread to the main loop, where the window lives.
    BWStartup::post([onRequest, r] {
      if (*onRequest) (*onRequest)(r);
    });
  })) {
    case BWInstanceSocket::Claim::Running: {
      BWInstanceSocket::Request request;
      request.kind = files.empty() ? BWInstanceSocket::Request::Kind::Show
                                   : BWInstanceSocket::Request::Kind::Open;
      request.files = files;
      if (!instance.send(request)) {
        if (options.error) options.error(instance.error());
        return kRunFailed;
      }
      return 0;
    }
    case BWInstanceSocket::Claim::Failed:
      if (options.error) options.error(instance.error());
      return kRunFailed;
    case BWInstanceSocket::Claim::Listening:
      break;
  }
  return std::nullopt;
}

// The scenes and interface files, and what the screens hand to the desktop.
void registerInterface() {
  BWMediaSaveHintView::registerInterfaceFile();
  BWRegisterShellScenes();
  BWRegisterScreens();
  // Videos play in the built-in player; other files the screens cannot show themselves go
  // to the desktop's applications.
  BWUtils::setFileOpener(
      std::make_shared<BWVideoFileOpener>(std::make_shared<BWDesktopFileOpener>()));
  BWInstallImageFetch();
}

// The window with its root: the side panel with the menu on the left and the centre stack,
// which starts with the disclaimer; the disclaimer gives its place to the main screen.
std::shared_ptr<ui::Window> makeWindow(ui::Application& app,
                                       std::shared_ptr<ui::ViewController>& side) {
  auto window = std::make_shared<ui::Window>(app.screenBounds());
  window->setBackgroundColor(ui::Color::white());
  side = ui::Storyboard::shared().instantiate("rootController");
  if (auto* panel = dynamic_cast<ui::SidePanelController*>(side.get())) {
    if (auto* nav = dynamic_cast<ui::NavigationController*>(panel->centerPanel().get())) {
      nav->setNavigationBarHidden(true);
    }
  }
  window->setRootViewController(side);
  return window;
}

// The delegate's services as the window's run has them.
BWAppDelegate::Services windowServices() {
  BWAppDelegate::Services services = BWAppDelegate::Services::standard();
  auto startWatch = services.startNetworkWatch;
  services.startNetworkWatch = [startWatch] {
    startWatch();
    // The network as it is now; changes follow through the delegate's observer.
    if (auto info = BWNetworkManager::defaultNetworkManager()->localNetworkInfo()) {
      BWShareService::defaultShareService()->setupNetworkInfo(info);
    }
  };
  services.handOverToMain = [](ui::ViewController* top, const auto& items,
                               const std::string& source) {
    auto* mainScreen = dynamic_cast<BWMainController*>(top);
    if (!mainScreen) return false;
    mainScreen->onReceiveItemsSourceApplication(items, source);
    return true;
  };
  return services;
}

// What reaches the delegate from outside the window's views: a later start's request, the
// files of this start, files dropped on the window, the window minimised and shown.
void connectDelegate(BWAppDelegate& delegate, ui::Application& app, ui::WindowHost& host,
                     const std::shared_ptr<ui::Window>& window, RequestHandler& onRequest,
                     const std::vector<std::string>& files) {
  // A later start for this home brings the window before the user, then opens its files.
  onRequest = [&delegate, &host](const BWInstanceSocket::Request& r) {
    host.raise();
    if (r.kind == BWInstanceSocket::Request::Kind::Open)
      delegate.applicationOpenURLs(fileUrls(r.files), "");
  };
  if (!files.empty()) {
    BWStartup::post([&delegate, files] { delegate.applicationOpenURLs(fileUrls(files), ""); });
  }
  // Files dropped on the window are handed over as `brindlow open FILE...` hands them;
  // what is not a file, or beyond what one hand-over takes, is said in a toast.
  app.setDropHandler([&delegate, &window](const ui::Application::Drop& d) {
    if (!d.files.empty()) delegate.applicationOpenURLs(fileUrls(absolutePaths(d.files)), "");
    if (d.filesLeftOut > 0) {
      const auto taken = std::int64_t(d.files.size());
      ui::Toast::show(window.get(),
                      ui::formatLocalized(BWLocalizedString("drop_too_many"),
                                          {taken, taken + std::int64_t(d.filesLeftOut)}));
    } else if (d.notFiles && d.files.empty()) {
      ui::Toast::show(window.get(), BWLocalizedString("drop_not_files"));
    }
  });
  // The window minimised is the application inactive, shown again active (sharing goes on
  // either way: a desktop user keeps an eye on a window that merely lost the focus).
  host.onVisibilityChanged = [&delegate](bool shown) {
    if (shown) {
      delegate.applicationDidBecomeActive();
    } else {
      delegate.applicationWillResignActive();
    }
  };
}

// Sleep is the application's background, waking its foreground; a minimised window keeps
// sharing. Without a system bus the application stays in the foreground.
void watchSleep(platform::SleepWatch& sleepWatch, BWAppDelegate& delegate) {
  if (!sleepWatch.start([&delegate](bool sleeping) {
        BWStartup::post([&delegate, sleeping] {
          if (sleeping) {
            delegate.applicationDidEnterBackground();
          } else {
            delegate.applicationWillEnterForeground();
          }
        });
      })) {
    LogMgr::info("brindlow", "no sleep and wake notices: %s", sleepWatch.error().c_str());
  }
}

// The application's end once its loop has: a termination, sharing stopped cleanly before the
// process ends.
void endApplication(BWAppDelegate& delegate) {
  delegate.applicationWillResignActive();
  // Nobody runs the main loop any more: what would wait for it is let go.
  delegate.applicationWillTerminate();
  auto service = BWShareService::defaultShareService();
  service->setKeepAirDrop(false);
  service->stopAndWait();
  delegate.applicationDidEnterBackground();
}

// Tests and benchmarks drive the window through the control socket (never on by default): its
// status values, its frame times, and the moment the main screen was first shown (the
// start-up time the benchmark measures).
void startControl(ui::ControlSocket& control, ui::WindowHost& host,
                  const std::shared_ptr<ui::ViewController>& side,
                  std::optional<std::chrono::steady_clock::time_point>& mainShownAt,
                  const BWAppDelegate::RunOptions& options) {
  host.onFrame = [&mainShownAt, &side](std::size_t) {
    if (mainShownAt) return;
    auto* panel = dynamic_cast<ui::SidePanelController*>(side.get());
    auto* nav =
        panel ? dynamic_cast<ui::NavigationController*>(panel->centerPanel().get()) : nullptr;
    if (nav && dynamic_cast<BWMainController*>(nav->topViewController())) {
      mainShownAt = std::chrono::steady_clock::now();
    }
  };
  control.statusValues = [&mainShownAt, &host](std::map<std::string, std::string>& values) {
    values["frames_shown"] = std::to_string(host.framesShown());
    values["title"] = host.windowTitle();
    values["scale_from"] = host.scaleChoice().source;
    // Whether the desktop's screen saver is held off (a video playing full screen).
    values["screen_saver"] = host.screenSaverEnabled() ? "on" : "off";
    // Whether the cloud configuration offered the station (it arrives after launch).
    values["station_offered"] = BWCloudConfig::defaultInstance().scEnable() ? "on" : "off";
    if (mainShownAt) {
      // Nanoseconds of the monotonic clock, comparable with other processes' readings.
      values["main_first_frame_ns"] = std::to_string(
          std::chrono::duration_cast<std::chrono::nanoseconds>(mainShownAt->time_since_epoch())
              .count());
    }
  };
  control.frameTimes = [&host] {
    std::vector<double> times;
    for (const ui::WindowHost::FrameStat& frame : host.takeFrameStats()) times.push_back(frame.ms);
    return times;
  };
  std::string controlPath = options.uiControl;
  if (const char* path = std::getenv("BRINDLOW_UI_CONTROL"); controlPath.empty() && path) {
    controlPath = path;
  }
  if (!controlPath.empty() && !control.start(controlPath)) {
    std::fprintf(stderr, "brindlow: the control socket cannot listen at %s\n", controlPath.c_str());
  }
}

}  // namespace

int BWAppDelegate::run(const RunOptions& options) {
  const std::vector<std::string> files = absolutePaths(options.files);
  BWInstanceSocket instance(platform::AppHome::root());
  auto onRequest = std::make_shared<RequestHandler>();
  if (const std::optional<int> ended = claimInstance(instance, onRequest, files, options)) {
    return *ended;
  }
  if (!haveDisplay()) {
    std::fprintf(stderr, "%s\n", kNoDisplay);
    return kRunFailed;
  }

  int code = 0;
  BWStartup::keepTextCachesAtTeardown();
  {
    ui::Application app(platform::dispatch::Dispatcher::shared(), ui::ScreenSpec::phone());
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    ui::WindowOptions windowOptions;
    windowOptions.title = BWLocalizedString("CFBundleDisplayName");
    if (const auto kept = BWWindowSettings::kept()) {
      windowOptions.keptFrame = kept->frame;
      windowOptions.keptMaximised = kept->maximised;
    }
    windowOptions.scaleOverride = BWWindowSettings::scaleOverride();
    // Sets the application's screen: the window's size in points and the display's scale.
    if (!host.open(windowOptions)) {
      std::fprintf(stderr, "%s\n", kNoDisplay);
      return kRunFailed;
    }
    LogMgr::info("brindlow", "window %gx%g pt at scale %g (from %s)%s", app.screen().width,
                 app.screen().height, app.screen().scale, host.scaleChoice().source.c_str(),
                 host.restoredFrame() ? ", where it was left" : "");
    // Ctrl-C or termination from here on ends the window's loop (at once when it has not
    // started yet) and goes through the clean stop below.
    // The delegate is made below; until then a stop only ends the loop.
    BWAppDelegate* running = nullptr;
    if (options.setStop) {
      options.setStop([&host, &running] {
        if (running) running->mainLoopWillStop();
        host.stop();
      });
    }
    registerInterface();
    std::shared_ptr<ui::ViewController> side;
    const std::shared_ptr<ui::Window> window = makeWindow(app, side);
    // The main screen's music button animates while the player plays (both on the main loop).
    BWMainController::setMusicPlayingCheck(
        [] { return BWMusicPlayer::defaultMusicPlayer().isPlaying(); });
    // The song list loads in the background from the start, as the main screen's music command
    // and the sending of songs expect it.
    BWMusicSetup::startLoaders();
    BWAppDelegate delegate(windowServices());
    running = &delegate;
    // A video plays only while the window is shown; the check outlives no delegate.
    mvMoviePlayerController::setApplicationActiveCheck([] {
      const BWAppDelegate* shared = BWAppDelegate::sharedInstance();
      return !shared || shared->isActive();
    });
    delegate.window = window;
    window->makeKeyAndVisible();
    delegate.applicationDidFinishLaunching();
    delegate.applicationDidBecomeActive();
    connectDelegate(delegate, app, host, window, *onRequest, files);
    platform::SleepWatch sleepWatch;
    watchSleep(sleepWatch, delegate);
    std::optional<std::chrono::steady_clock::time_point> mainShownAt;
    ui::ControlSocket control(app, renderer);
    startControl(control, host, side, mainShownAt, options);
    host.run();
    // Closed by the window manager, or stopped: nobody runs the loop from here on.
    delegate.mainLoopWillStop();
    running = nullptr;
    // The front end's stop would reach a window that is about to go.
    if (options.setStop) options.setStop(nullptr);
    app.setDropHandler(nullptr);  // it holds the delegate, which goes before the application
    // Where the user left the window is where it opens next time.
    if (auto frame = host.frameToKeep()) BWWindowSettings::keep({*frame, host.maximised()});
    control.stop();
    sleepWatch.stop();

    *onRequest = nullptr;
    instance.stop();
    endApplication(delegate);
    window->setRootViewController(nullptr);
  }
  return code;
}
