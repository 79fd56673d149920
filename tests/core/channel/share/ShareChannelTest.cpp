// The share channel on its own: offers go to a capturing message hook instead of a peer,
// serving reports and peer messages are fed in directly, jobs run when the test says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShareChannelTestSupport.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareChannel.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/container/ContentContainer.h"
#include "core/httpserver/DownloadServlet.h"
#include "fixtures/LogCapture.h"

namespace fs = std::filesystem;
using namespace sdk::channel;
using namespace sdk::content;
using brindlow::test::FakeFileStore;
using brindlow::test::FakeHistory;
using brindlow::test::ManualJobHelper;
using brindlow::test::ReceiveRecorder;
using brindlow::test::SendRecorder;
using testing_support::LogCapture;

namespace {

// Captures what the channel sends; answers as told.
class CapturingChannel : public ShareChannel {
 public:
  using ShareChannel::ShareChannel;
  // The message is recorded before the answer is given, so a send that is refused counts as well.
  // With mDeliver false a test can therefore read the number of attempts from sent().
  bool sendMessage(const MessagePtr& message) override {
    std::lock_guard lock(mMutex);
    mSent.push_back(message);
    return mDeliver;
  }
  // Returns a copy made under the lock, so a caller can walk it while the channel goes on sending.
  std::vector<MessagePtr> sent() {
    std::lock_guard lock(mMutex);
    return mSent;
  }
  // Filters a snapshot by the message's dynamic type and keeps the order of sending, so index 0 is
  // the first message of that type. Messages of other types are skipped, which lets a test count
  // its own kind without knowing what else was sent.
  template <typename T>
  std::vector<std::shared_ptr<T>> sentOf() {
    std::vector<std::shared_ptr<T>> out;
    for (const MessagePtr& m : sent()) {
      if (auto t = std::dynamic_pointer_cast<T>(m)) out.push_back(t);
    }
    return out;
  }
  std::mutex mMutex;
  std::vector<MessagePtr> mSent;
  // What sendMessage reports back to the channel. Tests set it to false after an offer to let the
  // offer out and refuse just the messages that follow, such as a cancel.
  bool mDeliver = true;
};

// Declared ahead because the overload taking a count calls it before its definition. Without this
// line only albumOf(int) would be visible there, and a vector does not convert to an int.
sdk::container::CategoryPtr albumOf(const std::vector<long long>& sizes);

// Each member is 10 bytes long, so albumOf(3) totals 30 bytes and its members begin at 0, 10 and
// 20. The collection tests below use these positions in their serving reports.
sdk::container::CategoryPtr albumOf(int count) {
  return albumOf(std::vector<long long>(static_cast<std::size_t>(count), 10));
}

// Member i gets the id "p" followed by i, so members stay distinct even when their sizes are
// equal. The album's own id is the same on every call, so tests that offer several albums tell
// them apart by the share id of the record.
sdk::container::CategoryPtr albumOf(const std::vector<long long>& sizes) {
  std::list<ContentItemPtr> items;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    items.push_back(brindlow::test::makePhoto("p" + std::to_string(i), sizes[i]));
  }
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-1");
  map->put(KEY_NAME, L"Trip");
  auto category = std::make_shared<sdk::container::Category>(CONTENT_TYPE_PHOTO, map);
  category->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(items));
  return category;
}

// Each callback throws a text of its own, so the line in the log shows which of them was being
// called when the exception was caught.
class ThrowingReceiver : public IShareReceiveListener {
 public:
  void onReceived(std::list<ShareRecordPtr>&) override { throw std::runtime_error("received"); }
  void onReceiveProgress(ShareRecordPtr, int64_t, int64_t) override {
    throw std::runtime_error("progress");
  }
  void onItemReceived(ShareRecordPtr, std::string, std::wstring) override {
    throw std::runtime_error("item");
  }
  void onReceiveResult(ShareRecordPtr, bool, ErrorCode, bool) override {
    throw std::runtime_error("result");
  }
};

// Notes, as each received record's end is heard, how many messages the channel had sent.
class AnswerWatcher : public IShareReceiveListener {
 public:
  explicit AnswerWatcher(CapturingChannel& channel) : mChannel(channel) {}
  void onReceived(std::list<ShareRecordPtr>&) override {}
  void onReceiveProgress(ShareRecordPtr, int64_t, int64_t) override {}
  void onItemReceived(ShareRecordPtr, std::string, std::wstring) override {}
  void onReceiveResult(ShareRecordPtr record, bool, ErrorCode, bool thumbnail) override {
    // The end of a thumbnail is not the end of its record. Counting it would note too small a
    // number of sent messages for the record itself.
    if (thumbnail) return;
    // Read before mMutex is taken, so this lock and the channel's are not held at the same time.
    const std::size_t sent = mChannel.sent().size();
    std::lock_guard lock(mMutex);
    mSentAtEnd[record->mShareId] = sent;
  }
  // -1 when the record's end was not heard.
  long sentAtEnd(const std::string& shareId) {
    std::lock_guard lock(mMutex);
    auto it = mSentAtEnd.find(shareId);
    return it == mSentAtEnd.end() ? -1 : static_cast<long>(it->second);
  }

 private:
  CapturingChannel& mChannel;
  std::mutex mMutex;
  std::map<std::string, std::size_t> mSentAtEnd;
};

class ShareChannelTest : public ::testing::Test {
 protected:
  // The user registry, the local user and the job helper are shared by the whole process, so each
  // test starts by replacing them. The job helper is in place before the channel is built: work
  // the channel queues then waits in mJobs until a test calls runAll(), which is what makes the
  // order of events in these tests repeatable.
  void SetUp() override {
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    LocalUserManager::init("L", L"Me", 1, "app", 1, 1, 1, 1, "linux", "pc", "m", "c");
    sdk::common::JobHelper::setJobHelper(mJobs);
    // mkdtemp writes the name it chose over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/brindlow-sharechannel-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
    mStore = std::make_unique<FakeFileStore>(mRoot);
    // The first argument is the port to listen on. Port 0 lets the system pick a free one, so
    // tests running side by side do not compete for the same port.
    auto options = brindlow::test::quietOptions(0, 1);
    // A cancel's wait for the receiver's answer ends when the test runs the jobs.
    options.cancelAnswerMs = 0;
    mChannel = std::make_unique<CapturingChannel>(mHistory, mStore.get(), options);
    mChannel->addSendListener(&mSend);
    mChannel->addReceiveListener(&mReceive);
    brindlow::test::announceUser("B", "10.0.0.2", 80);
    brindlow::test::announceUser("A", "10.0.0.1", 80);
    mChannel->start("127.0.0.1");
  }
  // The order matters. Disconnecting may leave jobs in the queue, and they run while the channel
  // still exists; then the channel goes, and after it the job helper. The shared store pointer is
  // cleared here because mStore itself lives until the fixture is destroyed.
  void TearDown() override {
    mChannel->disconnect();
    mJobs->runAll();
    mChannel.reset();
    sdk::common::JobHelper::setJobHelper(nullptr);
    RemoteFileStore::setRemoteFileStore(nullptr);
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    // The error code overload keeps a failed clean-up of the directory from throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  // sendItemsAsync returns the records at once and queues the sending, so the jobs must run before
  // the offer is out. The records come in the order of the items, which is why tests can take
  // front() for the first photo and back() for the last.
  std::list<ShareRecordPtr> offer(std::list<ContentItemPtr> items) {
    auto records = mChannel->sendItemsAsync(items, "B");
    mJobs->runAll();
    return records;
  }

  // An offer of the records from device A, as the message channel hands it over.
  void receiveItems(const std::list<ItemShareRecordPtr>& records) {
    auto message = std::make_shared<ContentItemsMessage>();
    message->mFrom = "A";
    for (const auto& r : records) message->addItemRecord(r);
    mChannel->onMessage(message);
  }
  // The record names device A, the same peer that receiveItems puts into mFrom, so the channel's
  // answers about it are addressed to A.
  static ItemShareRecordPtr receivedItem(const std::string& shareId, ContentItemPtr item) {
    auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, shareId);
    record->mShareType = SHARE_TYPE_RECEIVE;
    record->setItem(item);
    record->setDevice("A", L"name-A");
    return record;
  }

