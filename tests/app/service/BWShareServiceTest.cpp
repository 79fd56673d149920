// The sharing service over a share channel whose control channel is a fake: the start/stop
// queue, restarts, failed starts, network changes, users, the listener bridges and clearing
// the history.
#include "app/service/BWShareService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/adapters/JobHelperImpl.h"
#include "app/adapters/WatchDogImpl.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/values/ADPeer.h"
#include "app/network/BWNetworkManager.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/transport/MessageChannel.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/TempDir.h"
#include "platform/dispatch/Dispatcher.h"

namespace brindlow_test {
namespace {

using namespace sdk::channel;

// Drives the sharing service with a real share channel on top of a control channel that opens no
// connection. Start and stop requests are queued by the service and carried out later, so a test
// asks, calls waitForSwitches() and then reads the shared counters. Reports about users and
// transfers take another path: the listener calls return at once, and the observers hear of them
// when drainMain() runs the main loop. The recorder turns each observer call into a line of text,
// so order, number and values are compared together. User registries and the job helper are
// process-wide and are reset around the tests.
struct ChannelCounts {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  // Read at each start, so a test can let one start fail and the next one succeed on the same
  // service.
  std::atomic<bool> failStart{false};
};

// Stands in for the control channel and touches no network. It keeps a running flag as the service
// expects, and counts the real transitions.
class FakeMessageChannel : public MessageChannel {
 public:
  FakeMessageChannel(const SocketEndpoint& endpoint, std::shared_ptr<ChannelCounts> counts)
      : MessageChannel(endpoint), mCounts(std::move(counts)) {}
  bool start() override {
    // A failed start is not counted and leaves the channel not running, so a stop after it is not
    // counted either.
    if (mCounts->failStart) return false;
    ++mCounts->starts;
    mRunning = true;
    return true;
  }
  void stop() override {
    // The exchange lets one stop count for each running period: start, stop, stop gives one start
    // and one stop, and stopping a channel that never ran gives none.
    if (mRunning.exchange(false)) ++mCounts->stops;
  }
  bool isServerRunning() override { return mRunning; }
  bool sendMessage(MessagePtr) override { return true; }
  void kickUser(const std::string& deviceId, bool accept) override {
    lastKick = deviceId + (accept ? ":accept" : ":refuse");
  }
  // Static because the channel is created deep inside the service and the tests hold no pointer to
  // it. The value outlives a test, so it has to be cleared before use.
  static inline std::string lastKick;

 private:
  std::shared_ptr<ChannelCounts> mCounts;
  std::atomic<bool> mRunning{false};
};

// Keeps the behaviour of the real share channel and replaces just the creation of its control
// channel.
class FakeShareChannel : public ShareChannel {
 public:
  FakeShareChannel(IShareHistoryPtr history, IRemoteFileStore* store,
                   std::shared_ptr<ChannelCounts> counts)
      : ShareChannel(std::move(history), store), mCounts(std::move(counts)) {}

 protected:
  MessageChannelPtr createMessageChannel(const SocketEndpoint& endpoint) override {
    // Each control channel gets the same counters, so the totals run on when a restart creates a
    // new one.
    return std::make_shared<FakeMessageChannel>(endpoint, mCounts);
  }

 private:
  std::shared_ptr<ChannelCounts> mCounts;
};

// Records every observer call as a line.
class Recorder : public BWShareServiceSendDelegate, public BWShareServiceReceiveDelegate {
 public:
  // The event is written as its number: the tests below see 1 for online and 2 for offline.
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    lines.push_back("user " + user->deviceId() + " " + std::to_string(event));
  }
  void shareRecordBeginSend(const std::list<ShareRecordPtr>& records) override {
    lines.push_back("begin send " + std::to_string(records.size()));
  }
  void shareRecordSentTotal(const ShareRecordPtr&, uint64_t sent, uint64_t total) override {
    lines.push_back("sent " + std::to_string(sent) + "/" + std::to_string(total));
  }
  void shareRecordSendResultWithError(const ShareRecordPtr&, bool success,
                                      int32_t code) override {
    lines.push_back(std::string("send result ") + (success ? "ok" : "failed") + " " +
                    std::to_string(code));
  }
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) override {
    lines.push_back("begin receive " + std::to_string(records.size()));
  }
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t received, uint64_t total) override {
    lines.push_back("received " + std::to_string(received) + "/" + std::to_string(total));
  }
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string& itemId,
                                                const std::string& path) override {
    lines.push_back("item " + itemId + " " + path);
  }
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool success,
                                                    int32_t code, bool thumbnail) override {
    lines.push_back(std::string("receive result ") + (success ? "ok" : "failed") + " " +
                    std::to_string(code) + (thumbnail ? " thumbnail" : ""));
  }
  // Has no lock. It relies on the observer calls running inside drainMain(), on the thread of the
  // test that reads it.
  std::vector<std::string> lines;
};

class ShareServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    // Both registries are static and would otherwise carry users or a local address over from an
    // earlier test.
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    mDispatcher = std::make_shared<platform::dispatch::Dispatcher>();
    mNetwork = wiredNetwork("10.1.0.5");
    BWShareService::Options options;
    options.dispatcher = mDispatcher;
    options.center = &mCenter;
    options.installGlobals = false;
    // Adds the time up instead of waiting, which keeps the tests fast and lets them check how
    // often the start delay was used.
    options.sleep = [this](int ms) { mSlept += ms; };
    // Reads the member at the time of the call, so a test changes the network by assigning
    // mNetwork and then posting the notification.
    options.currentNetworkInfo = [this] { return mNetwork; };
    // The factory holds its own reference to the counters and does not depend on the fixture for
    // them.
    auto counts = mCounts;
    options.channelFactory = [counts](IShareHistoryPtr history, IRemoteFileStore* store) {
      return std::make_unique<FakeShareChannel>(std::move(history), store, counts);
    };
    mService = BWShareService::create(std::move(options));
    // One recorder serves both roles, so a report that goes to both observers, such as a user
    // change, appears twice in the lines.
    mService->setSendDelegate(mRecorder);
    mService->setReceiveDelegate(mRecorder);
  }

  void TearDown() override {
    // Waits for a queued switch to end, so none is under way when the dispatcher is shut down.
    mService->stopAndWait();
    // Jobs of the channel end before the channel goes.
    mDispatcher->shutdown();
    // One test installs a helper built on this dispatcher. Taking it out after the shutdown keeps
    // it from being used by the next test.
    sdk::common::JobHelper::setJobHelper(nullptr);
    mService.reset();
    UserManager::resetForTesting();
    DatabaseTest::TearDown();
  }

  // Supported without a network name because of the wired flag; the address is what the tests
  // vary.
  static BWNetworkInfoPtr wiredNetwork(const std::string& address) {
    auto info = std::make_shared<BWNetworkInfo>();
    info->setWifiEnabled(true);
    info->setWiredNetwork(true);
    info->assignAddress(BWNetAddress{"eth0", address, "255.255.255.0", "10.1.0.255"});
    return info;
  }

  // Runs what the main loop holds.
  void drainMain() { mDispatcher->main().runUntilIdle(); }

  void startRunning() {
    // The network has to be known first, since a start without a supported one is refused.
    // startService() just queues the request, hence the wait before the state is checked. A
    // failing ASSERT ends this helper and not the calling test.
    mService->setupNetworkInfo(mNetwork);
    ASSERT_TRUE(mService->startService());
    mService->waitForSwitches();
    ASSERT_TRUE(mService->isRunning());
  }

  // Icon and system are the same for each user made here, so two users with equal names look alike
  // in all that the placeholder search compares.
  static UserInfo coreUser(const std::string& id, const std::wstring& name, int status = 2) {
    UserInfo user;
    user.id = id;
    user.name = name;
    user.icon = 3;
    user.online = true;
    user.ip = "10.1.0.9";
    user.status = status;
    user.osType = "linux";
    return user;
  }

  static ShareRecordPtr receivedItemRecord(const std::string& peer) {
    auto json = std::make_shared<Json::Value>(Json::objectValue);
    (*json)["type"] = "file";
    (*json)["id"] = "doc-1";
    (*json)["name"] = "doc.txt";
    (*json)["filesize"] = Json::Int64(10);
    // The item is built from JSON with a name and a size but no file path; a test that needs a
    // path sets it itself.
    auto item = sdk::content::ContentItemFactory::create(json);
    ShareRecordPtr record = ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, "share-1");
    record->setItem(item);
    record->setDevice(peer, L"Peer");
    return record;
  }

  std::shared_ptr<ChannelCounts> mCounts = std::make_shared<ChannelCounts>();
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  platform::notify::NotificationCenter mCenter;
  BWNetworkInfoPtr mNetwork;
  // The sum of all requested delays in milliseconds. It is atomic because the service may sleep on
  // another thread than the one that reads this.
  std::atomic<int> mSlept{0};
  std::shared_ptr<Recorder> mRecorder = std::make_shared<Recorder>();
  BWShareServicePtr mService;
};

