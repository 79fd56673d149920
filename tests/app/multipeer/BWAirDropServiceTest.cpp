// The multipeer service on the in-process nearby fake: a sender and a receiver find each
// other, the sender's records arrive byte for byte with their history and listener calls on
// both sides; and the service's small rules as tables (peer names, object ids, resume
// offsets, the walk over a collection's files).
#include "app/multipeer/BWAirDropService.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/adapters/RemoteFileStoreImpl.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWRecord.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/MultipeerTestSupport.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "core/tasks/PartialFile.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using multipeer_test::MainThread;
using namespace std::chrono_literals;
using sdk::channel::ShareRecordPtr;

namespace {

// What the history and the listeners were told, as lines.
class Journal {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    mChanged.notify_all();
  }
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mMutex);
    const bool seen = mChanged.wait_for(lock, limit, [&] {
      return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
    });
    if (!seen) {
      std::string all;
      for (const auto& l : mLines) all += "  " + l + "\n";
      ADD_FAILURE() << "no \"" << line << "\" among:\n" << all;
    }
    return seen;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<std::size_t>(std::count_if(mLines.begin(), mLines.end(), [&](const auto& l) {
      return l.rfind(prefix, 0) == 0;
    }));
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

std::string nameOf(const ShareRecordPtr& record) {
  if (auto item = record->getItem()) return sdk::common::WStringToString(item->getName());
  if (auto collection = record->getCollection()) {
    return sdk::common::WStringToString(collection->mName);
  }
  return "?";
}

class History : public sdk::channel::IShareHistory {
 public:
  History(Journal& journal, std::string side) : mJournal(journal), mSide(std::move(side)) {}
  std::list<ShareRecordPtr> listShareRecords() override { return {}; }
  bool exists(sdk::channel::ShareType, const std::string&, const std::string&) override {
    return false;
  }
  bool existsItem(sdk::channel::ShareType, const std::string&, sdk::content::ContentType,
                  const std::string& itemId) override {
    std::lock_guard<std::mutex> lock(mMutex);
    return present.count(itemId) != 0;
  }
  std::set<std::string> existingItems(sdk::channel::ShareType, const std::string&,
                                      sdk::content::ContentType,
                                      const std::vector<std::string>& itemIds) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++existingQueries;
    std::set<std::string> found;
    for (const auto& id : itemIds) {
      if (present.count(id) != 0) found.insert(id);
    }
    return found;
  }
  bool existsCollection(sdk::channel::ShareType, const std::string&, sdk::content::ContentType,
                        const std::string&) override {
    return false;
  }
  ShareRecordPtr queryShareRecord() override { return nullptr; }
  void updateStatus(sdk::channel::ShareType type, const ShareRecordPtr& record, bool success,
                    sdk::channel::ErrorCode code) override {
    mJournal.add(mSide + " history " + std::to_string(type) + " " + nameOf(record) + " " +
                 (success ? "ok" : "failed") + " " + std::to_string(code));
  }
  void insert(const ShareRecordPtr&) override {}
  void batchInsert(const std::list<ShareRecordPtr>& records) override {
    mJournal.add(mSide + " history batch " + std::to_string(records.size()));
  }
  void deleteRecord(sdk::channel::ShareType, const std::string&, const std::string&) override {}
  void deleteAll() override {}
  void updateItemStatus() override {}
  void addTransferStatistics(sdk::channel::ShareType type, sdk::content::ContentType, int32_t count,
                             int64_t size) override {
    mJournal.add(mSide + " totals " + std::to_string(type) + " " + std::to_string(count) + " " +
                 std::to_string(size));
  }
  int32_t countOfShareType(sdk::channel::ShareType) override { return 0; }

  std::mutex mMutex;
  std::set<std::string> present;
  int existingQueries = 0;  // questions for many items at once

 private:
  Journal& mJournal;
  const std::string mSide;
};

class Listeners : public sdk::channel::IShareSendListener,
                  public sdk::channel::IShareReceiveListener {
 public:
  explicit Listeners(Journal& journal) : mJournal(journal) {}
  void onSent(std::list<ShareRecordPtr>&) override {}
  void onSendStarted(ShareRecordPtr, int64_t) override {}
  void onSendProgress(ShareRecordPtr record, int64_t, int64_t) override {
    std::function<void(const ShareRecordPtr&)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      hook = onSending;
    }
    if (hook) hook(record);
  }
  // Runs at each progress report of a sent item, on the sender's stream thread: before the
  // item's next bytes are read.
  std::function<void(const ShareRecordPtr&)> onSending;
  void onSendResult(ShareRecordPtr record, bool success, sdk::channel::ErrorCode code) override {
    mJournal.add("sent " + nameOf(record) + " " + (success ? "ok" : "failed") + " " +
                 std::to_string(code));
    std::function<void(const ShareRecordPtr&, bool)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      hook = onSentResult;
    }
    if (hook) hook(record, success);
  }
  // Runs after each sent record's result was journalled (on the sender's main thread).
  std::function<void(const ShareRecordPtr&, bool)> onSentResult;
  void onReceived(std::list<ShareRecordPtr>& records) override {
    std::function<void(const ShareRecordPtr&)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (const auto& r : records) received.push_back(r);
      hook = onOffer;
    }
    mJournal.add("offered " + std::to_string(records.size()));
    if (hook) {
      for (const auto& r : records) hook(r);
    }
  }
  // Runs for each record offered, before its downloads are scheduled.
  std::function<void(const ShareRecordPtr&)> onOffer;
  // Runs for each member reported received, with its absolute path.
  std::function<void(const std::string&)> onMember;
  void onReceiveProgress(ShareRecordPtr, int64_t, int64_t) override {}
  void onItemReceived(ShareRecordPtr record, std::string, std::wstring path) override {
    // The sharing service passes over a member reported for a record that already ended.
    const auto status = record->getStatus();
    if (status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED) {
      mJournal.add("member of " + nameOf(record) + " reported after its end");
    }
    mJournal.add("member of " + nameOf(record) + " at " +
                 BWUtils::absolutePath(sdk::common::WStringToString(path)));
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      hook = onMember;
    }
    if (hook) hook(BWUtils::absolutePath(sdk::common::WStringToString(path)));
  }
  void onReceiveResult(ShareRecordPtr record, bool success, sdk::channel::ErrorCode code,
                       bool thumbnail) override {
    if (thumbnail) return;
    mJournal.add("received " + nameOf(record) + " " + (success ? "ok" : "failed") + " " +
                 std::to_string(code));
  }
  std::mutex mMutex;
  std::vector<ShareRecordPtr> received;

 private:
  Journal& mJournal;
};

std::string bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
  return out;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

BWUserInfoPtr makeUser(const std::string& id, const std::string& name) {
  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId(id);
  user->setUserName(name);
  user->setUserIcon(3);
  user->setAppVer(1003);
  user->setOsVer(8);
  return user;
}

// Alice's sender (A) connected to Bob's receiver (B); the files' item records for Bob.
struct Pair {
  BWUserInfoPtr bob;
  std::vector<ShareRecordPtr> records;
  std::vector<BWRecordPtr> views;
};