  std::shared_ptr<ManualJobHelper> mJobs = std::make_shared<ManualJobHelper>();
  std::shared_ptr<FakeHistory> mHistory = std::make_shared<FakeHistory>();
  fs::path mRoot;
  std::unique_ptr<FakeFileStore> mStore;
  std::unique_ptr<CapturingChannel> mChannel;
  // Members are destroyed in reverse order, so the two recorders would go before mChannel.
  // TearDown resets the channel first, and so it does not outlive its listeners.
  SendRecorder mSend;
  ReceiveRecorder mReceive;
};

}  // namespace

TEST_F(ShareChannelTest, OfferReportsRecordsThenFinishesEmptyItemsAtOnce) {
  auto records = offer({brindlow::test::makePhoto("a", 100), brindlow::test::makePhoto("z", 0)});
  ASSERT_EQ(2u, records.size());
  const std::string a = records.front()->mShareId;
  const std::string z = records.back()->mShareId;
  // An event is its kind and the share id, and a result adds a success flag and an error code,
  // with -1 as the code of a success. The photo z has no bytes to fetch, so it ends as soon as it
  // is offered.
  EXPECT_EQ((std::vector<std::string>{"sent:" + a, "sent:" + z, "result:" + z + ":1:-1"}),
            mSend.events());
  auto offers = mChannel->sentOf<ContentItemsMessage>();
  ASSERT_EQ(1u, offers.size());
  EXPECT_EQ("B", offers[0]->mTo);
  EXPECT_EQ(2u, offers[0]->mItemRecords.size());
  // Only a is still open. The record of z left the cache when it ended, although both records went
  // out in one message and both were written to the history.
  EXPECT_EQ(1u, mChannel->sendCacheSize());
  EXPECT_EQ(2u, mHistory->insertedCount());
  EXPECT_EQ("B", records.front()->mDeviceId);
}

TEST_F(ShareChannelTest, UnknownReceiverGivesNoRecords) {
  EXPECT_TRUE(mChannel->sendItemsAsync({brindlow::test::makePhoto("a", 1)}, "nobody").empty());
  // An unknown receiver is turned down before anything is queued, so there is no job that could
  // report a result later.
  EXPECT_EQ(0u, mJobs->pending());
}

TEST_F(ShareChannelTest, OfferThatCannotBeSentFailsItsRecordsOnceWithNetworkError) {
  LogCapture log;
  mChannel->mDeliver = false;
  auto records = offer({brindlow::test::makePhoto("a", 100), brindlow::test::makePhoto("z", 0)});
  const std::string a = records.front()->mShareId;
  // The offer is tried three times, and the log line of giving up shows the counter at 4. Only
  // then does a fail, with code 1.
  EXPECT_EQ(3u, mChannel->sent().size());
  EXPECT_EQ(1, log.count("doSendItems sendMessage retry =4"));
  EXPECT_EQ(1, mSend.count("result:" + a + ":0:1"));
  // Two results in all, one for each record: z completes with its zero bytes, and a fails. The
  // history below shows that z ended first, before the attempts to send were over.
  EXPECT_EQ(2, mSend.count("result:"));
  EXPECT_EQ(STATUS_FAILED, records.front()->getStatus());
  EXPECT_EQ(0u, mChannel->sendCacheSize());
  // A late serving report of the failed record changes nothing.
  mChannel->onSendCompleted(a, 100, 100);
  EXPECT_EQ(2, mSend.count("result:"));
  EXPECT_EQ((std::vector<std::string>{records.back()->mShareId + ":1:-1", a + ":0:1"}),
            mHistory->statusUpdates());
}

TEST_F(ShareChannelTest, AlbumsOfFiveThousandItemsOrMoreAreNotOffered) {
  struct Case {
    int items;
    bool offered;
  };
  // The two cases sit on either side of the limit: 4999 items are offered and 5000 are not.
  for (const Case& c : {Case{4999, true}, Case{5000, false}}) {
    SCOPED_TRACE(c.items);
    // The channel is shared by both cases, so the messages are counted from here and not from
    // zero.
    const std::size_t before = mChannel->sentOf<ContentMessage>().size();
    ShareRecordPtr record = mChannel->sendCollectionAsync(albumOf(c.items), "B");
    ASSERT_TRUE(record);
    mJobs->runAll();
    const std::string id = record->mShareId;
    EXPECT_EQ(c.offered ? before + 1 : before, mChannel->sentOf<ContentMessage>().size());
    if (c.offered) {
      // stepsOf() gives the events of one record with its share id taken out, so "sent:" followed
      // by the id reads just "sent" here.
      EXPECT_EQ((std::vector<std::string>{"sent"}), mSend.stepsOf(id));
      EXPECT_EQ(STATUS_NEW, record->getStatus());
    } else {
      EXPECT_EQ((std::vector<std::string>{"sent", "result:0:100"}), mSend.stepsOf(id));
      // A refused album must not stay reachable: a download request that names its share id finds
      // no record. The caller still gets a record back, and listeners hear it sent and then
      // failed.
      EXPECT_EQ(nullptr, mChannel->mapToShareRecord("10.0.0.2", "/download?msgid=" + id));
    }
  }
}

TEST_F(ShareChannelTest, ServedItemStartsProgressesAndCompletesOnce) {
  auto records = offer({brindlow::test::makePhoto("a", 100, true)});
  const std::string a = records.front()->mShareId;
  mChannel->onSendStart(a, 20, 0);  // the thumbnail
  mChannel->onSendStart(a, 100, 0);
  mChannel->onSendProgress(a, 100, 40);
  // The connection broke: the receiver will try again.
  mChannel->onSendError(a, ERROR_CODE_NETWORK_ERROR, "not complete!");
  EXPECT_EQ(STATUS_TRANSFERRING, records.front()->getStatus());
  EXPECT_EQ("not complete!", records.front()->mCookie);
  // The second try asks for what is left: 40 of 100 bytes arrived, so this serving is 60 bytes
  // long.
  mChannel->onSendStart(a, 60, 0);
  mChannel->onSendProgress(a, 60, 60);
  mChannel->onSendCompleted(a, 60, 60);
  // Reports that come again or come late must add no event. The list below has nothing for the
  // repeated completion or for the error after it.
  mChannel->onSendCompleted(a, 60, 60);
  mChannel->onSendError(a, ERROR_CODE_NETWORK_ERROR, "late");
  // Served whole is not kept: the receiver's report completes the record.
  EXPECT_EQ(0, mSend.count("result:"));
  auto arrived = std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "a", a);
  arrived->mFrom = "B";
  mChannel->onMessage(arrived);
  mJobs->runAll();
  // Three starts are heard, one for the thumbnail, one for the first try and one for the second.
  // Each try adds one progress, and the receiver's report then gives the only result.
  EXPECT_EQ((std::vector<std::string>{"sent", "started", "started", "progress", "started",
                                      "progress", "result:1:-1"}),
            mSend.stepsOf(a));
  EXPECT_EQ(STATUS_COMPLETED, records.front()->getStatus());
  EXPECT_EQ(0u, mChannel->sendCacheSize());
}

