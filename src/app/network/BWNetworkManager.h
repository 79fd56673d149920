// Watches the network and keeps one BWNetworkInfo up to date. Each change the platform
// reports is read once and applied once; when it changed the local network or the internet
// state, one block on the main loop clears the marks, gives the local user the new address and
// posts "BWNetworkManager.LocalNetwork.Changed" and/or "BWNetworkManager.Internet.Changed"
// with the info as object.
//
// The watch runs from startNotification() to stopNotification() (the application does this
// with the foreground state); the platform's watcher reports on a thread of its own, which
// stopNotification() joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/network/BWNetworkInfo.h"
#include "platform/net/NetworkWatcher.h"

namespace platform::dispatch {
class Dispatcher;
}
namespace platform::notify {
class NotificationCenter;
}

class BWNetworkManager : public std::enable_shared_from_this<BWNetworkManager> {
 public:
  static constexpr const char* kLocalNetworkChanged = "BWNetworkManager.LocalNetwork.Changed";
  static constexpr const char* kInternetChanged = "BWNetworkManager.Internet.Changed";

  struct Options {
    // The network; the system's watcher when empty.
    std::shared_ptr<platform::net::NetworkSource> source;
    // Where announcements run; the shared dispatcher's main loop when empty.
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
    // Where they are posted; the default centre when null. Must outlive the manager.
    platform::notify::NotificationCenter* center = nullptr;
    // Receives the new address on each announcement; the local user's host address when empty.
    std::function<void(const std::string&)> setHostAddress;
  };

  static std::shared_ptr<BWNetworkManager> create(Options options);
  // The manager of the process, made at first use (which also lets the user model ask whether
  // this device is a client of one of the program's hotspots).
  static std::shared_ptr<BWNetworkManager> defaultNetworkManager();

  // Whether sharing can run on this network: on a valid local network, or with the own
  // hotspot on.
  static bool supportTarvolo(const BWNetworkInfo& info);

  ~BWNetworkManager();
  BWNetworkManager(const BWNetworkManager&) = delete;
  BWNetworkManager& operator=(const BWNetworkManager&) = delete;

  BWNetworkInfoPtr localNetworkInfo() const { return mInfo; }

  // Reads the network now, applies it and announces what changed.
  void updateNetworkInfo();
  // Reads the network now, then follows its changes; false when changes cannot be watched
  // (the info is still brought up to date). Starting a running watch changes nothing.
  bool startNotification();
  // Ends the watch; no change is applied after it returns. Never call it from the watcher's
  // thread (announcements run on the main loop, where it is fine).
  void stopNotification();
  bool isWatching() const;
  // Queues the announcement of the marked changes on the main loop.
  void checkAndSendNotification();

 private:
  explicit BWNetworkManager(Options options);
  void apply(const platform::net::NetworkSnapshot& snapshot);
  void announce();

  Options mOptions;
  const BWNetworkInfoPtr mInfo = std::make_shared<BWNetworkInfo>();
  mutable std::mutex mMutex;
  bool mWatching = false;
};
