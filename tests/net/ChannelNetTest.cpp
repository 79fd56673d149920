// Instances of the channel in network namespaces, each in a forked child: presence
// datagrams on the wire, discovery between instances, the TCP channel between two
// devices and the `brindlow peers` command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NetNs.h"
#include "NetNsTest.h"
#include "app/adapters/BWDiscoveryReceiver.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/transport/MessageChannel.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/content/ContentItem.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using namespace sdk::channel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = 10s;
// The bound on an event that comes once a run of the command line has ended: only a run
// that hangs reaches it.
constexpr auto kRunWait = 120s;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The local user of an instance, the same in the child and in the parent's checks.
void initLocal(const std::string& id, const std::string& ip) {
  LocalUserManager::resetForTesting();
  UserManager::resetForTesting();
  LocalUserManager::init(id, L"name-" + std::wstring(id.begin(), id.end()), 2, "app", 5, 12, 640,
                         480, "linux", "pc", "box", "chan");
  LocalUserManager::onIpEvent(ip, true, false);
  LocalUserManager::setOnline(true);
  gHttpPort = 80;
}

// Writes every user event as "<event>:<id>" to the parent and remembers them.
class PrintingUserListener : public IUserListener {
 public:
  explicit PrintingUserListener(const ChildChannel& out) : mOut(out) {}
  void onUserChanged(UserEventType type, const UserInfo& user) override {
    const std::string line = std::string(userEventTypeName(type)) + ":" + user.id;
    std::lock_guard lock(mMutex);
    mSeen.insert(line);
    mOut.send(line);
  }
  bool seen(const std::string& line) {
    std::lock_guard lock(mMutex);
    return mSeen.count(line) != 0;
  }

 private:
  const ChildChannel& mOut;
  std::mutex mMutex;
  std::set<std::string> mSeen;
};


// Reads lines until one is wanted (the last line read is then it); false on time-out.
bool expectLine(NsChild& child, const std::function<bool(const std::string&)>& wanted,
                std::vector<std::string>* seen, std::chrono::milliseconds timeout = kWait) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!child.readLine(&line, left)) return false;
    if (seen) seen->push_back(line);
    if (wanted(line)) return true;
  }
  return false;
}
// Reads lines until one equals the text; false on time-out.
bool expectLine(NsChild& child, const std::string& wanted, std::vector<std::string>* seen,
                std::chrono::milliseconds timeout = kWait) {
  return expectLine(child, [&wanted](const std::string& line) { return line == wanted; }, seen,
                    timeout);
}

// ---- control messages and what identifies them ----

std::vector<MessagePtr> controlMessages(const std::string& tag) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put(sdk::content::KEY_ID, "photo-" + tag);
  map->put(sdk::content::KEY_VER, "3");
  map->put(sdk::content::KEY_NAME, std::wstring(L"p-") + std::wstring(tag.begin(), tag.end()) +
                                       L".jpg");
  map->put(sdk::content::KEY_FILE_PATH, std::wstring(L"/p.jpg"));
  map->put(sdk::content::KEY_FILE_SIZE, 2048LL);
  map->put(sdk::content::KEY_HAS_THUMBNAIL, false);
  auto itemRecord = ShareRecordFactory::createItemRecord(
      SHARE_TYPE_SEND, std::make_shared<sdk::content::PhotoItem>(map));
  itemRecord->mShareId = "share-item-" + tag;
  auto items = std::make_shared<ContentItemsMessage>();
  items->addItemRecord(itemRecord);

  auto collection = std::make_shared<AlbumCollection>("album-" + tag,
                                                      sdk::content::CONTENT_TYPE_PHOTO, "v1",
                                                      L"Trip");
  collection->mTree = std::make_shared<CollectionObject>("album-" + tag, L"Trip", true);
  collection->mTree->addChildren(std::make_shared<CollectionObject>("p1", L"p1.jpg", false));
  collection->mSize = 10;
  collection->mItemCount = 1;
  auto albumRecord = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, collection);
  albumRecord->mShareId = "share-album-" + tag;
  auto notify = std::make_shared<ContentMessage>();
  notify->mRecords.push_back(albumRecord);

  auto exist = std::make_shared<ContentItemExistMessage>(sdk::content::CONTENT_TYPE_PHOTO,
                                                         "item-" + tag, "rec-exist-" + tag);
  auto cancel = std::make_shared<CancelSharedItemMessage>();
  cancel->mRecordId = "rec-cancel-" + tag;
  auto error = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, "rec-error-" + tag,
                                                         ERROR_CODE_GENERAL_ERROR);
  std::vector<MessagePtr> all{items, notify, exist, cancel, error};
  for (std::size_t i = 0; i < all.size(); ++i) all[i]->mMsgId = tag + "-" + std::to_string(i);
  return all;
}

