// The application's watchdog: every accept error of the core's listening socket becomes
// the notification "watchdog.on.sdklib" (no object), posted on the main run loop.
#pragma once

#include "core/channel/transport/WatchDog.h"

namespace app {

inline constexpr const char* kWatchDogNotification = "watchdog.on.sdklib";

class WatchDogImpl : public sdk::channel::IWatchDog {
 public:
  // Queues the post on the main loop and returns at once.
  void onAcceptError() override;
};

}  // namespace app
