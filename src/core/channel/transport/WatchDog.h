// The process-wide watchdog: told about every failed accept of the listening socket,
// so that the application can restart its server. Empty until the application installs
// its implementation.
#pragma once

#include <memory>

namespace sdk::channel {

class IWatchDog {
 public:
  virtual ~IWatchDog() = default;
  // Called on the acceptor's thread; must return at once.
  virtual void onAcceptError() = 0;
};

class WatchDog {
 public:
  // Installs the watchdog (null uninstalls it).
  static void set(std::shared_ptr<IWatchDog> watchDog);
  static std::shared_ptr<IWatchDog> get();
  // Calls the installed watchdog, if any; an exception it throws is logged. True when
  // one was called.
  static bool notifyAcceptError();
};

}  // namespace sdk::channel