// What a message says, as one line: equal lines on both ends mean it read back equal.
std::string messageKey(const MessagePtr& message) {
  std::string key = message->mMsgType + "|" + message->mMsgId;
  if (auto items = std::dynamic_pointer_cast<ContentItemsMessage>(message)) {
    for (const auto& record : items->mItemRecords) {
      auto item = record->getItem();
      key += "|" + record->mShareId + "|" + (item ? item->getId() : "-") + "|" +
             std::to_string(record->getTotalSize());
    }
  } else if (auto notify = std::dynamic_pointer_cast<ContentMessage>(message)) {
    for (const auto& record : notify->mRecords) {
      auto collection = record->getCollection();
      key += "|" + record->mShareId + "|" + (collection ? collection->getVersionedId() : "-") +
             "|" + std::to_string(record->getItemCount());
    }
  } else if (auto exist = std::dynamic_pointer_cast<ContentItemExistMessage>(message)) {
    key += "|" + exist->mRecordId + "|" + exist->mItemId + "|" +
           std::to_string(exist->mIsCollection) + "|" + std::to_string(exist->mItemType);
  } else if (auto cancel = std::dynamic_pointer_cast<CancelSharedItemMessage>(message)) {
    key += "|" + cancel->mRecordId;
  } else if (auto error = std::dynamic_pointer_cast<ContentItemErrorMessage>(message)) {
    key += "|" + error->mRecordId + "|" + std::to_string(error->mShareType) + "|" +
           std::to_string(error->mErrorCode);
  }
  return key;
}

class PrintingMessageListener : public IMessageListener {
 public:
  explicit PrintingMessageListener(const ChildChannel& out) : mOut(out) {}
  void onMessage(MessagePtr message) override {
    mOut.send("recv " + messageKey(message));
    ++mCount;
  }
  std::atomic<int> mCount{0};

 private:
  const ChildChannel& mOut;
};

// ---- the fixture ----

class ChannelNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (!IsSkipped()) makeNamespaces(2);
  }
  void TearDown() override {
    LocalUserManager::resetForTesting();
    UserManager::resetForTesting();
  }

  // A full instance (message channel on 55283, discovery, UDP receiver) in namespace i,
  // running `body` and stopping the channel (offline first) when it returns.
  NsChild instance(int i, const std::string& id,
                   std::function<void(MessageChannel&, PrintingUserListener&, const ChildChannel&)>
                       body,
                   MessageChannel::Options options = {}) {
    const std::string ip = mNs->address(i);
    return mNs->start(i, [=](const ChildChannel& out) {
      initLocal(id, ip);
      BWDiscoveryReceiver::install();
      PrintingUserListener users(out);
      UserManager::registerListener(&users);
      auto channel = std::make_shared<MessageChannel>(SocketEndpoint{ip, MessageChannel::kPort},
                                                      options);
      if (!channel->start()) return 3;
      out.send("started");
      body(*channel, users, out);
      LocalUserManager::setOnline(false);
      channel->stop();
      UserManager::unregisterListener(&users);
      out.send("stopped");
      return 0;
    });
  }

};

