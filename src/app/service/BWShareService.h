// The one object through which the application drives the sharing core: it installs the
// core's process-wide services (background jobs, console log sink at level W, watchdog,
// local user), owns the share channel with the transfer history and the received-files
// store, carries core events to the screens' observers, follows the network state, the
// background state and the watchdog, and switches the channel on and off through one
// serial queue so that starts and stops never overlap.
//
// Switching: startService/stopService set the wanted state and queue one switch; the
// switch reads the wanted state when it runs, so requests made in a row merge. A restart
// (watchdog, changed network address) is queued as one explicit block that stops and
// starts the channel again. The state flags are guarded by a lock. A start that fails
// (the control port cannot be listened on) leaves the service not running, forgets the
// wish to run and says why (lastStartError, and the notification kStartFailed).
//
// Threads: the public operations may be called from any thread; observer calls are made on
// the main loop. The remote-user map is guarded by its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/BWAppInfo.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItem.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWRecord.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/network/BWNetworkInfo.h"
#include "app/service/BWShareServiceDelegates.h"
#include "core/channel/share/IShareHistory.h"
#include "core/channel/share/ShareChannel.h"
#include "platform/notify/NotificationCenter.h"

class BWConfig;
class BWShareRecord;
using BWShareRecordPtr = std::shared_ptr<BWShareRecord>;
class ILogger;
namespace platform::dispatch {
class Dispatcher;
class SerialQueue;
}  // namespace platform::dispatch
namespace sdk::channel {
class IRemoteFileStore;
}

class ShareSendListener;
class ShareReceiveListener;
class UserListener;
class RegToCloudImpl;

class BWShareService : public std::enable_shared_from_this<BWShareService> {
 public:
  static constexpr const char* kQueueLabel = "com.kestra.tarvolo.OP_SERVER_QUEUE";
  static constexpr const char* kReleaseChannel = "com.kestra.brindlow.ios.dev";
  // Presence values of a receiver.
  static constexpr const char* kReceiverPresenceSsid = "ios-fake-hotspot";
  static constexpr const char* kReceiverBroadcastIp = "255.255.255.255";
  // Key of the placeholder user of a joined hotspot in the remote-user map.
  static constexpr const char* kHotspotDeviceId = "hotspot_device_id";
  // Notifications observed.
  static constexpr const char* kAppBackgroundChanged = "App.Background.Changed";
  // Notifications posted on the main loop: the channel started (object true) or stopped
  // (object false); a start failed (object: the reason text).
  static constexpr const char* kRunningChanged = "BWShareService.Running.Changed";
  static constexpr const char* kStartFailed = "BWShareService.Start.Failed";
  static constexpr int kStartDelayMs = 500;
  // Item ids of prepared contact files; other contacts are sent as a fresh vCard.
  static constexpr const char* kVCardFilePrefix = "vcardfile_";

  struct Options {
    // Main loop, global pool and the serial queue; the shared dispatcher when empty.
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
    // Observed and posted to; the default centre when null. Must outlive the service.
    platform::notify::NotificationCenter* center = nullptr;
    // Makes the share channel; a plain one when empty.
    std::function<std::unique_ptr<sdk::channel::ShareChannel>(
        sdk::channel::IShareHistoryPtr, sdk::channel::IRemoteFileStore*)>
        channelFactory;
    // The transfer history; ShareHistoryImpl when empty.
    sdk::channel::IShareHistoryPtr history;
    // The received-files store; RemoteFileStoreImpl when null. Must outlive the service.
    sdk::channel::IRemoteFileStore* fileStore = nullptr;
    // The pause before the channel starts (kStartDelayMs); a real sleep when empty.
    std::function<void(int ms)> sleep;
    // The current local network; the network manager's when empty.
    std::function<BWNetworkInfoPtr()> currentNetworkInfo;
    // The log sink installed at level W; a ConsoleLogger when null. Owned by the log
    // manager once added.
    ILogger* logSink = nullptr;
    // The process's log was installed before the service (by the start-up, so that commands
    // that never share log too): no sink is added.
    bool logInstalled = false;
    // The vCard byte length of an address-book contact about to be sent (contact items
    // whose id does not begin with kVCardFilePrefix); without it their size is kept.
    std::function<uint64_t(const std::string& contentId)> contactVCardSize;
    // Install the core's process-wide job runner, watchdog, log sink and local user.
    bool installGlobals = true;
    // Keeps the store version of the version check; BWConfig::defaultConfig() when null.
    std::shared_ptr<BWConfig> config;
    // The multipeer transport's settings; its history, listeners, file store and user
    // observers are this service's. Without a transport it uses the link-local one, except
    // in a test run outside a network namespace, where it gets an in-process neighbourhood
    // of its own (nothing is sent on the machine's network).
    BWAirDropService::Options airDrop;
  };

