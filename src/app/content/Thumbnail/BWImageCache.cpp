/*
 * Looks pictures up in memory, then through a hook or on disk, and downloads them when both miss.
 * A request flows from loadImageWithURL through queryDiskCacheForKey to a decision on the main
 * loop, and from there either to the caller or to download, which stores the picture and reports
 * it. The memory map, its use list and the byte total change together under one mutex, while file
 * reads and writes are kept in order by the serial queue. Queued tasks hold a shared pointer to
 * the cache, so it outlives the work it has started.
 */
#include "app/content/Thumbnail/BWImageCache.h"

#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <mutex>

#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/foundation/text/BWString.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::Image;

namespace {

constexpr const char* kTag = "BWImageCache";

std::size_t costOf(const Image& image) {
  if (image.empty()) return 0;
  return static_cast<std::size_t>(gdk_pixbuf_get_byte_length(image.pixbuf()));
}

// What one transfer shares with onBody. tooLarge lets the downloader tell a refused size from
// other write failures.
struct DownloadBuffer {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  bool tooLarge = false;
};

// libcurl may call this many times for one body; any return value other than the bytes offered
// makes it abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* buffer = static_cast<DownloadBuffer*>(user);
  const std::size_t n = size * count;
  // Tested before the append, so the buffer never grows past the limit. With a limit of 100 and 90
  // bytes held, a piece of 10 is taken and a piece of 11 ends the transfer.
  if (buffer->bytes.size() + n > buffer->limit) {
    buffer->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  buffer->bytes.insert(buffer->bytes.end(), data, data + n);
  return n;
}

}  // namespace

BWImageDownloader BWImageHttpDownloader(std::size_t maxBytes) {
  static std::once_flag once;
  // libcurl's global set-up belongs before the first handle and is needed once per process,
  // however many downloaders are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Each call has its own handle and buffer, so several pool threads can run the same downloader
  // at once.
  return [maxBytes](const std::string& url) {
    BWImageDownload result;
    CURL* curl = curl_easy_init();
    if (!curl) {
      result.error = "no HTTP client";
      return result;
    }
    DownloadBuffer buffer;
    buffer.limit = maxBytes;
    // Zeroed so that an empty first character means libcurl wrote no message; it must outlive the
    // transfer, as the handle keeps a pointer to it.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its time-outs, which does not suit transfers on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Tested before the result code, because a refusal by onBody also shows up there, as a plain
    // write error.
    if (buffer.tooLarge) {
      result.error = "picture larger than " + std::to_string(maxBytes) + " bytes";
    } else if (code != CURLE_OK) {
      result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    } else {
      result.data = std::move(buffer.bytes);
    }
    return result;
  };
}

const char* const BWImageCache::kQueueLabel = "com.kestra.brindlow.imagecache";

// Only sets a flag that later steps check. A transfer already running goes on and its picture is
// still cached; just the report is dropped.
void BWImageCache::Request::cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCancelled = true;
}

bool BWImageCache::Request::isCancelled() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCancelled;
}

std::shared_ptr<BWImageCache> BWImageCache::create(BWImageCacheOptions options) {
  // The constructor is private, so make_shared cannot reach it. The cache must be owned by a
  // shared_ptr, since its methods call shared_from_this.
  return std::shared_ptr<BWImageCache>(new BWImageCache(std::move(options)));
}

std::shared_ptr<BWImageCache> BWImageCache::sharedImageCache() {
  static std::shared_ptr<BWImageCache> shared = [] {
    BWImageCacheOptions options;
    options.hooks = BWLocalThumbnailCacheHooks();
    options.downloader = BWImageHttpDownloader();
    return create(std::move(options));
  }();
  return shared;
}

namespace {
std::shared_ptr<platform::dispatch::Dispatcher> dispatcherOf(const BWImageCacheOptions& options) {
  return options.dispatcher ? options.dispatcher : platform::dispatch::Dispatcher::shared();
}
BWImageCacheOptions withFolder(BWImageCacheOptions options) {
  if (options.diskFolder.empty()) options.diskFolder = platform::AppHome::caches() / "ImageCache";
  return options;
}
}  // namespace