TEST_F(ShareServiceTest, RequestsInARowMergeIntoOneStartAndOneStop) {
  mService->setupNetworkInfo(mNetwork);
  EXPECT_TRUE(mService->startService());
  EXPECT_TRUE(mService->startService());
  mService->waitForSwitches();
  EXPECT_TRUE(mService->isRunning());
  EXPECT_EQ(1, mCounts->starts);
  // The sum equals a single delay, so the second request neither started the channel again nor
  // waited again.
  EXPECT_EQ(BWShareService::kStartDelayMs, mSlept);

  mService->stopService();
  mService->stopService();
  mService->waitForSwitches();
  EXPECT_FALSE(mService->isRunning());
  EXPECT_EQ(1, mCounts->stops);
}

TEST_F(ShareServiceTest, AStartWithoutASupportedNetworkQueuesNothing) {
  // False comes back at once and a reason is stored, in contrast to a start that is accepted and
  // fails later.
  EXPECT_FALSE(mService->startService());  // no network given yet
  mService->waitForSwitches();
  EXPECT_FALSE(mService->isRunning());
  EXPECT_FALSE(mService->targetServerEnabled());
  EXPECT_EQ(0, mCounts->starts);
  EXPECT_FALSE(mService->lastStartError().empty());
  // The multipeer object is made all the same.
  EXPECT_NE(nullptr, mService->airDrop());
}

TEST_F(ShareServiceTest, AFailedStartLeavesTheServiceStoppedAndSaysWhy) {
  std::vector<std::string> failures;
  auto registration = mCenter.addObserver(BWShareService::kStartFailed,
                                          [&](const platform::notify::Notification& n) {
                                            // The reason travels as a string inside the
                                            // notification's object. The pointer form of any_cast
                                            // gives null for another type, which would be recorded
                                            // as "?" and fail the comparison below.
                                            const auto* why = std::any_cast<std::string>(&n.object);
                                            failures.push_back(why ? *why : "?");
                                          });
  mCounts->failStart = true;
  mService->setupNetworkInfo(mNetwork);
  // True means that the request was queued. The channel fails afterwards, so the caller learns of
  // it through lastStartError() or the notification.
  EXPECT_TRUE(mService->startService());
  mService->waitForSwitches();
  // The failure notification is delivered on the main loop, so without this call the list would
  // still be empty.
  drainMain();
  EXPECT_FALSE(mService->isRunning());
  EXPECT_FALSE(mService->targetServerEnabled());
  EXPECT_NE(std::string::npos, mService->lastStartError().find("55283"));
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(mService->lastStartError(), failures[0]);

  // The wish to run was dropped, so a later start tries again.
  mCounts->failStart = false;
  EXPECT_TRUE(mService->startService());
  mService->waitForSwitches();
  EXPECT_TRUE(mService->isRunning());
  // A successful start clears the reason of the earlier failure.
  EXPECT_TRUE(mService->lastStartError().empty());
}

TEST_F(ShareServiceTest, TheWatchdogRestartsARunningChannelOnce) {
  startRunning();
  mCenter.post(platform::notify::Notification(app::kWatchDogNotification));
  mService->waitForSwitches();
  EXPECT_TRUE(mService->isRunning());
  // Two starts and one stop in total: the first start, then one stop and one start for the
  // restart.
  EXPECT_EQ(2, mCounts->starts);
  EXPECT_EQ(1, mCounts->stops);

  // A stopped service stays stopped.
  mService->stopAndWait();
  mCenter.post(platform::notify::Notification(app::kWatchDogNotification));
  mService->waitForSwitches();
  EXPECT_FALSE(mService->isRunning());
  EXPECT_EQ(2, mCounts->starts);
}