  // The process's service: made at first use (with the options given to configure, if
  // any) and never destroyed.
  static std::shared_ptr<BWShareService> defaultShareService();
  // Options of the process's service; only before its first use (false afterwards).
  static bool configure(Options options);
  // A service of its own (tests). Stop it (stopAndWait) before dropping it.
  static std::shared_ptr<BWShareService> create(Options options);
  ~BWShareService();
  BWShareService(const BWShareService&) = delete;
  BWShareService& operator=(const BWShareService&) = delete;

  // --- start and stop ---
  // Asks for the channel to run; answers whether the current network supports sharing
  // (without it nothing is queued and the service is marked not running).
  bool startService();
  // Asks for the channel to stop; drops the multipeer object unless keepAirDrop is set.
  void stopService();
  // stopService, then waits until every switch queued so far has run.
  void stopAndWait();
  // Waits until every switch queued so far has run.
  void waitForSwitches();
  // Runs fn on the serial queue after every switch queued so far.
  void whenSwitchesDone(std::function<void()> fn);
  bool isRunning() const;
  bool targetServerEnabled() const;
  // Why the last start failed; empty when it did not.
  std::string lastStartError() const;
  bool keepAirDrop() const;
  void setKeepAirDrop(bool keep);

  // --- role ---
  void asSender();
  void asReceiver();
  // 0 idle, 1 sender, 2 receiver.
  int32_t getLocalUserStatus() const;

  // --- network ---
  // Hands a network state to the core.
  void setupNetworkInfo(const BWNetworkInfoPtr& info);
  BWNetworkInfoPtr networkInfo() const;

  // --- notification handlers ---
  // The local network changed: on a supported network the new state is given to the core
  // and, while keepAirDrop is set, sharing is restarted once (started when it was not
  // running); otherwise sharing stops. The same address, netmask, gateway and network name
  // as the last state given change nothing.
  void updateNetworkInfo();
  void onInternetChanged();
  // One explicit restart of a running channel.
  void handleWatchDogNotify();
  void onAppEnterBackground(bool background);

  // --- users ---
  // Every remote user, online and offline.
  std::vector<BWUserInfoPtr> remoteUsers() const;
  // The user of the device id; null when unknown.
  BWUserInfoPtr remoteUserWithDeviceId(const std::string& deviceId) const;
  // The devices online now, as the core's registry records them (address, port, raw icon
  // number and announced facts) and in its order, limited to those this service also knows
  // as online: a device whose events have not reached the service yet is not listed.
  std::vector<sdk::channel::UserInfo> onlineDevices() const;
  void setSendDelegate(const std::shared_ptr<BWShareServiceSendDelegate>& delegate);
  void setReceiveDelegate(const std::shared_ptr<BWShareServiceReceiveDelegate>& delegate);
  std::shared_ptr<BWShareServiceSendDelegate> sendDelegate() const;
  std::shared_ptr<BWShareServiceReceiveDelegate> receiveDelegate() const;
  void setCloudRegisterListener(const std::shared_ptr<CloudRegisterListener>& listener);
  std::shared_ptr<CloudRegisterListener> cloudRegisterListener() const;
  bool isConnectedCloud() const;
  void setIsConnectedCloud(bool connected);

  // Opens (or reuses) the control connection to the user's device. False when the channel
  // is not started, the user has no address or the peer cannot be reached; for a multipeer
  // user always false (the outcome arrives as user events).
  bool connectUser(const BWUserInfoPtr& user);
  // Answers a sender that connected: accept, or refuse (kick). Dropped while stopped.
  void acceptUserWithValue(const BWUserInfoPtr& user, bool accept);
  BWUserInfoPtr buildFakeUserForHotspot();
  // The first remote user with that name, icon and system; null when none.
  BWUserInfoPtr findHotspotUserByNameWithIconWithOsType(const std::string& name, int32_t icon,
                                                        const std::string& osType) const;
  std::string hotspotDeviceId() const;
  void setHotspotDeviceId(const std::string& deviceId);