// The members are initialised in their declared order: the dispatcher is chosen from the finished
// options and the queue comes from that dispatcher. Reordering the declarations would read members
// not yet built.
BWImageCache::BWImageCache(BWImageCacheOptions options)
    : mOptions(withFolder(std::move(options))),
      mDispatcher(dispatcherOf(mOptions)),
      mQueue(mDispatcher->serialQueue(kQueueLabel)) {}

void BWImageCache::postToMain(std::function<void()> task) {
  mDispatcher->main().async(std::move(task));
}

// ---- memory ----

std::optional<Image> BWImageCache::imageFromMemoryCacheForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mMemoryMutex);
  auto found = mMemory.find(key);
  if (found == mMemory.end()) return std::nullopt;
  // Moves the key to the front as the most recently used. splice relinks the node, so the iterator
  // kept in the entry stays valid.
  mUse.splice(mUse.begin(), mUse, found->second.use);
  return found->second.image;
}

// Any earlier picture of the key is dropped first, even when the new one is empty or too large to
// keep, so an outdated picture is not served afterwards.
void BWImageCache::keepInMemory(const std::string& key, const Image& image) {
  const std::size_t cost = costOf(image);
  std::lock_guard<std::mutex> lock(mMemoryMutex);
  if (auto found = mMemory.find(key); found != mMemory.end()) {
    mMemoryCost -= found->second.cost;
    mUse.erase(found->second.use);
    mMemory.erase(found);
  }
  if (image.empty() || cost > mOptions.memoryLimitBytes) return;
  // Evicts from the least recently used end until the new picture fits. With a limit of 100 and
  // pictures of 50 and 40 held, the 40 being oldest, a picture of 30 removes the 40 and leaves a
  // total of 80.
  while (!mUse.empty() && mMemoryCost + cost > mOptions.memoryLimitBytes) {
    // Every key in the use list has exactly one map entry, so this lookup finds one. The key must
    // be read before pop_back destroys it.
    auto oldest = mMemory.find(mUse.back());
    mMemoryCost -= oldest->second.cost;
    mMemory.erase(oldest);
    mUse.pop_back();
  }
  // Pushed before the entry is made, so that begin() is this key's own node.
  mUse.push_front(key);
  mMemory.emplace(key, Entry{image, cost, mUse.begin()});
  mMemoryCost += cost;
}

std::size_t BWImageCache::memoryCost() const {
  std::lock_guard<std::mutex> lock(mMemoryMutex);
  return mMemoryCost;
}

std::size_t BWImageCache::memoryCount() const {
  std::lock_guard<std::mutex> lock(mMemoryMutex);
  return mMemory.size();
}

// ---- disk ----

fs::path BWImageCache::diskPathForKey(const std::string& key) const {
  // The digest of the whole key: a key holding a NUL byte must not share a file with its
  // prefix, so NULs are spelled out before hashing.
  std::string text;
  text.reserve(key.size());
  for (char c : key) text += c == '\0' ? std::string("%00") : std::string(1, c);
  return mOptions.diskFolder / BWString::stringOfMD5(text).value_or("empty");
}

std::optional<Image> BWImageCache::diskLookup(const std::string& key) {
  if (mOptions.hooks.diskLookup) {
    std::optional<Image> picture;
    if (mOptions.hooks.diskLookup(key, &picture)) return picture;
  }
  const fs::path path = diskPathForKey(key);
  // With an error code a missing folder or a refused access counts as no file instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto image = Image::decodeFile(path);
  if (!image) LogMgr::debug(kTag, "unreadable cache file %s", path.string().c_str());
  return image;
}

