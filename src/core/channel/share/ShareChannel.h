// The sharing engine: offers items, albums and folders to a peer and follows each offer
// to its end (sending side); takes the offers of peers, downloads them through the
// download manager and answers the sender (receiving side); relays the serving of
// offered files reported by the web server; and reports every step to its send and
// receive listeners and to the transfer history.
//
// Every record reaches exactly one final status (2 completed, 3 failed or cancelled)
// on each side, reported once through onSendResult or onReceiveResult (thumbnail
// false), whatever the order in which completions, errors, cancels and lost peers
// arrive. Listeners are called with no lock of the channel held; an exception thrown
// by a listener is logged and the remaining listeners still run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/channel/discovery/ICloudRegister.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/share/IRemoteFileStore.h"
#include "core/channel/share/ISendCacheHolder.h"
#include "core/channel/share/ISendFileListener.h"
#include "core/channel/share/IShareHistory.h"
#include "core/channel/share/IShareReceiveListener.h"
#include "core/channel/share/IShareSendListener.h"
#include "core/channel/share/SendCache.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/transport/MessageChannel.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/channel/wire/Message.h"
#include "core/container/ContentContainer.h"
#include "core/content/ContentItem.h"
#include "core/httpserver/DownloadServlet.h"
#include "core/tasks/DownloadManager.h"
#include "core/tasks/Task.h"

