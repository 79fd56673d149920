// Shared pieces of the share channel tests: a job runner with one thread per job, an
// in-memory history, a received-files store below a temporary folder, listeners that
// record every event as text, and a channel whose messages carry a device id of its
// own (so that two channels in one process can play two devices).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/IRemoteFileStore.h"
#include "core/channel/share/IShareHistory.h"
#include "core/channel/share/IShareReceiveListener.h"
#include "core/channel/share/IShareSendListener.h"
#include "core/channel/share/ShareChannel.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "fixtures/ManualJobHelper.h"
#include "fixtures/MovingFileStore.h"
#include "fixtures/PhotoItems.h"

namespace brindlow::test {

// Runs every job on a thread of its own; drain() waits for all of them (also for jobs
// that jobs started).
class ThreadJobHelper : public sdk::common::IJobHelper {
 public:
  ~ThreadJobHelper() override { drain(); }
  void exec(std::function<void()> job) override { start(std::move(job)); }
  void execZ(std::function<void()> job) override { start(std::move(job)); }
  void drain() {
    for (;;) {
      std::list<std::thread> threads;
      {
        std::lock_guard lock(mMutex);
        threads.swap(mThreads);
      }
      if (threads.empty()) return;
      for (std::thread& t : threads) t.join();
    }
  }

 private:
  void start(std::function<void()> job) {
    std::lock_guard lock(mMutex);
    mThreads.emplace_back(std::move(job));
  }
  std::mutex mMutex;
  std::list<std::thread> mThreads;
};

using testing_support::ManualJobHelper;

class FakeHistory : public sdk::channel::IShareHistory {
 public:
  using ShareRecordPtr = sdk::channel::ShareRecordPtr;
  std::list<ShareRecordPtr> listShareRecords() override {
    std::lock_guard lock(mMutex);
    return mInserted;
  }
  bool exists(sdk::channel::ShareType, const std::string&, const std::string&) override {
    return false;
  }
  bool existsItem(sdk::channel::ShareType, const std::string& deviceId,
                  sdk::content::ContentType type, const std::string& itemId) override {
    std::lock_guard lock(mMutex);
    return mReceivedItems.count(deviceId + "/" + std::to_string(type) + "/" + itemId) != 0 ||
           mAllItemsReceived;
  }
  bool existsCollection(sdk::channel::ShareType, const std::string&, sdk::content::ContentType,
                        const std::string&) override {
    return false;
  }
  ShareRecordPtr queryShareRecord() override { return nullptr; }
  void updateStatus(sdk::channel::ShareType, const ShareRecordPtr& record, bool success,
                    sdk::channel::ErrorCode code) override {
    std::lock_guard lock(mMutex);
    mStatusUpdates.push_back(record->mShareId + ":" + (success ? "1" : "0") + ":" +
                             std::to_string(code));
  }
  void insert(const ShareRecordPtr& record) override {
    std::lock_guard lock(mMutex);
    mInserted.push_back(record);
  }
  void batchInsert(const std::list<ShareRecordPtr>& records) override {
    std::lock_guard lock(mMutex);
    mInserted.insert(mInserted.end(), records.begin(), records.end());
  }
  void deleteRecord(sdk::channel::ShareType, const std::string&, const std::string&) override {}
  void deleteAll() override {}
  void updateItemStatus() override {}
  void addTransferStatistics(sdk::channel::ShareType, sdk::content::ContentType, int32_t count,
                             int64_t size) override {
    std::lock_guard lock(mMutex);
    mStatistics.push_back({count, size});
  }
  int32_t countOfShareType(sdk::channel::ShareType) override { return 0; }

  void markReceived(const std::string& deviceId, sdk::content::ContentType type,
                    const std::string& itemId) {
    std::lock_guard lock(mMutex);
    mReceivedItems.insert(deviceId + "/" + std::to_string(type) + "/" + itemId);
  }
  void markEverythingReceived() {
    std::lock_guard lock(mMutex);
    mAllItemsReceived = true;
  }
  std::vector<std::string> statusUpdates() {
    std::lock_guard lock(mMutex);
    return mStatusUpdates;
  }
  std::size_t insertedCount() {
    std::lock_guard lock(mMutex);
    return mInserted.size();
  }