TEST_F(ShareChannelTest, IncompletelyServedFileGivesNoResult) {
  auto records = offer({brindlow::test::makePhoto("a", 100)});
  const std::string a = records.front()->mShareId;
  mChannel->onSendStart(a, 100, 0);
  // The serving ended at byte 99 of 100. Being told that a serving completed is not enough: the
  // record stays in the cache, open for another try.
  mChannel->onSendCompleted(a, 100, 99);
  EXPECT_EQ(0, mSend.count("result:"));
  EXPECT_EQ(1u, mChannel->sendCacheSize());
}

TEST_F(ShareChannelTest, AnItemServedWholeEndsByItsReceiversReportElseCompleted) {
  // The receiver's report decides: a receiver that cannot keep the file says so at once.
  // Without a word by the end of the wait every byte went out and nothing failed: the record
  // completes, whether the receiver is still connected or left with the file (peers that
  // report no arrival do).
  struct Case {
    const char* what;
    std::function<MessagePtr(const std::string& shareId)> report;  // null: none
    bool connected;
    std::string result;
  };
  const Case cases[] = {
      {"reported arrived",
       [](const std::string& id) {
         return std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "a", id);
       },
       false, "result:1:-1"},
      {"reported failed",
       [](const std::string& id) {
         return std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, id,
                                                          ERROR_CODE_NOT_ENOUGH_SPACE);
       },
       true, "result:0:7"},
      {"no report, still connected", nullptr, true, "result:1:-1"},
      {"no report, gone from its pipe", nullptr, false, "result:1:-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument says whether B is connected by a pipe. It is set anew for each case, since
    // the cases must end alike with and without one.
    brindlow::test::announceUser("B", "10.0.0.2", 80, true, c.connected);
    auto records = offer({brindlow::test::makePhoto("a", 100)});
    const std::string id = records.front()->mShareId;
    mChannel->onSendStart(id, 100, 0);
    mChannel->onSendServed(id, 100, 0, 100);
    mChannel->onSendCompleted(id, 100, 100);
    // Every byte has been served, yet the record is still in transfer. What is left is the wait
    // for the receiver's word, and that wait is a queued job.
    EXPECT_EQ(STATUS_TRANSFERRING, records.front()->getStatus());
    // The report is handed over before the jobs run, so it is there before the wait ends. Fed in
    // after runAll() it would find a record that has already completed.
    if (c.report) {
      MessagePtr report = c.report(id);
      report->mFrom = "B";
      mChannel->onMessage(report);
    }
    mJobs->runAll();
    EXPECT_EQ((std::vector<std::string>{"sent", "started", c.result}), mSend.stepsOf(id));
    // Closes the pipe again, so that the next case starts from the connection it sets up itself
    // and not from the one left here.
    if (c.connected) {
      const std::optional<UserInfo> b = UserManager::findUserById("B");
      UserManager::notifyOnLocalUserDisconnect(&*b);
    }
  }
  EXPECT_EQ(0u, mChannel->sendCacheSize());
}

TEST_F(ShareChannelTest, AnItemIsServedWholeByWhatItsServingsCoveredNotByOneReachingItsEnd) {
  brindlow::test::announceUser("B", "10.0.0.2", 80, true, true);
  auto records = offer({brindlow::test::makePhoto("a", 100)});
  const std::string id = records.front()->mShareId;
  // Its last five bytes, asked for over and over (more than its size in all): each serving
  // reaches the end of the file, none serves the rest of it.
  for (int i = 0; i < 30; ++i) {
    mChannel->onSendStart(id, 100, 95);
    mChannel->onSendServed(id, 100, 95, 100);
    mChannel->onSendCompleted(id, 100, 100);
  }
  // Runs whatever wait the servings may have queued. Without this the missing result would prove
  // nothing, because a queued job could still complete the record.
  mJobs->runAll();
  EXPECT_EQ(0, mSend.count("result:" + id));
  EXPECT_EQ(STATUS_TRANSFERRING, records.front()->getStatus());
  // The receiver's own download, cut short and resumed from what it kept, covers the rest.
  mChannel->onSendStart(id, 100, 0);
  mChannel->onSendServed(id, 100, 0, 60);
  mChannel->onSendError(id, ERROR_CODE_NETWORK_ERROR, "not complete!");
  mJobs->runAll();
  EXPECT_EQ(0, mSend.count("result:" + id));
  // The download resumes ten bytes before the cut. 0 to 60 and 50 to 100 together cover the file,
  // so the record can complete even though neither serving was whole.
  mChannel->onSendStart(id, 100, 50);
  mChannel->onSendServed(id, 100, 50, 100);
  mChannel->onSendCompleted(id, 100, 100);
  mJobs->runAll();
  EXPECT_EQ(1, mSend.count("result:" + id + ":1:-1"));
}

TEST_F(ShareChannelTest, CollectionServedWholeCompletesOnItsReceiversReport) {
  ShareRecordPtr record = mChannel->sendCollectionAsync(albumOf(3), "B");
  mJobs->runAll();
  const std::string id = record->mShareId;
  ASSERT_EQ(30, record->getTotalSize());
  // The last argument of onSendStart is where the member begins within the whole collection. The
  // numbers of onSendProgress and onSendCompleted are those of the member alone.
  for (int64_t position : {0, 10, 20}) {
    mChannel->onSendStart(id, 10, position);
    mChannel->onSendProgress(id, 10, 5);
    mChannel->onSendCompleted(id, 10, 10);
  }
  // Progress is told for the collection: the member that begins at 10 with 5 bytes read gives 15
  // of 30. When that member is complete the sum is 20 of 30, and this must be heard once.
  EXPECT_EQ(1, mSend.count("progress:" + id + ":15/30"));
  EXPECT_EQ(1, mSend.count("progress:" + id + ":20/30"));
  // All three members went out, but the jobs have not run and the receiver has said nothing, so
  // the record is still open.
  EXPECT_EQ(0, mSend.count("result:"));
  // The receiver's acknowledgement completes it, once.
  auto ack = std::make_shared<ContentItemExistMessage>(id);
  ack->mFrom = "B";
  mChannel->onMessage(ack);
  mChannel->onMessage(ack);
  mJobs->runAll();
  EXPECT_EQ(1, mSend.count("result:" + id + ":1:-1"));
  EXPECT_EQ(1, mSend.count("result:"));
}

