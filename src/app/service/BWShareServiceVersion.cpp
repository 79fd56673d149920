// The application-store version check of the sharing service.
#include <utility>

#include "app/cloud/BWConfig.h"
#include "app/cloud/BWITunesEngine.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/service/BWShareService.h"
#include "platform/defaults/UserDefaults.h"

std::shared_ptr<BWConfig> BWShareService::config() const {
  return mOptions.config ? mOptions.config : BWConfig::defaultConfig();
}

// The block gets null when the lookup fails or the reply is not ok, and the info when there is
// one. An ok reply without info does not call it.
void BWShareService::checkNewAppVersion(std::function<void(BWAppInfoPtr)> block) {
  BWBaseEngine::Options options;
  options.dispatcher = mDispatcher;
  BWITunesEngine engine(options);
  // Both callbacks need the block, so they share one copy of it.
  auto shared = std::make_shared<std::function<void(BWAppInfoPtr)>>(std::move(block));
  engine.lookupAppInfoOnCompletionOnError(
      BWITunesEngine::storeId(platform::UserDefaults::standard()),
      [shared](const Json::Value& reply) {
        const BWAppInfoLookup result = BWAppInfo::fromLookupReply(reply);
        if (!*shared) return;
        if (!result.ok) {
          (*shared)(nullptr);
        } else if (result.info) {
          (*shared)(std::make_shared<const BWAppInfo>(*result.info));
        }
      },
      [shared](const BWError&) {
        if (*shared) (*shared)(nullptr);
      });
}

void BWShareService::checkNewAppVersionIfNeed() {
  std::shared_ptr<BWConfig> settings = config();
  const std::optional<std::string> stored = settings->storeVersion();
  // With bundle 1.2 and stored 1.3 a newer version is already known and no lookup is made; with
  // equal versions, or none stored, the store is asked.
  if (stored && BWUtils::versionCompareTo(settings->bundleVersion(), *stored) < 0) return;
  checkNewAppVersion([settings](BWAppInfoPtr info) {
    std::optional<std::string> version;
    if (info && !info->version.empty()) version = info->version;
    // A null info passes on an empty version, so a failed lookup does not keep the earlier one.
    settings->setStoreVersion(version);
  });
}