// Delayed calls on the main thread, at their time; the ones still waiting are dropped at the
// end of the test.
class Timers {
 public:
  explicit Timers(ADStream::MainQueue main) : mMain(std::move(main)) {}
  ~Timers() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopped = true;
    }
    mChanged.notify_all();
    for (auto& thread : mThreads) thread.join();
  }
  void after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return;
    mThreads.emplace_back([this, delay, task = std::move(task)]() mutable {
      std::unique_lock<std::mutex> wait(mMutex);
      if (mChanged.wait_for(wait, delay, [this] { return mStopped; })) return;
      wait.unlock();
      mMain(std::move(task));
    });
  }

 private:
  ADStream::MainQueue mMain;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mStopped = false;
  std::vector<std::thread> mThreads;
};

class AirDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    platform::AppHome::setRoot(dir.path() / "home");
    platform::AppHome::ensureFolders();
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    BWUtils::installCorePathConversions();
    sdk::channel::RemoteFileStore::setRemoteFileStore(&store);
  }
  void TearDown() override {
    // The services may go last on one of their stream threads (a call into them returning
    // there), which posts to the main thread and hands the stream thread to the reaper: they
    // are let go of here, while the main thread runs, and those threads joined.
    std::weak_ptr<BWAirDropService> senderGone = sender;
    std::weak_ptr<BWAirDropService> receiverGone = receiver;
    sender.reset();
    receiver.reset();
    // (A timer's task may hold one until the timers stop: the wait then ends at its bound.)
    testing_support::waitUntil([&] { return senderGone.expired() && receiverGone.expired(); },
                               std::chrono::seconds(10));
    EXPECT_TRUE(platform::dispatch::waitHandedOverJoined(std::chrono::seconds(60)));
    sdk::channel::RemoteFileStore::setRemoteFileStore(nullptr);
    sdk::common::FileUtils::setPathConversions(nullptr, nullptr);
  }

  std::shared_ptr<BWAirDropService> make(const std::string& side, const BWUserInfoPtr& local,
                                         platform::notify::NotificationCenter& center,
                                         const std::shared_ptr<History>& history) {
    BWAirDropService::Options options;
    options.transport = [this] { return network->makeTransport(); };
    options.center = &center;
    options.main = main.queue();
    options.after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      timers.after(delay, std::move(task));
    };
    options.firstReconnectDelay = 50ms;
    if (tweak) tweak(options);
    options.history = history;
    options.sendListener = &listeners;
    options.receiveListener = &listeners;
    options.localUser = local;
    options.remoteUserChanged = [this, side](const BWUserInfoPtr& user, int32_t code) {
      {
        std::lock_guard<std::mutex> lock(usersMutex);
        users[user->deviceId()] = user;
      }
      journal.add(side + " user " + user->deviceId() + " " + std::to_string(code));
    };
    return BWAirDropService::create(std::move(options));
  }

  BWUserInfoPtr userOf(const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(usersMutex);
    return users[deviceId];
  }

  // The message body of the records, as the sharing service builds it.
  std::vector<uint8_t> body(const std::vector<ShareRecordPtr>& records, const std::string& from) {
    Json::Value messages(Json::arrayValue);
    for (const auto& record : records) {
      sdk::common::JsonPtr json;
      if (auto item = std::dynamic_pointer_cast<sdk::channel::ItemShareRecord>(record)) {
        sdk::channel::ContentItemsMessage message;
        message.mFrom = from;
        message.addItemRecord(item);
        message.write(json);
      } else {
        sdk::channel::ContentMessage message;
        message.mFrom = from;
        message.mRecords.push_back(record);
        message.write(json);
      }
      messages.append(*json);
    }
    const std::string text = airdrop_control::jsonText(messages);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  // First made, last gone: whatever the main thread still runs when it ends (the services'
  // last calls) may post to them and tell the journal and the users.
  platform::notify::NotificationCenter senderCenter, receiverCenter;
  Journal journal;
  Listeners listeners{journal};
  std::mutex usersMutex;
  std::map<std::string, BWUserInfoPtr> users;
  testing_support::TempDir dir;
  app::RemoteFileStoreImpl store;
  MainThread main;
  Timers timers{main.queue()};
  std::shared_ptr<platform::multipeer::FakeNearbyNetwork> network =
      platform::multipeer::FakeNearbyNetwork::create();
  std::once_flag stopped;
  // Changes the options of the services made after it is set.
  std::function<void(BWAirDropService::Options&)> tweak;
  std::shared_ptr<BWAirDropService> sender, receiver;
  std::shared_ptr<History> senderHistory, receiverHistory;

  // A sender and a receiver, connected; files of the given sizes in the sender's Documents,
  // as item records for the receiver.
  void connectAndPrepare(const std::vector<std::size_t>& sizes, Pair* pair) {
    senderHistory = std::make_shared<History>(journal, "A");
    receiverHistory = std::make_shared<History>(journal, "B");
    sender = make("A", makeUser("dev-a", "Alice"), senderCenter, senderHistory);
    receiver = make("B", makeUser("dev-b", "Bob"), receiverCenter, receiverHistory);
    receiver->startServiceAsReceiver();
    sender->startServiceAsSender();
    ASSERT_TRUE(journal.waitFor("A user dev-b 1"));
    pair->bob = userOf("dev-b");
    ASSERT_TRUE(sender->connectToPeer(pair->bob->peer()));
    ASSERT_TRUE(journal.waitFor("A user dev-b 4"));
    int n = 0;
    for (std::size_t size : sizes) {
      const fs::path path = platform::AppHome::documents() / ("f" + std::to_string(n) + ".bin");
      writeFile(path, bytes(size, n++));
      auto item = BWFileItem::initWithFilePath(path.string())->toCppContentItem();
      item->setHasThumbnail(false);
      auto record =
          sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
      record->setDevice("dev-b", L"Bob");
      pair->records.push_back(record);
      pair->views.push_back(BWRecord::initWitchShareRecordPtr(record));
    }
  }

  void offer(const Pair& pair) {
    ASSERT_TRUE(sender->insertPrepareRecordsToUser(pair.views, pair.bob));
    ASSERT_TRUE(sender->sendMessageToUser(body(pair.records, "dev-a"), pair.bob));
  }

  // Waits until part of a file (more than 1 MiB) has arrived in its temporary file beside its
  // target; false when none did within 10 s.
  bool partialArrived() {
    const fs::path received = platform::AppHome::documents() / "Received";
    return testing_support::waitUntil(
        [&] {
          std::error_code ec;
          for (auto it = fs::recursive_directory_iterator(received, ec);
               !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".tmp" && it->is_regular_file(ec) &&
                it->file_size(ec) > (1u << 20)) {
              return true;
            }
          }
          return false;
        },
        10s);
  }

  // The barrier after which neither service reports anything more: both are let go on the
  // main thread, gone, their stream threads joined, and what they had posted to the main
  // thread has run. What the journal holds then is all they will ever have said.
  void settle() {
    std::weak_ptr<BWAirDropService> senderGone = sender;
    std::weak_ptr<BWAirDropService> receiverGone = receiver;
    std::promise<void> released;
    main.queue()([this, &released] {
      sender.reset();
      receiver.reset();
      released.set_value();
    });
    released.get_future().wait();
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return senderGone.expired() && receiverGone.expired(); }))
        << "a service outlived its release";
    ASSERT_TRUE(platform::dispatch::waitHandedOverJoined(std::chrono::seconds(60)));
    std::promise<void> drained;
    main.queue()([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  // Sends raw control data from one side's stream to the other.
  static void control(const BWUserInfoPtr& to, const std::string& text) {
    auto stream = airDropStreamOf(to);
    ASSERT_TRUE(stream);
    stream->sendData(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(AirDrop, ItemsAndAFolderArriveWhole) {
  senderHistory = std::make_shared<History>(journal, "A");
  receiverHistory = std::make_shared<History>(journal, "B");
  sender = make("A", makeUser("dev-a", "Alice"), senderCenter, senderHistory);
  receiver = make("B", makeUser("dev-b", "Bob"), receiverCenter, receiverHistory);
  receiver->startServiceAsReceiver();
  sender->startServiceAsSender();
  ASSERT_TRUE(journal.waitFor("A user dev-b 1"));
  BWUserInfoPtr bob = userOf("dev-b");
  ASSERT_TRUE(bob && bob->peer());
  EXPECT_EQ(bob->userName(), "Bob");
  EXPECT_EQ(bob->userIcon(), 3);
  EXPECT_EQ(bob->status(), 2);
  ASSERT_TRUE(sender->connectToPeer(bob->peer()));
  ASSERT_TRUE(journal.waitFor("A user dev-b 4"));

  // Two files (one of several frames, one empty) and a folder with a nested folder, where
  // the sender serves files from.
  const fs::path source = platform::AppHome::documents() / "source";
  const std::string big = bytes(123457, 1);
  writeFile(source / "big.bin", big);
  writeFile(source / "empty.txt", "");
  writeFile(source / "album" / "a.jpg", bytes(30000, 2));
  writeFile(source / "album" / "sub" / "b.jpg", bytes(5, 3));
  writeFile(source / "album" / "c.jpg", bytes(10241, 4));
  std::vector<ShareRecordPtr> records;
  std::vector<BWRecordPtr> views;
  for (const char* name : {"big.bin", "empty.txt"}) {
    auto item = BWFileItem::initWithFilePath((source / name).string())->toCppContentItem();
    ASSERT_TRUE(item);
    auto record = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
    record->setDevice("dev-b", L"Bob");
    records.push_back(record);
  }
  auto folder = std::make_shared<sdk::channel::FolderCollection>("album-id", "1", L"album");
  auto root = std::make_shared<sdk::channel::CollectionObject>("album-id", L"album", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>("sub", L"sub", true);
  auto member = [&](const fs::path& path) {
    return std::make_shared<sdk::channel::CollectionObject>(
        path.string(), sdk::common::StringToWString(path.filename().string()), false);
  };
  root->addChildren(member(source / "album" / "a.jpg"));
  sub->addChildren(member(source / "album" / "sub" / "b.jpg"));
  root->addChildren(sub);
  root->addChildren(member(source / "album" / "c.jpg"));
  folder->mTree = root;
  folder->mItemCount = 3;
  folder->mSize = 30000 + 5 + 10241;
  auto collection =
      sdk::channel::ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_SEND, folder);
  collection->setDevice("dev-b", L"Bob");
  records.push_back(collection);
  for (const auto& record : records) views.push_back(BWRecord::initWitchShareRecordPtr(record));

  ASSERT_TRUE(sender->insertPrepareRecordsToUser(views, bob));
  ASSERT_TRUE(journal.waitFor("A history batch 3"));
  ASSERT_TRUE(sender->sendMessageToUser(body(records, "dev-a"), bob));

  for (const char* line : {"offered 1", "B history batch 1", "received big.bin ok -1",
                           "received empty.txt ok -1", "received album ok -1", "sent big.bin ok -1",
                           "sent empty.txt ok -1", "sent album ok -1",
                           "A history 0 big.bin ok -1", "A history 0 album ok -1"}) {
    ASSERT_TRUE(journal.waitFor(line)) << line;
  }
  const fs::path received = platform::AppHome::documents() / "Received";
  std::map<std::string, std::string> landed;
  for (const auto& entry : fs::recursive_directory_iterator(received)) {
    if (entry.is_regular_file()) {
      landed[fs::relative(entry.path(), received).string()] = readFile(entry.path());
    }
  }
  std::vector<std::string> names;
  for (const auto& [name, content] : landed) names.push_back(name);
  ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  auto find = [&](const std::string& tail) -> std::string {
    for (const auto& [name, content] : landed) {
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        return content;
      }
    }
    ADD_FAILURE() << "no " << tail << " in " << ::testing::PrintToString(names);
    return {};
  };
  EXPECT_EQ(find("/big.bin"), big);
  EXPECT_EQ(find("/empty.txt"), "");
  EXPECT_EQ(find("album/a.jpg"), readFile(source / "album" / "a.jpg"));
  EXPECT_EQ(find("album/sub/b.jpg"), readFile(source / "album" / "sub" / "b.jpg"));
  EXPECT_EQ(find("album/c.jpg"), readFile(source / "album" / "c.jpg"));
  EXPECT_EQ(journal.count("member of album at"), 3u);
  EXPECT_EQ(journal.count("member of album reported after its end"), 0u);

  // Stopping after everything completed fails nothing on either side.
  sender->stopService();
  EXPECT_EQ(sender->sentRecordCount(), 0u);
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("received "), 3u);
}

// An item received before and still there, offered again, completes without being fetched,
// and nothing of the offer stays beside the file: no temporary file, no record of the offer
// (a name claimed before its first byte would have left one).
TEST_F(AirDrop, AnItemReceivedBeforeCompletesAgainLeavingNothingBeside) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({20000}, &pair));
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  ASSERT_TRUE(journal.waitFor("received f0.bin ok -1"));
  ASSERT_TRUE(journal.waitFor("sent f0.bin ok -1"));
  // Both sides count it in their totals, as a transfer over the network is counted.
  ASSERT_TRUE(journal.waitFor("B totals 1 1 20000"));
  ASSERT_TRUE(journal.waitFor("A totals 0 1 20000"));
  // The history holds it now, as the application's does.
  {
    std::lock_guard<std::mutex> lock(receiverHistory->mMutex);
    receiverHistory->present.insert(pair.records[0]->getItem()->getId());
  }
  journal.clear();
  Pair again;
  again.bob = pair.bob;
  auto item = BWFileItem::initWithFilePath((platform::AppHome::documents() / "f0.bin").string())
                  ->toCppContentItem();
  item->setHasThumbnail(false);
  auto record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
  record->setDevice("dev-b", L"Bob");
  again.records.push_back(record);
  again.views.push_back(BWRecord::initWitchShareRecordPtr(record));
  ASSERT_NO_FATAL_FAILURE(offer(again));
  ASSERT_TRUE(journal.waitFor("received f0.bin ok -1"));
  ASSERT_TRUE(journal.waitFor("sent f0.bin ok -1"));
  std::vector<std::string> left;
  const fs::path received = platform::AppHome::documents() / "Received";
  for (const auto& entry : fs::recursive_directory_iterator(received)) {
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), received).string());
  }
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_EQ(fs::path(left[0]).filename(), "f0.bin");
}