TEST_F(ShareChannelTest, CollectionWithEmptyMembersCompletesOnceTheyWereServedToo) {
  // Serving: (first byte, member size) of each member in the order the receiver asks.
  struct Case {
    const char* what;
    std::vector<long long> sizes;
    std::vector<std::pair<int64_t, int64_t>> servings;
  } cases[] = {
      {"an empty member in the middle", {10, 0, 10}, {{0, 10}, {10, 0}, {10, 10}}},
      {"an empty member last", {10, 10, 0}, {{0, 10}, {10, 10}, {20, 0}}},
      {"only empty members", {0, 0}, {{0, 0}, {0, 0}}},
  };
  // Connected, the receiver that does not report keeps what was served whole.
  brindlow::test::announceUser("B", "10.0.0.2", 80, true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShareRecordPtr record = mChannel->sendCollectionAsync(albumOf(c.sizes), "B");
    mJobs->runAll();
    const std::string id = record->mShareId;
    for (std::size_t i = 0; i < c.servings.size(); ++i) {
      // Nothing ends the record while a member is still to be asked for.
      mJobs->runAll();
      // With the empty member last, all 20 bytes are out after two servings. The record must still
      // be open at this point, because the member at position 20 has yet to be served.
      EXPECT_EQ(0, mSend.count("result:" + id));
      const auto [position, size] = c.servings[i];
      mChannel->onSendStart(id, size, position);
      mChannel->onSendCompleted(id, size, size);
    }
    mJobs->runAll();
    EXPECT_EQ(1, mSend.count("result:" + id + ":1:-1"));
  }
  // A tree without files is asked for nothing: it is done once offered.
  ShareRecordPtr none = mChannel->sendCollectionAsync(albumOf(std::vector<long long>{}), "B");
  mJobs->runAll();
  EXPECT_EQ(1, mSend.count("result:" + none->mShareId + ":1:-1"));
}

TEST_F(ShareChannelTest, CollectionWithMembersAlreadyPresentCompletesOnAcknowledgement) {
  ShareRecordPtr record = mChannel->sendCollectionAsync(albumOf(3), "B");
  mJobs->runAll();
  const std::string id = record->mShareId;
  mChannel->onSendStart(id, 10, 10);  // only the middle member was missing
  mChannel->onSendCompleted(id, 10, 10);
  EXPECT_EQ(0, mSend.count("result:"));
  auto ack = std::make_shared<ContentItemExistMessage>(id);
  ack->mFrom = "B";
  mChannel->onMessage(ack);
  // No job has run since the message came, so the acknowledgement itself ends the record. It
  // outweighs the 20 bytes that were never asked for: the receiver knows which members it already
  // has.
  EXPECT_EQ(1, mSend.count("result:" + id + ":1:-1"));
}

TEST_F(ShareChannelTest, PeerMessagesEndOfferedRecordsOnce) {
  auto records = offer({brindlow::test::makePhoto("a", 1), brindlow::test::makePhoto("b", 1),
                        brindlow::test::makePhoto("c", 1), brindlow::test::makePhoto("d", 1)});
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r->mShareId);

  // From a device that was not offered the records: ignored.
  auto forged = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, ids[0]);
  forged->mFrom = "A";
  mChannel->onMessage(forged);
  EXPECT_EQ(0, mSend.count("result:"));

  // This report has no share id. The record is then found by its content type and item id, which
  // leads to the first photo.
  auto byKey = std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "a", "");
  auto error = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, ids[1],
                                                         ERROR_CODE_NOT_ENOUGH_SPACE);
  // SHARE_TYPE_SEND would make B the sender of the record, and this device offered it. The message
  // must not touch the record, which is why c is the one left in the cache at the end.
  auto senderError = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_SEND, ids[2],
                                                               ERROR_CODE_GENERAL_ERROR);
  auto cancel = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, ids[3]);
  // The report by key and the cancel come twice each. The second round finds both records ended
  // and must not give another result.
  for (MessagePtr m : std::vector<MessagePtr>{byKey, error, senderError, cancel, byKey, cancel}) {
    m->mFrom = "B";
    mChannel->onMessage(m);
  }
  EXPECT_EQ(1, mSend.count("result:" + ids[0] + ":1:-1"));
  EXPECT_EQ(1, mSend.count("result:" + ids[1] + ":0:7"));
  EXPECT_EQ(0, mSend.count("result:" + ids[2]));
  EXPECT_EQ(1, mSend.count("result:" + ids[3] + ":0:8"));
  EXPECT_EQ(1u, mChannel->sendCacheSize());
}

// A cancelled offer ends as its receiver answers: the receiver alone knows whether the
// file was put in place before the cancel reached it.
TEST_F(ShareChannelTest, ACancelledOfferEndsAsItsReceiverAnswers) {
  auto records = offer({brindlow::test::makePhoto("a", 5), brindlow::test::makePhoto("b", 5),
                        brindlow::test::makePhoto("c", 5), brindlow::test::makePhoto("d", 5),
                        brindlow::test::makePhoto("e", 5), brindlow::test::makePhoto("f", 5)});
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r->mShareId);
  // f was served whole and reported before its cancel: it has ended, and the receiver hears
  // nothing.
  mChannel->onSendStart(ids[5], 5, 0);
  mChannel->onSendServed(ids[5], 5, 0, 5);
  mChannel->onSendCompleted(ids[5], 5, 5);
  auto arrived = std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "f", ids[5]);
  arrived->mFrom = "B";
  mChannel->onMessage(arrived);

  // A unique id has at least four fields divided by dots. This one has two, so no share id can be
  // read from it and no cancel is sent.
  mChannel->cancelSendTaskByRecord("0." + ids[0]);  // too few fields: nothing
  EXPECT_EQ(0u, mChannel->sentOf<CancelSharedItemMessage>().size());
  // The first record is cancelled by its unique id here and by its share id in the loop after it.
  // It is asked once all the same, and f has already ended, so six records give five cancels.
  mChannel->cancelSendTaskByRecord(records.front()->getUniqueId());
  for (std::size_t i = 0; i < ids.size(); ++i) mChannel->cancelSendTask(ids[i], "B");
  auto cancels = mChannel->sentOf<CancelSharedItemMessage>();
  ASSERT_EQ(5u, cancels.size()) << "one cancel per open record, asked once";
  EXPECT_EQ(ids[0], cancels[0]->mRecordId);
  EXPECT_EQ(SHARE_TYPE_SEND, cancels[0]->mShareType);
  EXPECT_EQ("B", cancels[0]->mTo);
  EXPECT_EQ(1, mSend.count("result:")) << "only f has ended";

  // d is served whole after its cancel: still the receiver's word decides.
  mChannel->onSendStart(ids[3], 5, 0);
  mChannel->onSendServed(ids[3], 5, 0, 5);
  mChannel->onSendCompleted(ids[3], 5, 5);
  // After a cancel, being served whole does not complete the record by itself. The result waits
  // for the receiver's answer or for the end of the wait.
  EXPECT_EQ(0, mSend.count("result:" + ids[3]));

  auto fromB = [&](MessagePtr m) {
    m->mFrom = "B";
    mChannel->onMessage(m);
  };
  // Two forms of the same answer: a cancel in the receiver's role and an error with
  // ERROR_CODE_CANCELED both end the record as cancelled, with code 8.
  fromB(std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, ids[0]));
  fromB(std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, ids[1], ERROR_CODE_CANCELED));
  // c arrived before the cancel could stop it.
  fromB(std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "c", ids[2]));
  // d and e get no answer: d, served whole, most likely arrived; e did not.
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:8"}), mSend.stepsOf(ids[0]));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:8"}), mSend.stepsOf(ids[1]));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:1:-1"}), mSend.stepsOf(ids[2]));
  // Only the last step is compared, since d and f were also served and so have a start among their
  // steps.
  EXPECT_EQ("result:1:-1", mSend.stepsOf(ids[3]).back());
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:8"}), mSend.stepsOf(ids[4]));
  EXPECT_EQ("result:1:-1", mSend.stepsOf(ids[5]).back());
  EXPECT_EQ(6, mSend.count("result:"));
  EXPECT_EQ(0u, mChannel->sendCacheSize());
}

