// The multipeer service on the in-process nearby fake: a sender and a receiver find each
// other, the sender's records arrive byte for byte with their history and listener calls on
// both sides; and the service's small rules as tables (peer names, object ids, resume
// offsets, the walk over a collection's files).
#include "app/multipeer/BWAirDropService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/content/BWFileItem.h"
#include "app/foundation/BWLocalized.h"
#include "app/foundation/BWUtils.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/MultipeerTestSupport.h"
#include "app/service/BWRecord.h"
#include "app/service/adapters/RemoteFileStoreImpl.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "fixtures/TempDir.h"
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
  void addTransferStatistics(sdk::channel::ShareType, sdk::content::ContentType, int32_t,
                             int64_t) override {}
  int32_t countOfShareType(sdk::channel::ShareType) override { return 0; }

  std::mutex mMutex;
  std::set<std::string> present;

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
  void onSendProgress(ShareRecordPtr, int64_t, int64_t) override {}
  void onSendResult(ShareRecordPtr record, bool success, sdk::channel::ErrorCode code) override {
    mJournal.add("sent " + nameOf(record) + " " + (success ? "ok" : "failed") + " " +
                 std::to_string(code));
  }
  void onReceived(std::list<ShareRecordPtr>& records) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& r : records) received.push_back(r);
    mJournal.add("offered " + std::to_string(records.size()));
  }
  void onReceiveProgress(ShareRecordPtr, int64_t, int64_t) override {}
  void onItemReceived(ShareRecordPtr record, std::string, std::wstring path) override {
    mJournal.add("member of " + nameOf(record) + " at " +
                 BWUtils::absolutePath(sdk::common::WStringToString(path)));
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
    sender.reset();
    receiver.reset();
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
    options.after = [this](std::chrono::milliseconds, std::function<void()> task) {
      main.queue()(std::move(task));
    };
    options.history = history;
    options.sendListener = &listeners;
    options.receiveListener = &listeners;
    options.localUser = local;
    options.tempDir = (dir.path() / ("tmp-" + side)).string();
    fs::create_directories(options.tempDir);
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

  testing_support::TempDir dir;
  app::RemoteFileStoreImpl store;
  MainThread main;
  Journal journal;
  Listeners listeners{journal};
  std::shared_ptr<platform::multipeer::FakeNearbyNetwork> network =
      platform::multipeer::FakeNearbyNetwork::create();
  platform::notify::NotificationCenter senderCenter, receiverCenter;
  std::mutex usersMutex;
  std::map<std::string, BWUserInfoPtr> users;
  std::shared_ptr<BWAirDropService> sender, receiver;
};

TEST_F(AirDrop, ItemsAndAFolderArriveWhole) {
  auto senderHistory = std::make_shared<History>(journal, "A");
  auto receiverHistory = std::make_shared<History>(journal, "B");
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
  EXPECT_EQ(journal.count("member of album"), 3u);

  // Stopping tells the receiver once, whatever the number of records sent to it; nothing
  // is left unfinished there, so nothing more fails.
  sender->stopService();
  EXPECT_EQ(sender->sentRecordCount(), 0u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(journal.count("received "), 3u);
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

TEST(AirDropRules, ResumeOffsetsKeepTheLastFrameOut) {
  testing_support::TempDir dir;
  struct Case {
    std::int64_t size, offset;
  } cases[] = {{0, 0}, {10240, 0}, {10241, 1}, {35000, 24760}};
  for (const auto& c : cases) {
    const fs::path file = dir.path() / ("t" + std::to_string(c.size));
    writeFile(file, std::string(static_cast<std::size_t>(c.size), 'z'));
    EXPECT_EQ(BWDownloadTask::getOffset(file.string()), c.offset) << c.size;
  }
  EXPECT_EQ(BWDownloadTask::getOffset((dir.path() / "missing").string()), 0);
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
}

TEST_F(AirDrop, TheCollectionWalkGivesEachFileInTurn) {
  auto history = std::make_shared<History>(journal, "B");
  auto folder = std::make_shared<sdk::channel::FolderCollection>("f", "1", L"Trip");
  auto root = std::make_shared<sdk::channel::CollectionObject>("f", L"Trip", true);
  auto sub = std::make_shared<sdk::channel::CollectionObject>("s", L"sub", true);
  root->addChildren(std::make_shared<sdk::channel::CollectionObject>("id-a", L"a.jpg", false));
  sub->addChildren(std::make_shared<sdk::channel::CollectionObject>("id-b", L"b.jpg", false));
  root->addChildren(sub);
  root->addChildren(std::make_shared<sdk::channel::CollectionObject>("id-c", L"c.jpg", false));
  folder->mTree = root;
  folder->mItemCount = 3;
  auto record =
      sdk::channel::ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_RECEIVE, folder);
  record->setDevice("dev-a", L"Alice");
  auto task = std::make_shared<BWDownloadTask>(record, nullptr, std::weak_ptr<BWDownloadTaskDelegate>());
  history->present.insert("id-b");
  const std::string tmp = (dir.path() / "tmp").string();
  struct Case {
    const char* tail;
    const char* id;
    bool exists;
  } cases[] = {{"Trip/a.jpg", "id-a", false}, {"Trip/sub/b.jpg", "id-b", true},
               {"Trip/c.jpg", "id-c", false}};
  for (const auto& c : cases) {
    auto d = task->doDwonload(false, 129, history.get(), tmp);
    ASSERT_TRUE(d) << c.tail;
    const std::string path = BWUtils::absolutePath(d->suggestPath);
    EXPECT_EQ(path.substr(path.size() - std::string(c.tail).size()), c.tail);
    EXPECT_EQ(d->contentId, c.id);
    EXPECT_EQ(d->bExist, c.exists) << c.tail;
    EXPECT_EQ(d->totalLength, 0);
    EXPECT_EQ(fs::path(d->tmpPath).parent_path(), fs::path(tmp));
    task->prepareNextItem();
  }
  EXPECT_FALSE(task->doDwonload(false, 129, history.get(), tmp));
  // Nothing of a collection is a thumbnail.
  EXPECT_FALSE(task->doDwonload(true, 129, history.get(), tmp));
}

}  // namespace