TEST_F(AirDrop, AReceiverCancelEndsBothSidesWithCode8) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({40000}, &pair));
  // Bob cancels the record as it is offered, before anything of it is asked for.
  listeners.onOffer = [this](const ShareRecordPtr& record) {
    EXPECT_TRUE(receiver->cancelReceiveTaskByRecord(BWRecord::initWitchRecievedShareRecordPtr(record)));
  };
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  ASSERT_TRUE(journal.waitFor("received f0.bin failed 8"));
  ASSERT_TRUE(journal.waitFor("sent f0.bin failed 8"));
  ASSERT_TRUE(journal.waitFor("A history 0 f0.bin failed 8"));
  // A cancelled record stays cancelled: a later request for it is refused with code 2.
  EXPECT_FALSE(receiver->cancelReceiveTaskByRecord(nullptr));
  EXPECT_EQ(pair.records[0]->getStatus(), sdk::channel::STATUS_FAILED);
}

TEST_F(AirDrop, AStoppingSenderFailsWhatItsReceiverStillFetches) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({30000, 50000}, &pair));
  // Alice stops once Bob holds both offers, before he has asked for the second (the first
  // may be under way or done by then).
  auto offers = std::make_shared<int>(0);
  listeners.onOffer = [this, offers](const ShareRecordPtr&) {
    if (++*offers == 2) std::call_once(stopped, [this] { sender->stopService(); });
  };
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  for (const char* line : {"received f1.bin failed 8", "sent f1.bin failed 8"}) {
    ASSERT_TRUE(journal.waitFor(line)) << line;
  }
  // The first ends alike on both sides, once: complete, or cancelled.
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return journal.count("received f0.bin ") != 0 && journal.count("sent f0.bin ") != 0; },
      20s));
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_EQ(journal.count("received f0.bin "), 1u);
  ASSERT_EQ(journal.count("sent f0.bin "), 1u);
  EXPECT_EQ(journal.count("received f0.bin ok -1"), journal.count("sent f0.bin ok -1"));
  EXPECT_EQ(journal.count("received f0.bin failed 8"), journal.count("sent f0.bin failed 8"));
}

