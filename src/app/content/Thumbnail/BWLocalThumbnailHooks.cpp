#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"

#include "app/content/Thumbnail/BWLocalThumbnail.h"

bool BWIsFileURL(const std::string& url) {
  if (url.size() < 5) return false;
  static const char kScheme[] = "file:";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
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