  // --- sending, cancelling, results ---
  // Items in a row travel as one offer; an album or folder ends the offer before it and
  // travels alone. The records come back in the order of the selection. The service chooses
  // the transport: a receiver found nearby (one with a peer) is sent to over the multipeer
  // transport, any other over the network; either way the send delegate hears the offer
  // (shareRecordBeginSend) before the records' progress and results.
  std::vector<BWRecordPtr> sendObjsAsyncToReceiver(
      const std::vector<std::shared_ptr<BWContentObject>>& objects, const BWUserInfoPtr& receiver);
  std::vector<BWRecordPtr> sendObjsByAirdropToRecever(
      const std::vector<std::shared_ptr<BWContentObject>>& objects, const BWUserInfoPtr& receiver);
  void cancelSendTaskByRecord(const BWRecordPtr& record);
  // The receiver went away and stayed away: what was offered to it and has not ended fails
  // now (PeerDisconnected), over the transport that holds it.
  void failSendRecordsToUser(const BWUserInfoPtr& user);
  void cancelReceiveTaskByRecord(const BWRecordPtr& record);
  // Ends every transfer under way on both transports, as a stop of this device does, while
  // sharing still runs, so that a front end hears every record's end before it stops: a record
  // sent ends as its receiver answers its cancel (within kStopAnswerMs; without an answer,
  // completed when every byte of it went out, cancelled otherwise), a record received ends
  // cancelled and its sender is told, unless its file is being put in place (it completes).
  // The results reach the delegates as any other.
  void endTransfers();
  static constexpr int kStopAnswerMs = 3000;
  // Cancels the received record on both sides only when none of its files is being fetched
  // yet; whether it was cancelled (its result then comes as any other).
  bool cancelWaitingReceiveTaskByRecord(const BWRecordPtr& record);
  // The end of a received record (called by the receive listener on the reporting thread).
  void finishReceiveShareRecordReceiveResultWithErrorIsThumbnail(
      const sdk::channel::ShareRecordPtr& record, bool success, int32_t errorCode, bool thumbnail);
  // The receive listener has reported the file of this item record (by its unique id): its
  // result then does not report the file a second time.
  void noteItemFileReported(const std::string& uniqueId);
  // Deletes the item, history and collection rows on the global pool, in one transaction; the
  // block (may be empty) then hears, on the main loop, whether it succeeded (on failure every
  // row is still there).
  void clearSharerecordOnCompletion(std::function<void(bool)> completion);

  // --- importing received contacts ---
  // The received record's contact into the address book: true when it is in already or
  // the import succeeded (every card of its file; see BWContactLoader::importReceivedItem).
  bool importContactByBWRocord(const BWRecordPtr& record);
  // A history entry's contact: false unless its item row is a contact; true when it was
  // imported already; otherwise every card of the stored file is imported, the file
  // removed, and the row then names the first person's record id with item_exist 1.
  bool importContactByBWShareRocord(const BWShareRecordPtr& entry);

  // --- application version ---
  // One lookup of this application in the public store (BWITunesEngine). The block runs on
  // the main loop with what the store says, or with null when the lookup failed (no reply,
  // an error status, a reply that is not JSON or is malformed); it is not called when the
  // store does not know the application.
  void checkNewAppVersion(std::function<void(BWAppInfoPtr)> block);
  // The lookup, unless the stored store version is already newer than the running version;
  // the version that arrives is stored (BWConfig::setStoreVersion, which announces a newer
  // one), and a failed lookup removes the stored version.
  void checkNewAppVersionIfNeed();

  // --- for the multipeer transport and the listener bridges ---
  sdk::channel::IShareReceiveListener* shareReceiveListener() const;
  sdk::channel::IShareSendListener* shareSendListener() const;
  sdk::channel::IUserListener* userListener() const;
  sdk::channel::IShareHistoryPtr shareHistory() const { return mShareHistory; }
  sdk::channel::ShareChannel& shareChannel() { return *mShareChannel; }
  // The channel shared, for those who hold it weakly (the item download servlet).
  std::shared_ptr<sdk::channel::ShareChannel> shareChannelPtr() const { return mShareChannel; }
  BWAirDropServicePtr airDrop() const;
  // The multipeer transport browsing for receivers, without changing this device's role.
  BWAirDropServicePtr browseNearby();
  // A core user event, as the user listener reports it.
  void onCoreUserChanged(sdk::channel::UserEventType event, const sdk::channel::UserInfo& user);
  // Queues fn on the main loop with the current send / receive observer (skipped when none).
  void callSendDelegate(std::function<void(BWShareServiceSendDelegate&)> fn);
  void callReceiveDelegate(std::function<void(BWShareServiceReceiveDelegate&)> fn);
  void mainAsync(std::function<void()> fn);