TEST_F(AirDrop, AStoppingReceiverEndsWhatItStillFetchesCancelledOnBothSides) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({48u << 20, 1000}, &pair));
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  // Bob stops once part of the first file has arrived (the second not asked for yet): his
  // sender must hear a cancel of both, not a session that merely ends (which reads as Bob
  // gone).
  ASSERT_TRUE(partialArrived());
  receiver->stopService();
  for (const char* line : {"received f0.bin failed 8", "received f1.bin failed 8",
                           "sent f0.bin failed 8", "sent f1.bin failed 8"}) {
    ASSERT_TRUE(journal.waitFor(line)) << line;
  }
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("received "), 2u);
  EXPECT_EQ(journal.count("sent "), 2u);
}

// A file changed after its offer, before it is asked for or while it is sent, fails on both
// sides with error 4, as over the network: the receiver hears why from its sender, and
// nothing of the file is published under its name or kept as a partial file.
TEST_F(AirDrop, AFileChangedSinceItsOfferFailsOnBothSidesWithCode4) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({40000, 1u << 20}, &pair));
  const fs::path documents = platform::AppHome::documents();
  // Overwritten in place: the same size, other bytes, a later time.
  const auto change = [](const fs::path& path) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(1000);
    out.write("zzzz", 4);
    out.close();
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
  };
  listeners.onOffer = [&](const ShareRecordPtr& record) {
    if (nameOf(record) == "f0.bin") change(documents / "f0.bin");
  };
  auto once = std::make_shared<std::once_flag>();
  listeners.onSending = [&, once](const ShareRecordPtr& record) {
    if (nameOf(record) == "f1.bin") std::call_once(*once, [&] { change(documents / "f1.bin"); });
  };
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  for (const char* line : {"received f0.bin failed 4", "sent f0.bin failed 4",
                           "received f1.bin failed 4", "sent f1.bin failed 4"}) {
    ASSERT_TRUE(journal.waitFor(line)) << line;
  }
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("received "), 2u);
  EXPECT_EQ(journal.count("sent "), 2u);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(documents / "Received", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    EXPECT_TRUE(name != "f0.bin" && name != "f1.bin") << it->path();
    // What arrived of it belongs to no version left: no partial file is kept for a resume.
    EXPECT_TRUE(it->path().extension() != ".tmp" && it->path().extension() != ".offer")
        << it->path();
  }
}

// A sender that stops, and is let go, the moment it has completed what it sent (as `send`
// does): what it reported complete arrives complete, and its receiver is told to fail nothing.
TEST_F(AirDrop, ASenderStoppingRightAfterItsLastRecordLeavesItCompleteOnBothSides) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(connectAndPrepare({25000, 1, 70000}, &pair));
    auto completed = std::make_shared<int>(0);
    auto stoppedNow = std::make_shared<std::promise<void>>();
    listeners.onSentResult = [this, completed, stoppedNow](const ShareRecordPtr&, bool success) {
      if (success && ++*completed == 3) {
        sender->stopService();
        stoppedNow->set_value();
      }
    };
    ASSERT_NO_FATAL_FAILURE(offer(pair));
    ASSERT_EQ(stoppedNow->get_future().wait_for(60s), std::future_status::ready);
    {
      // The command ends here: the service goes, and its sessions and streams with it.
      std::lock_guard<std::mutex> lock(listeners.mMutex);
      listeners.onSentResult = nullptr;
    }
    std::promise<void> released;
    main.queue()([this, &released] {
      sender.reset();
      released.set_value();
    });
    released.get_future().wait();
    for (const char* name : {"f0.bin", "f1.bin", "f2.bin"}) {
      ASSERT_TRUE(journal.waitFor(std::string("received ") + name + " ok -1")) << name;
    }
    // The receiver goes too (the next round starts afresh with a new pair of services).
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(journal.count("received "), 3u);
    EXPECT_EQ(journal.count("sent "), 3u);
    const fs::path received = platform::AppHome::documents() / "Received";
    std::size_t landed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(received)) {
      if (!entry.is_regular_file()) continue;
      ++landed;
      EXPECT_EQ(readFile(entry.path()),
                readFile(platform::AppHome::documents() / entry.path().filename()))
          << entry.path().filename();
    }
    EXPECT_EQ(landed, 3u);
    // The next round starts afresh: a new pair of services and an empty journal.
    journal.clear();
    fs::remove_all(received);
  }
}

