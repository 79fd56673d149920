/*
 * Connects the image views' URL loading to a picture cache, handing each finished result back as a
 * view image named after its URL.
 */
#include "app/ui/pictures/BWImageFetch.h"

#include "app/content/Thumbnail/BWImageCache.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/ui/draw/UiImage.h"

void BWInstallImageFetch(std::shared_ptr<BWImageCache> cache) {
  if (!cache) cache = BWImageCache::sharedImageCache();
  // The installed function shares ownership of the cache, so the cache lives as long as that
  // function does.
  platform::ui::setImageFetch(
      [cache](const std::string& url,
              std::function<void(std::shared_ptr<platform::ui::UiImage>)> done) {
        // A load that finishes without a picture still calls done, with null.
        cache->loadImageWithURL(url, BWImageRequestDefault,
                                [url, done](std::optional<platform::Image> image, BWImageCacheType,
                                            bool finished, const std::string&) {
                                  // One answer per request: the last report.
                                  if (finished) done(BWUiImageOf(image, url));
                                });
      });
}
