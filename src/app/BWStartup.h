// How the application starts and stops: the one place that wires it, for every front end
// (the command line now, the screens' application delegate later). A front end makes one
// BWStartup, calls its steps in this order, runs the main loop, and tears it down:
//
//   1. prepare       the application home (an override first), this device's name and icon
//                    as the user set them, the log file below the home's caches, and the
//                    look-ups and reports a lower folder of the application leaves to the
//                    one above it (contacts and songs for the items, the usage report of
//                    failed saves). The database needs nothing more: it opens at first use,
//                    at its place in the home, so every step after this one may use it.
//   2. startWebServer  (optional; before or after 3) the web server: peers' "/download"
//                    requests are answered from the share channel's offers, and the port it
//                    bound is the one presences announce, kept so when the server moves. For
//                    a transfer it answers the peers only; the browser page or WebDAV are
//                    the user's to open (WebUse::Browser, WebUse::WebDAV).
//   3. startSharing  partial downloads that no offer resumed for partialKeepDays() removed,
//                    the network watch, a wait of up to five seconds for a link that can
//                    carry sharing (a link just made needs a moment), and the sharing
//                    service given that network. The front end then picks the service's
//                    role and starts it.
//   -  runMainLoop   on the thread that called prepare, until stopMainLoop or
//                    stopSharingThenMainLoop.
//   4. teardown      web servers, network watch, the dispatcher's threads and the caches of
//                    text measuring. Once, after the main loop returned and sharing stopped.
//
// The steps are not thread safe: the front end calls them from its main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/system/BWSettings.h"
#include "app/service/BWShareService.h"
#include "platform/dispatch/Task.h"
#include "platform/notify/NotificationCenter.h"

class BWNetworkManager;
class WebServerManager;

class BWStartup {
 public:
  // The setting of how many days a partial download waits for an offer that resumes it.
  static constexpr const char* kPartialKeepDaysKey = kBWSettingPartialKeepDays;
  // The setting's value, or the default when it is unset or not a number of days.
  static int partialKeepDays();
  // Removes partial downloads (and forgets interrupted received folders) untouched for longer
  // than partialKeepDays(); each is logged.
  static void removeStalePartials();

  struct Options {
    std::string home;                   // the application home; the default when empty
    std::optional<std::string> name;    // this device's user name, saved when given
    std::optional<int32_t> icon;        // this device's icon number, saved when given
    std::optional<int32_t> httpPort;    // the web server's fallback port, when given
    std::optional<std::string> contactsFolder;  // the address book's folder, when given
  };

  BWStartup() = default;
  ~BWStartup();
  BWStartup(const BWStartup&) = delete;
  BWStartup& operator=(const BWStartup&) = delete;

  // Step 1. False with error() set when the home cannot be made.
  bool prepare(const Options& options);
  // What the web server is started for: the peers' downloads of a transfer, or a computer
  // the user connects (the browser page, or WebDAV).
  enum class WebUse { Peers, Browser, WebDAV };
  // Step 2. False with error() set.
  bool startWebServer(WebUse use);
  // Step 3. False with error() set when no supported network came up in time, unless
  // nearbyOnly allows that: the service then runs without a network (its multipeer
  // transport needs none).
  bool startSharing(bool nearbyOnly = false);

  // What the front end hears of the sharing service, on the notifying thread: the service
  // started or stopped, or it could not start (with the reason). Set before startSharing.
  void setServiceListeners(std::function<void(bool running)> runningChanged,
                           std::function<void(const std::string& reason)> startFailed);

  const std::string& error() const { return mError; }
  // The process's sharing service, once startSharing gave it the network.
  BWShareServicePtr service() const { return mService; }
  uint16_t webPort() const { return mWebPort; }

  // The main loop: fn runs on it; after the delay (cancelled by stopSharingThenMainLoop).
  // Gives the web server the peers' download servlet and makes every port it binds the one
  // presences announce: the window's server, started by the transfer screens, serves what
  // they offer.
  static void wireWebServer(const std::shared_ptr<WebServerManager>& manager);
  static void post(std::function<void()> fn);
  void after(double seconds, std::function<void()> fn);
  // Runs the main loop on this thread until it is stopped.
  static void runMainLoop();
  // Stops the main loop at once.
  static void stopMainLoop();
  // Stops sharing (the offline presence is sent, received temporary files stay for a
  // resume), then the main loop; without a service only the main loop.
  void stopSharingThenMainLoop();
  // Stops sharing and waits for it: for a front end that ends without its main loop.
  void stopSharingNow();

  // Before everything, in main: the window's libraries print noise on standard error,
  // filtered at the stdio level from the start.
  static void filterStandardError();
  // Before any thread of a long-running command exists: its threads share one heap
  // (platform/memory/HeapArenas.h says why).
  static void shareOneHeapArena();

  // Step 4.
  void teardown();
  // The screens' text engine keeps its fonts until the process ends: a front end that drew
  // text leaves the font caches to the end of the process instead of freeing them in teardown.
  static void keepTextCachesAtTeardown();

 private:
  std::string mError;
  std::shared_ptr<BWNetworkManager> mNetwork;
  BWShareServicePtr mService;
  std::shared_ptr<WebServerManager> mWebServer;
  std::optional<int32_t> mHttpPort;
  uint16_t mWebPort = 0;
  std::function<void(bool)> mRunningChanged;
  std::function<void(const std::string&)> mStartFailed;
  std::vector<platform::notify::Registration> mRegistrations;
  std::vector<platform::dispatch::DelayedCall> mDelayed;
};