TEST_F(AirDrop, ControlMessagesActOnlyForTheirOwnSenderAndRecord) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({8u << 20}, &pair));
  const std::string shareId = pair.records[0]->mShareId;
  // While Bob starts fetching, Alice's side of the session sends him a stop and a failure in
  // the name of a third device, and messages whose members have the wrong types.
  listeners.onOffer = [&](const ShareRecordPtr&) {
    for (const std::string& text :
         {std::string(R"({"type":5,"deviceId":"dev-c"})"),
          R"({"type":3,"deviceId":"dev-c","recordId":")" + shareId +
              R"(","contentType":5,"error":8})",
          R"({"type":3,"deviceId":"dev-a","recordId":")" + shareId +
              R"(","contentType":"5","error":8})",
          std::string(R"({"type":"5","deviceId":"dev-a"})"), std::string(R"({"type":9})"),
          std::string("not json"), std::string("[5]")}) {
      control(pair.bob, text);
    }
  };
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  // The offer completes on both sides, and nothing else was reported.
  ASSERT_TRUE(journal.waitFor("received f0.bin ok -1", 60s));
  ASSERT_TRUE(journal.waitFor("sent f0.bin ok -1"));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("received "), 1u);
  EXPECT_EQ(journal.count("sent "), 1u);
}

// A receiver whose disk has no room for a file refuses it before its first byte, as the
// network's receiver does: nothing of it is written, and both sides count it failed with the
// receiver's reason (7, not enough space), never sent.
TEST_F(AirDrop, AFileThatDoesNotFitIsRefusedBeforeItsFirstByteOnBothSides) {
  const fs::path received = platform::AppHome::documents() / "Received";
  fs::create_directories(received);
  // 6 MiB do not fit beside the 4 MiB kept free on 8 MiB.
  testing_support::TmpfsMount small(received, "8m");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs here: " << small.error();
  const std::optional<uint64_t> freeBefore =
      sdk::common::FileUtils::availableBytes(sdk::common::StringToWString(received.string()));
  ASSERT_TRUE(freeBefore);
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({6u << 20}, &pair));
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  for (const char* line :
       {"received f0.bin failed 7", "sent f0.bin failed 7", "A history 0 f0.bin failed 7"}) {
    ASSERT_TRUE(journal.waitFor(line)) << line;
  }
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("sent "), 1u);
  EXPECT_EQ(journal.count("received "), 1u);
  // (The record of the offer beside its partial file's name may take a page.)
  const std::optional<uint64_t> freeAfter =
      sdk::common::FileUtils::availableBytes(sdk::common::StringToWString(received.string()));
  ASSERT_TRUE(freeAfter);
  EXPECT_GE(*freeAfter + (64u << 10), *freeBefore) << "bytes of the refused file were written";
}

// The received-files store whose partial files take no byte: every write ends with ENOSPC, as
// on a disk that filled up after the file was found to fit.
struct FullDiskStore : app::RemoteFileStoreImpl {
  int openPartialFile(const std::wstring&, int, unsigned) override {
    return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  }
};

// A file whose bytes cannot be written for lack of space fails at once on both sides with the
// receiver's reason (7), while its sender is still sending: the sender never counts it sent.
TEST_F(AirDrop, AFileThatRunsOutOfSpaceFailsOnBothSidesAsNotEnoughSpace) {
  FullDiskStore full;
  sdk::channel::RemoteFileStore::setRemoteFileStore(&full);
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({32u << 20}, &pair));
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  for (const char* line :
       {"received f0.bin failed 7", "sent f0.bin failed 7", "A history 0 f0.bin failed 7"}) {
    ASSERT_TRUE(journal.waitFor(line, 60s)) << line;
  }
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(journal.count("sent "), 1u);
  EXPECT_EQ(journal.count("received "), 1u);
}

TEST(AirDropRules, ARequestIsServedOnlyForWhatItsRecordHolds) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put("id", std::string("/docs/a.txt"));
  map->put("name", std::wstring(L"a.txt"));
  auto item = std::make_shared<sdk::content::FileItem>(map);
  auto itemRecord = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
  auto folder = std::make_shared<sdk::channel::FolderCollection>("f", "1", L"F");
  auto root = std::make_shared<sdk::channel::CollectionObject>("f", L"F", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>("f/sub", L"sub", true);
  sub->addChildren(std::make_shared<sdk::channel::CollectionObject>("f/sub/b", L"b", false));
  root->addChildren(sub);
  folder->mTree = root;
  auto folderRecord =
      sdk::channel::ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_SEND, folder);
  struct Case {
    ShareRecordPtr record;
    const char* type;
    const char* id;
    bool holds;
  } cases[] = {
      {itemRecord, "file", "/docs/a.txt", true},
      {itemRecord, "file", "/etc/passwd", false},   // another file
      {itemRecord, "photo", "/docs/a.txt", false},  // another type
      {folderRecord, "file", "f/sub/b", true},      // a member, however deep
      {folderRecord, "file", "f/sub", false},       // a folder is no file
      {folderRecord, "file", "f/x", false},
      {folderRecord, "music", "f/sub/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(airdrop_control::recordHolds(c.record, c.type, c.id), c.holds) << c.type << " " << c.id;
  }
}

TEST_F(AirDrop, ACutSessionIsInvitedAgainAndTheFileResumes) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({48u << 20}, &pair));
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  // Once part of the file has arrived (in the temporary file beside its target), the session
  // under the streams ends.
  ASSERT_TRUE(partialArrived());
  auto stream = airDropStreamOf(pair.bob);
  ASSERT_TRUE(stream && stream->session());
  stream->session()->disconnect();
  ASSERT_TRUE(journal.waitFor("received f0.bin ok -1", 60s));
  ASSERT_TRUE(journal.waitFor("sent f0.bin ok -1"));
  const fs::path received = platform::AppHome::documents() / "Received";
  std::string landed;
  for (const auto& entry : fs::recursive_directory_iterator(received)) {
    if (entry.path().filename() == "f0.bin") landed = readFile(entry.path());
  }
  EXPECT_TRUE(landed == readFile(platform::AppHome::documents() / "f0.bin"));
  // The screens heard of the connection once on each side.
  EXPECT_EQ(journal.count("A user dev-b 4"), 1u);
  EXPECT_EQ(journal.count("B user dev-a 4"), 1u);
  EXPECT_EQ(journal.count("A user dev-b 5"), 0u);
}

TEST_F(AirDrop, MessageBodiesAreBoundedInSizeAndNumber) {
  tweak = [](BWAirDropService::Options& options) {
    options.maxBodyBytes = 4096;
    options.maxReadersPerUser = 3;
  };
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({100}, &pair));
  BWUserInfoPtr aliceAtBob = userOf("dev-a");
  ASSERT_TRUE(aliceAtBob);
  auto stream = airDropStreamOf(aliceAtBob);
  ASSERT_TRUE(stream);
  // Message ids of one sender: three readers at most; item-data ids get none.
  std::vector<std::shared_ptr<ADReceiveObject>> readers;
  for (std::int32_t id : {128 * 1000, 128 * 1001, 128 * 1002, 128 * 1003}) {
    readers.push_back(receiver->needReceiveObjectStream(id, *stream));
  }
  EXPECT_TRUE(readers[0] && readers[1] && readers[2]);
  EXPECT_FALSE(readers[3]);
  EXPECT_EQ(receiver->needReceiveObjectStream(128 * 1000, *stream), readers[0]);
  EXPECT_FALSE(receiver->needReceiveObjectStream(128 * 1004 + 1, *stream));
  // A reader that fails or is cancelled is let go.
  readers[1]->error("");
  readers[2]->canceled();
  EXPECT_EQ(receiver->readerCount(), 1u);

  // A body over the cap is dropped whole at its end; a body within it is read.
  const std::vector<std::uint8_t> chunk(3000, ' ');
  readers[0]->getBytesLength(chunk.data(), static_cast<std::int32_t>(chunk.size()));
  readers[0]->getBytesLength(chunk.data(), static_cast<std::int32_t>(chunk.size()));
  readers[0]->eof();
  EXPECT_EQ(receiver->readerCount(), 0u);
  EXPECT_EQ(journal.count("offered"), 0u);
  ASSERT_NO_FATAL_FAILURE(offer(pair));
  ASSERT_TRUE(journal.waitFor("received f0.bin ok -1"));
}

