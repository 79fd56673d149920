// The maker's statistics client: page views and custom events become statistics records
// (BWAvatarData), whose lines are appended to one cache file, Documents/.avatar.cache, and the
// whole cache is uploaded (BWAvatarEngine) at most once a minute, only with internet access.
// The first record of a run goes at once; a flush (the application resigning active) goes at
// once too, whatever the gap.
//
// Nothing is kept without a statistics host and its application token: until both are
// configured records are dropped and no cache file is made.
//
// Every file access and every upload decision runs on one serial queue. An upload first moves
// the cache aside to a sending file, so records appended meanwhile go to a new cache: success
// deletes the sending file; failure puts its records back before the newer ones. The cache is
// bounded (kMaxCacheBytes; the oldest whole records go first).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/cloud/BWAvatarData.h"
#include "app/cloud/BWAvatarEngine.h"
#include "platform/dispatch/Clock.h"

namespace platform::dispatch {
class Dispatcher;
class SerialQueue;
}  // namespace platform::dispatch

class BWAvataManager : public std::enable_shared_from_this<BWAvataManager> {
 public:
  static constexpr const char* kQueueLabel = "com.kestra.brindlow.avatar";
  static constexpr const char* kCacheName = ".avatar.cache";
  static constexpr std::chrono::seconds kPostGap{60};
  static constexpr std::size_t kMaxCacheBytes = 1024 * 1024;

  struct Options {
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;  // shared when empty
    std::filesystem::path cacheFile;  // Documents/.avatar.cache when empty
    BWAvatarEngine::Options engine;   // its dispatcher defaults to the manager's
  };

  // The manager of the process, made at first use from the standard user defaults.
  static std::shared_ptr<BWAvataManager> defaultManager();
  static std::shared_ptr<BWAvataManager> create(Options options);

  // Page records and custom events.
  void enterView(const std::string& page);
  void exitView(const std::string& page);
  void customEvent(const std::string& name, const std::string& label = {}, int32_t value = 0,
                   const Json::Value& params = Json::Value());

  // Appends the record and tries an upload.
  void postData(const BWAvatarData& record);
  // Tries an upload at once, whatever the gap. `done` (optional) runs on the queue once the
  // attempt ended: after the upload's reply when one was sent.
  void postCache(std::function<void()> done = {});
  // postCache, waiting at most `limit` for it; true when it ended in time. An upload still
  // under way then is cancelled: its records stay (they go back into the cache, or, when the
  // process ends first, at the next start).
  bool postCacheAndWait(std::chrono::milliseconds limit);

  const std::filesystem::path& cacheFilePath() const { return mCacheFile; }
  std::filesystem::path sendingFilePath() const;
  bool configured() const { return mConfigured; }
  static void removeFile(const std::filesystem::path& path);

 private:
  explicit BWAvataManager(Options options);
  void append(const std::string& body);
  void doPostCache();
  void finishUpload(bool success);
  void restoreSending();
  void trimCache();

  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  std::shared_ptr<platform::dispatch::SerialQueue> mQueue;
  std::filesystem::path mCacheFile;
  bool mConfigured;
  std::shared_ptr<std::atomic<bool>> mCancel = std::make_shared<std::atomic<bool>>(false);
  BWAvatarEngine mServer;
  // Queue only:
  std::optional<platform::dispatch::Clock::time_point> mLastPostTime;
  bool mUploading = false;
  std::vector<std::function<void()>> mWaiters;
};