TEST_F(ShareServiceTest, NetworkChangesRestartOnceOnlyWhenTheNetworkReallyChanged) {
  // With this on, a change of network leads to a restart; the later steps switch it off to see the
  // service stop instead.
  mService->setKeepAirDrop(true);
  startRunning();
  // The notification carries no network. The service asks currentNetworkInfo for it, which returns
  // whatever mNetwork holds by then.
  const auto changed = [this] {
    mCenter.post(platform::notify::Notification(BWNetworkManager::kLocalNetworkChanged));
    mService->waitForSwitches();
  };
  changed();  // the same network again
  EXPECT_EQ(1, mCounts->starts);
  EXPECT_EQ(0, mCounts->stops);

  mNetwork = wiredNetwork("10.1.0.77");
  changed();
  EXPECT_TRUE(mService->isRunning());
  EXPECT_EQ(2, mCounts->starts);
  EXPECT_EQ(1, mCounts->stops);
  // The restart also publishes the new address as that of the local user.
  EXPECT_EQ("10.1.0.77", LocalUserManager::getLocalIp());

  // Without keepAirDrop a change stops sharing for good.
  mService->setKeepAirDrop(false);
  mNetwork = wiredNetwork("10.1.0.78");
  changed();
  EXPECT_FALSE(mService->isRunning());
  // One stop came from the restart above and one from this change. The starts stay at two, as
  // nothing follows the stop.
  EXPECT_EQ(2, mCounts->stops);

  // An unsupported network stops too.
  mService->setKeepAirDrop(true);
  EXPECT_TRUE(mService->startService());
  mService->waitForSwitches();
  // An info without any address is not supported, so the service stops although keepAirDrop is on.
  mNetwork = std::make_shared<BWNetworkInfo>();
  changed();
  EXPECT_FALSE(mService->isRunning());
}

TEST_F(ShareServiceTest, BackgroundStopsARunningServiceAndTheForegroundStartsItAgain) {
  startRunning();
  // The object is a bool: true for going to the background, false for coming back.
  mCenter.post(platform::notify::Notification(BWShareService::kAppBackgroundChanged,
                                              std::any(true), nullptr));
  mService->waitForSwitches();
  EXPECT_FALSE(mService->isRunning());
  // Still on while the service is stopped, so this value must not be read as the service running.
  EXPECT_TRUE(mService->keepAirDrop());
  mCenter.post(platform::notify::Notification(BWShareService::kAppBackgroundChanged,
                                              std::any(false), nullptr));
  mService->waitForSwitches();
  EXPECT_TRUE(mService->isRunning());
}

TEST_F(ShareServiceTest, UsersReachBothObserversOnTheMainLoopAndStayInTheMap) {
  startRunning();
  mService->onCoreUserChanged(UserEventType::Online, coreUser("dev-b", L"Bea"));
  // A user without an id leaves no trace: no line in the recorder and no entry in the map.
  mService->onCoreUserChanged(UserEventType::Online, coreUser("", L"Nobody"));
  // An offline user not in the map is reported but not kept.
  mService->onCoreUserChanged(UserEventType::Offline, coreUser("dev-c", L"Cy"));
  EXPECT_TRUE(mRecorder->lines.empty());  // nothing before the main loop runs
  drainMain();
  // Three calls give four lines: the user without an id is missing, and the other two are each
  // reported to both observers.
  EXPECT_EQ((std::vector<std::string>{"user dev-b 1", "user dev-b 1", "user dev-c 2",
                                      "user dev-c 2"}),
            mRecorder->lines);
  ASSERT_NE(nullptr, mService->remoteUserWithDeviceId("dev-b"));
  EXPECT_EQ(nullptr, mService->remoteUserWithDeviceId("dev-c"));

  // Offline keeps the user, marked offline; the same object throughout.
  BWUserInfoPtr bea = mService->remoteUserWithDeviceId("dev-b");
  // The entry is updated in place, so whoever holds the pointer sees the new state without asking
  // the map again.
  mService->onCoreUserChanged(UserEventType::Offline, coreUser("dev-b", L"Bea"));
  EXPECT_EQ(bea, mService->remoteUserWithDeviceId("dev-b"));
  EXPECT_FALSE(bea->isOnline());
  EXPECT_EQ(1u, mService->remoteUsers().size());  // dev-b only
}

TEST_F(ShareServiceTest, ObserversAreHeldWeakly) {
  startRunning();
  mService->onCoreUserChanged(UserEventType::Online, coreUser("dev-b", L"Bea"));
  std::weak_ptr<Recorder> weak = mRecorder;
  // The fixture held the one strong reference outside the service. If the service or a queued call
  // kept another, the weak pointer would not be expired at the end.
  mRecorder.reset();
  drainMain();  // the queued calls find no observer
  EXPECT_TRUE(weak.expired());
}

