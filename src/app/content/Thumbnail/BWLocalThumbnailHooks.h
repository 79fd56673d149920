// The two changes that let the picture cache serve local thumbnails.
#pragma once

#include <string>

#include "app/content/Thumbnail/BWImageCache.h"

// True for a URL whose scheme is "file" (case-free), whatever follows.
bool BWIsFileURL(const std::string& url);

// The disk lookup answers every key that reads as a local thumbnail URL
// (isLocalThumbnailURL) with makeLocalThumbnail of it, unchanged: the cache neither reads
// its own files for such a key nor writes the picture to disk. A file URL is never handed to
// the downloader: its request completes with the lookup's picture, or at once with nothing.
// Other keys and URLs, assets-library ones included, go the cache's usual ways.
BWImageCacheHooks BWLocalThumbnailCacheHooks();
