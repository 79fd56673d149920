// Shared pieces of the download-task tests: job helpers, items and records, a
// received-files store over a test folder, and a listener that records every event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/share/IRemoteFileStore.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/JobHelper.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "core/tasks/DownloadTask.h"
#include "core/tasks/Task.h"
#include "fixtures/ManualJobHelper.h"
#include "fixtures/MovingFileStore.h"

namespace brindlow::tasktest {

using testing_support::ManualJobHelper;

// One thread per job, as the platform's growing pool behaves; joins them all at the end.
class ThreadJobHelper : public sdk::common::IJobHelper {
 public:
  // A std::thread destroyed while still joinable ends the process, so the threads are joined
  // before the members go.
  ~ThreadJobHelper() override { joinAll(); }
  void exec(std::function<void()> job) override { start(std::move(job)); }
  void execZ(std::function<void()> job) override { start(std::move(job)); }
  // Takes the list out under the lock and joins without it: a job still running may start another,
  // and start needs the same mutex. The loop repeats until a pass finds the list empty, which also
  // catches jobs started by the jobs just joined. Not for use from a job, since a thread can't
  // join itself.
  void joinAll() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mMutex);
        threads.swap(mThreads);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  void start(std::function<void()> job) {
    std::lock_guard lock(mMutex);
    // The thread is created under the lock, so joinAll either finds it in the list or runs before
    // it exists.
    mThreads.emplace_back(std::move(job));
  }
  std::mutex mMutex;
  std::vector<std::thread> mThreads;
};

// Installs a job helper for the scope of a test.
template <typename Helper>
struct ScopedJobHelper {
  ScopedJobHelper() : helper(std::make_shared<Helper>()) {
    sdk::common::JobHelper::setJobHelper(helper);
  }
  // Installs null and not the helper that was there before, so an inner scope doesn't bring an
  // outer one back.
  ~ScopedJobHelper() { sdk::common::JobHelper::setJobHelper(nullptr); }
  std::shared_ptr<Helper> helper;
};

// Builds an item of the class that fits the type. Apps are built from JSON and the rest from the
// property map, so for an app the path argument has no effect; a type without a case of its own
// becomes a FileItem.
inline sdk::content::ContentItemPtr makeItem(sdk::content::ContentType type, const std::string& id,
                                             const std::wstring& name, const std::wstring& path,
                                             int64_t size, bool thumbnail = false) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put(sdk::content::KEY_ID, id);
  map->put(sdk::content::KEY_VER, std::string("1"));
  map->put(sdk::content::KEY_NAME, name);
  map->put(sdk::content::KEY_FILE_PATH, path);
  map->put(sdk::content::KEY_FILE_SIZE, static_cast<long long>(size));
  map->put(sdk::content::KEY_HAS_THUMBNAIL, thumbnail);
  switch (type) {
    case sdk::content::CONTENT_TYPE_MUSIC: return std::make_shared<sdk::content::MusicItem>(map);
    case sdk::content::CONTENT_TYPE_VIDEO: return std::make_shared<sdk::content::VideoItem>(map);
    case sdk::content::CONTENT_TYPE_PHOTO: return std::make_shared<sdk::content::PhotoItem>(map);
    case sdk::content::CONTENT_TYPE_APP: {
      auto json = std::make_shared<Json::Value>(Json::objectValue);
      (*json)["type"] = "app";
      (*json)["id"] = id;
      (*json)["ver"] = "1";
      (*json)["name"] = sdk::common::WStringToString(name);
      (*json)["filesize"] = Json::Int64(size);
      (*json)["has_thumbnail"] = thumbnail;
      return std::make_shared<sdk::content::AppItem>(json);
    }
    case sdk::content::CONTENT_TYPE_CONTACT:
      return std::make_shared<sdk::content::ContactItem>(map);
    default: return std::make_shared<sdk::content::FileItem>(map);
  }
}

inline sdk::channel::ShareRecordPtr receivedRecord(const sdk::content::ContentItemPtr& item,
                                                   const std::string& device = "peer-1") {
  auto record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
  record->setDevice(device, L"Peer");
  return record;
}

inline sdk::channel::ShareRecordPtr receivedCollection(
    const sdk::channel::ShareCollectionPtr& collection, const std::string& device = "peer-1") {
  auto record = sdk::channel::ShareRecordFactory::createCollectionRecord(
      sdk::channel::SHARE_TYPE_RECEIVE, collection);
  record->setDevice(device, L"Peer");
  return record;
}

