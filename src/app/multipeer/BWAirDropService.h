// The multipeer transport: the second way of sharing, to devices nearby with no IP network
// between them. A receiver advertises itself; a sender browses, invites the receivers its user
// picks, and over each session's stream pair sends the records' message body as one object
// and then the items the receiver asks for. Both sides exchange small JSON control messages as
// session data beside the streams:
//   2 request an item or thumbnail (from an offset)   3 a record failed
//   4 the stream pair came back after a reconnect     5 the sender stopped: fail its records
//   6 the receiver has the item already
// The receiving side downloads one file at a time (and one thumbnail beside it) in the order
// the records came. Everything that happens to a received file's bytes is what happens to a
// download's over the network: the temporary file beside its target, the resume point and the
// writing (PartialFile, PartialWriter: either transport resumes what the other left), its end
// (ReceivedFile: flushed, then named without replacing; a thumbnail placed in the cache without
// replacing), and a folder's members reported (and so filed in the history) in batches once
// their folders are flushed (MemberReports): every few dozen files or milliseconds, at the
// folder's last file, and before the record ends in any other way.
//
// Records, history and listeners are the sharing service's (Options), so the screens see one
// set of callbacks for both transports.
//
// Threads: notices of the finder and the sessions, control messages, stream data and the
// application's main queue all reach this object. Its tables (sessions, readers, download
// tasks, sent records, the two in-progress marks) are guarded by one mutex; nothing outside
// this object is called while it is held (listeners, streams and the history are called
// after it was let go).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/values/ADPeer.h"
#include "app/multipeer/ADSendObject.h"
#include "app/multipeer/ADStream.h"
#include "core/channel/share/IRemoteFileStore.h"
#include "core/channel/share/IShareHistory.h"
#include "core/channel/share/IShareReceiveListener.h"
#include "core/channel/share/IShareSendListener.h"
#include "core/channel/share/ServedRanges.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/tasks/MemberReports.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/PartialWriter.h"
#include "platform/multipeer/NearbySession.h"
#include "platform/multipeer/NearbyTransport.h"
#include "platform/notify/NotificationCenter.h"

class ADFinder;
class ADSession;
class BWRecord;
using BWRecordPtr = std::shared_ptr<BWRecord>;
class BWAirDropService;
class BWDownloadTask;
class ADFileDownloader;
class BWMessageReader;
class BWContentItemSender;

// The owner of download tasks: told of each downloader's progress and end.
class BWDownloadTaskDelegate {
 public:
  virtual ~BWDownloadTaskDelegate() = default;
  virtual void postProgressReader(BWDownloadTask& task, ADFileDownloader& reader) = 0;
  virtual void finishedReader(BWDownloadTask& task, ADFileDownloader& reader) = 0;
  virtual void erroredReader(BWDownloadTask& task, ADFileDownloader& reader) = 0;
  virtual void cancledReader(BWDownloadTask& task, ADFileDownloader& reader) = 0;
};

// One record sent over this transport, with the receiver it went to.
struct AirDropRecord {
  BWRecordPtr record;
  int64_t totalSended = 0;  // a collection: the lengths of its finished items
  int32_t sendedItems = 0;  // a collection: its finished items
  BWUserInfoPtr userInfo;
  // An item: the bytes of its file that went out (its requests may start anywhere).
  sdk::channel::ServedRanges itemServed;
  // Every byte of it went out; it waits for its receiver's word (Options::arrivalReport).
  bool servedWhole = false;
};

// A send object over bytes in memory (the message body).
class BWDataSender : public ADSendObject {
 public:
  BWDataSender(std::vector<std::uint8_t> data, std::int32_t objId,
               std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate = {});
  std::int32_t objId() const override { return mObjId; }
  std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) override;
  void eof() override;
  void error(const std::optional<std::string>& text) override;
  void canceled() override;

 private:
  const std::vector<std::uint8_t> mData;
  std::size_t mSended = 0;  // stream thread only
  const std::int32_t mObjId;
  const std::weak_ptr<BWAirDropSenderOrReceiveDelegate> mDelegate;
};