TEST_F(ShareChannelTest, ACancelTheReceiverCannotHearEndsTheRecordAtOnce) {
  auto records = offer({brindlow::test::makePhoto("a", 5)});
  // Set after the offer, so the offer got through and only the cancel is refused. The result is
  // heard without running a job: with nobody to answer, there is no wait.
  mChannel->mDeliver = false;
  mChannel->cancelSendTaskByRecord(records.front()->getUniqueId());
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:8"}),
            mSend.stepsOf(records.front()->mShareId));
}

// The receiver's side of a sender's cancel that crosses the end of the record: a record that
// arrived is answered as arrived (the sender then counts it complete too), one that failed is
// not answered again.
TEST_F(ShareChannelTest, ASendersCancelAfterTheRecordEndedIsAnsweredByItsEnd) {
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10)),
                receivedItem("r2", brindlow::test::makePhoto("b", 10))});
  // The end of each download is reported to the channel by hand, through the same task it created
  // for the offer. No job runs, so nothing is fetched.
  auto& queue = mChannel->getDownloadManager()->queue();
  for (const char* id : {"r1", "r2"}) {
    auto task = queue.findRawTask(id);
    ASSERT_TRUE(task) << id;
    // Ends as its download would: r1 arrived, r2 failed.
    if (std::string(id) == "r1") {
      mChannel->onCompleted(task);
    } else {
      mChannel->onError(task, ERROR_CODE_FILE_NOT_FOUND);
    }
    // Its task is gone too: only the end is left to answer by.
    mChannel->getDownloadManager()->removeTask(task);
  }
  // Ending the two records has already sent messages to A. They are counted here so that just the
  // answers to the cancels are looked at below.
  const std::size_t before = mChannel->sent().size();
  for (const char* id : {"r1", "r2"}) {
    auto cancel = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_SEND, id);
    cancel->mFrom = "A";
    mChannel->onMessage(cancel);
  }
  const auto sent = mChannel->sent();
  // Two cancels give one new message, the one for r1. It is an arrival report that carries both
  // the share id and the item id.
  ASSERT_EQ(before + 1, sent.size());
  auto arrived = std::dynamic_pointer_cast<ContentItemExistMessage>(sent.back());
  ASSERT_TRUE(arrived);
  EXPECT_EQ("r1", arrived->mRecordId);
  EXPECT_EQ("a", arrived->mItemId);
  EXPECT_EQ("A", arrived->mTo);
  EXPECT_EQ("result:1:-1", mReceive.stepsOf("r1").back());
  EXPECT_EQ("result:0:5", mReceive.stepsOf("r2").back());
}

TEST_F(ShareChannelTest, UniqueIdFields) {
  EXPECT_EQ("abc", ShareChannel::shareIdOfUniqueId("0.abc.dev.x"));
  // The device id is the third and fourth field together, so "0.abc.dev.x" gives "dev.x". A fifth
  // field is left out, as the next case shows, and with two fields the share id is empty.
  EXPECT_EQ("dev.x", ShareChannel::deviceIdOfUniqueId("0.abc.dev.x"));
  EXPECT_EQ("dev.x", ShareChannel::deviceIdOfUniqueId("0.abc.dev.x.y"));
  EXPECT_EQ("", ShareChannel::shareIdOfUniqueId("0.abc"));
  // The key of an item is its content type as a number, a dot and its id.
  EXPECT_EQ("2.abc", ShareChannel::makeItemKey(CONTENT_TYPE_PHOTO, "abc"));
}

TEST_F(ShareChannelTest, LostPeerAndStopFailWhatWasPending) {
  auto records = offer({brindlow::test::makePhoto("a", 5)});
  brindlow::test::announceUser("A2", "10.0.0.3", 80);
  auto other = mChannel->sendItemsAsync({brindlow::test::makePhoto("b", 5)}, "A2");
  mJobs->runAll();
  // Announced offline, B takes its own record with it, with code 6 and without a job having to
  // run. The record offered to A2 is not touched.
  brindlow::test::announceUser("B", "", 0, false);
  EXPECT_EQ(1, mSend.count("result:" + records.front()->mShareId + ":0:6"));
  EXPECT_EQ(0, mSend.count("result:" + other.front()->mShareId));
  // The stop tells the receiver still here that its record is cancelled, and counts it so.
  mChannel->disconnect();
  EXPECT_EQ(1, mSend.count("result:" + other.front()->mShareId + ":0:8"));
  EXPECT_EQ(2, mSend.count("result:"));
  auto cancels = mChannel->sentOf<CancelSharedItemMessage>();
  // One cancel, for the record that was still open. The record of B had ended before the stop, so
  // no message goes out for it.
  ASSERT_EQ(1u, cancels.size());
  EXPECT_EQ("A2", cancels[0]->mTo);
  EXPECT_EQ(SHARE_TYPE_SEND, cancels[0]->mShareType);
  EXPECT_EQ(other.front()->mShareId, cancels[0]->mRecordId);
}

TEST_F(ShareChannelTest, AStopCancelsTheRecordsUnderWayOnBothSidesWhereItCanTellThePeer) {
  // Received records: the sender is told at once; sent ones the stop cannot tell their
  // receiver of fail as the network went (code 13).
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  ASSERT_EQ(1u, mChannel->receiveRecordCount());
  mChannel->onLocalUserOffline();
  // Code 8 is a cancel: the sender could be told, so the record counts as cancelled and not as
  // lost. The cancel names SHARE_TYPE_RECEIVE, the role of this device.
  EXPECT_EQ("result:0:8", mReceive.stepsOf("r1").back());
  auto cancels = mChannel->sentOf<CancelSharedItemMessage>();
  ASSERT_EQ(1u, cancels.size());
  EXPECT_EQ("A", cancels[0]->mTo);
  EXPECT_EQ(SHARE_TYPE_RECEIVE, cancels[0]->mShareType);
  EXPECT_EQ("r1", cancels[0]->mRecordId);

  // Going offline stopped the channel, so it is started again before the second half of the test
  // can offer anything.
  mChannel->start("127.0.0.1");
  brindlow::test::announceUser("B", "10.0.0.2", 80);  // the stop emptied the registry
  auto records = offer({brindlow::test::makePhoto("b", 5)});
  ASSERT_EQ(1u, records.size());
  // The offer is already out, so what is refused from here on is the stop's cancel. That alone
  // turns the result from code 8 into code 13.
  mChannel->mDeliver = false;
  mChannel->onLocalUserOffline();
  EXPECT_EQ(1, mSend.count("result:" + records.front()->mShareId + ":0:13"));
}

TEST_F(ShareChannelTest, MapToShareRecordPrefersTheCollectionShareId) {
  auto records = offer({brindlow::test::makePhoto("a", 5), brindlow::test::makePhoto("b", 5)});
  const std::string a = records.front()->mShareId;
  const std::string b = records.back()->mShareId;
  // The request names a as the item and b as the collection it belongs to, and b is the record
  // that counts. Without the second parameter the item's own id is used, and a request with
  // neither gives null.
  EXPECT_EQ(records.back(), mChannel->mapToShareRecord(
                                "10.0.0.2", "/download?msgid=" + a + "&collection_share_id=" + b));
  EXPECT_EQ(records.front(), mChannel->mapToShareRecord("10.0.0.2", "/download?msgid=" + a));
  EXPECT_EQ(nullptr, mChannel->mapToShareRecord("10.0.0.2", "/download?metadataid=xyz"));
}