// A child that binds UDP 55526, says "ready", then reports `count` datagrams as
// "<ms since ready> <source> <hex bytes>".
std::function<int(const ChildChannel&)> rawListener(int count, int quietMs) {
  return [count, quietMs](const ChildChannel& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(55526);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
    // Each datagram's time is the kernel's, of its arrival: a listener held off the processor
    // between two datagrams would otherwise stamp the first late and shorten the gap it measures.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return 2;
    out.send("ready");
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    for (int i = 0; i < count; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, quietMs) != 1) {
        out.send("quiet");
        return 0;
      }
      char buffer[65536];
      sockaddr_in from{};
      iovec part{buffer, sizeof(buffer)};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))] = {};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      const ssize_t n = ::recvmsg(fd, &message, 0);
      timespec arrived{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          std::memcpy(&arrived, CMSG_DATA(c), sizeof(arrived));
        }
      }
      if (arrived.tv_sec == 0) return 4;
      const long long ms = (arrived.tv_sec - start.tv_sec) * 1000LL +
                           (arrived.tv_nsec - start.tv_nsec) / 1000000LL;
      char source[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
      out.send(std::to_string(ms) + " " + source + " " +
               hex(std::string(buffer, static_cast<std::size_t>(n < 0 ? 0 : n))));
    }
    return 0;
  };
}

TEST_F(ChannelNetTest, PresenceDatagramsLeaveOnTheScheduleByteExact) {
  NsChild listener = mNs->start(1, rawListener(6, 8000));
  std::string line;
  ASSERT_TRUE(listener.readLine(&line, kWait));
  ASSERT_EQ("ready", line);
  const std::string ip = mNs->address(0);
  // The real schedule, for its first two rounds.
  NsChild sender = mNs->start(0, [ip](const ChildChannel& out) {
    initLocal("dev-a", ip);
    PeerDeviceDiscovery::Options options;
    options.useReceiver = false;
    // Sends as discovery does by default, counting the datagrams.
    auto udp = std::make_shared<DiscoverySender>();
    auto sent = std::make_shared<std::atomic<int>>(0);
    options.send = [udp, sent](const std::string& address, int port, const std::string& text) {
      const bool ok = udp->sendDiscoveryDatagram(address, port, text) ==
                      DiscoverySender::SendResult::Sent;
      ++*sent;
      return ok;
    };
    auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
    if (!discovery->startPeerDiscovery()) return 3;
    testing_support::waitUntil([&] { return sent->load() >= 6; }, 20s);
    discovery->stopPeerDiscovery();
    out.send("done");
    return 0;
  });
  auto got = listener.wait(kWait);
  ASSERT_TRUE(got.exited);
  ASSERT_EQ(6u, got.lines.size());
  EXPECT_EQ(std::vector<std::string>{"done"}, sender.wait(kWait).lines);

  initLocal("dev-a", ip);
  std::vector<long long> times;
  for (const std::string& entry : got.lines) {
    ASSERT_NE("quiet", entry);
    const std::size_t first = entry.find(' ');
    const std::size_t second = entry.find(' ', first + 1);
    times.push_back(std::stoll(entry.substr(0, first)));
    EXPECT_EQ(ip, entry.substr(first + 1, second - first - 1));
    const std::string bytes = unhex(entry.substr(second + 1));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ('\0', bytes.back());
    const std::string text = bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(std::string::npos, text.find('\0'));
    auto json = std::make_shared<Json::Value>();
    ASSERT_TRUE(parseJson(text, json)) << text;
    // The same presence written here with the datagram's id gives the same bytes.
    auto expected = LocalUserManager::generatePresenceMessage();
    expected->mMsgId = (*json)["msg_id"].asString();
    expected->mForceResponse = true;
    EXPECT_EQ(expected->toString(), text);
  }
  // Three broadcasts about 30 ms apart, then the second round after a pause of 1 s.
  ASSERT_EQ(6u, times.size());
  // The upper bounds leave room for a loaded machine; the next pause would be 3 s.
  EXPECT_LT(times[2] - times[0], 600);
  EXPECT_GE(times[3] - times[2], 950);
  EXPECT_LT(times[3] - times[2], 2500);
  EXPECT_LT(times[5] - times[3], 600);
}