void BWImageCache::queryDiskCacheForKey(const std::string& key, QueryDone done) {
  if (auto image = imageFromMemoryCacheForKey(key)) {
    // A memory hit is also handed over through the main loop, so done arrives by the same route
    // whatever the source.
    postToMain([done = std::move(done), image = std::move(image)]() mutable {
      if (done) done(std::move(image), BWImageCacheType::Memory);
    });
    return;
  }
  auto self = shared_from_this();
  mQueue->async([self, key, done = std::move(done)]() mutable {
    std::optional<Image> image = self->diskLookup(key);
    // An empty picture counts as a miss, which lets the request go on to a download.
    if (image && image->empty()) image.reset();
    if (image) self->keepInMemory(key, *image);
    self->postToMain([done = std::move(done), image = std::move(image)]() mutable {
      if (!done) return;
      // Worked out before the call, because the order in which arguments are evaluated is not
      // fixed and the picture is moved in one of them.
      const auto type = image ? BWImageCacheType::Disk : BWImageCacheType::None;
      done(std::move(image), type);
    });
  });
}

void BWImageCache::storeImage(const std::string& key, const Image& image,
                              std::optional<std::vector<std::uint8_t>> data, bool toDisk) {
  // Memory is filled at once on the calling thread, so a lookup finds the picture before its file
  // has been written.
  keepInMemory(key, image);
  if (!toDisk || !data) return;
  auto self = shared_from_this();
  mQueue->async([self, key, data = std::move(data)] {
    std::error_code ec;
    // Done at every write, so a folder removed while the program runs is made again.
    fs::create_directories(self->mOptions.diskFolder, ec);
    if (!platform::files::writeAtomically(self->diskPathForKey(key), *data,
                                          platform::files::WriteMode::Replace, &ec)) {
      LogMgr::warn(kTag, "cannot keep a picture on disk: %s", ec.message().c_str());
    }
  });
}

// ---- requests ----

std::shared_ptr<BWImageCache::Request> BWImageCache::loadImageWithURL(const std::string& url,
                                                                     unsigned options,
                                                                     Completion completed) {
  auto request = std::make_shared<Request>();
  auto self = shared_from_this();
  queryDiskCacheForKey(url, [self, url, options, request, completed = std::move(completed)](
                                std::optional<Image> image, BWImageCacheType type) {
    // On the main loop.
    if (request->isCancelled() || !completed) return;
    // Asked before the refresh option is looked at, so that option cannot send such a URL to the
    // downloader.
    if (self->mOptions.hooks.neverDownload && self->mOptions.hooks.neverDownload(url)) {
      completed(std::move(image), type, true, {});
      return;
    }
    const bool refresh = (options & BWImageRequestRefreshCached) != 0;
    if (image && !refresh) {
      completed(std::move(image), type, true, {});
      return;
    }
    if (image) completed(std::move(image), type, false, {});
    self->download(url, request, completed);
  });
  return request;
}

void BWImageCache::download(const std::string& url, const std::shared_ptr<Request>& request,
                            const Completion& completed) {
  auto self = shared_from_this();
  // Cancellation is checked again on the main loop, so a cancel() that comes before the report
  // runs there still suppresses it.
  auto report = [self, request, completed](std::optional<Image> image, std::string error) {
    self->postToMain([request, completed, image = std::move(image), error = std::move(error)] {
      if (request->isCancelled()) return;
      completed(image, BWImageCacheType::None, true, error);
    });
  };
  if (!mOptions.downloader) {
    report(std::nullopt, "no downloader");
    return;
  }
  const bool queued = mDispatcher->global().async([self, url, request, report] {
    // Spares the transfer when the request was cancelled while waiting for a pool thread.
    if (request->isCancelled()) return;
    BWImageDownload fetched = self->mOptions.downloader(url);
    if (!fetched.data) {
      report(std::nullopt, fetched.error.empty() ? "download failed" : fetched.error);
      return;
    }
    auto image = Image::decode(*fetched.data);
    if (!image) {
      report(std::nullopt, "not a picture");
      return;
    }
    // The file gets the bytes as received, not a new encoding. This comes before the report, which
    // moves the picture away.
    self->storeImage(url, *image, std::move(fetched.data), true);
    report(std::move(image), {});
  });
  // A task that was not queued will never report, so the request gets its last report from here.
  if (!queued) report(std::nullopt, "shutting down");
}