// The receive object of a message body: collects its bytes up to a cap; a body over the cap
// is marked and dropped at its end.
class BWMessageReader : public ADReceiveObject {
 public:
  BWMessageReader(std::int32_t objId, BWUserInfoPtr user,
                  std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate, std::size_t cap);
  std::int32_t objId() const override { return mObjId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override;
  void eof() override;
  void error(const std::string& text) override;
  void canceled() override;

  const BWUserInfoPtr& userInfo() const { return mUser; }
  // The body; empty once it went over the cap.
  std::string data() const;
  bool overCap() const;

 private:
  const std::int32_t mObjId;
  const BWUserInfoPtr mUser;
  const std::weak_ptr<BWAirDropSenderOrReceiveDelegate> mDelegate;
  const std::size_t mCap;
  mutable std::mutex mMutex;
  std::string mData;      // guarded by mMutex
  bool mOverCap = false;  // guarded by mMutex
};

// The receive object of one thumbnail or file: writes the incoming bytes into its temporary
// file from the resume offset (PartialWriter), and flushes them at the end.
class ADFileDownloader : public ADReceiveObject {
 public:
  ~ADFileDownloader() override;
  std::int32_t objId() const override { return mObjId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override;
  void eof() override;
  void error(const std::string& text) override;
  void canceled() override;

  sdk::channel::ShareRecordPtr shareRecord;
  std::int32_t mObjId = 0;
  std::string contentId;
  bool isThumbnail = false;
  std::string suggestPath;  // in the received-files store's form
  // In the same form: PartialFile's for a file, ReceivedFile's for a thumbnail; empty when no
  // temporary name was left beside the target (the download then fails).
  std::string tmpPath;
  int64_t offset = 0;  // the bytes of tmpPath kept for this offer (PartialFile::keptBytes)
  // When none are kept: the offer tmpPath is claimed for (PartialFile::claim) as it is opened
  // for the first byte, not before. A file found received before is never fetched, and
  // leaves no record of an offer beside it.
  std::optional<sdk::tasks::OfferIdentity> claimFor;
  int64_t totalLength = 0;  // 0: not known (a collection member)
  bool bExist = false;
  int64_t lastModified = 0;  // of the file sent, seconds; 0 when not known
  std::weak_ptr<BWDownloadTask> delegate;

  int64_t receivedLength() const;
  // The temporary file could not be opened or written, or got more bytes than the item has.
  bool writeFailed() const;
  // What the record fails with when the write failed: ERROR_CODE_NOT_ENOUGH_SPACE when bytes
  // could not be written or flushed (as the network's downloader counts it),
  // ERROR_CODE_CANNOT_CREATE_FILE when the file could not be opened or the bytes were not the
  // item's.
  int32_t failureCode() const;
  // The stream it is registered on: when that went down, an error is the session's end,
  // not the sender's error frame.
  std::weak_ptr<ADStream> stream;
  // It ended with an error: the sender's error frame, or its stream going down (above).
  bool endedByError() const;

 private:
  // Opens the temporary file at the first byte or at the end (mMutex held).
  void openFileLocked();
  void closeFile();
  mutable std::mutex mMutex;
  sdk::tasks::PartialWriter mOut;  // guarded by mMutex
  bool mOpened = false;         // guarded by mMutex
  bool mWriteFailed = false;    // guarded by mMutex
  int32_t mFailure = 0;         // guarded by mMutex; failureCode() once mWriteFailed
  bool mEndedByError = false;   // guarded by mMutex
  int64_t mReceivedLength = 0;  // guarded by mMutex
};

// The downloads of one received record, file by file.
class BWDownloadTask : public std::enable_shared_from_this<BWDownloadTask> {
 public:
  BWDownloadTask(sdk::channel::ShareRecordPtr record, std::shared_ptr<ADPeer> peer,
                 std::weak_ptr<BWDownloadTaskDelegate> delegate);

  // The downloader of the next thumbnail (an item record whose item has one) or the next file;
  // none when there is no such thing. Paths come from the store; temporary files lie beside
  // their targets, as a download over the network keeps them.
  std::shared_ptr<ADFileDownloader> doDwonload(bool isThumbnail, std::int32_t objId,
                                              sdk::channel::IShareHistory* history);
  // The downloader of the collection's file number downloadIndex (depth first, children in
  // their stored order), or none past the last. The tree's names were reduced to one safe
  // path component each when it was read. The files are listed, and for an album the history
  // asked which of them arrived before, once for the whole task: a member's turn then costs
  // neither a walk of the files before it nor a trip to the database thread. An album's
  // member the history holds is present; a folder's member is present only in a folder that
  // continues an interrupted receive of this very offer, when the file under its name has
  // its time.
  std::shared_ptr<ADFileDownloader> createDownloadItem(const std::string& folder,
                                                       std::int32_t objId,
                                                       sdk::channel::IShareHistory* history);
  void prepareNextItem() { ++downloadIndex; }
  // Whether the rest of the record, from the file `next` starts, fits on the receiver's disk
  // (ReceiveRoom, the rule a download over the network is held to). Under the service's mutex.
  bool roomFor(const ADFileDownloader& next) const;
  // The sending device's user: the peer's "user" entry.
  BWUserInfoPtr receiver() const;