namespace sdk::channel {

class ContentItemsMessage;
class ContentMessage;
class ContentItemExistMessage;
class CancelSharedItemMessage;
class ContentItemErrorMessage;

class ShareChannel : public IUserListener,
                     public IMessageListener,
                     public ISendFileListener,
                     public ISendCacheHolder,
                     public sdk::tasks::ITaskSchedulerListener {
 public:
  struct Options {
    // The port the message channel listens on.
    int port = MessageChannel::kPort;
    MessageChannel::Options messageChannel;
    // Attempts to send an offer of items, and the pause after each failed one.
    int sendAttempts = 3;
    int sendRetryPauseMs = 1000;
    // Wait before the n-th retry of a failed item download: n times this.
    int receiveRetryStepMs = 2000;
    // Pause between attempts of one album or folder member.
    int memberRetryDelayMs = 1000;
    // How long the records offered to a peer that left may still end well: the end of a
    // serving and the peer's last messages can reach this device after its leaving does.
    // What has not ended by then fails (code 6); 0 fails it at once.
    int peerLeftGraceMs = 2000;
    // How long a record this device cancelled waits for its receiver to confirm the cancel
    // (or to say the file arrived before it): without an answer by then it ends completed
    // when every byte of it was served, cancelled otherwise.
    int cancelAnswerMs = 10000;
    // How long a record served whole waits for its receiver's word: the report that the file
    // arrived, or that it could not be kept (a receiver that fails to write it says so at
    // once). Without either by then it ends completed, whether the receiver is still here or
    // left: every byte of it went out, and nothing failed.
    int arrivalReportMs = 5000;
    // The servlet whose serving reports this channel hears; empty: the process's one.
    DownloadServletPtr servlet;
    // Pauses the calling job; empty: a real sleep.
    std::function<void(int ms)> sleep;
  };

  ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore);
  ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore, Options options);
  // Stops a running message channel; registrations are expected to be undone by
  // disconnect first.
  ~ShareChannel() override;
  ShareChannel(const ShareChannel&) = delete;
  ShareChannel& operator=(const ShareChannel&) = delete;

  // Lifecycle. start and disconnect may be called in any order and repeatedly; a start
  // while started replaces the message channel after stopping the old one.
  void start(const std::string& localIp);
  void startServer(const std::string& localIp);
  void disconnect();
  void onLocalUserOffline();
  // Ends every received record not yet finished (cancelled, and the sender told) and
  // removes all download tasks. The channel is stopping then: a sender with a pipe is told
  // over it at once; one without (often the network went away) when it is next seen online
  // or connects.
  void cancelReceiveTasks();

  void setupNetworkInfo(const std::string& ssid, const std::string& bssid,
                        const std::string& address, const std::string& netmask,
                        const std::string& gateway, const bool& internetEnabled);
  bool connectToServer(const std::string& serverIp, const std::string& localIp);
  // Answers a peer that connected (presence when accepted, kick when refused). Without
  // a started channel the answer cannot be sent: logged, nothing else.
  void acceptUser(const std::string& deviceId, bool accept);
  void setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister);

  void addSendListener(IShareSendListener* listener);
  void addReceiveListener(IShareReceiveListener* listener);

  static void fireOnReaperEvent(const wchar_t* event, const wchar_t* source);

  // Sending. The records are returned at once; a background job offers them.
  std::list<ShareRecordPtr> sendItemsAsync(const std::list<sdk::content::ContentItemPtr>& items,
                                           const std::string& receiver);
  ShareRecordPtr sendCollectionAsync(const sdk::container::ContentContainerPtr& container,
                                     const std::string& receiver);
  // Cancels the offered record: the receiver is told, and the record ends as the receiver
  // answers: cancelled (code 8) when the cancel reached it before the file was put in place,
  // completed when it came too late (see Options::cancelAnswerMs for a receiver that does
  // not answer). A record that cannot be told to the receiver ends cancelled at once; one
  // that has ended already stays as it ended.
  void cancelSendTask(const std::string& shareId, const std::string& receiver);
  void cancelSendTaskByRecord(const std::string& uniqueId);
  // Cancels every record offered and not ended, as cancelSendTask does, each waiting at most
  // answerMs for its receiver's answer (a stop: the answers come at once from a receiver
  // that is there, and a gone one is not waited for long).
  void cancelSendTasks(int answerMs);
  // Fails every record offered to the device and not ended yet (code 6), at once, but for
  // those served whole, which complete: the front end found the peer gone (left and silent)
  // before the registry did.
  void failSendRecordsToDevice(const std::string& deviceId);

  // Receiving.
  void cancelReceiveTask(const std::string& shareId);
  void cancelReceiveTaskByRecord(const std::string& uniqueId);
  // Cancels the received record on both sides only when its download has not started: one
  // that runs is left to end by itself, so that the sender, which completes a record served
  // whole when no report comes, never counts complete what this side counts cancelled. Whether it
  // was cancelled.
  bool cancelWaitingReceiveTaskByRecord(const std::string& uniqueId);

  // IUserListener: a peer that went offline or kicked this device fails what was
  // offered to it and has not ended within peerLeftGraceMs (code 6), but for the records
  // served whole, which complete; a peer seen again hears of the records it offered that
  // cancelReceiveTasks ended.
  void onUserChanged(UserEventType type, const UserInfo& user) override;
  // ISendCacheHolder.
  ShareRecordPtr mapToShareRecord(const std::string& fromIp, const std::string& url) override;
  // ISendFileListener.
  void onSendStart(const std::string& key, int64_t total, int64_t read) override;
  void onSendProgress(const std::string& key, int64_t total, int64_t read) override;
  void onSendCompleted(const std::string& key, int64_t total, int64_t read) override;
  // An item record is served whole once the bytes its servings delivered cover its file.
  void onSendServed(const std::string& key, int64_t total, int64_t from, int64_t to) override;
  void onSendError(const std::string& key, ErrorCode code, const std::string& cookie) override;
  // IMessageListener.
  void onMessage(MessagePtr message) override;
  // ITaskSchedulerListener.
  bool onPrepare(const sdk::tasks::TaskPtr& task) override;
  void onProgress(const sdk::tasks::TaskPtr& task, int64_t total, int64_t completed) override;
  void onItemCompleted(const sdk::tasks::TaskPtr& task, const std::string& itemId,
                       const std::wstring& localPath) override;
  void onCompleted(const sdk::tasks::TaskPtr& task) override;
  bool onError(const sdk::tasks::TaskPtr& task, int code) override;

  // Whether the offered item was received before from that device and the file it would land
  // as (path) is still that one: the history holds it, and the file there, if any, has the
  // offered size and (where kept) modification time. Changed in size or time, it is a new
  // item. Both transports ask it before fetching an item.
  static bool itemReceivedBefore(IShareHistory& history, const std::string& deviceId,
                                 const sdk::content::ContentItemPtr& item,
                                 const std::wstring& path);

  // "<type>.<item id>".
  static std::string makeItemKey(sdk::content::ContentType type, const std::string& itemId);
  // The second "."-field of a unique id with at least 3 fields, else "".
  static std::string shareIdOfUniqueId(const std::string& uniqueId);
  // The third field, joined with the fourth by "." when there are 4 or more; "" with
  // fewer than 3 fields.
  static std::string deviceIdOfUniqueId(const std::string& uniqueId);

  MessageChannelPtr getMessageChannel() const;
  // Why the message channel of the last start does not run, naming its port ("" when it runs
  // or was never started).
  std::string startError() const;
  const sdk::tasks::DownloadManagerPtr& getDownloadManager() const { return mDownloadManager; }
  std::size_t sendCacheSize() const { return mSendCache.size(); }
  std::size_t receiveRecordCount() const;

  // The network facts of the last setupNetworkInfo (the relay registration reads them).
  struct NetworkInfo {
    std::string ssid;
    std::string bssid;
    std::string netmask;
    std::string gateway;
    bool internetEnabled = false;
  };
  static NetworkInfo getNetworkInfo();

 protected:
  // Hands the message to the message channel; false without one or when it was not
  // queued on a pipe.
  virtual bool sendMessage(const MessagePtr& message);
  virtual MessageChannelPtr createMessageChannel(const SocketEndpoint& endpoint);

 private:
  std::list<ShareRecordPtr> prepareSendRecords(const std::list<sdk::content::ContentItemPtr>& items,
                                               const std::string& receiver);
  std::list<ShareRecordPtr> prepareShareRecords(const std::list<ShareRecordPtr>& records,
                                                const std::string& receiver);
  ShareRecordPtr prepareCollectionRecord(const sdk::container::ContentContainerPtr& container,
                                         const std::string& receiver);
  void doSendItems(std::list<ShareRecordPtr> records, const std::string& receiver);
  void doSendCollection(const ShareRecordPtr& record, const std::string& receiver);
  // Takes the record out of the send cache and reports its result; false when it was
  // already finished.
  bool finishSendRecord(const ShareRecordPtr& record, bool success, ErrorCode code);
  // A serving delivered the record whole: it waits for its receiver's report (see
  // Options::arrivalReportMs), or for the answer to its cancel.
  void finishServedWhole(const ShareRecordPtr& record);
  // Waits (on a job) for the report of a record served whole; ends it when none came in time.
  void awaitArrivalReport(const ShareRecordPtr& record);
  void cancelSendTask(const std::string& shareId, const std::string& receiver, int answerMs);
  // Waits (on a job) up to answerMs for the receiver's answer to this device's cancel of the
  // record; ends it when none came in time.
  void awaitCancelAnswer(const ShareRecordPtr& record, int answerMs);
  // Unless record ends first (or the channel goes), runs settle once waitMs have passed
  // without a message from the record's device (a receiver answering hundreds of records
  // over a slow link is still heard out), and at the latest kSettleLongestWaits times waitMs
  // after the call, while the channel still exists: one job on the pool waits for every
  // record waiting so (at once, when no job can be queued).
  void settleUnlessEnded(const ShareRecordPtr& record, int waitMs, std::function<void()> settle);
  static constexpr int kSettleLongestWaits = 20;
  // A message came from the device: what waits for its word waits waitMs from now.
  void heardFrom(const std::string& deviceId);
  // Fails those of the records offered to the device that have not ended (code 6); those
  // served whole complete.
  void failLeftRecords(const std::string& deviceId, const std::list<std::string>& shareIds);
  void pause(int ms);

  void fireOnSent(std::list<ShareRecordPtr>& records);
  void fireOnSendStarted(const ShareRecordPtr& record, int64_t total);
  void fireOnSendProgress(const ShareRecordPtr& record, int64_t total, int64_t completed);
  // Sets the final status and reports it; false (nothing done) when the record was
  // already finished.
  bool fireOnSendResult(const ShareRecordPtr& record, bool success, ErrorCode code);
  // Moves the record to its final status unless it has one (true for the one caller that
  // did), once no start, progress or member report of it is being heard.
  bool claimFinalInOrder(const ShareRecordPtr& record, bool success);

  void onContentItemsNotificationMessage(const std::shared_ptr<ContentItemsMessage>& message);
  void onContentNotificationMessage(const std::shared_ptr<ContentMessage>& message);
  void onContentItemExistMessage(const std::shared_ptr<ContentItemExistMessage>& message);
  void onCancelSharedItemMessage(const std::shared_ptr<CancelSharedItemMessage>& message);
  void onContentItemErrorMessage(const std::shared_ptr<ContentItemErrorMessage>& message);
  void acceptOffer(std::list<ShareRecordPtr> records);
  void scheduleReceiveTasks(std::list<ShareRecordPtr>& records);
  bool needsDownload(const std::shared_ptr<sdk::tasks::DownloadTask>& task);
  // Ends the task's part of its record; true when this call reported the record's
  // final result (always false for a thumbnail task). The answer, when given, goes to the
  // sender before the listeners hear of the end: a receiver that stops as soon as it
  // hears must not leave its sender without it.
  bool finishReceiveTask(const std::shared_ptr<sdk::tasks::DownloadTask>& task, bool success,
                         ErrorCode code, const MessagePtr& answer = nullptr);
  // Ends a received record that has no task running for it, answering as above; told, when
  // given, says whether the answer was queued for the sender.
  bool finishReceiveRecord(const ShareRecordPtr& record, bool success, ErrorCode code,
                           const MessagePtr& answer = nullptr, bool* told = nullptr);
  // The "content_item_error" of the record for its sender; null without a message channel.
  MessagePtr itemError(const ShareRecordPtr& record, ErrorCode code);
  // Sends the cancels owed to the device (see cancelReceiveTasks), on a background job.
  void tellCancelled(const std::string& deviceId);
  bool isReceiving(const std::string& shareId);
  // The file task of the share (not its thumbnail's), waiting or running; null when none.
  std::shared_ptr<sdk::tasks::DownloadTask> fileTaskOf(const std::string& shareId);
  // What tells the sender that the record's file (or album or folder) is here: a
  // "content_item_exist" of the item, or of the collection; null without a channel.
  MessagePtr arrivedAnswer(const ShareRecordPtr& record);
  // Answers a sender's cancel that came after the record's publication was decided: that
  // the file arrived, now when the record has ended completed (nothing when it failed: its
  // failure was answered), else once it ends.
  void answerTooLate(const ShareRecordPtr& record);
  // A sender's cancel of a record that ended here and was forgotten: answered as above.
  void answerEnded(const std::string& shareId, const std::string& deviceId);
  // Notes the record's end: a late cancel waiting for it is answered, and the end is kept
  // a while for cancels that come after it. `answer`: what finishing sends the sender.
  void noteReceiveEnded(const ShareRecordPtr& record, bool success, const MessagePtr& answer);
  void forgetReceiveRecord(const std::string& shareId);

  void fireOnReceived(std::list<ShareRecordPtr>& records);
  void fireOnReceiveProgress(const ShareRecordPtr& record, int64_t total, int64_t completed);
  void fireOnItemReceived(const ShareRecordPtr& record, const std::string& itemId,
                          const std::wstring& path);
  void fireOnReceiveResult(const ShareRecordPtr& record, bool success, ErrorCode code,
                           bool thumbnail);

  std::list<IShareSendListener*> sendListeners() const;
  std::list<IShareReceiveListener*> receiveListeners() const;

  const Options mOptions;
  IShareHistoryPtr mHistory;
  // The store this channel installed; it is uninstalled with the channel, so that nothing
  // reaches a store its owner has destroyed.
  IRemoteFileStore* mFileStore;
  sdk::tasks::DownloadManagerPtr mDownloadManager;
  DownloadServletPtr mServlet;

  mutable std::mutex mCloudLock;
  std::shared_ptr<ICloudRegister> mCloudRegister;

  mutable std::shared_mutex mReceiveListenerLock;
  std::list<IShareReceiveListener*> mReceiveListeners;
  mutable std::shared_mutex mSendListenerLock;
  std::list<IShareSendListener*> mSendListeners;

  SendCache mSendCache;

  mutable std::mutex mReceiveLock;
  std::map<std::string, ShareRecordPtr> mMapShareIdToReceiveRecords;
  // Share ids of received records ended by cancelReceiveTasks, by sender device id, until
  // the sender is told.
  std::map<std::string, std::set<std::string>> mUntoldCancels;
  // Received records whose sender's cancel came after their publication was decided: the
  // sender hears that the file arrived once the record ends.
  std::set<std::string> mLateCancels;
  // The last records ended here (share id, sender, and the answer that the file arrived, null
  // when the record failed): a sender's cancel may cross the end, and is answered by it.
  struct EndedReceive {
    std::string shareId;
    std::string deviceId;
    MessagePtr arrived;
  };
  std::deque<EndedReceive> mEndedReceives;

  // Whether the channel still exists, for jobs that outlive a call: they hold the mutex
  // while they use the channel, the destructor clears the flag under it first.
  struct Lifetime {
    std::mutex mutex;
    bool alive = true;
    // Wakes the job that waits for sent records to end (settleUnlessEnded) when one ends, one
    // more waits, or the channel goes.
    std::mutex endedMutex;
    std::condition_variable ended;
    std::atomic<bool> gone{false};
    // The records waiting to settle, by when (guarded by endedMutex), and whether the job
    // that waits for them runs.
    struct Settle {
      ShareRecordPtr record;
      std::function<void()> settle;
      int waitMs = 0;
      std::chrono::steady_clock::time_point latest;  // no word from its device delays it past
    };
    std::multimap<std::chrono::steady_clock::time_point, Settle> settles;
    bool settling = false;
  };
  // The job of settleUnlessEnded: settles the records waiting as their times come, until
  // none waits or the channel goes.
  static void runSettles(const std::shared_ptr<Lifetime>& life);
  const std::shared_ptr<Lifetime> mLifetime = std::make_shared<Lifetime>();

  // Serialises start, startServer and disconnect. Recursive: start calls startServer and
  // disconnect calls onLocalUserOffline, public steps that take it themselves; and the send
  // listeners hear of the records onLocalUserOffline ends while it is held.
  std::recursive_mutex mLifecycleLock;
  // Orders a record's progress against its end: a start, progress or member report is
  // checked and heard under it, and the record turns final under it, so that nothing of a
  // record is heard after its result, whichever threads serve, download or read the
  // peer's answer. Recursive: a listener may end the record it hears of.
  std::recursive_mutex mEventOrderLock;
  mutable std::mutex mChannelLock;
  MessageChannelPtr mMessageChannel;
};

}  // namespace sdk::channel