TEST_F(ShareChannelTest, ReceivedCollectionWithoutContentFailsAndTellsTheSender) {
  // The record is made without a collection, so it has an id and a sender but nothing to fetch. It
  // must still be heard as received before it fails, so that listeners never get an end without a
  // beginning.
  auto record = std::make_shared<CollectionShareRecord>();
  record->mShareId = "c1";
  record->mShareType = SHARE_TYPE_RECEIVE;
  record->setDevice("A", L"name-A");
  auto message = std::make_shared<ContentMessage>();
  message->mFrom = "A";
  message->mRecords.push_back(record);
  mChannel->onMessage(message);
  EXPECT_EQ((std::vector<std::string>{"received", "result:0:4"}), mReceive.stepsOf("c1"));
  auto errors = mChannel->sentOf<ContentItemErrorMessage>();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("A", errors[0]->mTo);
  EXPECT_EQ(SHARE_TYPE_RECEIVE, errors[0]->mShareType);
  // The failed record is not kept, so it cannot hold up a later offer with the same id.
  EXPECT_EQ(0u, mChannel->receiveRecordCount());
}

TEST_F(ShareChannelTest, SenderCancelBeforeStartEndsTheRecordOnceAndAnswers) {
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10, true))});
  ASSERT_EQ(1u, mChannel->receiveRecordCount());
  auto cancel = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_SEND, "r1");
  cancel->mFrom = "A";
  // The jobs have not run yet, so the download is still waiting when the cancel comes. The second
  // cancel finds the record ended and must cause neither a result nor an answer.
  mChannel->onMessage(cancel);
  mChannel->onMessage(cancel);
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"received", "result:0:8"}), mReceive.stepsOf("r1"));
  // The sender is told twice, in two forms: an error with the code of a cancel, and a cancel in
  // the receiver's role. Each is sent once.
  auto errors = mChannel->sentOf<ContentItemErrorMessage>();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(ERROR_CODE_CANCELED, errors[0]->mErrorCode);
  auto answers = mChannel->sentOf<CancelSharedItemMessage>();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(SHARE_TYPE_RECEIVE, answers[0]->mShareType);
  EXPECT_EQ(nullptr, mChannel->getDownloadManager()->findTask("r1"));
}

TEST_F(ShareChannelTest, SenderWithoutAddressFailsTheDownloadWithNetworkError) {
  // A goes offline and loses its address before its offer is taken, so there is no place to
  // download from. The record fails with code 1, and the sender still gets an error message for
  // it.
  brindlow::test::announceUser("A", "", 0, false);
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"received", "result:0:1"}), mReceive.stepsOf("r1"));
  EXPECT_EQ(1u, mChannel->sentOf<ContentItemErrorMessage>().size());
}

TEST_F(ShareChannelTest, ItemAlreadyReceivedIsNotDownloadedAndTheSenderIsTold) {
  // The history is asked by device, content type and item id and not by share id. A new offer of
  // the same photo under the new id r1 is therefore recognised.
  mHistory->markReceived("A", CONTENT_TYPE_PHOTO, "a");
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"received", "result:1:-1"}), mReceive.stepsOf("r1"));
  auto exists = mChannel->sentOf<ContentItemExistMessage>();
  ASSERT_EQ(1u, exists.size());
  EXPECT_EQ("r1", exists[0]->mRecordId);
  EXPECT_EQ("a", exists[0]->mItemId);
  EXPECT_EQ("A", exists[0]->mTo);
}

TEST_F(ShareChannelTest, ReceiveListenerExceptionsAreCaughtAndOthersStillHear) {
  LogCapture log;
  ThrowingReceiver thrower;
  ReceiveRecorder after;
  // The throwing listener is registered before the second recorder, so the recorder hears the
  // events only if the exception was caught and the round went on.
  mChannel->addReceiveListener(&thrower);
  mChannel->addReceiveListener(&after);
  // An item that is already here runs through received and result without a download. So just two
  // of the four callbacks throw, and one log line is expected for each.
  mHistory->markReceived("A", CONTENT_TYPE_PHOTO, "a");
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"received", "result:1:-1"}), after.stepsOf("r1"));
  EXPECT_EQ(1, log.count("ShareChannel::fireOnReceived exception:received"));
  EXPECT_EQ(1, log.count("ShareChannel::fireOnReceiveResult exception:result"));
}

TEST_F(ShareChannelTest, RepeatedOfferOfARecordStillReceivingIsIgnored) {
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  // The same share id comes again while its record is open. It must not be heard as received a
  // second time.
  receiveItems({receivedItem("r1", brindlow::test::makePhoto("a", 10))});
  EXPECT_EQ(1, mReceive.count("received:r1"));
}

// What a peer sends is checked, never asserted: an offer of which one entry is no item (no
// id, no name, no size it can be held to, not even an object) is refused whole. Nothing of it
// becomes a record or a download, the log says it once, and every record id it gave gets a
// content_item_error, so that its sender ends them too.
TEST_F(ShareChannelTest, AnOfferWithAnEntryThatIsNoItemIsRefusedWholeAndTheSenderIsTold) {
  struct Case {
    const char* shareId;
    const char* entry;  // after the record id
    const char* reason;
  };
  const Case cases[] = {
      {"size-text", R"("type":"photo","id":"p1","name":"a.jpg","filesize":"10"})", "size"},
      {"size-negative", R"("type":"photo","id":"p2","name":"b.jpg","filesize":-1})", "size"},
      {"size-missing", R"("type":"photo","id":"p3","name":"c.jpg"})", "size"},
      {"size-fraction", R"("type":"photo","id":"p4","name":"d.jpg","filesize":2.5})", "size"},
      {"id-missing", R"("type":"photo","name":"e.jpg","filesize":10})", "id"},
      {"id-blank", R"("type":"file","id":"  ","name":"f.txt","filesize":10})", "id"},
      {"name-missing", R"("type":"file","id":"p5","filesize":10})", "name"},
      {"name-number", R"("type":"file","id":"p6","name":7,"filesize":10})", "name"},
  };
  const std::string good =
      R"({"record_id":"good","type":"photo","id":"p9","name":"g.jpg","filesize":10})";
  // Wraps the entries as they come over the wire, where "message" holds the list as JSON text and
  // not as a nested array. Reading succeeds even when an entry is bad: the refusal is stored in
  // the message and the channel acts on it later.
  auto read = [](const std::string& entries) {
    auto packet = std::make_shared<Json::Value>(Json::objectValue);
    (*packet)["from"] = "A";
    (*packet)["msg_id"] = "m1";
    (*packet)["message"] = entries;
    auto message = std::make_shared<ContentItemsMessage>();
    EXPECT_TRUE(message->read(packet));
    return message;
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shareId);
    // The good entry comes first and the bad one second. This shows that an entry already read is
    // given up too, and does not slip through as a record.
    auto message = read("[" + good + R"(,{"record_id":")" + c.shareId + R"(",)" + c.entry + "]");
    EXPECT_TRUE(message->mItemRecords.empty());
    ASSERT_TRUE(message->mRefusal.has_value());
    EXPECT_NE(std::string::npos, message->mRefusal->reason.find(c.reason))
        << message->mRefusal->reason;
    const std::size_t before = mChannel->sentOf<ContentItemErrorMessage>().size();
    mChannel->onMessage(message);
    auto errors = mChannel->sentOf<ContentItemErrorMessage>();
    // One error for each record id in the offer, in the order of the entries: the good one and
    // then the bad one. Messages of earlier cases are still in the list, so the check starts at
    // "before".
    ASSERT_EQ(before + 2, errors.size());
    EXPECT_EQ("good", errors[before]->mRecordId);
    EXPECT_EQ(c.shareId, errors[before + 1]->mRecordId);
    for (std::size_t i = before; i < errors.size(); ++i) {
      EXPECT_EQ(ERROR_CODE_BAD_FILE, errors[i]->mErrorCode);
      EXPECT_EQ(SHARE_TYPE_RECEIVE, errors[i]->mShareType);
      EXPECT_EQ("A", errors[i]->mTo);
    }
    EXPECT_EQ(nullptr, mChannel->getDownloadManager()->findTask("good"));
  }
  // Each of the eight cases logs its refusal once, and not once per entry.
  EXPECT_EQ(static_cast<int>(std::size(cases)), log.count("offer of 2 entries from A refused"));

  // Thousands of empty objects: one refusal, no record, nobody to answer.
  std::string junk = "[";
  for (int i = 0; i < 6000; ++i) junk += i == 0 ? "{}" : ",{}";
  auto message = read(junk + "]");
  const std::size_t before = mChannel->sentOf<ContentItemErrorMessage>().size();
  mChannel->onMessage(message);
  EXPECT_EQ(before, mChannel->sentOf<ContentItemErrorMessage>().size());
  EXPECT_EQ(0, mReceive.count("received:"));
  EXPECT_EQ(1, log.count("offer of 6000 entries from A refused: entry 1: "));
  // The peer's omissions are refused, not asserted.
  EXPECT_EQ(0, log.count("has an id")) << log.matching("AssertionFailed");

  // An item that is whole is taken.
  mChannel->onMessage(read("[" + good + "]"));
  // The id "good" was refused in every case above and is accepted now, so a refusal leaves nothing
  // behind that would block a later offer of the same record.
  EXPECT_EQ((std::vector<std::string>{"received"}), mReceive.stepsOf("good"));
  EXPECT_NE(nullptr, mChannel->getDownloadManager()->findTask("good"));
}

