// The media save queue: writes received and captured photos and videos into the photo
// library, one at a time, on the serial queue "com.dispatch.saveMedia".
//
// Every pending file save is also a row of the table save (file_path, album, media_type), so
// that saves cut short by the end of the process are taken up again at the next start
// (loadHistoryToSave). A received file is deleted, and its item rows pointed at the new asset,
// only once the library copy is durable (flushed and renamed into place); the save row names
// the received file until that file is gone, so a crash at any step is finished at the next
// start, where a copy made before the crash is recognised by the library and not made twice.
//
// A write is tried three times, 0.5 s apart; after the last failure the file moves into the
// "unimport" folder of its kind, its item rows follow it, and the error is reported once. A
// video the library cannot take is refused at once (201); missing write access to the library
// (tested at every save) is 211, and the row then waits for a later start.
//
// Notifications, posted on the main thread: "BWMediaSaveServiceCountChange" (object: the
// number of queued items as int64_t) after every change of the queue;
// "BWMediaSaveServiceItemCompelete" (object: the content item of the written asset, possibly null)
// after each write; "BWMediaSaveServiceItemError" (object: the failed BWMediaSaveItem, user
// information "error" to its BWError) at each final failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWAssetItem.h"
#include "app/foundation/values/BWError.h"
#include "platform/image/Image.h"

namespace platform::dispatch {
class SerialQueue;
}
class BWAssetsLoader;

inline constexpr const char* BWMediaSaveServiceCountChange = "BWMediaSaveServiceCountChange";
inline constexpr const char* BWMediaSaveServiceItemCompelete = "BWMediaSaveServiceItemCompelete";
inline constexpr const char* BWMediaSaveServiceItemError = "BWMediaSaveServiceItemError";

// What one save writes.
struct BWMediaSaveObject {
  enum class Kind { Path, FileURL, Image };
  Kind kind = Kind::Path;
  // The path (stored or absolute) or file URL; after a successful write, the asset URL.
  std::string text;
  std::shared_ptr<const platform::Image> image;

  static BWMediaSaveObject path(std::string path);
  static BWMediaSaveObject fileURL(std::string url);
  static BWMediaSaveObject ofImage(platform::Image image);
  // Whether the object is a text (path, file URL or, after the write, asset URL).
  bool isText() const { return kind == Kind::Path || kind == Kind::FileURL; }
};

class BWMediaSaveItem {
 public:
  using Completion = std::function<void(const BWContentItemPtr&)>;
  using ErrorBlock = std::function<void(const BWError&)>;

  Completion completion;
  ErrorBlock errorBlock;
  std::optional<std::string> saveGroup;    // the album asked for; none for the program album
  std::optional<std::string> assetsGroup;  // the album folder it resolved to
  BWMediaSaveObject obj;
  int32_t type = 0;                        // 0 photo, anything else video
  BWAssetPtr asset;
  std::optional<std::string> assetURL;
  int32_t times = 3;                       // attempts left
};
using BWMediaSaveItemPtr = std::shared_ptr<BWMediaSaveItem>;

class BWMediaSaveService : public std::enable_shared_from_this<BWMediaSaveService> {
 public:
  static constexpr const char* kQueueLabel = "com.dispatch.saveMedia";
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS save (file_path TEXT PRIMARY KEY,album TEXT,media_type INTEGER)";
  static constexpr int32_t kTimes = 3;

  // The shared service over the shared photo-library loader, made on first use.
  static std::shared_ptr<BWMediaSaveService> defaultSaveService();
  // A service over the given loader (tests; the shared one is made through it).
  static std::shared_ptr<BWMediaSaveService> create(std::shared_ptr<BWAssetsLoader> loader);
  // Tests: makes `service` the shared one (null: made again on next use).
  static void setDefaultSaveServiceForTesting(std::shared_ptr<BWMediaSaveService> service);
  // Told of each save that failed for good (a video the library does not take, a write
  // that failed on its retry too), on the thread that found it: the usage report counts
  // them. The application installs it at start-up; none is the default.
  static void setFailedImportReporter(std::function<void()> report);
  ~BWMediaSaveService();

  // Whether the library may be written now: asked at every save.
  bool haveAssetAccess();
  // The program album name ("album.name", the display name when empty).
  static std::string brindlowAlbumName();