  void postProgress(ADFileDownloader& reader);
  void finished(ADFileDownloader& reader);
  void errored(ADFileDownloader& reader);
  void cancled(ADFileDownloader& reader);

  const sdk::channel::ShareRecordPtr shareRecord;
  std::shared_ptr<ADPeer> peer;             // guarded by the service's mutex
  const std::weak_ptr<BWDownloadTaskDelegate> delegate;
  int32_t downloadIndex = 0;                // guarded by the service's mutex
  int64_t downloadSize = 0;                 // guarded by the service's mutex
  int32_t thumbnialStatus = 0;              // 0 none, 1 requested, 2 done, 3 failed
  int32_t memberErrors = 0;                 // failed downloads of the current file
  bool fileRunning = false;                 // this task holds the file-in-progress mark
  bool thumbnailRunning = false;            // this task holds the thumbnail mark
  std::weak_ptr<ADFileDownloader> current;  // its file downloader in progress
  // The temporary file its last file download wrote, and whether what it holds is of no use
  // (the sender failed the record because its file changed since the offer). Guarded by the
  // service's mutex.
  std::string lastTempPath;
  bool partialUseless = false;
  std::weak_ptr<ADFileDownloader> currentThumbnail;
  // Members moved into place and not reported yet: reported once their folders are flushed, as
  // every received member is. Guarded by the service's filing mutex, as is whether a report of
  // them within the batch's delay is on its way.
  sdk::tasks::MemberReports unreported;
  bool reportDue = false;

 private:
  // A file of the collection in walk order; no node for a file whose name was passed over
  // (it keeps its place in the count).
  struct Member {
    std::string parentPath;
    sdk::channel::CollectionObjectPtr node;
  };
  void listMembers(const std::string& parentPath, const sdk::channel::CollectionObjectPtr& node);
  bool mMembersListed = false;            // guarded by the service's mutex
  std::vector<Member> mMembers;           // guarded by the service's mutex
  std::set<std::string> mReceivedBefore;  // guarded by the service's mutex