// The records of an offer past what one offer may hold (the message names them) are refused
// one by one, so that their sender ends them; the ones taken are taken.
TEST_F(ShareChannelTest, RecordsPastTheOfferLimitAreRefusedToTheSender) {
  auto packet = std::make_shared<Json::Value>(Json::objectValue);
  (*packet)["from"] = "A";
  (*packet)["msg_id"] = "m1";
  (*packet)["message"] =
      R"([{"record_id":"taken","type":"photo","id":"p9","name":"g.jpg","filesize":10}])";
  auto message = std::make_shared<ContentItemsMessage>();
  ASSERT_TRUE(message->read(packet));
  // The excess ids are set by hand, so the test needs no offer that is really over the limit. The
  // channel answers for them from this list alone and knows nothing else of these records.
  message->mExcessRecordIds = {"past-1", "past-2"};
  const std::size_t before = mChannel->sentOf<ContentItemErrorMessage>().size();
  mChannel->onMessage(message);
  auto errors = mChannel->sentOf<ContentItemErrorMessage>();
  // Just the two excess records get an error. The one that fits is taken as usual, with no error
  // sent for it.
  ASSERT_EQ(before + 2, errors.size());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(i == 0 ? "past-1" : "past-2", errors[before + i]->mRecordId);
    EXPECT_EQ(ERROR_CODE_TOO_MANY_FILES, errors[before + i]->mErrorCode);
    EXPECT_EQ(SHARE_TYPE_RECEIVE, errors[before + i]->mShareType);
    EXPECT_EQ("A", errors[before + i]->mTo);
  }
  EXPECT_EQ((std::vector<std::string>{"received"}), mReceive.stepsOf("taken"));
}

TEST_F(ShareChannelTest, StartTwiceAndAcceptUserInAnyOrder) {
  auto fresh = std::make_unique<CapturingChannel>(mHistory, mStore.get(),
                                                  brindlow::test::quietOptions(0, 1));
  fresh->acceptUser("B", true);  // before start: logged, nothing sent
  fresh->start("127.0.0.1");
  // The system chose this port, and the first channel gives it up in disconnect(). Using it again
  // as a fixed port makes it very likely to be free.
  const int port = fresh->getMessageChannel()->listeningPort();
  ASSERT_GT(port, 0);
  fresh->disconnect();
  // A channel on a fixed port can be started again and again: the old acceptor lets go.
  auto options = brindlow::test::quietOptions(port, 1);
  auto fixed = std::make_unique<CapturingChannel>(mHistory, mStore.get(), options);
  fixed->start("127.0.0.1");
  auto first = fixed->getMessageChannel();
  fixed->start("127.0.0.1");
  // A second start replaces the message channel and listens on the same port again. That can work
  // only if the first acceptor has released the port by then.
  EXPECT_NE(first, fixed->getMessageChannel());
  EXPECT_TRUE(fixed->getMessageChannel()->isServerRunning());
  EXPECT_EQ(port, fixed->getMessageChannel()->listeningPort());
  fixed->acceptUser("B", false);
  fixed->disconnect();
  // Accepting a user after the stop must do no harm and must not bring the server back up.
  fixed->acceptUser("B", true);
  EXPECT_FALSE(fixed->getMessageChannel()->isServerRunning());
}

TEST_F(ShareChannelTest, TheSenderIsAnsweredBeforeTheEndOfItsRecordIsHeardHere) {
  // A receiver may stop as soon as it hears that its last record ended: the sender's answer
  // is on its way by then.
  AnswerWatcher watcher(*mChannel);
  mChannel->addReceiveListener(&watcher);
  // Gives the index of the first sent message that matches, or -1 if there is none.
  auto positionOf = [&](const std::function<bool(const MessagePtr&)>& is) {
    const auto sent = mChannel->sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (is(sent[i])) return static_cast<long>(i);
    }
    return -1L;
  };

  // An item already here: acknowledged.
  mHistory->markReceived("A", CONTENT_TYPE_PHOTO, "a");
  receiveItems({receivedItem("present", brindlow::test::makePhoto("a", 10))});
  mJobs->runAll();
  const long exist = positionOf([](const MessagePtr& m) {
    auto e = std::dynamic_pointer_cast<ContentItemExistMessage>(m);
    return e && e->mRecordId == "present";
  });
  ASSERT_GE(exist, 0);
  // The watcher holds a count and positionOf an index. If the answer is message 3, at least 4 must
  // have been sent when the end was heard. A record whose end was not heard gives -1 and fails the
  // check as well.
  EXPECT_GT(watcher.sentAtEnd("present"), exist);

  // A folder that needs nothing fetched (a tree of folders only): acknowledged as a whole.
  auto collection = std::make_shared<FolderCollection>("fold", "v", L"Docs");
  collection->mTree = std::make_shared<CollectionObject>("fold", L"Docs", true);
  collection->mTree->addChildren(std::make_shared<CollectionObject>("sub", L"sub", true));
  auto folder = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_RECEIVE, collection);
  folder->mShareId = "folder";
  folder->setDevice("A", L"name-A");
  auto offer = std::make_shared<ContentMessage>();
  offer->mFrom = "A";
  offer->mRecords.push_back(folder);
  mChannel->onMessage(offer);
  mJobs->runAll();
  const long whole = positionOf([](const MessagePtr& m) {
    auto e = std::dynamic_pointer_cast<ContentItemExistMessage>(m);
    // The flag tells an acknowledgement of the whole folder from one of a single item.
    return e && e->mIsCollection && e->mRecordId == "folder";
  });
  ASSERT_GE(whole, 0) << "no acknowledgement of the folder";
  EXPECT_GT(watcher.sentAtEnd("folder"), whole);

  // A failure: the sender hears its code.
  brindlow::test::announceUser("A", "", 0, false);
  receiveItems({receivedItem("failed", brindlow::test::makePhoto("b", 10))});
  mJobs->runAll();
  const long error = positionOf([](const MessagePtr& m) {
    auto e = std::dynamic_pointer_cast<ContentItemErrorMessage>(m);
    return e && e->mRecordId == "failed";
  });
  ASSERT_GE(error, 0);
  EXPECT_GT(watcher.sentAtEnd("failed"), error);
}

