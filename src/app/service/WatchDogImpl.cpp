/*
 * Posts kWatchDogNotification to the main loop through the default notification center after an
 * accept error, and logs a warning if refused.
 */
#include "app/service/WatchDogImpl.h"

#include "core/common/Log.h"
#include "platform/notify/NotificationCenter.h"

namespace sdk::channel {

void WatchDogImpl::onAcceptError() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  if (!center.postOnMain(platform::notify::Notification(kWatchDogNotification))) {
    LogMgr::warn("WatchDog", "main loop refused %s", kWatchDogNotification);
  }
}

}  // namespace sdk::channel