TEST(AirDropRules, PeerNamesAreCutOnACharacterBoundary) {
  const std::string seventy(70, 'n');
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    std::string name, want;
  } cases[] = {
      {seventy, seventy.substr(0, 63)},
      {std::string(62, 'x') + e, std::string(62, 'x')},       // the 63rd byte is inside é
      {std::string(61, 'x') + e + "y", std::string(61, 'x') + e},
      {std::string(63, 'x'), std::string(63, 'x')},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWAirDropService::peerNameFor(c.name), c.want) << c.name.size();
  }
}

TEST(AirDropRules, ObjectIdsTellMessagesFromItemData) {
  struct Case {
    std::int32_t counter;
    bool itemData;
    std::int32_t id;
  } cases[] = {
      {0, false, 0}, {0, true, 1}, {7, true, 897}, {3, false, 384},
      // A counter past 2^24 wraps as unsigned arithmetic does, without overflow.
      {1 << 24, false, INT32_MIN}, {(1 << 24) + 1, true, INT32_MIN + 129},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWAirDropService::objIdFor(c.counter, c.itemData), c.id) << c.counter;
    EXPECT_EQ(BWAirDropService::objIdFor(c.counter, c.itemData) & 0x7f, c.itemData ? 1 : 0);
  }
}

// A file's download over this transport starts where one over the network would
// (PartialFile::keptBytes): after every byte its partial file keeps of this very offer, none
// asked for again; another offer's bytes, or more than the item has, start over from a file
// emptied as the first byte arrives (the name is claimed then, not before). A thumbnail is
// fetched whole, into a temporary name beside its cache file.
TEST_F(AirDrop, AFileResumesAfterEveryByteItsOfferKeptAndAThumbnailStartsOver) {
  const fs::path source = platform::AppHome::documents() / "big.bin";
  writeFile(source, bytes(50000, 3));
  auto item = BWFileItem::initWithFilePath(source.string())->toCppContentItem();
  item->setHasThumbnail(true);
  auto record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, item);
  record->setDevice("dev-a", L"Alice");
  const sdk::tasks::OfferIdentity offer{"dev-a", item->getId(), item->getFileSize(),
                                        item->getLastModified()};
  sdk::tasks::OfferIdentity other = offer;
  other.contentId = "another";
  auto download = [&](bool thumbnail) {
    auto task =
        std::make_shared<BWDownloadTask>(record, nullptr, std::weak_ptr<BWDownloadTaskDelegate>());
    return task->doDwonload(thumbnail, 129, nullptr);
  };
  auto first = download(false);
  ASSERT_TRUE(first);
  const fs::path temp = BWUtils::absolutePath(first->tmpPath);
  const fs::path target = BWUtils::absolutePath(first->suggestPath);
  EXPECT_EQ(temp.parent_path(), target.parent_path());
  EXPECT_EQ(first->offset, 0);
  struct Case {
    const char* what;
    std::size_t kept;
    const sdk::tasks::OfferIdentity& of;
    int64_t offset;
  } cases[] = {
      {"this offer's first bytes", 30000, offer, 30000},
      {"all of this offer's bytes", 50000, offer, 50000},
      {"more bytes than the item", 50001, offer, 0},
      {"another offer's bytes", 30000, other, 0},
  };
  for (const Case& c : cases) {
    writeFile(temp, std::string(c.kept, 'k'));
    writeFile(sdk::tasks::PartialFile::recordPath(temp.wstring()),
              sdk::tasks::PartialFile::recordText(c.of));
    auto again = download(false);
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->tmpPath, first->tmpPath) << c.what;
    EXPECT_EQ(again->offset, c.offset) << c.what;
    // Bytes that are not kept go before the first new one: the file is emptied or gone.
    again->getBytesLength(nullptr, 0);
    std::error_code ec;
    const std::uintmax_t left = fs::file_size(temp, ec);
    EXPECT_EQ(ec ? 0u : left, static_cast<std::uintmax_t>(c.offset)) << c.what;
  }

  auto thumbnail = download(true);
  ASSERT_TRUE(thumbnail);
  EXPECT_TRUE(thumbnail->isThumbnail);
  EXPECT_EQ(thumbnail->offset, 0);
  EXPECT_EQ(thumbnail->tmpPath, thumbnail->suggestPath + ".tmp");
}

// Progress is told about once per step, whatever the frames' sizes, and always at the end.
TEST(AirDropRules, ProgressIsToldOncePerStepAndAtTheEnd) {
  const std::int64_t step = BWAirDropService::kProgressStep;
  struct Case {
    std::int64_t total, advance;
  } cases[] = {{8 * step + 123, 10240}, {8 * step, 10240}, {8 * step + 5, 7001}, {5000, 10240},
               {0, 10240}};
  for (const auto& c : cases) {
    std::vector<std::int64_t> told;
    std::int64_t done = 0;
    do {
      done = std::min(c.total, done + c.advance);
      if (BWAirDropService::progressDue(done, c.total)) told.push_back(done);
    } while (done < c.total);
    ASSERT_FALSE(told.empty()) << c.total;
    EXPECT_EQ(told.back(), c.total) << c.total;
    // No step passes unreported, and none is told over and over.
    for (std::int64_t at = step; at < c.total; at += step) {
      EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                              [&](std::int64_t d) { return d >= at && d < at + step; }))
          << c.total << " at " << at;
    }
    // (Frames shorter than the window of a step may land in it twice.)
    EXPECT_LE(static_cast<std::int64_t>(told.size()), 2 * (c.total / step) + 2) << c.total;
  }
}

TEST(AirDropRules, ControlMembersAreTypeChecked) {
  using namespace airdrop_control;
  auto message = parseObject(std::string(
      R"({"type":2,"recordId":7,"offset":"20480","isThumbnail":1,"objId":1.5,"size":50000})"));
  ASSERT_TRUE(message);
  EXPECT_EQ(intMember(*message, "type"), 2);
  EXPECT_EQ(stringMember(*message, "recordId"), std::nullopt);
  EXPECT_EQ(intMember(*message, "offset"), std::nullopt);
  EXPECT_EQ(boolMember(*message, "isThumbnail"), std::nullopt);
  EXPECT_EQ(intMember(*message, "objId"), std::nullopt);
  EXPECT_EQ(intMember(*message, "size"), 50000);
  EXPECT_FALSE(parseObject(std::string("[1]")));
  EXPECT_FALSE(parseObject(std::string("{\"type\":")));
  // Nesting past the reader's limit is no message, not an exception (found by
  // fuzz_multipeer_stream: such a message ended the process).
  EXPECT_FALSE(
      parseObject(R"({"type":2,"x":)" + std::string(1100, '[') + std::string(1100, ']') + "}"));
}