// Received files under one test folder: <root>/<type name>, <root>/.thumbnails.
class FolderStore : public testing_support::MovingFileStore {
 public:
  explicit FolderStore(std::filesystem::path root) : mRoot(std::move(root)) {}
  std::wstring getRootDir() override { return mRoot.wstring(); }
  std::wstring getTempDir() override { return dir("temp"); }
  std::wstring getTempFilePath(const std::wstring& name) override {
    return (std::filesystem::path(getTempDir()) / name).wstring();
  }
  // The second argument is ignored, so files of one type land in one folder whatever it says.
  std::wstring getMediaDir(sdk::content::ContentType type, const std::wstring*) override {
    return dir(sdk::content::contentTypeToName(type));
  }
  std::wstring getThumbnailDir() override { return dir(".thumbnails"); }
  // Joins device and item into one file name. Slashes and dots become underscores, so an id that
  // looks like a path adds no folders: "peer-1" and "a/b.c" give "peer-1_a_b_c". The content type
  // takes no part.
  std::wstring getThumbnailPath(const std::wstring& device, sdk::content::ContentType,
                                const std::wstring& item) override {
    std::string key = sdk::common::WStringToString(device + L"_" + item);
    for (char& c : key) {
      if (c == '/' || c == '.') c = '_';
    }
    return (std::filesystem::path(getThumbnailDir()) / key).wstring();
  }

 private:
  // Creates the folder on each request, which does nothing when it exists, so a caller can open a
  // file there at once.
  std::wstring dir(const std::string& name) {
    std::filesystem::create_directories(mRoot / name);
    return (mRoot / name).wstring();
  }
  std::filesystem::path mRoot;
};

// Every event, in arrival order, as text; onPrepare runs prepare() with the base URL.
class RecordingListener : public sdk::tasks::ITaskSchedulerListener {
 public:
  // Read by onPrepare without a lock, as onErrorHook is by onError: set both before jobs can run.
  std::string baseUrl;
  std::atomic<bool> prepareAnswer{true};
  std::atomic<bool> retryAnswer{false};
  std::function<void(const sdk::tasks::TaskPtr&, int)> onErrorHook;

  bool onPrepare(const sdk::tasks::TaskPtr& task) override {
    add("prepare " + task->mId);
    if (auto download = std::dynamic_pointer_cast<sdk::tasks::DownloadTask>(task)) {
      download->prepare(baseUrl);
    }
    // The download is prepared even when the answer is going to be false.
    return prepareAnswer;
  }
  // Progress leaves no text event, so lists from events() don't depend on how many reports came.
  void onProgress(const sdk::tasks::TaskPtr& task, int64_t total, int64_t completed) override {
    ++progressCount;
    lastProgress = completed;
    (void)task;
    (void)total;
  }
  void onItemCompleted(const sdk::tasks::TaskPtr&, const std::string& itemId,
                       const std::wstring& path) override {
    add("item " + itemId + " " + sdk::common::WStringToString(path));
  }
  void onCompleted(const sdk::tasks::TaskPtr& task) override {
    add("completed " + task->mId);
    // Counted after the event is stored: a test that waits for the count finds the text already
    // there.
    ++completedCount;
  }
  bool onError(const sdk::tasks::TaskPtr& task, int code) override {
    // Holds the retry count as it stands when the listener is asked, in the form "error T 6 retry
    // 0".
    add("error " + task->mId + " " + std::to_string(code) + " retry " +
        std::to_string(task->mRetryCount.load()));
    ++errorCount;
    // Runs before the answer is read, so the hook may set retryAnswer for this very error.
    if (onErrorHook) onErrorHook(task, code);
    return retryAnswer;
  }

  // Returns a copy, so the caller can walk it while jobs go on adding.
  std::vector<std::string> events() {
    std::lock_guard lock(mMutex);
    return mEvents;
  }
  int count(const std::string& prefix) {
    std::lock_guard lock(mMutex);
    int n = 0;
    // rfind from position 0 can match only at the start, which makes this a prefix test: "prepare
    // N" would count "prepare N2" as well.
    for (const auto& e : mEvents) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::atomic<int> progressCount{0};
  std::atomic<int64_t> lastProgress{0};
  std::atomic<int> completedCount{0};
  std::atomic<int> errorCount{0};

 private:
  void add(const std::string& event) {
    std::lock_guard lock(mMutex);
    mEvents.push_back(event);
  }
  std::mutex mMutex;
  std::vector<std::string> mEvents;
};

}  // namespace brindlow::tasktest