TEST_F(ShareChannelTest, RecordsOfAPeerThatLeftEndAsTheirLastServingOrMessageSaysWithinTheGrace) {
  // The fixture's channel has other options, so it is stopped and its jobs are run before one with
  // a grace time takes its place.
  mChannel->disconnect();
  mJobs->runAll();
  auto options = brindlow::test::quietOptions(0, 1);
  options.peerLeftGraceMs = 2000;
  std::vector<int> pauses;
  // Notes the length of the pause in place of sleeping, so the test takes no real time and can
  // check below that there was exactly one pause, of 2000 ms.
  options.sleep = [&](int ms) { pauses.push_back(ms); };
  mChannel = std::make_unique<CapturingChannel>(mHistory, mStore.get(), options);
  mChannel->addSendListener(&mSend);
  brindlow::test::announceUser("B", "10.0.0.2", 80);
  mChannel->start("127.0.0.1");
  auto records = offer({brindlow::test::makePhoto("a", 100), brindlow::test::makePhoto("b", 100),
                        brindlow::test::makePhoto("c", 100)});
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r->mShareId);
  ASSERT_EQ(3u, ids.size());
  mChannel->onSendStart(ids[0], 100, 0);
  mChannel->onSendProgress(ids[0], 100, 100);

  // The receiver leaves; the end of a, served whole, and its acknowledgement of b reach
  // this device after its leaving did. a was not reported, nor was a failure of it: every
  // byte went out, and it completes.
  brindlow::test::announceUser("B", "", 0, false);
  // B has left, but nothing has failed yet: the grace is a queued job, and the reports that follow
  // come before it has run.
  EXPECT_EQ(0, mSend.count("result:"));
  mChannel->onSendServed(ids[0], 100, 0, 100);
  mChannel->onSendCompleted(ids[0], 100, 100);
  auto exist = std::make_shared<ContentItemExistMessage>(CONTENT_TYPE_PHOTO, "b", ids[1]);
  exist->mFrom = "B";
  mChannel->onMessage(exist);
  mJobs->runAll();
  EXPECT_EQ(std::vector<int>{2000}, pauses);
  // a completes because its range from 0 to 100 covers the file, and b because its receiver
  // acknowledged it. c has neither, so it fails with code 6, that of a peer that left.
  EXPECT_EQ((std::vector<std::string>{"sent", "started", "progress", "result:1:-1"}),
            mSend.stepsOf(ids[0]));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:1:-1"}), mSend.stepsOf(ids[1]));
  // What nothing ended fails once the grace is over.
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:6"}), mSend.stepsOf(ids[2]));
  EXPECT_EQ(0u, mChannel->sendCacheSize());
}

TEST_F(ShareChannelTest, AFolderTreeWithoutFilesIsMadeAlsoWhenItsSenderIsGone) {
  // Its sender counts it done once offered and may leave before this device gets to it.
  auto collection = std::make_shared<FolderCollection>("hollow", "v", L"Hollow");
  collection->mTree = std::make_shared<CollectionObject>("hollow", L"Hollow", true);
  auto inner = std::make_shared<CollectionObject>("inner", L"inner", true);
  inner->addChildren(std::make_shared<CollectionObject>("deeper", L"deeper", true));
  collection->mTree->addChildren(inner);
  auto record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_RECEIVE, collection);
  record->mShareId = "hollow";
  record->setDevice("A", L"name-A");
  auto offer = std::make_shared<ContentMessage>();
  offer->mFrom = "A";
  offer->mRecords.push_back(record);
  mChannel->onMessage(offer);
  // The sender leaves after the offer is taken and before the jobs run. With files in the tree the
  // download would need an address; making folders needs none.
  brindlow::test::announceUser("A", "", 0, false);
  mJobs->runAll();
  EXPECT_EQ((std::vector<std::string>{"received", "result:1:-1"}), mReceive.stepsOf("hollow"));
  // The folder takes its place by its name under "file" in the store's root. Checking the deepest
  // level shows that the tree was followed all the way down.
  EXPECT_TRUE(fs::is_directory(mRoot / "file" / "Hollow" / "inner" / "deeper"));
}

TEST(DownloadServletTest, RelaysToItsListenerAndSwallowsItsExceptions) {
  class Listener : public ISendFileListener {
   public:
    void onSendStart(const std::string& key, int64_t, int64_t) override { calls += "s" + key; }
    void onSendProgress(const std::string& key, int64_t, int64_t read) override {
      // Throws before it notes the call, so the progress with 13 bytes leaves no trace in calls
      // and only the one with 5 bytes is seen.
      if (read == 13) throw std::runtime_error("boom");
      calls += "p" + key;
    }
    void onSendCompleted(const std::string& key, int64_t, int64_t) override {
      calls += "c" + key;
    }
    void onSendServed(const std::string& key, int64_t, int64_t from, int64_t to) override {
      calls += "v" + key + std::to_string(from) + "-" + std::to_string(to);
    }
    void onSendError(const std::string& key, ErrorCode code, const std::string& cookie) override {
      calls += "e" + key + std::to_string(code) + cookie;
      // An int is not derived from std::exception, so the servlet has to catch anything at all
      // here. The call is noted before the throw and so does show in calls.
      throw 7;
    }
    std::string calls;
  };
  LogCapture log;
  DownloadServlet servlet("download");
  EXPECT_EQ("download", servlet.getName());
  servlet.fireOnStarted("x", 1, 0);  // no listener: dropped
  Listener listener;
  servlet.setSendFileListener(&listener);
  servlet.fireOnStarted("k", 10, 0);
  servlet.fireOnProgress("k", 10, 13);
  servlet.fireOnProgress("k", 10, 5);
  servlet.fireOnServed("k", 10, 2, 10);
  servlet.fireOnCompleted("k", 10, 10);
  servlet.fireOnError("k", 1, "!");
  // The text reads as start, progress, served from 2 to 10, completed, and error 1 with the cookie
  // "!", each with the key k. Neither the call made before the listener was set nor the progress
  // that threw is in it.
  EXPECT_EQ("skpkvk2-10ckek1!", listener.calls);
  EXPECT_EQ(1, log.count("fireOnProgress exception, error=boom!"));
  // Setting null detaches the listener, which the unchanged text below confirms. The listener is a
  // local object, so whoever sets one has to detach it before it is destroyed.
  servlet.setSendFileListener(nullptr);
  servlet.fireOnCompleted("k", 10, 10);
  EXPECT_EQ("skpkvk2-10ckek1!", listener.calls);
  EXPECT_EQ(DownloadServletInstance::get(), DownloadServletInstance::get());
  EXPECT_EQ("download", DownloadServletInstance::get()->getName());
}