TEST_F(ShareServiceTest, ARealUserReplacesTheHotspotPlaceholder) {
  startRunning();
  // A placeholder as the joined hotspot would give it.
  mService->onCoreUserChanged(UserEventType::Online, coreUser("hotspot-seed", L"Owner"));
  drainMain();
  mRecorder->lines.clear();
  // Names the user that stands for the owner of the joined hotspot. The replacement below depends
  // on this id, as the next test shows for users that merely look alike.
  mService->setHotspotDeviceId("hotspot-seed");
  BWUserInfoPtr placeholder =
      mService->findHotspotUserByNameWithIconWithOsType("Owner", 3, "linux");
  ASSERT_NE(nullptr, placeholder);
  // Another id with the same name, icon and system takes the placeholder over.
  mService->onCoreUserChanged(UserEventType::Connect, coreUser("dev-real", L"Owner"));
  drainMain();
  // The same object now answers to the new id, and the stored hotspot id moved along. Pointers
  // taken before the replacement therefore remain usable.
  EXPECT_EQ(placeholder, mService->remoteUserWithDeviceId("dev-real"));
  EXPECT_EQ("dev-real", mService->hotspotDeviceId());
  EXPECT_EQ("dev-real", placeholder->deviceId());
}

// Two devices that wear the same name, icon and system (no hotspot joined, or the one that
// stands for it wears something else) stay two users: the second never takes over the first's
// record, so what is sent to one cannot reach the other.
TEST_F(ShareServiceTest, ADeviceWearingAnotherDevicesNameIconAndSystemIsADeviceOfItsOwn) {
  startRunning();
  for (const bool hotspotJoined : {false, true}) {
    SCOPED_TRACE(hotspotJoined ? "a hotspot joined whose owner wears other things" : "no hotspot");
    // Both rounds use the same service and its user map, so the second round needs ids of its own.
    const std::string first = hotspotJoined ? "alice-1b" : "alice-1";
    const std::string second = hotspotJoined ? "alice-2b" : "alice-2";
    if (hotspotJoined) {
      // The hotspot's user is called "Owner" and the two devices "Alice", so the stored hotspot id
      // matches neither of them by its looks.
      mService->onCoreUserChanged(UserEventType::Online, coreUser("owner", L"Owner"));
      mService->setHotspotDeviceId("owner");
    }
    mService->onCoreUserChanged(UserEventType::Online, coreUser(first, L"Alice"));
    BWUserInfoPtr alice = mService->remoteUserWithDeviceId(first);
    ASSERT_NE(nullptr, alice);
    mService->onCoreUserChanged(UserEventType::Online, coreUser(second, L"Alice"));
    BWUserInfoPtr other = mService->remoteUserWithDeviceId(second);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(alice, other);
    EXPECT_EQ(first, alice->deviceId());
    EXPECT_EQ(alice, mService->remoteUserWithDeviceId(first));
    // The hotspot id must be unchanged too, since a takeover would have moved it to the second
    // device.
    EXPECT_EQ(hotspotJoined ? "owner" : "", mService->hotspotDeviceId());
  }
  drainMain();
}

TEST_F(ShareServiceTest, AnswersGoToTheChannelOnlyWhileItRuns) {
  auto user = BWUserInfo::initWithCppUser(coreUser("dev-b", L"Bea"));
  FakeMessageChannel::lastKick.clear();
  // The service is not started yet, so the answer is dropped and not kept for later: after the
  // start the channel sees the second answer.
  mService->acceptUserWithValue(user, true);
  EXPECT_EQ("", FakeMessageChannel::lastKick);
  startRunning();
  mService->acceptUserWithValue(user, false);
  // The refusal arrives with the user's device id, which shows that the service passes both
  // through unchanged.
  EXPECT_EQ("dev-b:refuse", FakeMessageChannel::lastKick);
  EXPECT_FALSE(mService->connectUser(BWUserInfo::initWithCppUser(coreUser("dev-x", L"X"))))
      << "the fake channel cannot connect";
}