TEST_F(ChannelNetTest, TwoInstancesSeeEachOtherAndHearTheOtherLeave) {
  NsChild a = instance(0, "dev-a", [](MessageChannel&, PrintingUserListener& users,
                                      const ChildChannel&) {
    testing_support::waitUntil([&] { return users.seen("offline:dev-b"); }, 8s);
  });
  std::vector<std::string> aLines;
  ASSERT_TRUE(expectLine(a, "started", &aLines));
  NsChild b = instance(1, "dev-b", [](MessageChannel&, PrintingUserListener& users,
                                      const ChildChannel& out) {
    const auto started = Clock::now();
    testing_support::waitUntil([&] { return users.seen("online:dev-a"); }, 5s);
    out.send("after " + std::to_string(msSince(started)));
  });
  std::vector<std::string> bLines;
  ASSERT_TRUE(expectLine(b, "online:dev-a", &bLines, 5000ms));
  // (B's "started" may come after what its listener printed from the discovery thread.)
  ASSERT_TRUE(expectLine(
      b, [](const std::string& line) { return line.rfind("after ", 0) == 0; }, &bLines))
      << "no line with the time B waited";
  const std::string after = bLines.back();
  // Within the first round (the next one starts after a pause of 1 s): A answers B's
  // forced presence at once, and B's first broadcasts reach A.
  EXPECT_LT(std::stoll(after.substr(6)), 1000);
  ASSERT_TRUE(expectLine(a, "online:dev-b", &aLines, 3000ms));
  // B stops: its offline presence reaches A.
  ASSERT_TRUE(expectLine(b, "stopped", &bLines));
  ASSERT_TRUE(expectLine(a, "offline:dev-b", &aLines, 3000ms));
  auto aEnd = a.wait(kWait);
  EXPECT_TRUE(aEnd.exited);
  EXPECT_EQ(0, aEnd.exitCode);
}

TEST_F(ChannelNetTest, SilentPeerTimesOut) {
  MessageChannel::Options fast;
  fast.discovery.pausesMs = {50, 100, 150};
  fast.discovery.plateauMs = 200;
  fast.discovery.sweepEveryRounds = 1;
  NsChild a = instance(
      0, "dev-a",
      [](MessageChannel&, PrintingUserListener& users, const ChildChannel&) {
        // The registry's clock runs fifty times faster: 70 s of silence pass in 1.4 s.
        const auto origin = Clock::now();
        UserManager::setClock([origin] { return origin + (Clock::now() - origin) * 50; });
        testing_support::waitUntil([&] { return users.seen("offline:dev-b"); }, 8s);
      },
      fast);
  std::vector<std::string> aLines;
  ASSERT_TRUE(expectLine(a, "started", &aLines));
  NsChild b = instance(1, "dev-b", [](MessageChannel&, PrintingUserListener&,
                                      const ChildChannel&) { std::this_thread::sleep_for(60s); });
  ASSERT_TRUE(expectLine(a, "online:dev-b", &aLines, 2000ms));
  // B goes silent without a word.
  ::kill(b.pid(), SIGKILL);
  const auto killed = Clock::now();
  ASSERT_TRUE(expectLine(a, "offline:dev-b", &aLines, 5000ms));
  EXPECT_GE(msSince(killed), 500);  // not before the time-out could pass
}

class ChannelAcceptNetTest : public ChannelNetTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(ChannelAcceptNetTest, ConnectThenAcceptOrRefuseThenMessagesBothWays) {
  const bool accept = GetParam();
  const std::string bIp = mNs->address(1);
  NsChild b = instance(1, "dev-b", [accept](MessageChannel& channel, PrintingUserListener& users,
                                            const ChildChannel& out) {
    PrintingMessageListener messages(out);
    channel.setMessageListener(&messages);
    if (!testing_support::waitUntil([&] { return users.seen("connect:dev-a"); }, 5s)) return;
    channel.kickUser("dev-a", accept);
    if (accept) {
      testing_support::waitUntil([&] { return messages.mCount >= 5; }, 5s);
      for (const MessagePtr& message : controlMessages("from-b")) {
        message->mTo = "dev-a";
        out.send(channel.sendMessage(message) ? "sent" : "not sent");
      }
      testing_support::waitUntil([&] { return users.seen("disconnect:dev-a"); }, 5s);
    } else {
      std::this_thread::sleep_for(300ms);
    }
    channel.clearMessageListener();
  });
  std::vector<std::string> bLines;
  ASSERT_TRUE(expectLine(b, "started", &bLines));
  NsChild a = instance(0, "dev-a", [bIp](MessageChannel& channel, PrintingUserListener& users,
                                         const ChildChannel& out) {
    PrintingMessageListener messages(out);
    channel.setMessageListener(&messages);
    out.send(channel.connectToServer(bIp, "") ? "connected" : "not connected");
    testing_support::waitUntil([&] { return users.seen("connect:dev-b") || users.seen("kickoff:dev-b"); }, 5s);
    if (users.seen("connect:dev-b")) {
      for (const MessagePtr& message : controlMessages("from-a")) {
        message->mTo = "dev-b";
        out.send(channel.sendMessage(message) ? "sent" : "not sent");
      }
      testing_support::waitUntil([&] { return messages.mCount >= 5; }, 5s);
    }
    channel.clearMessageListener();
  });