 private:
  explicit BWShareService(Options options);
  void init();
  void updateSysteminfo();
  void observeNotifications();
  void doSwitchServer(bool wanted);
  void switchBlock();
  void restartBlock();
  bool startShareChannel();
  void stopShareChannel();
  void pauseBeforeStart();
  void postRunningChanged(bool running);
  void prepareItem(BWContentItem& item);
  BWAirDropServicePtr ensureAirDrop();
  void failUnsentRecords(const std::vector<BWRecordPtr>& records);
  BWNetworkInfoPtr currentNetworkInfo() const;
  // findHotspotUserByNameWithIconWithOsType for a caller that holds mRemoteUserLock.
  BWUserInfoPtr findHotspotUserLocked(const std::string& name, int32_t icon,
                                      const std::string& osType) const;
  // The user that stands for the joined hotspot (its placeholder or a user taken for it) when
  // it wears that name, icon and system; null otherwise. The caller holds mRemoteUserLock.
  BWUserInfoPtr hotspotStandInLocked(const std::string& name, int32_t icon,
                                     const std::string& osType) const;
  std::shared_ptr<BWConfig> config() const;

  Options mOptions;
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  std::shared_ptr<platform::dispatch::SerialQueue> mQueue;
  platform::notify::NotificationCenter* mCenter = nullptr;

  // Item records whose file was reported before their result; each leaves with its result.
  std::mutex mReportedItemFilesLock;
  std::set<std::string> mReportedItemFiles;
  mutable std::mutex mStateLock;  // guards the next three
  bool mTargetServerEnabled = false;
  bool mRunning = false;
  std::string mLastStartError;

  // Guards the next two. Never taken twice on one thread: nothing called while it is
  // held calls back into the service (the callers that need the hotspot lookup under it
  // use findHotspotUserLocked).
  mutable std::mutex mRemoteUserLock;
  std::map<std::string, BWUserInfoPtr> mRemoteUserMap;
  std::string mHotspotDeviceId;

  // Declared before the channel, which borrows them: it goes first.
  sdk::channel::IShareHistoryPtr mShareHistory;
  std::unique_ptr<sdk::channel::IRemoteFileStore> mOwnedFileStore;
  std::unique_ptr<UserListener> mUserListener;
  std::unique_ptr<ShareReceiveListener> mShareReceiveListener;
  std::unique_ptr<ShareSendListener> mShareSendListener;
  std::shared_ptr<RegToCloudImpl> mCloudRegister;
  std::shared_ptr<sdk::channel::ShareChannel> mShareChannel;

  // Guards the multipeer object and keepAirDrop, and serialises the background switch.
  // Recursive: onAppEnterBackground holds it across stopService, setKeepAirDrop and
  // startService (ensureAirDrop), which take it again on the same thread.
  mutable std::recursive_mutex mLock;
  BWAirDropServicePtr mAirDrop;
  bool mKeepAirDrop = false;

  mutable std::mutex mNetworkLock;
  BWNetworkInfoPtr mNetworkInfo;
  struct AppliedNetwork {
    std::string ssid, bssid, address, netmask, gateway;
    bool internet = false;
    bool operator==(const AppliedNetwork&) const = default;
  };
  std::optional<AppliedNetwork> mAppliedNetwork;

  mutable std::mutex mDelegateLock;
  std::weak_ptr<BWShareServiceSendDelegate> mSendDelegate;
  std::weak_ptr<BWShareServiceReceiveDelegate> mReceiveDelegate;
  std::shared_ptr<CloudRegisterListener> mCloudRegisterListener;
  bool mIsConnectedCloud = false;

  std::vector<platform::notify::Registration> mRegistrations;
};

using BWShareServicePtr = std::shared_ptr<BWShareService>;