 public:
  // The folder a collection is received into, chosen once for the task
  // (DownloadTask::chooseCollectionFolder); whether it continues an earlier receive of the
  // same offer. Guarded by the service's mutex.
  std::wstring receiveFolder;
  bool receiveFolderContinued = false;
};

class BWAirDropService : public ADStreamDelegate,
                         public BWAirDropSenderOrReceiveDelegate,
                         public BWDownloadTaskDelegate,
                         public std::enable_shared_from_this<BWAirDropService> {
 public:
  enum class Role { None, Sender, Receiver };

  // Change codes for the screens (the core's user event types).
  static constexpr int32_t kUserFound = 1;
  static constexpr int32_t kUserLost = 2;
  static constexpr int32_t kUserConnected = 4;
  static constexpr int32_t kUserDisconnected = 5;
  // A peer name is at most this many UTF-8 bytes.
  static constexpr std::size_t kMaxPeerNameBytes = 63;
  // Progress goes to the listeners about once per this many bytes of an object, and at its
  // last byte: each report crosses to the main queue, which per frame of 10240 bytes would
  // cost more than the bytes themselves.
  static constexpr int64_t kProgressStep = 256 * 1024;
  // Whether `done` bytes of `total` is a point to report. An object advances by at most one
  // frame a call, so it passes through the first frame of every step at least once.
  static bool progressDue(int64_t done, int64_t total);

  struct Options {
    // The nearby transport; the link-local one when empty.
    std::function<std::unique_ptr<platform::multipeer::NearbyTransport>()> transport;
    platform::multipeer::NearbySessionSettings sessions;
    // Notices of the finder and the sessions; the default centre when null.
    platform::notify::NotificationCenter* center = nullptr;
    // The application's main queue; the shared dispatcher's main loop when empty.
    ADStream::MainQueue main;
    // Runs a task on the main queue after a delay; the shared dispatcher's when empty.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // The sharing service's history, listeners and received-file store (may be null).
    sdk::channel::IShareHistoryPtr history;
    sdk::channel::IShareSendListener* sendListener = nullptr;
    sdk::channel::IShareReceiveListener* receiveListener = nullptr;
    sdk::channel::IRemoteFileStore* fileStore = nullptr;
    // Tells the screens (main queue) that a user was found, lost, connected, disconnected.
    std::function<void(const BWUserInfoPtr&, int32_t)> remoteUserChanged;
    // This device's user; BWUserInfo::localUser() when null.
    BWUserInfoPtr localUser;
    // Re-inviting a peer still nearby after its session dropped: the first wait, doubling up
    // to the longest, at most maxReconnects times; then the peer is reported disconnected.
    // (Within senderGoneGrace: 1 + 2 + 4 + 4 s.)
    std::chrono::milliseconds firstReconnectDelay{1000};
    std::chrono::milliseconds longestReconnectDelay{4000};
    int maxReconnects = 4;
    // How long the receiving side waits for a sender whose session ended to come back before
    // its unfinished records fail: longer than the sender's whole back-off, and the time in
    // which the network gives up a sender that went away (its downloads tried again and
    // refused) and a silent pipe.
    std::chrono::milliseconds senderGoneGrace{15000};
    // A message body larger than this is dropped; each sending user has at most this many
    // message bodies in progress.
    std::size_t maxBodyBytes = 4u << 20;
    std::size_t maxReadersPerUser = 8;
    // Failed downloads of one file before its record fails.
    int maxFileErrors = 3;
    // How long a stop waits for each stream to send the frames it still holds.
    std::chrono::milliseconds stopDrainLimit{5000};
    // A file or thumbnail download that receives nothing for this long fails as an error of
    // its download: one download runs at a time, and a sender that stalls while staying
    // connected would hold every other sender's downloads back for ever.
    std::chrono::milliseconds stalledDownload{30000};
    // How long a sent record whose every byte went out waits for its receiver's word: that it
    // arrived ({"type":6}), or that it could not be kept ({"type":3}, sent at once by a
    // receiver that fails to write it). Without either by then it completes, as over the
    // network.
    std::chrono::milliseconds arrivalReport{5000};
  };

  static std::shared_ptr<BWAirDropService> create(Options options);
  static std::shared_ptr<BWAirDropService> create();
  ~BWAirDropService() override;
  BWAirDropService(const BWAirDropService&) = delete;
  BWAirDropService& operator=(const BWAirDropService&) = delete;

  // Browsing for receivers, or advertising this device as a receiver.
  void startServiceAsSender();
  void startServiceAsReceiver();
  // Fails the sent records not yet complete (code 8), lets the streams send what they still
  // hold of the completed ones, tells the peers with failed records that this side stopped
  // ({"type":5}), forgets the sent records and stops discovery. Sessions and download tasks
  // stay until release.
  void stopService();
  Role role() const;

  // One user per nearby peer.
  std::vector<BWUserInfoPtr> availableUsers();
  // Invites the peer; false when there is no peer or the service was not started.
  bool connectToPeer(const std::shared_ptr<ADPeer>& peer);
  // Registers the records as sent to the user and writes them to the history in one batch;
  // false (nothing kept) for a user without a stream.
  bool insertPrepareRecordsToUser(const std::vector<BWRecordPtr>& records,
                                  const BWUserInfoPtr& user);
  // Streams the message body to the user as one object; false without a stream.
  bool sendMessageToUser(const std::vector<uint8_t>& data, const BWUserInfoPtr& user);
  // The user's cancel of a sent / received record; false when this transport does not hold it.
  bool cancelSendTaskByRecord(const BWRecordPtr& record);
  bool cancelReceiveTaskByRecord(const BWRecordPtr& record);
  // The same for a received record none of whose files was asked for yet; false otherwise
  // (see ShareChannel::cancelWaitingReceiveTaskByRecord).
  bool cancelWaitingReceiveTaskByRecord(const BWRecordPtr& record);

  // The peer name of a user name: cut to at most 63 UTF-8 bytes on a character boundary.
  static std::string peerNameFor(const std::string& userName);
  // The user of a peer: the one stored in its info, or a new one made from it and stored.
  BWUserInfoPtr createUserWith(const std::shared_ptr<ADPeer>& peer);
  // The user of the peer whose session carries the stream (createUserWith); null when none.
  BWUserInfoPtr userOfStream(ADStream& stream);
  // The name of the nearby peer, or of a session's peer, with that device id.
  std::optional<std::string> username(const std::string& deviceId);
  // What a receiver advertises.
  std::map<std::string, std::any> discoveryInfo() const;
  // What a sender sends with an invitation.
  Json::Value invitationContext() const;
  // Object ids: N * 128 for a message, N * 128 + 1 for item data (wraps, never UB).
  static std::int32_t objIdFor(std::int32_t counter, bool itemData);
  const std::shared_ptr<ADFinder>& finder() const { return mFinder; }

  // Stream owner.
  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t objId,
                                                           ADStream& stream) override;
  void receiveADataStream(const std::vector<std::uint8_t>& data, ADStream& stream) override;
  // Send and receive objects' owner.
  void postProgress(ADStreamObject& object) override;
  void finished(ADStreamObject& object) override;
  void errored(ADStreamObject& object) override;
  void cancled(ADStreamObject& object) override;
  // Download tasks' owner.
  void postProgressReader(BWDownloadTask& task, ADFileDownloader& reader) override;
  void finishedReader(BWDownloadTask& task, ADFileDownloader& reader) override;
  void erroredReader(BWDownloadTask& task, ADFileDownloader& reader) override;
  void cancledReader(BWDownloadTask& task, ADFileDownloader& reader) override;

