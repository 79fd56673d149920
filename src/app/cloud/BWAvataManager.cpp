/*
 * Collects statistics records in a cache file, separated by line feeds, and uploads the whole file
 * in one request. postData queues an append followed by doPostCache, which renames the cache to
 * the sending file so that new records start a fresh cache during the upload. finishUpload then
 * deletes the sending file or has its records put back in front of the newer ones. All this work
 * on the files and the upload state runs on one serial queue and therefore takes no lock. Without
 * a host, nothing is recorded or sent.
 */
#include "app/cloud/BWAvataManager.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <utility>

#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "BWAvataManager";

// Nothing for an unreadable file, as opposed to an empty string for an empty one; restoreSending
// must tell the two apart.
std::optional<std::string> readAll(const fs::path& path) {
  const auto bytes = platform::files::readFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Replaces the file's content in one step (a temporary file renamed over it).
bool writeWhole(const fs::path& path, const std::string& content) {
  // The temporary file lies beside its target, so the rename stays within one directory. Until the
  // rename succeeds the old content is untouched.
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

}  // namespace

std::shared_ptr<BWAvataManager> BWAvataManager::defaultManager() {
  static std::once_flag once;
  // The pointer is never deleted, so the manager stays usable while static objects are destroyed
  // at exit.
  static std::shared_ptr<BWAvataManager>* manager = nullptr;
  std::call_once(once, [] {
    Options options;
    options.engine = BWAvatarEngine::standardOptions();
    manager = new std::shared_ptr<BWAvataManager>(create(std::move(options)));
  });
  return *manager;
}

std::shared_ptr<BWAvataManager> BWAvataManager::create(Options options) {
  std::shared_ptr<BWAvataManager> manager(new BWAvataManager(std::move(options)));
  // A sending file left by a run that ended during an upload holds the oldest records.
  if (manager->mConfigured) {
    // Queued before the manager is handed out, so on the serial queue it runs ahead of any append
    // and the older records keep their place. The weak pointer lets the manager go away without
    // waiting for the task.
    std::weak_ptr<BWAvataManager> weak = manager;
    manager->mQueue->async([weak] {
      if (auto self = weak.lock()) self->restoreSending();
    });
  }
  return manager;
}

namespace {
BWAvatarEngine::Options withDispatcher(BWAvatarEngine::Options engine,
                                       const std::shared_ptr<platform::dispatch::Dispatcher>& d,
                                       std::shared_ptr<const std::atomic<bool>> cancel) {
  // Fills in only what the caller left unset.
  if (!engine.dispatcher) engine.dispatcher = d;
  if (!engine.cancel) engine.cancel = std::move(cancel);
  return engine;
}
}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// mDispatcher must come before mQueue, and mDispatcher, mCancel and mConfigured before mServer,
// whose initialiser uses the first two and moves away the engine options that mConfigured reads.
BWAvataManager::BWAvataManager(Options options)
    : mDispatcher(options.dispatcher ? options.dispatcher
                                     : platform::dispatch::Dispatcher::shared()),
      mQueue(mDispatcher->serialQueue(kQueueLabel)),
      mCacheFile(options.cacheFile.empty() ? platform::AppHome::documents() / kCacheName
                                           : options.cacheFile),
      mConfigured(!options.engine.host.empty()),
      mServer(withDispatcher(std::move(options.engine), mDispatcher, mCancel)) {}

fs::path BWAvataManager::sendingFilePath() const { return mCacheFile.string() + ".sending"; }

void BWAvataManager::removeFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Without a host not even a record is made: its template would start a statistics session in
// the user defaults.
void BWAvataManager::enterView(const std::string& page) {
  if (!mConfigured) return;
  if (auto record = BWAvatarData::createAccessPageIsInPage(page, true)) postData(*record);
}

void BWAvataManager::exitView(const std::string& page) {
  if (!mConfigured) return;
  if (auto record = BWAvatarData::createAccessPageIsInPage(page, false)) postData(*record);
}

void BWAvataManager::customEvent(const std::string& name, const std::string& label,
                                 int32_t value, const Json::Value& params) {
  if (!mConfigured) return;
  postData(BWAvatarData::createCustomEvent(name, label, value, params));
}

// The body is captured when the call is made, so the record need not outlive it. If the manager is
// gone by the time the task runs, the record is dropped.
void BWAvataManager::postData(const BWAvatarData& record) {
  if (!mConfigured) return;
  std::weak_ptr<BWAvataManager> weak = weak_from_this();
  mQueue->async([weak, body = record.body()] {
    auto self = weak.lock();
    if (!self) return;
    self->append(body);
    self->doPostCache();
  });
}

// Tries to send at once, whatever the post gap says. done runs when the upload in progress ends,
// successful or not, or straight away if there is none, for instance because the cache is empty or
// the server unreachable. It runs on the queue, or on the calling thread when there is no host or
// the queue refuses the task.
void BWAvataManager::postCache(std::function<void()> done) {
  if (!mConfigured) {
    if (done) done();
    return;
  }
  std::weak_ptr<BWAvataManager> weak = weak_from_this();
  const bool queued = mQueue->async([weak, done] {
    auto self = weak.lock();
    if (!self) {
      if (done) done();
      return;
    }
    self->mLastPostTime.reset();
    self->doPostCache();
    if (!done) return;
    if (self->mUploading) {
      self->mWaiters.push_back(done);
    } else {
      done();
    }
  });
  if (!queued && done) done();
}

// Must not be called on the manager's own queue: it would block the task it is waiting for until
// the limit passes. False means the limit passed; the cancel flag is then raised, and doPostCache
// lowers it again before the next upload.
bool BWAvataManager::postCacheAndWait(std::chrono::milliseconds limit) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the callback, which may still run after this method has timed out and returned.
  auto wait = std::make_shared<Wait>();
  postCache([wait] {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mutex);
  if (wait->cv.wait_for(lock, limit, [&] { return wait->done; })) return true;
  mCancel->store(true);
  return false;
}

void BWAvataManager::append(const std::string& body) {
  // The extra byte counts the line feed. A record this large is refused here, since trimming could
  // not make it fit by dropping older ones.
  if (body.size() + 1 > kMaxCacheBytes) {
    LogMgr::warn(kTag, "a statistics record of %zu bytes is dropped", body.size());
    return;
  }
  std::error_code ec;
  fs::create_directories(mCacheFile.parent_path(), ec);
  // Has to be asked before the stream opens, because opening creates the file. The line feed goes
  // in front of a record, so A and then B give "A\nB" with none at the end.
  const bool exists = fs::exists(mCacheFile, ec);
  std::ofstream out(mCacheFile, std::ios::binary | std::ios::app);
  if (exists) out << '\n';
  out << body;
  out.close();
  if (!out) LogMgr::warn(kTag, "cannot write the statistics cache %s", mCacheFile.c_str());
  trimCache();
}

// Drops the oldest whole records until the cache fits its bound.
void BWAvataManager::trimCache() {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(mCacheFile, ec);
  if (ec || size <= kMaxCacheBytes) return;
  std::optional<std::string> content = readAll(mCacheFile);
  if (!content) return;
  std::size_t from = 0;
  // With a bound of 10, "aaaa\nbbbb\ncccc" has 14 bytes; the first line feed is at 4, so from
  // becomes 5 and the remaining 9 bytes fit. A last record without a line feed ends the loop.
  while (content->size() - from > kMaxCacheBytes) {
    const std::size_t lineFeed = content->find('\n', from);
    if (lineFeed == std::string::npos) break;
    from = lineFeed + 1;
  }
  if (!writeWhole(mCacheFile, content->substr(from))) {
    LogMgr::warn(kTag, "cannot trim the statistics cache %s", mCacheFile.c_str());
  }
}

void BWAvataManager::doPostCache() {
  // Tested before the time is noted, so an unreachable server does not use up the gap.
  if (!mServer.reachable()) return;
  const auto now = mDispatcher->clock()->now();
  if (mLastPostTime && now - *mLastPostTime < kPostGap) return;
  // The attempt counts for the gap even when there turns out to be nothing to send.
  mLastPostTime = now;
  // The running upload still needs the sending file, which the rename below would replace.
  if (mUploading) return;
  std::error_code ec;
  if (!fs::exists(mCacheFile, ec)) return;
  const fs::path sending = sendingFilePath();
  fs::rename(mCacheFile, sending, ec);
  if (ec) {
    LogMgr::warn(kTag, "cannot move the statistics cache aside: %s", ec.message().c_str());
    return;
  }
  std::optional<std::string> content = readAll(sending);
  if (!content) {
    restoreSending();
    return;
  }
  mUploading = true;
  mCancel->store(false);
  std::weak_ptr<BWAvataManager> weak = weak_from_this();
  // Success, error and a refused start can each call finish; the first call wins and the others do
  // nothing. finishUpload is queued rather than called, so it runs on the serial queue whichever
  // thread reports the result, and mUploading stays true until then.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto queue = mQueue;
  auto finish = [weak, settled, queue](bool success) {
    if (settled->exchange(true)) return;
    queue->async([weak, success] {
      if (auto self = weak.lock()) self->finishUpload(success);
    });
  };
  const bool started = mServer.postDataOnCompletionOnError(
      std::vector<uint8_t>(content->begin(), content->end()),
      [finish](bool success) { finish(success); }, [finish](const BWError&) { finish(false); });
  if (!started) finish(false);
}

void BWAvataManager::finishUpload(bool success) {
  mUploading = false;
  if (success) {
    // The files are settled before the waiters run, so a waiter sees the outcome of the upload on
    // disk.
    removeFile(sendingFilePath());
  } else {
    restoreSending();
  }
  std::vector<std::function<void()>> waiters;
  waiters.swap(mWaiters);
  for (auto& waiter : waiters) waiter();
}

// Puts the records of the sending file back, before those appended since.
void BWAvataManager::restoreSending() {
  const fs::path sending = sendingFilePath();
  std::error_code ec;
  if (!fs::exists(sending, ec)) return;
  if (!fs::exists(mCacheFile, ec)) {
    fs::rename(sending, mCacheFile, ec);
  } else {
    std::optional<std::string> older = readAll(sending);
    std::optional<std::string> newer = readAll(mCacheFile);
    if (!older || !newer) return;
    // "a\nb" in the sending file and "c" in the cache give "a\nb\nc". An empty sending file adds
    // no separator, which would leave an empty record at the front.
    std::string merged = older->empty() ? *newer : *older + "\n" + *newer;
    if (!writeWhole(mCacheFile, merged)) {
      LogMgr::warn(kTag, "cannot put the unsent statistics back into %s", mCacheFile.c_str());
      return;
    }
    // Removed only once the merged cache is in place; the failures above leave both files as they
    // were.
    removeFile(sending);
  }
  // The merged records may exceed the bound, in which case the oldest are dropped first.
  trimCache();
}