 private:
  std::mutex mMutex;
  std::list<ShareRecordPtr> mInserted;
  std::set<std::string> mReceivedItems;
  bool mAllItemsReceived = false;
  std::vector<std::string> mStatusUpdates;
  std::vector<std::pair<int32_t, int64_t>> mStatistics;
};

// Received files below a root: one folder per content type name, thumbnails apart.
class FakeFileStore : public testing_support::MovingFileStore {
 public:
  explicit FakeFileStore(std::filesystem::path root) : mRoot(std::move(root)) {}
  std::wstring getRootDir() override { return w(mRoot); }
  std::wstring getTempDir() override { return w(mRoot / "tmp"); }
  std::wstring getTempFilePath(const std::wstring& name) override {
    return w(mRoot / "tmp") + L"/" + name;
  }
  std::wstring getMediaDir(sdk::content::ContentType type, const std::wstring*) override {
    const auto dir = mRoot / sdk::content::contentTypeToName(type);
    std::filesystem::create_directories(dir);
    return w(dir);
  }
  std::wstring getThumbnailDir() override { return w(mRoot / "thumbs"); }
  std::wstring getThumbnailPath(const std::wstring& deviceId, sdk::content::ContentType,
                                const std::wstring& itemId) override {
    std::filesystem::create_directories(mRoot / "thumbs");
    std::wstring name = deviceId + L"_" + itemId;
    for (wchar_t& c : name) {
      if (c == L'/' || c == L'|') c = L'_';
    }
    return w(mRoot / "thumbs") + L"/" + name;
  }
  std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target) override {
    if (refusePublications.load() > 0) {
      --refusePublications;
      return {};
    }
    return MovingFileStore::publishReceivedFile(file, target);
  }
  // Received files that cannot be put in place (a full disk, say) before one can.
  std::atomic<int> refusePublications{0};

 private:
  static std::wstring w(const std::filesystem::path& p) {
    return sdk::common::StringToWString(p.string());
  }
  std::filesystem::path mRoot;
};

// Keeps event texts in arrival order and lets a test wait for a condition on them.
class EventLog {
 public:
  void add(std::string event) {
    {
      std::lock_guard lock(mMutex);
      mEvents.push_back(std::move(event));
      ++mVersion;
    }
    mChanged.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mMutex);
    return mEvents;
  }
  // The events that begin with the prefix.
  std::vector<std::string> with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : events()) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }
  // The event kinds of one share id ("sent", "started", ...), progress runs collapsed.
  std::vector<std::string> stepsOf(const std::string& shareId) const {
    std::vector<std::string> out;
    for (const std::string& e : events()) {
      const std::size_t colon = e.find(':');
      if (colon == std::string::npos) continue;
      const std::string kind = e.substr(0, colon);
      const std::string rest = e.substr(colon + 1);
      if (rest.rfind(shareId, 0) != 0) continue;
      std::string step = kind == "result" || kind == "thumb" ? kind + rest.substr(shareId.size())
                                                             : kind;
      if (!out.empty() && out.back() == step && kind == "progress") continue;
      out.push_back(step);
    }
    return out;
  }
  int count(const std::string& prefix) const { return static_cast<int>(with(prefix).size()); }
  // Waits until the predicate holds; false when it never did. The bound only ends a test
  // whose event never comes: a loaded machine does not reach it.
  bool waitFor(const std::function<bool()>& predicate,
               std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mMutex);
    for (;;) {
      // The predicate reads the events under this lock: it runs without it, and an event
      // added meanwhile (whose wake-up no wait heard) is seen by its count.
      const std::uint64_t seen = mVersion;
      lock.unlock();
      const bool done = predicate();
      lock.lock();
      if (done) return true;
      if (!mChanged.wait_until(lock, deadline, [&] { return mVersion != seen; })) return false;
    }
  }
  bool waitForCount(const std::string& prefix, int n) {
    return waitFor([&] { return count(prefix) >= n; });
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
  std::uint64_t mVersion = 0;  // events added so far
};

// "sent:<id>", "started:<id>", "progress:<id>", "result:<id>:<0|1>:<code>".
class SendRecorder : public sdk::channel::IShareSendListener, public EventLog {
 public:
  void onSent(std::list<sdk::channel::ShareRecordPtr>& records) override {
    for (const auto& r : records) add("sent:" + r->mShareId);
  }
  void onSendStarted(sdk::channel::ShareRecordPtr record, int64_t) override {
    add("started:" + record->mShareId);
  }
  void onSendProgress(sdk::channel::ShareRecordPtr record, int64_t total,
                      int64_t completed) override {
    add("progress:" + record->mShareId + ":" + std::to_string(completed) + "/" +
        std::to_string(total));
  }
  void onSendResult(sdk::channel::ShareRecordPtr record, bool success,
                    sdk::channel::ErrorCode code) override {
    add("result:" + record->mShareId + ":" + (success ? "1" : "0") + ":" + std::to_string(code));
  }
};