  // Starts whatever downloads can start.
  void schedduleTask();
  // Returns the downloads in progress from that sending user to waiting.
  void stopAllTaskFor(const BWUserInfoPtr& user);

  // For tests: the tables' sizes.
  std::size_t readerCount() const;
  std::size_t sentRecordCount() const;

 private:
  explicit BWAirDropService(Options options);
  void ensureFinder();
  void observe();
  void runMain(std::function<void()> fn);
  void tellScreens(const BWUserInfoPtr& user, int32_t code);

  // Notices.
  void findPeer(const std::shared_ptr<ADPeer>& peer);
  void lostPeer(const std::shared_ptr<ADPeer>& peer);
  void connected(const std::shared_ptr<ADSession>& session);
  void disconnected(const std::shared_ptr<ADSession>& session);
  void streamConnected(const std::shared_ptr<ADStream>& stream);
  void reinvite(const std::shared_ptr<ADPeer>& peer, int attempt);
  void peerGone(const BWUserInfoPtr& user);
  void senderSessionEnded(const std::shared_ptr<ADPeer>& peer);

  // Control messages.
  void sendControl(const BWUserInfoPtr& user, const Json::Value& message);
  // Fails a record received (its status set already) with the code, here and at its sender.
  void failReceived(BWDownloadTask& task, int32_t code);
  void notifyErrorErrorUser(const sdk::channel::ShareRecordPtr& record, int32_t error,
                            const BWUserInfoPtr& user);
  // Sends {"type":5} once to each of the users' streams.
  void cancelAllTask(const std::vector<BWUserInfoPtr>& users);
  void serveRequest(const Json::Value& message, const BWUserInfoPtr& user);
  void itemExists(const Json::Value& message, const BWUserInfoPtr& user);
  void sentRecordFailed(const Json::Value& message, const BWUserInfoPtr& user);
  void receivedRecordFailed(const Json::Value& message, const BWUserInfoPtr& user);
  void streamReestablished(const BWUserInfoPtr& user);
  void senderStopped(const Json::Value& message, const BWUserInfoPtr& user);

  // Sending.
  // Counts the bytes [from, to) of an item, or a collection member of that length, as sent;
  // true when that served its record whole for the first time (it then waits for its
  // receiver's word: awaitArrival). mLock held.
  bool countSentLocked(const sdk::channel::ShareRecordPtr& record, int64_t length, int64_t from,
                       int64_t to);
  // Completes the record served whole once arrivalReport has passed without a word of it.
  void awaitArrival(const sdk::channel::ShareRecordPtr& record);
  // Whether the record is one served whole, waiting for its receiver's word. mLock held.
  bool servedWholeLocked(const sdk::channel::ShareRecordPtr& record) const;
  void failSent(const std::vector<sdk::channel::ShareRecordPtr>& records, int32_t code);
  void finishSentRecord(const sdk::channel::ShareRecordPtr& record, bool success, int32_t code);