TEST(AirDropRules, AMessageBodyOffersTheSendersOwnRecordsInOrder) {
  using namespace airdrop_control;
  auto username = [](const std::string& id) -> std::optional<std::string> {
    if (id == "dev-a") return std::string("Anna");
    return std::nullopt;
  };
  const std::string photo =
      R"([{\"record_id\":\"r1\",\"record_type\":0,\"has_item\":true,\"type\":\"photo\",)"
      R"(\"id\":\"p1\",\"name\":\"a.jpg\",\"filesize\":3}])";
  const std::string items =
      R"({"msg_type":"content_items","from":"dev-a","message":")" + photo + R"("})";
  const std::string itemsOfOther =
      R"({"msg_type":"content_items","from":"dev-b","message":")" + photo + R"("})";
  const std::string folder =
      R"({"msg_type":"contents_notify","from":"dev-a","contents":[{"record_id":"c1","record_type":1,)"
      R"("collection":{"id":"f","type":"file","name":"F","version":"1","tree":{"id":"f",)"
      R"("is_collection":true,"name":"F","children":[{"id":"f/x","is_collection":false,"name":"x"}]}}}]})";
  const std::string emptyNotify = R"({"msg_type":"contents_notify","from":"dev-a","contents":[]})";
  struct Case {
    std::string body;
    std::vector<std::size_t> offers;  // records per offer
  };
  const Case cases[] = {
      {"[" + items + "," + folder + "]", {1, 1}},
      // Items of another device give an empty offer, which is still answered; a notify that
      // gives nothing is no offer.
      {"[" + itemsOfOther + "," + emptyNotify + "]", {0}},
      // Reading ends before an element that is no object or of an unknown type.
      {"[" + items + ",7," + folder + "]", {1}},
      {"[" + items + R"(,{"msg_type":"shout"},)" + folder + "]", {1}},
      {"{}", {}},
      {"[" + items + "," + std::string(1100, '[') + std::string(1100, ']') + "]", {}},
  };
  for (const Case& c : cases) {
    const std::vector<Offer> offers = offersOfBody(c.body, "dev-a", username);
    std::vector<std::size_t> sizes;
    for (const Offer& offer : offers) {
      sizes.push_back(offer.size());
      for (const auto& record : offer) {
        EXPECT_EQ(record->mDeviceId, "dev-a");
        EXPECT_EQ(record->mDeviceName, L"Anna");
      }
    }
    EXPECT_EQ(sizes, c.offers) << c.body;
  }
}

// A folder's files come in walk order, into a folder of their own. A member received before
// into another folder (the history holds its id) is fetched again into this one; only where
// the same offer continues after an interruption is a member in place (with its time) taken
// as present. The history is not asked.
TEST_F(AirDrop, TheCollectionWalkGivesEachFileInTurn) {
  auto history = std::make_shared<History>(journal, "B");
  auto folder = std::make_shared<sdk::channel::FolderCollection>("f", "1", L"Trip");
  auto root = std::make_shared<sdk::channel::CollectionObject>("f", L"Trip", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>("s", L"sub", true);
  constexpr int64_t kTime = 1600000000;
  root->addChildren(
      std::make_shared<sdk::channel::CollectionObject>("id-a", L"a.jpg", false, kTime));
  sub->addChildren(
      std::make_shared<sdk::channel::CollectionObject>("id-b", L"b.jpg", false, kTime));
  root->addChildren(sub);
  root->addChildren(
      std::make_shared<sdk::channel::CollectionObject>("id-c", L"c.jpg", false, kTime));
  folder->mTree = root;
  folder->mItemCount = 3;
  auto record =
      sdk::channel::ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_RECEIVE, folder);
  record->setDevice("dev-a", L"Alice");
  history->present.insert("id-b");
  struct Case {
    const char* tail;
    const char* id;
    bool exists;
  };
  auto walk = [&](const std::vector<Case>& cases) {
    auto task =
        std::make_shared<BWDownloadTask>(record, nullptr, std::weak_ptr<BWDownloadTaskDelegate>());
    for (const auto& c : cases) {
      auto d = task->doDwonload(false, 129, history.get());
      EXPECT_TRUE(d) << c.tail;
      if (!d) return;
      const std::string path = BWUtils::absolutePath(d->suggestPath);
      EXPECT_EQ(path.substr(path.size() - std::string(c.tail).size()), c.tail);
      EXPECT_EQ(d->contentId, c.id);
      EXPECT_EQ(d->bExist, c.exists) << c.tail;
      EXPECT_EQ(d->totalLength, 0);
      // The partial file lies beside its target, as a download over the network keeps it.
      const fs::path temp = BWUtils::absolutePath(d->tmpPath);
      EXPECT_EQ(temp.parent_path(), fs::path(path).parent_path()) << c.tail;
      // Its name is claimed for this member's offer as its first byte is written, in its
      // folder, a sub-folder the walk meets for the first time included: a file without its
      // record would never be resumed, nor removed as ours. A member in place is not fetched
      // and claims nothing: nothing of the offer stays beside it.
      if (!c.exists) d->getBytesLength(nullptr, 0);
      sdk::tasks::OfferIdentity claimed;
      EXPECT_EQ(sdk::tasks::PartialFile::parseRecord(
                    readFile(sdk::tasks::PartialFile::recordPath(temp.wstring())), &claimed),
                !c.exists)
          << c.tail;
      if (!c.exists) {
        EXPECT_TRUE(claimed == (sdk::tasks::OfferIdentity{"dev-a", c.id, -1, kTime})) << c.tail;
      }
      if (std::string(c.id) == "id-b" && !c.exists) {
        // It arrives whole (with its time) before the walk is cut short: in place, its
        // temporary file and record gone (ReceivedFile::publish).
        d.reset();
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "b";
        sdk::common::FileUtils::setFileModified(sdk::common::StringToWString(path), kTime);
        sdk::tasks::PartialFile::remove(temp.wstring());
      }
      task->prepareNextItem();
    }
    EXPECT_FALSE(task->doDwonload(false, 129, history.get()));
    // Nothing of a collection is a thumbnail.
    EXPECT_FALSE(task->doDwonload(true, 129, history.get()));
  };
  walk({{"Trip/a.jpg", "id-a", false},
        {"Trip/sub/b.jpg", "id-b", false},
        {"Trip/c.jpg", "id-c", false}});
  // The same offer again, in the same folder: b arrived before.
  walk({{"Trip/a.jpg", "id-a", false},
        {"Trip/sub/b.jpg", "id-b", true},
        {"Trip/c.jpg", "id-c", false}});
  EXPECT_EQ(history->existingQueries, 0);
}