// "received:<id>", "progress:<id>", "item:<id>:<item id>", "result:<id>:<0|1>:<code>",
// "thumb:<id>:<0|1>".
class ReceiveRecorder : public sdk::channel::IShareReceiveListener, public EventLog {
 public:
  void onReceived(std::list<sdk::channel::ShareRecordPtr>& records) override {
    std::lock_guard lock(mRecordsMutex);
    for (const auto& r : records) {
      mRecords[r->mShareId] = r;
      add("received:" + r->mShareId);
    }
  }
  void onReceiveProgress(sdk::channel::ShareRecordPtr record, int64_t total,
                         int64_t completed) override {
    add("progress:" + record->mShareId + ":" + std::to_string(completed) + "/" +
        std::to_string(total));
  }
  void onItemReceived(sdk::channel::ShareRecordPtr record, std::string itemId,
                      std::wstring) override {
    add("item:" + record->mShareId + ":" + itemId);
  }
  void onReceiveResult(sdk::channel::ShareRecordPtr record, bool success,
                       sdk::channel::ErrorCode code, bool thumbnail) override {
    if (thumbnail) {
      add("thumb:" + record->mShareId + ":" + (success ? "1" : "0"));
    } else {
      add("result:" + record->mShareId + ":" + (success ? "1" : "0") + ":" +
          std::to_string(code));
    }
  }
  sdk::channel::ShareRecordPtr record(const std::string& shareId) {
    std::lock_guard lock(mRecordsMutex);
    auto it = mRecords.find(shareId);
    return it == mRecords.end() ? nullptr : it->second;
  }
  // The first record received, or null.
  sdk::channel::ShareRecordPtr first() {
    std::lock_guard lock(mRecordsMutex);
    return mRecords.empty() ? nullptr : mRecords.begin()->second;
  }

 private:
  std::mutex mRecordsMutex;
  std::map<std::string, sdk::channel::ShareRecordPtr> mRecords;
};

// A channel that signs its messages with a device id of its own.
class DeviceShareChannel : public sdk::channel::ShareChannel {
 public:
  DeviceShareChannel(std::string deviceId, sdk::channel::IShareHistoryPtr history,
                     sdk::channel::IRemoteFileStore* store, Options options)
      : ShareChannel(std::move(history), store, std::move(options)),
        mDeviceId(std::move(deviceId)) {}

 protected:
  bool sendMessage(const sdk::channel::MessagePtr& message) override {
    if (message) message->mFrom = mDeviceId;
    return ShareChannel::sendMessage(message);
  }

 private:
  std::string mDeviceId;
};

// Options that keep the channel off the network except for its listening socket on
// the port given (0: any free port): no datagrams, no discovery receiver, short waits.
inline sdk::channel::ShareChannel::Options quietOptions(int port, int connectPort) {
  sdk::channel::ShareChannel::Options options;
  options.port = port;
  options.messageChannel.connectPort = connectPort;
  options.messageChannel.connectAttempts = 1;
  options.messageChannel.connectsPerAttempt = 1;
  options.messageChannel.connectRetryPauseMs = 10;
  options.messageChannel.connectTimeoutMs = 2000;
  options.messageChannel.flushTimeoutMs = 200;
  options.messageChannel.acceptor.bindAttempts = 1;
  options.messageChannel.acceptor.takeWaitMs = 50;
  options.messageChannel.discovery.useReceiver = false;
  options.messageChannel.discovery.send = [](const std::string&, int, const std::string&) {
    return true;
  };
  options.sendRetryPauseMs = 0;
  options.receiveRetryStepMs = 1;
  options.memberRetryDelayMs = 1;
  options.peerLeftGraceMs = 0;
  // A record served whole waits for its receiver's report until the test runs the jobs.
  options.arrivalReportMs = 0;
  options.servlet = std::make_shared<sdk::channel::DownloadServlet>("download");
  return options;
}

// A presence that puts the device in the registry as online at the address; connected: as
// heard over a pipe (the device is connected to this one).
inline void announceUser(const std::string& id, const std::string& ip, int httpPort,
                         bool online = true, bool connected = false) {
  auto p = std::make_shared<sdk::channel::UserPresenceMessage>();
  p->mFrom = id;
  p->mUserId = id;
  p->mOnline = online;
  p->mUserName = L"name-" + sdk::common::StringToWString(id);
  p->mUserIcon = 2;
  if (online) {
    p->mIp = ip;
    p->mPort = httpPort;
    p->mFacts.appVer = 7;
  }
  if (connected) {
    sdk::channel::UserManager::onRemoteUserConnectStatusChanged(p);
  } else {
    sdk::channel::UserManager::onBroadcastDiscovery(p);
  }
}

using testing_support::makePhoto;

}  // namespace brindlow::test