  // Receiving.
  void readMessage(const std::shared_ptr<BWMessageReader>& reader);
  void acceptRecords(std::list<sdk::channel::ShareRecordPtr> records,
                     const BWUserInfoPtr& user);
  void finishReceived(const sdk::channel::ShareRecordPtr& record, bool success, int32_t code,
                      bool thumbnail);
  // Tells the sender of a record received whole that it arrived ({"type":6} with the last
  // file's keys): it completes the record at once rather than at the end of its wait.
  void reportArrived(BWDownloadTask& task, const ADFileDownloader& last);
  // A request of the file (or thumbnail) as object n ({"type":2}), or with type 6 the word
  // that it is here: the keys of both.
  static Json::Value fileMessage(int type, const sdk::channel::ShareRecordPtr& record,
                                 const ADFileDownloader& file, bool thumbnail, std::int32_t n);
  // Ends every unfinished received record of the tasks the predicate picks (under mLock) as
  // cancelled, here and at its sender; false when it picks none. mFiling and mLock not held.
  bool cancelReceived(const std::function<bool(const BWDownloadTask&)>& which);
  void endDownload(BWDownloadTask& task, ADFileDownloader& reader, bool cancelled);
  // Checks the download every stalledDownload; `seen` is its length at the last check.
  void watchDownload(const std::weak_ptr<BWDownloadTask>& task,
                     const std::weak_ptr<ADFileDownloader>& reader, int64_t seen);
  // A folder received whole: the record's path is its folder, and the record of the offer
  // beside the folder goes.
  void completeFolder(BWDownloadTask& task);
  // Reports the task's members held back once their folders are flushed (MemberReports::flush:
  // with `wait` all of them, without it a due batch is handed over to be flushed while the
  // next member arrives). False when a folder could not be flushed (its members are not
  // reported). mFiling held, mLock not.
  bool reportMembersLocked(BWDownloadTask& task, bool wait = true);
  // reportMembersLocked for each task the predicate picks (under mLock). mFiling held.
  void reportMembersOfLocked(const std::function<bool(const BWDownloadTask&)>& which);
  // The report of members held back, due within the batch's delay even when the next member
  // takes long to arrive: reportMembersLocked without waiting for a flush under way, again
  // after the delay while members are left; a folder that cannot be flushed fails the record
  // (12).
  void remindReport(BWDownloadTask& task);
  void reportMembers(BWDownloadTask& task);

  Options mOptions;
  std::shared_ptr<ADFinder> mFinder;
  std::vector<platform::notify::Registration> mRegistrations;

  // Held while received members are moved into place and reported, and while records
  // holding such members end: every member moved into place is reported before its record
  // ends (the listeners pass over members of ended records). Taken before mLock, never
  // while it is held. Recursive: a listener told of a member may cancel its record at once.
  std::recursive_mutex mFiling;
  // Held by a request from its check for a stop until its objects are on their stream, and
  // by a stop while it marks itself under way: a request either queues before the stop looks
  // at the streams (which then cancel or count what it queued) or sees the stop. Taken
  // before mLock, never while it is held.
  std::mutex mServing;
  mutable std::mutex mLock;
  Role mRole = Role::None;                                          // guarded by mLock
  std::vector<std::shared_ptr<ADSession>> mSessions;                // guarded by mLock
  std::vector<std::shared_ptr<BWMessageReader>> mReaders;           // guarded by mLock
  std::vector<std::shared_ptr<BWDownloadTask>> mDownloadTasks;      // guarded by mLock
  std::vector<AirDropRecord> mSenedItems;                           // guarded by mLock
  // The item-data senders whose end this side has not counted yet (a stop counts those
  // whose end frame went out), and whether a stop is under way (no request is served).
  std::vector<std::weak_ptr<BWContentItemSender>> mItemSenders;    // guarded by mLock
  bool mStopping = false;                                           // guarded by mLock
  // Streams that carried a control message (a cancel, a failure): a stop lets them send it
  // before the session closes, so the peer hears the verdict rather than a disconnect.
  std::mutex mToldLock;
  std::vector<std::weak_ptr<ADStream>> mToldStreams;                // guarded by mToldLock
  bool mDonwloadingThumbnail = false;                               // guarded by mLock
  bool mDownloadingRow = false;                                     // guarded by mLock
  // Peers whose session ended on the invited side, with the generation of their grace wait.
  std::map<std::string, int> mSenderGone;                           // guarded by mLock
  int mGraceGeneration = 0;                                         // guarded by mLock
  // Senders already told to the screens on the invited side, by peer identity.
  std::set<platform::multipeer::NearbyPeerId> mAnnouncedPeers;     // guarded by mLock
};

using BWAirDropServicePtr = std::shared_ptr<BWAirDropService>;
