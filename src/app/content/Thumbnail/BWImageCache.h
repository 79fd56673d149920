// The picture cache of the picker cells: a memory cache bounded by bytes over a disk cache of
// downloaded pictures, keyed by the picture's URL text. Disk lookups run one at a time on the
// cache's own serial queue, after the memory lookup missed; downloads run on the global pool;
// every result reaches its caller on the main loop.
//
// Two hooks let it serve local pictures (see BWLocalThumbnailHooks.h): a disk lookup hook
// that may answer a key itself (its picture is then kept in memory only, never on disk), and
// a download hook that keeps a URL away from the downloader (the request then completes with
// whatever the lookup found, or with nothing, marked finished).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/image/Image.h"

namespace platform::dispatch {
class Dispatcher;
class SerialQueue;
}  // namespace platform::dispatch

// Where a picture came from.
enum class BWImageCacheType { None, Memory, Disk };

// The bytes of a downloaded picture, or nothing and the reason.
struct BWImageDownload {
  std::optional<std::vector<std::uint8_t>> data;
  std::string error;
};
// Fetches a URL's bytes; blocking, called on a thread of the global pool.
using BWImageDownloader = std::function<BWImageDownload(const std::string& url)>;
// An HTTP(S) downloader over libcurl: redirects within http and https (at most 5), a
// connect time-out of 15 s, a transfer that stalls below 1 byte/s for 30 s fails, bodies
// above maxBytes fail, and so do HTTP statuses of 400 and above.
BWImageDownloader BWImageHttpDownloader(std::size_t maxBytes = 16 * 1024 * 1024);

struct BWImageCacheHooks {
  // Asked first by every disk lookup: true when the hook handled the key, with the picture it
  // found (or nothing) in *picture; false lets the cache read its own disk files.
  std::function<bool(const std::string& key, std::optional<platform::Image>* picture)> diskLookup;
  // True when a request for the URL must never be handed to the downloader.
  std::function<bool(const std::string& url)> neverDownload;
};

struct BWImageCacheOptions {
  // The folder of downloaded pictures; AppHome::caches()/"ImageCache" when empty.
  std::filesystem::path diskFolder;
  // Decoded pictures kept in memory, counted as their bitmaps' bytes, least recently used
  // out first; a picture larger than the whole limit is not kept.
  std::size_t memoryLimitBytes = 32 * 1024 * 1024;
  BWImageCacheHooks hooks;
  // No downloader: requests that need a download complete with an error.
  BWImageDownloader downloader;
  // Dispatcher::shared() when empty.
  std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
};

enum BWImageRequestOptions : unsigned {
  BWImageRequestDefault = 0,
  // Download even when the picture is cached: the cached one is reported first (not finished),
  // then the downloaded one.
  BWImageRequestRefreshCached = 1u << 0,
};

class BWImageCache : public std::enable_shared_from_this<BWImageCache> {
 public:
  using QueryDone = std::function<void(std::optional<platform::Image>, BWImageCacheType)>;
  // (picture or nothing, where it came from, whether this is the request's last report,
  // the error text when the download failed)
  using Completion = std::function<void(std::optional<platform::Image>, BWImageCacheType,
                                        bool finished, const std::string& error)>;

  // A running request; cancel() before its report means the completion is never called.
  class Request {
   public:
    void cancel();
    bool isCancelled() const;

   private:
    friend class BWImageCache;
    mutable std::mutex mMutex;
    bool mCancelled = false;
  };

  static std::shared_ptr<BWImageCache> create(BWImageCacheOptions options);
  // The cache of the picker cells, made at first use: the local-thumbnail hooks installed,
  // the HTTP downloader, the shared dispatcher, the folder under the application's caches.
  static std::shared_ptr<BWImageCache> sharedImageCache();
  // The label of the serial queue on which disk lookups run.
  static const char* const kQueueLabel;

  // ---- the cache ----
  std::optional<platform::Image> imageFromMemoryCacheForKey(const std::string& key);
  // The memory lookup, then on the cache's serial queue the disk lookup (the hook first);
  // a picture found on disk is kept in memory. done runs on the main loop.
  void queryDiskCacheForKey(const std::string& key, QueryDone done);
  // Keeps the picture in memory; with data and toDisk, the bytes are also written (on the
  // cache's queue, atomically) as the key's disk file.
  void storeImage(const std::string& key, const platform::Image& image,
                  std::optional<std::vector<std::uint8_t>> data = std::nullopt,
                  bool toDisk = false);
  std::size_t memoryCost() const;
  std::size_t memoryCount() const;
  // The disk file of a key: the lower-case MD5 of the key text.
  std::filesystem::path diskPathForKey(const std::string& key) const;

  // ---- requests ----
  // The cache query, then the download decision: a URL of the download hook completes with
  // what the query found, or at once with nothing, finished; any other URL completes with a
  // cached picture, or is downloaded (unless shouldDownload declines it, which completes
  // with nothing, finished), decoded, kept in memory and on disk, and reported.
  std::shared_ptr<Request> loadImageWithURL(const std::string& url, unsigned options,
                                            Completion completed);

 private:
  explicit BWImageCache(BWImageCacheOptions options);
  std::optional<platform::Image> diskLookup(const std::string& key);
  void keepInMemory(const std::string& key, const platform::Image& image);
  void download(const std::string& url, const std::shared_ptr<Request>& request,
                const Completion& completed);
  void postToMain(std::function<void()> task);

  struct Entry {
    platform::Image image;
    std::size_t cost = 0;
    std::list<std::string>::iterator use;
  };

  const BWImageCacheOptions mOptions;
  const std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  const std::shared_ptr<platform::dispatch::SerialQueue> mQueue;
  mutable std::mutex mMemoryMutex;
  std::unordered_map<std::string, Entry> mMemory;
  std::list<std::string> mUse;  // most recent first
  std::size_t mMemoryCost = 0;
};
