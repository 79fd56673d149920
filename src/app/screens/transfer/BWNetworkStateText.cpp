/*
 * Turns the network info into one line of text: it fills a WifiState for the shared formatter,
 * except that a valid wired network returns its own wording early.
 */
#include "app/screens/transfer/BWNetworkStateText.h"

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "platform/locale/LocalizedFormat.h"

std::string BWNetworkStateText(const BWNetworkInfoPtr& info) {
  // A null info leaves these defaults, which the formatter still receives.
  BWUtils::WifiState state;
  if (info) {
    state.validWifi = info->hasValidWifi();
    state.ssid = BWReceiverSet::displayName(info->networkName());
    state.hotspotOn = info->isHotspotEnabled();
    if (state.validWifi && info->isWiredNetwork()) {
      return platform::ui::formatLocalized(BWLocalizedString("network_info"), {state.ssid});
    }
  }
  return BWUtils::generateWifiInformation(state);
}
