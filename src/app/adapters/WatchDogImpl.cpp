/*
 * Turns each accept error into a notification queued for the main loop; if the loop refuses it,
 * only a warning remains.
 */
#include "app/adapters/WatchDogImpl.h"

#include "core/common/Log.h"
#include "platform/notify/NotificationCenter.h"

namespace app {

void WatchDogImpl::onAcceptError() {
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  if (!center.postOnMain(platform::notify::Notification(kWatchDogNotification))) {
    LogMgr::warn("WatchDog", "main loop refused %s", kWatchDogNotification);
  }
}

}  // namespace app
