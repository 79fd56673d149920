/*
 * Builds the hooks through which the picture cache gets thumbnails of local URLs. A local key
 * counts as handled even when no thumbnail could be made, which ends its lookup there.
 */
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"

#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "core/common/StringUtils.h"

bool BWIsFileURL(const std::string& url) {
  return sdk::common::StartsWith(url, std::string("file:"), false);
}

BWImageCacheHooks BWLocalThumbnailCacheHooks() {
  BWImageCacheHooks hooks;
  hooks.diskLookup = [](const std::string& key, std::optional<platform::Image>* picture) {
    if (!isLocalThumbnailURL(key)) return false;
    *picture = makeLocalThumbnail(key);
    return true;
  };
  hooks.neverDownload = [](const std::string& url) { return BWIsFileURL(url); };
  return hooks;
}