TEST_F(ShareServiceTest, AnItemRecordsFileIsReportedOnce) {
  startRunning();
  struct Case {
    const char* what;
    bool fileReportedOnArrival;
    const char* reported;
  };
  // Both rounds use the same share id and item id. The second still reports its file, so what was
  // already reported is remembered per record object and not by id.
  const Case cases[] = {
      // Reported as it arrives (where the download put it): the result does not report it again.
      {"reported on arrival", true, "item doc-1 /recv/arrived.txt"},
      // Not reported on its own: the final result reports the item's file.
      {"reported with the result", false, "item doc-1 /recv/doc.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mRecorder->lines.clear();
    ShareRecordPtr record = receivedItemRecord("dev-b");
    // Set in both rounds and different from the arrival path, so the recorded line tells which of
    // the two calls reported the file.
    record->getItem()->setFilePath(L"/recv/doc.txt");
    auto* listener = mService->shareReceiveListener();
    std::list<ShareRecordPtr> offered{record};
    listener->onReceived(offered);
    // The listener takes the total first and then the amount received, while the observer gets
    // them the other way round: 10 and 4 become "received 4/10".
    listener->onReceiveProgress(record, 10, 4);
    if (c.fileReportedOnArrival) listener->onItemReceived(record, "doc-1", L"/recv/arrived.txt");
    // A failed thumbnail changes nothing.
    listener->onReceiveResult(record, false, ERROR_CODE_NETWORK_ERROR, true);
    listener->onReceiveResult(record, true, ERROR_CODE_SUCCESS, false);
    drainMain();
    // The thumbnail's failure leaves no line, and the success code is printed as -1, so the number
    // must not be taken for an error.
    EXPECT_EQ((std::vector<std::string>{"begin receive 1", "received 4/10", c.reported,
                                        "receive result ok -1"}),
              mRecorder->lines);
    EXPECT_EQ(STATUS_COMPLETED, record->getStatus());
    // Reports after the end are dropped.
    mRecorder->lines.clear();
    // The record is completed by now. A late report must neither reach the observer nor make a
    // finished transfer look active again.
    listener->onReceiveProgress(record, 10, 10);
    listener->onItemReceived(record, "doc-1", L"/recv/doc.txt");
    drainMain();
    EXPECT_TRUE(mRecorder->lines.empty());
  }
}

TEST_F(ShareServiceTest, MembersOfACollectionAreReportedOneByOne) {
  startRunning();
  auto album = std::make_shared<AlbumCollection>("al", sdk::content::CONTENT_TYPE_PHOTO, "v1",
                                                 L"Holiday");
  ShareRecordPtr record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, album);
  // The factory call makes a sending record from the album, so the direction is switched by hand
  // before it goes to the receive listener.
  record->mShareType = SHARE_TYPE_RECEIVE;
  record->setDevice("dev-b", L"Peer");
  auto* listener = mService->shareReceiveListener();
  listener->onItemReceived(record, "p1", L"/recv/p1.jpg");
  listener->onItemReceived(record, "p2", L"/recv/p2.jpg");
  // The final result adds no item line, as both members were reported on arrival; cancelling ends
  // the record as failed with code 8.
  listener->onReceiveResult(record, false, ERROR_CODE_CANCELED, false);
  drainMain();
  EXPECT_EQ((std::vector<std::string>{"item p1 /recv/p1.jpg", "item p2 /recv/p2.jpg",
                                      "receive result failed 8"}),
            mRecorder->lines);
  EXPECT_EQ(STATUS_FAILED, record->getStatus());
}

TEST_F(ShareServiceTest, SendReportsSetTheStatusAndReachTheSendObserver) {
  auto item = std::make_shared<sdk::content::ContentItem>(
      sdk::content::CONTENT_TYPE_FILE, std::make_shared<sdk::content::ContentProperties>());
  ShareRecordPtr record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, item);
  auto* listener = mService->shareSendListener();
  std::list<ShareRecordPtr> none;
  // An empty offer is not announced: the expected lines contain no "begin send 0".
  listener->onSent(none);
  // The start reaches the observer as progress of zero bytes, hence "sent 0/100" in front of the
  // real progress.
  listener->onSendStarted(record, 100);
  EXPECT_EQ(STATUS_TRANSFERRING, record->getStatus());
  listener->onSendProgress(record, 100, 40);
  listener->onSendResult(record, false, ERROR_CODE_PEER_DISCONNECTED);
  // The status is already set although the main loop has not run. Just the observer calls wait for
  // it.
  EXPECT_EQ(STATUS_FAILED, record->getStatus());
  drainMain();
  EXPECT_EQ((std::vector<std::string>{"sent 0/100", "sent 40/100", "send result failed 6"}),
            mRecorder->lines);
}