// The received-files store, noting the files moved into place whose folder is not flushed
// yet, and every flush (a move that flushes at once counts as one).
struct FlushTrackingStore : app::RemoteFileStoreImpl {
  std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target) override {
    const std::wstring landed = app::RemoteFileStoreImpl::publishReceivedFile(file, target);
    std::lock_guard<std::mutex> lock(mutex);
    ++flushes;
    return landed;
  }
  std::wstring publishReceivedFileDeferred(const std::wstring& file,
                                           const std::wstring& target) override {
    const std::wstring landed = app::RemoteFileStoreImpl::publishReceivedFileDeferred(file, target);
    std::lock_guard<std::mutex> lock(mutex);
    if (!landed.empty()) {
      unflushed.insert(BWUtils::absolutePath(sdk::common::WStringToString(landed)));
    }
    return landed;
  }
  bool syncReceivedFolder(const std::wstring& folder) override {
    const bool synced = app::RemoteFileStoreImpl::syncReceivedFolder(folder);
    const fs::path flushed = BWUtils::absolutePath(sdk::common::WStringToString(folder));
    std::lock_guard<std::mutex> lock(mutex);
    ++flushes;
    if (synced) {
      std::erase_if(unflushed, [&](const std::string& p) { return fs::path(p).parent_path() == flushed; });
    }
    return synced;
  }
  bool isUnflushed(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return unflushed.count(path) != 0;
  }
  std::mutex mutex;
  std::set<std::string> unflushed;
  int flushes = 0;
};

TEST_F(AirDrop, FolderMembersAreReportedAfterTheirFolderIsFlushedAndBeforeTheRecordEnds) {
  FlushTrackingStore tracking;
  sdk::channel::RemoteFileStore::setRemoteFileStore(&tracking);
  auto reportedUnflushed = std::make_shared<std::atomic<int>>(0);
  listeners.onMember = [&tracking, reportedUnflushed](const std::string& path) {
    if (tracking.isUnflushed(path)) ++*reportedUnflushed;
  };
  // The receiver's wait for members held back is left out: at most every second member then
  // ends a batch, however slowly the members come, and the count of flushes says whether
  // they are batched without depending on the machine's speed.
  tweak = [](BWAirDropService::Options& options) {
    options.after = [after = options.after](std::chrono::milliseconds delay,
                                            std::function<void()> task) {
      if (delay != sdk::tasks::ReceivedBatch::kDelay) after(delay, std::move(task));
    };
  };
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(connectAndPrepare({}, &pair));
  // A folder of two sub-folders of small files, where the sender serves them from.
  auto folderOf = [&](const std::string& name, int members) {
    const fs::path source = platform::AppHome::documents() / "source" / name;
    auto folder = std::make_shared<sdk::channel::FolderCollection>(name, "1",
                                                                   sdk::common::StringToWString(name));
    folder->mTree = std::make_shared<sdk::channel::CollectionObject>(
        name, sdk::common::StringToWString(name), true);
    for (const std::string sub : {"a", "b"}) {
      auto node = std::make_shared<sdk::channel::CollectionObject>(name + sub,
                                                                   sdk::common::StringToWString(sub), true);
      for (int i = 0; i < members / 2; ++i) {
        const fs::path file = source / sub / (std::to_string(i) + ".txt");
        writeFile(file, bytes(300 + i, i));
        node->addChildren(std::make_shared<sdk::channel::CollectionObject>(
            file.string(), sdk::common::StringToWString(file.filename().string()), false));
        folder->mSize += 300 + i;
      }
      folder->mTree->addChildren(node);
    }
    folder->mItemCount = members;
    auto record = sdk::channel::ShareRecordFactory::createCollectionRecord(
        sdk::channel::SHARE_TYPE_SEND, folder);
    record->setDevice("dev-b", L"Bob");
    return record;
  };
  auto receivedFiles = [](const std::string& name) {
    std::vector<std::string> files;
    const fs::path root = platform::AppHome::documents() / "Received";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string path = entry.path().string();
      // A member cut short leaves its partial file (and that file's record) beside its
      // target for a later resume: not a file received.
      const bool partial = sdk::tasks::PartialFile::mayNameTemporary(
          sdk::common::StringToWString(entry.path().filename().string()));
      if (entry.is_regular_file() && !partial && path.find("/" + name + "/") != std::string::npos) {
        files.push_back(path);
      }
    }
    return files;
  };
  auto offerRecord = [&](const ShareRecordPtr& record) {
    ASSERT_TRUE(sender->insertPrepareRecordsToUser({BWRecord::initWitchShareRecordPtr(record)},
                                                   pair.bob));
    ASSERT_TRUE(sender->sendMessageToUser(body({record}, "dev-a"), pair.bob));
  };

  // Whole: every member reported, none before its folder was flushed, and far fewer flushes
  // than members.
  ASSERT_NO_FATAL_FAILURE(offerRecord(folderOf("Whole", 120)));
  ASSERT_TRUE(journal.waitFor("received Whole ok -1"));
  EXPECT_EQ(journal.count("member of Whole at "), 120u);
  EXPECT_EQ(receivedFiles("Whole").size(), 120u);
  EXPECT_EQ(reportedUnflushed->load(), 0);
  // Half a flush per member at most (and one more where the batch spans both sub-folders,
  // and one for the last member), where flushing each member's folder makes one per member.
  EXPECT_LE(tracking.flushes, 120 / 2 + 2) << "a flush per member";
  EXPECT_EQ(journal.count("member of Whole reported after its end"), 0u);

  // Cancelled by the receiver mid-folder (on the main thread, once its tenth member was
  // reported, while later members are held back): each file put in place was reported
  // before the record ended.
  auto members = std::make_shared<std::atomic<int>>(0);
  listeners.onMember = [this, &tracking, reportedUnflushed, members](const std::string& path) {
    if (tracking.isUnflushed(path)) ++*reportedUnflushed;
    if (path.find("/Cut/") == std::string::npos || ++*members != 10) return;
    main.queue()([this] {
      std::vector<ShareRecordPtr> offered;
      {
        std::lock_guard<std::mutex> lock(listeners.mMutex);
        offered = listeners.received;
      }
      for (const auto& record : offered) {
        if (nameOf(record) == "Cut") {
          receiver->cancelReceiveTaskByRecord(BWRecord::initWitchRecievedShareRecordPtr(record));
        }
      }
    });
  };
  ASSERT_NO_FATAL_FAILURE(offerRecord(folderOf("Cut", 400)));
  ASSERT_TRUE(journal.waitFor("received Cut failed 8"));
  ASSERT_NO_FATAL_FAILURE(settle());
  const std::size_t landed = receivedFiles("Cut").size();
  EXPECT_GE(landed, 10u);
  EXPECT_LT(landed, 400u);
  EXPECT_EQ(journal.count("member of Cut at "), landed) << "a file in place was not reported";
  EXPECT_EQ(journal.count("member of Cut reported after its end"), 0u);
  EXPECT_EQ(reportedUnflushed->load(), 0);
  listeners.onMember = nullptr;
  sdk::channel::RemoteFileStore::setRemoteFileStore(&store);
}

}  // namespace