  void setErrorBlock(std::function<void(const BWError&)> block);
  // Queues a new save: a file path gets a row in table save first. Without access the
  // handler and the error block get 211 and the row stays for a later start.
  void saveMediaTypeWithGroupOnCompletionOnError(BWMediaSaveObject obj, int32_t type,
                                                 std::optional<std::string> group,
                                                 BWMediaSaveItem::Completion completion,
                                                 BWMediaSaveItem::ErrorBlock errorBlock);
  // Queues a resumed file save: no row is written, no access test made.
  void saveHistoryMediaTypeWithGroupOnCompletionOnError(BWMediaSaveObject obj, int32_t type,
                                                        std::optional<std::string> group,
                                                        BWMediaSaveItem::Completion completion,
                                                        BWMediaSaveItem::ErrorBlock errorBlock);
  // Queues only the finishing step of an asset already written into its album.
  void saveHistoryAssetsToAlbumWithGroup(const BWAssetPtr& asset, std::optional<std::string> group);
  // Resumes the rows of table save: reads them in one database block and takes them up on
  // the save queue (the database thread is never held while the library answers).
  void loadHistoryToSave();
  bool isSaving(const std::string& albumName);
  bool isImporting(const std::string& path);
  // The number of queued items.
  std::size_t count();
  // Whether nothing is queued or on its way into the queue (does not wait).
  bool isIdle();
  // Waits until the queue is empty or the time-out passes; true when it is empty.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

  // The album folder a name resolves to: one safe component, the program album when the
  // name is empty or nothing of it is usable.
  std::string createOrGetAssetsGroupByName(const std::optional<std::string>& name);

  // Tests: a file save stops once its item rows name the new asset, before the received
  // file is removed, as a kill at that point would leave it (the item stays first in the
  // queue, and nothing else is done).
  void stopAfterRowsMovedForTesting() { mStopAfterRowsMovedForTesting = true; }
  // Tests: the delay between attempts.
  void setRetryDelayForTesting(std::chrono::nanoseconds delay) { mRetryDelay = delay; }
  // Tests: how an attempt waits for the next, given the delay and the next attempt (by
  // default the next attempt runs on the save queue once the delay is over). Set before
  // anything is queued.
  using RetryTimer =
      std::function<void(std::chrono::nanoseconds delay, std::function<void()> attempt)>;
  void setRetryTimerForTesting(RetryTimer timer) { mRetryTimer = std::move(timer); }

 private:
  explicit BWMediaSaveService(std::shared_ptr<BWAssetsLoader> loader);
  BWMediaSaveItemPtr makeItem(BWMediaSaveObject obj, int32_t type, std::optional<std::string> group,
                              BWMediaSaveItem::Completion completion,
                              BWMediaSaveItem::ErrorBlock errorBlock);
  void enqueue(const BWMediaSaveItemPtr& item);
  void reportDenied(const BWMediaSaveItemPtr& item);
  // Steps run on the save queue.
  void next();
  // After an item that left the queue without the usual pause: the count posted, and the next
  // item started at once when one is left.
  void nextAtOnce();
  void saveToSystem(const BWMediaSaveItemPtr& item);
  void saveMediaBackUrlError(const BWMediaSaveItemPtr& item, const std::optional<std::string>& url,
                             const BWAssetPtr& asset, const std::optional<BWError>& error);
  void delayNext();
  void continueNext();
  void removeObject(const BWMediaSaveItemPtr& item);
  void importFailedError(const BWMediaSaveItemPtr& item, const BWError& error);
  void resumeRow(const std::string& path, const std::optional<std::string>& album, int32_t type);
  void postCount(std::size_t count);

  std::shared_ptr<BWAssetsLoader> mLoader;
  std::shared_ptr<platform::dispatch::SerialQueue> mQueue;
  std::mutex mLock;  // guards mToBeSave, mGroups and mAlertBlock (read from any thread)
  std::deque<BWMediaSaveItemPtr> mToBeSave;
  std::map<std::string, std::string> mGroups;
  std::function<void(const BWError&)> mAlertBlock;
  std::chrono::nanoseconds mRetryDelay{500000000};
  RetryTimer mRetryTimer;
  // Hand-overs to the queue not yet run (waitUntilIdle waits for them too).
  std::atomic<int64_t> mPending{0};
  std::atomic<bool> mStopAfterRowsMovedForTesting{false};
};
