// The pictures of image views given a URL (thumbnails of photo-library assets and local
// files, pictures from the network) come from the picker cells' picture cache.
#pragma once

#include <memory>

class BWImageCache;

// Makes the cache (the shared one when null) answer the views' URL requests (once, at start-up,
// on the main thread).
void BWInstallImageFetch(std::shared_ptr<BWImageCache> cache = nullptr);