  // Both end by themselves once done; the bound only matters on a very loaded machine.
  auto aEnd = a.wait(40s);
  auto bEnd = b.wait(40s);
  ASSERT_TRUE(aEnd.exited);
  ASSERT_TRUE(bEnd.exited);
  for (const auto& l : bEnd.lines) bLines.push_back(l);
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has(aEnd.lines, "connected"));
  EXPECT_TRUE(has(bLines, "connect:dev-a"));
  if (!accept) {
    EXPECT_TRUE(has(aEnd.lines, "kickoff:dev-b"));
    EXPECT_FALSE(has(aEnd.lines, "connect:dev-b"));
    return;
  }
  EXPECT_TRUE(has(aEnd.lines, "connect:dev-b"));
  for (const MessagePtr& message : controlMessages("from-a")) {
    EXPECT_TRUE(has(bLines, "recv " + messageKey(message))) << messageKey(message);
  }
  for (const MessagePtr& message : controlMessages("from-b")) {
    EXPECT_TRUE(has(aEnd.lines, "recv " + messageKey(message))) << messageKey(message);
  }
  // A left: B heard the pipe go.
  EXPECT_TRUE(has(bLines, "disconnect:dev-a"));
}

INSTANTIATE_TEST_SUITE_P(AcceptOrRefuse, ChannelAcceptNetTest, ::testing::Bool());

TEST_F(ChannelNetTest, PeersCommandListsTheUsersItSees) {
  NsChild a = instance(0, "dev-a", [](MessageChannel&, PrintingUserListener&,
                                      const ChildChannel&) { std::this_thread::sleep_for(60s); });
  std::vector<std::string> aLines;
  ASSERT_TRUE(expectLine(a, "started", &aLines));
  testing_support::TempDir home;
  // The command lists what it sees within its time-out, counted from its start-up: A answers
  // its presence in milliseconds, and the time-out is far from that. How long the command
  // takes to start (seconds on a loaded machine) is no concern of the test's.
  NsChild peers = mNs->spawn(1, {BRINDLOW_BINARY_DIR "/bin/brindlow", "peers", "--timeout", "5",
                                 "--name", "Bob", "--home", home.path().string(), "--json"});
  auto result = peers.wait(kRunWait);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(0, result.exitCode);
  std::vector<std::string> users;
  for (const std::string& line : result.lines) {
    if (line.find("\"event\":\"peer\"") != std::string::npos) users.push_back(line);
  }
  ASSERT_EQ(1u, users.size());
  auto json = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(users[0], json)) << users[0];
  EXPECT_EQ("dev-a", (*json)["id"].asString());
  EXPECT_EQ("name-dev-a", (*json)["name"].asString());
  EXPECT_EQ(mNs->address(0), (*json)["ip"].asString());
  EXPECT_EQ(80, (*json)["port"].asInt());
  // The command announced itself and said goodbye: A saw it come and go.
  std::string line;
  std::vector<std::string> events;
  while (a.readLine(&line, kRunWait)) {
    events.push_back(line);
    if (line.rfind("offline:", 0) == 0) break;
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(0u, events.front().rfind("online:", 0));
  EXPECT_EQ(events.front().substr(7), events.back().substr(8));
}

}  // namespace