TEST_F(ShareServiceTest, ASelectionForAMultipeerUserEndsAtOnceWithoutThatTransport) {
  auto peer = std::make_shared<ADPeer>("peer-1");
  auto user = BWUserInfo::initWithCppUser(coreUser("dev-mp", L"Near"));
  // Having a peer is what sends this user's selection over the nearby transport instead of the
  // network.
  user->setPeer(peer);
  testing_support::TempDir dir;
  const auto file = dir.path() / "a.txt";
  testing_support::writeText(file, "abc");
  std::vector<std::shared_ptr<BWContentObject>> objects{BWFileItem::initWithFilePath(file)};
  const auto records = mService->sendObjsAsyncToReceiver(objects, user);
  // The record is returned even though it has failed already, so the caller can still show what
  // became of the selection.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(STATUS_FAILED, records[0]->getRecord()->getStatus());
  EXPECT_FALSE(mService->connectUser(user));
  drainMain();
  // The service chose the nearby transport and announced the offer as it does the network's,
  // so a front end hears of the record before its end.
  EXPECT_EQ((std::vector<std::string>{"begin send 1", "send result failed 6"}), mRecorder->lines);
}

TEST_F(ShareServiceTest, ItemsInARowTravelAsOneOfferAndAFolderAlone) {
  // Sending hands its work to the process-wide job helper, so one is installed on this fixture's
  // dispatcher. TearDown() takes it out again.
  sdk::common::JobHelper::setJobHelper(std::make_shared<app::JobHelperImpl>(mDispatcher));
  startRunning();
  testing_support::TempDir dir;
  testing_support::writeText(dir.path() / "a.txt", "a");
  testing_support::writeText(dir.path() / "b.txt", "b");
  testing_support::writeText(dir.path() / "f" / "c.txt", "c");
  testing_support::writeText(dir.path() / "d.txt", "d");
  auto folder = std::make_shared<BWFolder>();
  folder->setFilePath((dir.path() / "f").string());
  // The folder stands between files on purpose: it splits the row into a.txt with b.txt, the
  // folder alone, and d.txt.
  std::vector<std::shared_ptr<BWContentObject>> objects{
      BWFileItem::initWithFilePath(dir.path() / "a.txt"),
      BWFileItem::initWithFilePath(dir.path() / "b.txt"), folder,
      BWFileItem::initWithFilePath(dir.path() / "d.txt")};
  // The receiver as the registry knows it from its presence.
  auto presence = std::make_shared<UserPresenceMessage>();
  presence->mFrom = presence->mUserId = "dev-b";
  presence->mOnline = true;
  presence->mUserName = L"Bea";
  presence->mIp = "10.1.0.9";
  presence->setStatus(2);
  // Sending looks the receiver up by id in the registry, so it has to be there before the call,
  // under the same id as the user object below.
  UserManager::onBroadcastDiscovery(presence);
  auto receiver = BWUserInfo::initWithCppUser(coreUser("dev-b", L"Bea"));
  const auto records = mService->sendObjsAsyncToReceiver(objects, receiver);
  ASSERT_EQ(4u, records.size());
  std::vector<std::string> kinds;
  for (const auto& r : records) {
    // Only an item record is asked for its item here; any other type is written as "folder". The
    // list shows that the records keep the order of the selection.
    kinds.push_back(r->getRecord()->mRecordType == kRecordTypeItem
                        ? sdk::common::WStringToString(r->getRecord()->getItem()->getName())
                        : "folder");
  }
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "folder", "d.txt"}), kinds);
  EXPECT_EQ(records[0]->getRecord()->mDeviceId, "dev-b");
}

TEST_F(ShareServiceTest, ClearingTheHistoryAnswersWhetherEveryDeletionSucceeded) {
  std::vector<bool> answers;
  mService->clearSharerecordOnCompletion([&](bool ok) { answers.push_back(ok); });
  // The completion may be null. The clearing then runs without an answer, so the list must still
  // hold one entry at the end.
  mService->clearSharerecordOnCompletion(nullptr);
  // The answer comes through the dispatcher, so the main loop has to be run until it is there.
  ASSERT_TRUE(testing_support::runMainUntil(*mDispatcher, [&] { return !answers.empty(); }));
  // An answer more would have come once everything handed to the dispatcher has run.
  ASSERT_TRUE(testing_support::runUntilIdle(*mDispatcher));
  EXPECT_EQ(std::vector<bool>{true}, answers);
}

}  // namespace
}  // namespace brindlow_test
