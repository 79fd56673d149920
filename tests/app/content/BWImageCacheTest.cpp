/*
 * Tests a picture cache that answers a URL from memory, from its lookup hooks or disk files, or by
 * a download. Lookups run on the cache's own serial queue and results are reported on the main
 * loop, which runs only when a test drives it. load() therefore starts a request and runs the loop
 * until the reports are in, and drainQueue() has to come before a look at the disk folder. The
 * hooks and the HTTP downloader are also tested alone.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/content/ContentFixture.h"
#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/MediaFiles.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/http/HttpServer.h"

using namespace testing_support;
using platform::Image;
using platform::dispatch::Dispatcher;
namespace fs = std::filesystem;

namespace {

// One call of the completion, kept as it came, together with whether it ran on the main loop.
struct Report {
  std::optional<Image> image;
  BWImageCacheType type = BWImageCacheType::None;
  bool finished = false;
  std::string error;
  bool onMain = false;
};

// A cache with the local-thumbnail hooks on a dispatcher of its own, a downloader that
// counts its calls and serves the bytes set in `served`, and helpers that run the main loop
// until the reports arrived.
class ImageCacheTest : public ContentFixture {
 protected:
  void SetUp() override {
    ContentFixture::SetUp();
    cache = makeCache();
  }
  void TearDown() override {
    // The provider is set through a free function and not on the cache, so it would outlive this
    // test and what its lambda captured.
    BWSetAssetThumbnailProvider(nullptr);
    dispatcher->shutdown();
    ContentFixture::TearDown();
  }
  std::shared_ptr<BWImageCache> makeCache(std::size_t memoryLimit = 32 * 1024 * 1024) {
    BWImageCacheOptions options;
    // Each cache made here uses the same folder, so a second one starts with empty memory but
    // finds the files that the first one wrote.
    options.diskFolder = at("cache");
    options.memoryLimitBytes = memoryLimit;
    options.hooks = BWLocalThumbnailCacheHooks();
    options.downloader = [this](const std::string& url) {
      // Guards downloads, which downloadCount() reads under the same mutex.
      std::lock_guard<std::mutex> lock(mutex);
      downloads.push_back(url);
      BWImageDownload result;
      if (served) result.data = *served;
      else result.error = "refused";
      return result;
    };
    options.dispatcher = dispatcher;
    return BWImageCache::create(std::move(options));
  }
  std::vector<Report> load(const std::string& url, unsigned options = BWImageRequestDefault,
                           std::size_t reports = 1) {
    // The callback shares ownership of the list, so a report that comes after this function
    // returned still has somewhere to go.
    auto list = std::make_shared<std::vector<Report>>();
    auto& loop = dispatcher->main();
    cache->loadImageWithURL(url, options,
                            [list, &loop](std::optional<Image> image, BWImageCacheType type,
                                          bool finished, const std::string& error) {
                              list->push_back({image, type, finished, error, loop.isCurrent()});
                            });
    runUntil([&] { return list->size() >= reports; });
    return *list;
  }
  void runUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(testing_support::runMainUntil(*dispatcher, done));
    // Runs what is still queued after the condition is met, so that a surplus report lands in the
    // list and fails a test that expects exactly one.
    dispatcher->main().runUntilIdle();
  }
  // Waits for the cache's queue to run everything queued before.
  void drainQueue() {
    bool done = false;
    // A serial queue keeps its order, so this task runs after everything queued before it. It sets
    // the flag through the main loop, which keeps the flag on one thread.
    dispatcher->serialQueue(BWImageCache::kQueueLabel)->async([&] {
      dispatcher->main().async([&] { done = true; });
    });
    runUntil([&] { return done; });
  }
  std::size_t downloadCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return downloads.size();
  }
  std::size_t diskFiles() {
    std::error_code ec;
    std::size_t n = 0;
    // With the error_code overloads a folder that does not exist counts as zero files instead of
    // throwing.
    for (fs::directory_iterator it(at("cache"), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<Dispatcher> dispatcher =
      std::make_shared<Dispatcher>(platform::dispatch::DispatcherOptions{clock, {}});
  std::shared_ptr<BWImageCache> cache;
  std::mutex mutex;
  std::vector<std::string> downloads;
  std::optional<std::vector<std::uint8_t>> served;
};

TEST_F(ImageCacheTest, LocalFileUrlsAreMadeHereAndNeverDownloaded) {
  ASSERT_TRUE(splitPicture(640, 480).saveJpeg(at("photo.jpg"), 90));
  writeBytes(at("paper.pdf"), {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
  // A PDF and a missing file still end with one finished report, with neither picture nor error.
  // The last row names the photo again with an upper-case scheme and a host.
  struct Case {
    std::string url;
    bool picture;
  } cases[] = {{BWFileURL(at("photo.jpg").string()), true},
               {BWFileURL(at("paper.pdf").string()), false},
               {BWFileURL(at("missing.jpg").string()), false},
               {"FILE://localhost" + at("photo.jpg").string(), true}};
  for (const auto& c : cases) {
    auto reports = load(c.url);
    ASSERT_EQ(reports.size(), 1u) << c.url;
    const Report& r = reports[0];
    EXPECT_TRUE(r.finished) << c.url;
    EXPECT_TRUE(r.onMain) << c.url;
    EXPECT_TRUE(r.error.empty()) << c.url;
    ASSERT_EQ(r.image.has_value(), c.picture) << c.url;
    if (c.picture) {
      EXPECT_EQ(r.type, BWImageCacheType::Disk);
      EXPECT_EQ(r.image->width(), 80);
      EXPECT_EQ(r.image->height(), 80);
      // In the 80 x 80 thumbnail the red and blue halves meet near x = 40, so 15 and 65 lie well
      // inside either half, away from blurred edge pixels.
      EXPECT_TRUE(isRed(r.image->pixel(15, 40)));
      EXPECT_TRUE(isBlue(r.image->pixel(65, 40)));
    }
  }
  EXPECT_EQ(downloadCount(), 0u);
  // The pictures live in memory only.
  drainQueue();
  EXPECT_EQ(diskFiles(), 0u);
  auto again = load(cases[0].url);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].type, BWImageCacheType::Memory);
  // Memory is keyed by the URL as written, so one photo takes two entries; the two URLs without a
  // picture take none.
  EXPECT_EQ(cache->memoryCount(), 2u);  // the two spellings of the photo's URL
}

TEST_F(ImageCacheTest, AssetsLibraryUrlsComeFromTheLibraryOrFollowTheUsualRule) {
  const std::string present = "assets-library://asset/asset.JPG?id=A&ext=JPG";
  const std::string deleted = "assets-library://asset/asset.JPG?id=GONE&ext=JPG";
  BWSetAssetThumbnailProvider([](const std::string& url) -> std::optional<Image> {
    // The "&" belongs to the search, so that an id which merely begins with "A" does not match.
    if (url.find("id=A&") == std::string::npos) return std::nullopt;
    return Image::solid(150, 150, {0, 200, 0, 255});
  });
  auto found = load(present);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].image);
  EXPECT_EQ(found[0].image->width(), 150);  // as the library gives it, not scaled
  EXPECT_EQ(found[0].type, BWImageCacheType::Disk);
  EXPECT_EQ(downloadCount(), 0u);

  // Nothing found: the request goes on as for any URL the cache holds nothing for.
  auto missing = load(deleted);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_FALSE(missing[0].image);
  // The fixture's downloader refuses because served was never set; its error text reaches the
  // report unchanged.
  EXPECT_EQ(missing[0].error, "refused");
  EXPECT_EQ(downloadCount(), 1u);
}

TEST_F(ImageCacheTest, WebPicturesAreDownloadedOnceAndKeptOnDisk) {
  const std::string url = "http://127.0.0.1:9/picture.png";
  served = Image::solid(30, 20, {0, 0, 255, 255}).encodePng();
  auto first = load(url);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].image);
  // None marks a picture that came from neither memory nor disk, but from the download.
  EXPECT_EQ(first[0].type, BWImageCacheType::None);
  EXPECT_TRUE(first[0].finished);
  EXPECT_TRUE(first[0].onMain);
  EXPECT_EQ(first[0].image->width(), 30);
  EXPECT_EQ(downloadCount(), 1u);
  // The file is written on the cache's queue and may not exist yet when the report arrives.
  drainQueue();
  EXPECT_TRUE(fs::exists(cache->diskPathForKey(url)));

  EXPECT_EQ(load(url)[0].type, BWImageCacheType::Memory);
  cache = makeCache();  // a new process: memory empty, the disk file stays
  auto fromDisk = load(url);
  ASSERT_TRUE(fromDisk[0].image);
  EXPECT_EQ(fromDisk[0].type, BWImageCacheType::Disk);
  EXPECT_EQ(downloadCount(), 1u);

  // A refresh reports the cached picture first, then the downloaded one.
  served = Image::solid(10, 10, {255, 0, 0, 255}).encodePng();
  // Asks for two reports, because load() would otherwise stop waiting once the cached picture was
  // reported.
  auto refreshed = load(url, BWImageRequestRefreshCached, 2);
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_FALSE(refreshed[0].finished);
  EXPECT_EQ(refreshed[0].image->width(), 30);
  EXPECT_TRUE(refreshed[1].finished);
  EXPECT_EQ(refreshed[1].image->width(), 10);
  // The refreshed picture takes the place of the old one under the same key, so memory must not go
  // on serving the one 30 pixels wide.
  EXPECT_EQ(cache->imageFromMemoryCacheForKey(url)->width(), 10);

  // Bytes that are no picture fail and are not kept.
  served = std::vector<std::uint8_t>{'n', 'o', 'p', 'e'};
  auto broken = load("http://127.0.0.1:9/broken.png");
  EXPECT_FALSE(broken[0].image);
  EXPECT_EQ(broken[0].error, "not a picture");
  drainQueue();
  EXPECT_FALSE(fs::exists(cache->diskPathForKey("http://127.0.0.1:9/broken.png")));
}

TEST_F(ImageCacheTest, CancelledRequestsReportNothing) {
  ASSERT_TRUE(splitPicture(64, 64).savePng(at("p.png")));
  bool called = false;
  auto request = cache->loadImageWithURL(
      BWFileURL(at("p.png").string()), BWImageRequestDefault,
      [&](std::optional<Image>, BWImageCacheType, bool, const std::string&) { called = true; });
  // The main loop has not run since the request was made, so no report can have come before the
  // cancel. Draining the queue and the loop afterwards gives a late report every chance to show
  // up.
  request->cancel();
  drainQueue();
  dispatcher->main().runUntilIdle();
  EXPECT_FALSE(called);
}

TEST_F(ImageCacheTest, MemoryIsBoundedByBytesLeastRecentlyUsedOutFirst) {
  // 10 x 10 RGB pictures: 300 bytes of bitmap each (rows of 30 bytes, no padding needed
  // beyond gdk's 4-byte rowstride: 32 x 9 + 30 = 318).
  const Image small = Image::solid(10, 10, {1, 2, 3, 255});
  const std::size_t each = 318;
  // Room for 3 x 318 = 954 bytes: three pictures fill the limit exactly and all stay.
  cache = makeCache(each * 3);
  cache->storeImage("a", small);
  cache->storeImage("b", small);
  cache->storeImage("c", small);
  EXPECT_EQ(cache->memoryCost(), each * 3);
  EXPECT_TRUE(cache->imageFromMemoryCacheForKey("a"));  // "a" is now the most recent
  // The lookup above moved "a" to the front, so the order of age is now b, c, a, and storing "d"
  // has to push out "b".
  cache->storeImage("d", small);
  EXPECT_FALSE(cache->imageFromMemoryCacheForKey("b"));
  EXPECT_TRUE(cache->imageFromMemoryCacheForKey("a"));
  EXPECT_TRUE(cache->imageFromMemoryCacheForKey("c"));
  EXPECT_TRUE(cache->imageFromMemoryCacheForKey("d"));
  // At least 100 x 300 = 30,000 bytes against a limit of 954. A picture that can never fit is not
  // kept, and it must not drive out the three that are there.
  cache->storeImage("huge", Image::solid(100, 100, {1, 2, 3, 255}));
  EXPECT_FALSE(cache->imageFromMemoryCacheForKey("huge"));
  EXPECT_EQ(cache->memoryCount(), 3u);
}

// Lookups run one at a time on the cache's own queue, even while one waits for the photo
// library; the main loop stays free meanwhile.
TEST_F(ImageCacheTest, LookupsRunOneAtATimeOnTheCachesQueue) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> onQueue{true};
  // Holds each lookup at the gate until the test opens it, and counts how many are inside at once.
  // If two lookups overlapped, most would reach 2.
  BWSetAssetThumbnailProvider([&](const std::string&) -> std::optional<Image> {
    const int now = ++running;
    most = std::max(most.load(), now);
    if (!dispatcher->serialQueue(BWImageCache::kQueueLabel)->isCurrent()) onQueue = false;
    std::unique_lock<std::mutex> lock(gate);
    // The condition is tested again after each wake-up, and a lookup that arrives after the gate
    // was opened passes without waiting.
    opened.wait(lock, [&] { return open; });
    --running;
    return Image::solid(5, 5, {0, 0, 0, 255});
  });
  auto reports = std::make_shared<std::vector<Report>>();
  for (int i = 0; i < 3; ++i) {
    // Called directly and not through load(), which would wait for a report that cannot come while
    // the gate is shut. The ids differ, so each request has a key of its own.
    cache->loadImageWithURL("assets-library://asset/a.JPG?id=" + std::to_string(i), 0,
                            [reports](std::optional<Image> image, BWImageCacheType type, bool f,
                                      const std::string& e) {
                              reports->push_back({image, type, f, e, true});
                            });
  }
  dispatcher->main().runUntilIdle();  // the main loop does not wait for the library
  EXPECT_TRUE(reports->empty());
  {
    std::lock_guard<std::mutex> lock(gate);
    // Changed under the mutex, so that a lookup between testing the flag and going to sleep cannot
    // miss the notification.
    open = true;
  }
  opened.notify_all();
  runUntil([&] { return reports->size() == 3; });
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(onQueue.load());
}

TEST(ImageHooks, FileUrlsAndLocalKeys) {
  struct Case {
    const char* url;
    bool file;
  } cases[] = {{"file:///var/x.jpg", true},
               {"File:/x", true},
               {"assets-library://asset/asset.JPG?id=A&ext=JPG", false},
               {"http://h/file:///x", false},
               {"fil", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(BWIsFileURL(c.url), c.file) << c.url;
  auto hooks = BWLocalThumbnailCacheHooks();
  // Starts out holding a picture, so the last check on it proves that the hook cleared it.
  std::optional<Image> picture = Image::solid(1, 1, {});
  // False means that the key is not one for the hook. True means that the hook has answered, even
  // if it found no picture, as with the missing file below.
  EXPECT_FALSE(hooks.diskLookup("http://h/x.png", &picture));
  EXPECT_TRUE(hooks.diskLookup("file:///nonexistent/x.jpg", &picture));
  EXPECT_FALSE(picture);
  // These URLs may still go on to the downloader, which is what happens when the library finds
  // nothing.
  EXPECT_FALSE(hooks.neverDownload("assets-library://asset/a.JPG?id=A"));
}

// The HTTP downloader on loopback: a body, a failure status, a body over the limit, and a
// scheme it refuses.
TEST(ImageHttpDownloader, FetchesBoundedBodiesOverHttpOnly) {
  platform::http::Server server([](platform::http::Request& request) {
    using platform::http::Response;
    if (request.path() == "/ok.png") return platform::http::respond(Response::data(200, "PNGDATA", "image/png"));
    if (request.path() == "/big.png") {
      return platform::http::respond(Response::data(200, std::string(5000, 'x'), "image/png"));
    }
    return platform::http::respond(Response::data(404, "missing", "text/plain"));
  });
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";
  std::string error;
  ASSERT_TRUE(server.start(options, &error)) << error;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The limit is 1000 bytes: "PNGDATA" fits, while the 5000 bytes of "/big.png" do not.
  auto download = BWImageHttpDownloader(1000);
  auto ok = download(base + "/ok.png");
  ASSERT_TRUE(ok.data);
  EXPECT_EQ(std::string(ok.data->begin(), ok.data->end()), "PNGDATA");
  // The 404 answer has a body too, "missing", but the status must keep it from being taken for
  // picture data.
  EXPECT_FALSE(download(base + "/none.png").data);
  auto big = download(base + "/big.png");
  EXPECT_FALSE(big.data);
  EXPECT_NE(big.error.find("larger"), std::string::npos);
  // Any local file will do here: the scheme is refused with an error text, so the contents never
  // come back as data.
  auto file = download("file:///etc/hostname");
  EXPECT_FALSE(file.data);
  EXPECT_FALSE(file.error.empty());
  server.stop();
}

}  // namespace
