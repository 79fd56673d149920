// What the share channel does with a peer's control messages once they are read. The input's
// messages are framed as a peer's device frames them and sent over a connection to a running
// message channel (TCP on loopback from an address of its own; the channel listens on a free
// port and nothing leaves the machine), whose receive loop types each one, handles presences
// and kicks itself and hands the rest to the share channel: offers become records and
// download tasks (run once the messages are handled; every download is answered not found), and
// cancels, arrival reports and errors end the records this device offered or received.
//
// An input is the bodies of the peer's messages, apart by a line "%%". In them "@ITEM@",
// "@ITEM_ID@", "@ALBUM@", "@CANCELLED@" and "@OTHER@" stand for what this device offered
// before they came: the share id of a photo offered to the peer (and its content id), of an
// album offered to it, of a photo offered to it and then cancelled, and of a photo offered
// to another device. The peer is "peer-device-0001" at 127.0.0.2, the other device
// "other-device-0002". Nothing is sent after the first kick (it may close the pipe). Items
// whose id begins with "have" count as received before.
//
// Once the channel has stopped, every record offered or received has reached its one final
// result, heard once and after everything else of it; an arrival report or a cancel goes to
// the device of the record it names; and every message this device writes reads back.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "app/adapters/RemoteFileStoreImpl.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/IShareReceiveListener.h"
#include "core/channel/share/IShareSendListener.h"
#include "core/channel/share/ShareChannel.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/Packet.h"
#include "core/common/JobHelper.h"
#include "core/common/JsonUtils.h"
#include "core/container/ContentContainer.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "core/httpserver/DownloadServlet.h"
#include "core/tasks/FileDownloader.h"
#include "fixtures/ManualJobHelper.h"
#include "fixtures/NullShareHistory.h"
#include "fixtures/PhotoItems.h"
#include "fixtures/RawHttp.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

using namespace sdk::channel;
using fuzz::check;

namespace {

constexpr const char* kPeer = "peer-device-0001";
constexpr const char* kPeerAddress = "127.0.0.2";
constexpr const char* kOther = "other-device-0002";
constexpr std::size_t kMaxMessages = 16;

// Items whose id begins with "have" were received before.
class History : public testing_support::NullShareHistory {
 public:
  bool existsItem(ShareType, const std::string&, sdk::content::ContentType,
                  const std::string& itemId) override {
    return itemId.rfind("have", 0) == 0;
  }
};

// The peer's answer to every download: not found, as a sender answers for what it no longer
// offers. The download tasks run their course from the share channel's side without reaching
// the network.
class NotFound : public sdk::tasks::IFileDownloader {
 public:
  int prepareDownload(const std::string&, int64_t, const int64_t*, const std::wstring*,
                      const sdk::tasks::DownloadTaskPtr&, const int64_t*,
                      std::function<void()>) override {
    return ERROR_CODE_FILE_NOT_FOUND;
  }
  int startDownload() override { return ERROR_CODE_FILE_NOT_FOUND; }
  int waitingDownloadComplete() override { return ERROR_CODE_FILE_NOT_FOUND; }
  int64_t taskComplete() const override { return 0; }
  int64_t deltaSize() const override { return 0; }
};

// Every record the channel told of, on each side, with the final results heard of it.
class Records : public IShareSendListener, public IShareReceiveListener {
 public:
  struct Entry {
    ShareRecordPtr record;
    int results = 0;
  };

  void onSent(std::list<ShareRecordPtr>& records) override { note(mSent, records); }
  void onSendStarted(ShareRecordPtr record, int64_t) override { beforeEnd(mSent, record); }
  void onSendProgress(ShareRecordPtr record, int64_t, int64_t) override {
    beforeEnd(mSent, record);
  }
  void onSendResult(ShareRecordPtr record, bool success, ErrorCode) override {
    end(mSent, record, success);
  }
  void onReceived(std::list<ShareRecordPtr>& records) override { note(mReceived, records); }
  void onReceiveProgress(ShareRecordPtr record, int64_t, int64_t) override {
    beforeEnd(mReceived, record);
  }
  void onItemReceived(ShareRecordPtr record, std::string, std::wstring) override {
    beforeEnd(mReceived, record);
  }
  void onReceiveResult(ShareRecordPtr record, bool success, ErrorCode, bool thumbnail) override {
    if (!thumbnail) end(mReceived, record, success);
  }

  // Every record told of has had its one result.
  void checkAllEnded() {
    std::lock_guard lock(mMutex);
    for (const auto* side : {&mSent, &mReceived}) {
      for (const auto& [key, entry] : *side) {
        check(entry.results == 1, "a record ends once the channel stops", entry.record->mShareId);
      }
    }
  }
  // Whether a record of that share id is the device's, and whether any has the id at all.
  bool names(const std::string& shareId, const std::string& deviceId, bool* known) {
    std::lock_guard lock(mMutex);
    bool found = false;
    for (const auto* side : {&mSent, &mReceived}) {
      for (const auto& [key, entry] : *side) {
        if (entry.record->mShareId != shareId) continue;
        *known = true;
        found = found || entry.record->mDeviceId == deviceId;
      }
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mMutex);
    mSent.clear();
    mReceived.clear();
  }

 private:
  // By record: a peer may offer a share id again once its first record ended.
  using Side = std::map<const ShareRecord*, Entry>;

  void note(Side& side, const std::list<ShareRecordPtr>& records) {
    std::lock_guard lock(mMutex);
    for (const ShareRecordPtr& record : records) {
      check(record != nullptr, "a record told of exists");
      side.emplace(record.get(), Entry{record, 0});
    }
  }
  void beforeEnd(Side& side, const ShareRecordPtr& record) {
    std::lock_guard lock(mMutex);
    auto it = side.find(record.get());
    check(it == side.end() || it->second.results == 0, "nothing of a record is heard after its end",
          record->mShareId);
  }
  void end(Side& side, const ShareRecordPtr& record, bool success) {
    check(record->getStatus() == (success ? STATUS_COMPLETED : STATUS_FAILED),
          "a record's result is its final status", record->mShareId);
    std::lock_guard lock(mMutex);
    Entry& entry = side[record.get()];
    entry.record = record;
    check(++entry.results == 1, "a record has one result", record->mShareId);
  }

  std::mutex mMutex;
  Side mSent;
  Side mReceived;
};

// The share channel with what it sends to peers kept instead of sent.
class Channel : public ShareChannel {
 public:
  using ShareChannel::ShareChannel;
  std::vector<MessagePtr> sent() {
    std::lock_guard lock(mMutex);
    return mSent;
  }

 protected:
  bool sendMessage(const MessagePtr& message) override {
    if (!message) return false;
    std::lock_guard lock(mMutex);
    mSent.push_back(message);
    return true;
  }

 private:
  std::mutex mMutex;
  std::vector<MessagePtr> mSent;
};

// Hears, after the share channel, every message the receive loop hands on, and wakes the
// fuzzing thread at the last one of an input (the loop handles a pipe's messages in order).
class LastMessage : public IMessageListener {
 public:
  LastMessage() { check(::pipe2(mWake, O_CLOEXEC) == 0, "a pipe opens"); }
  void expect(std::string id) {
    std::lock_guard lock(mMutex);
    mId = std::move(id);
  }
  void onMessage(MessagePtr message) override {
    std::lock_guard lock(mMutex);
    if (message && !mId.empty() && message->mMsgId == mId) {
      const char one = 1;
      check(::write(mWake[1], &one, 1) == 1, "a wake-up is written");
    }
  }
  int wakeFd() const { return mWake[0]; }
  // Forgets a wake-up left from the input before.
  void reset() {
    char buffer[16];
    pollfd p{mWake[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && ::read(mWake[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  std::mutex mMutex;
  std::string mId;
  int mWake[2] = {-1, -1};
};

// The core's jobs, run on the fuzzing thread when it says.
const auto gJobs = std::make_shared<testing_support::ManualJobHelper>();
Records gRecords;
LastMessage gLast;

// Photos offered with a thumbnail, as a phone offers them.
sdk::content::ContentItemPtr photo(const std::string& id, long long size) {
  return testing_support::makePhoto(id, size, true);
}

sdk::container::CategoryPtr album() {
  using namespace sdk::content;
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-1");
  map->put(KEY_NAME, L"Trip");
  auto category = std::make_shared<sdk::container::Category>(CONTENT_TYPE_PHOTO, map);
  category->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(
                                     std::list<ContentItemPtr>{photo("p1", 10), photo("p2", 20)}));
  return category;
}

ShareChannel::Options channelOptions() {
  ShareChannel::Options options;
  options.port = 0;
  MessageChannel::Options& messages = options.messageChannel;
  messages.connectAttempts = 1;
  messages.connectsPerAttempt = 1;
  messages.flushTimeoutMs = 200;
  messages.acceptor.bindAttempts = 1;
  messages.acceptor.takeWaitMs = 50;
  // No datagram leaves: presences are dropped, none is listened for. The pauses between the
  // datagrams of one announcement take no time (they would cost each input a second), and
  // the announcing never gets past the pause after its first round.
  messages.discovery.useReceiver = false;
  messages.discovery.send = [](const std::string&, int, const std::string&) { return true; };
  messages.discovery.wait = [](sdk::common::ManualResetEvent& stop, int ms) {
    if (ms < 1000) return stop.IsSet();
    while (!stop.Wait(60000)) {
    }
    return true;
  };
  messages.discovery.directedBroadcasts = [] {
    return std::vector<PeerDeviceDiscovery::DirectedBroadcast>{};
  };
  options.sendRetryPauseMs = 0;
  options.receiveRetryStepMs = 0;
  options.memberRetryDelayMs = 0;
  options.peerLeftGraceMs = 1;  // waited for by a job, which sleeps no time here
  options.cancelAnswerMs = 0;
  options.arrivalReportMs = 0;
  options.servlet = std::make_shared<DownloadServlet>("download");
  options.sleep = [](int) {};
  return options;
}

// What this device offered before the peer's messages, by placeholder.
std::map<std::string, std::string> offer(Channel& channel) {
  std::map<std::string, std::string> names;
  const std::list<ShareRecordPtr> items = channel.sendItemsAsync({photo("a", 100)}, kPeer);
  const ShareRecordPtr albumRecord = channel.sendCollectionAsync(album(), kPeer);
  const std::list<ShareRecordPtr> cancelled = channel.sendItemsAsync({photo("c", 300)}, kPeer);
  const std::list<ShareRecordPtr> other = channel.sendItemsAsync({photo("o", 400)}, kOther);
  check(items.size() == 1 && albumRecord && cancelled.size() == 1 && other.size() == 1,
        "this device's offers are made");
  gJobs->runAll();
  // Its wait for the peer's answer is a job, run once the messages are handled.
  channel.cancelSendTask(cancelled.front()->mShareId, kPeer);
  names["@ITEM@"] = items.front()->mShareId;
  names["@ITEM_ID@"] = items.front()->getItem()->getId();
  names["@ALBUM@"] = albumRecord->mShareId;
  names["@CANCELLED@"] = cancelled.front()->mShareId;
  names["@OTHER@"] = other.front()->mShareId;
  return names;
}

// The input's messages, placeholders replaced, framed as general packets, up to the first
// kick; then the message whose handling says the input's were handled.
std::string stream(std::string_view input, const std::map<std::string, std::string>& names,
                   const std::string& lastId) {
  std::string bytes;
  const auto frame = [&bytes](const std::string& body) {
    const GeneralPacket packet(body);
    char header[Packet::kHeaderSize] = {};
    packet.writeHeader(header);
    bytes.append(header, sizeof header);
    bytes += body;
  };
  for (std::size_t count = 0; count < kMaxMessages && !input.empty(); ++count) {
    const std::size_t apart = input.find("\n%%\n");
    std::string body(input.substr(0, apart));
    input = apart == std::string_view::npos ? std::string_view() : input.substr(apart + 4);
    for (const auto& [name, value] : names) {
      for (std::size_t at = body.find(name); at != std::string::npos;
           at = body.find(name, at + value.size())) {
        body.replace(at, name.size(), value);
      }
    }
    frame(body);
    const MessagePtr message = MessageFactory::parseMessage(body);
    if (message && message->mMsgType == kMsgTypeUserKicked) break;
  }
  auto last =
      std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_SEND, "last", ERROR_CODE_GENERAL_ERROR);
  last->mMsgId = lastId;
  last->mFrom = kPeer;
  sdk::common::JsonPtr json;
  last->write(json);
  frame(jsonToString(json));
  return bytes;
}

// A message this device writes parses back as the same type.
void checkWritten(const MessagePtr& message) {
  sdk::common::JsonPtr json;
  message->write(json);
  const std::string text = jsonToString(json);
  const MessagePtr again = MessageFactory::parseMessage(text);
  check(again && again->mMsgType == message->mMsgType, "a written message reads back", text);
}

// An arrival report or a cancel names a record of the device it goes to.
void checkAnswer(const MessagePtr& message) {
  std::string shareId;
  if (auto exist = std::dynamic_pointer_cast<ContentItemExistMessage>(message)) {
    shareId = exist->mRecordId;
  } else if (auto cancel = std::dynamic_pointer_cast<CancelSharedItemMessage>(message)) {
    shareId = cancel->mRecordId;
  } else {
    return;
  }
  bool known = false;
  const bool theirs = gRecords.names(shareId, message->mTo, &known);
  check(!known || theirs, "an answer about a record goes to its device", shareId);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  platform::AppHome::setRoot(fuzz::Scratch::root() / "home");
  check(platform::AppHome::ensureFolders(), "a home can be made");
  // The received folders' stored names ("NSDocumentDirectory:/Received/...") lie in the
  // scratch home, as the share service has them, not below the working folder.
  BWUtils::installCorePathConversions();
  LocalUserManager::init("local-device-0001", L"Fuzz Host", 1, "app", 100, 17, 1920, 1080, "linux",
                         "pc", "Fuzz Model", "stable");
  LocalUserManager::onIpEvent("127.0.0.1", true, false);
  sdk::common::JobHelper::setJobHelper(gJobs);
  sdk::tasks::setFileDownloaderFactory([] { return std::make_unique<NotFound>(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static app::RemoteFileStoreImpl store;
  static const auto history = std::make_shared<History>();
  static std::uint64_t inputs = 0;
  UserManager::resetForTesting();
  fuzz::announcePeer(kPeer, kPeerAddress);
  fuzz::announcePeer(kOther, "127.0.0.3");
  gRecords.clear();
  gLast.reset();

  auto channel = std::make_unique<Channel>(history, &store, channelOptions());
  channel->addSendListener(&gRecords);
  channel->addReceiveListener(&gRecords);
  channel->start("127.0.0.1");
  const MessageChannelPtr messages = channel->getMessageChannel();
  check(messages && messages->isServerRunning(), "the message channel listens");
  messages->setSecondMessageListener(&gLast);
  const std::map<std::string, std::string> names = offer(*channel);

  const std::string lastId = "fuzz-last-" + std::to_string(++inputs);
  gLast.expect(lastId);
  const std::string bytes =
      stream(std::string_view(reinterpret_cast<const char*>(data), size), names, lastId);
  const int fd = testing_support::connectLoopback(static_cast<uint16_t>(messages->listeningPort()),
                                                  kPeerAddress);
  check(fd >= 0, "the channel takes a connection from the peer's address");
  std::string received;  // what the channel says on the pipe: nothing checked
  fuzz::converse(fd, bytes, false, &received, nullptr, gLast.wakeFd());

  // The tasks the offers made, and the waits, run now; then the channel stops, ending what
  // is left.
  gJobs->runAll();
  channel->disconnect();
  gJobs->runAll();
  ::close(fd);
  check(channel->sendCacheSize() == 0 && channel->receiveRecordCount() == 0,
        "a stopped channel holds no record");
  gRecords.checkAllEnded();
  for (const MessagePtr& message : channel->sent()) {
    checkWritten(message);
    checkAnswer(message);
  }
  messages->clearSecondMessageListener();
  channel.reset();
  gJobs->runAll();
  platform::dispatch::Dispatcher::shared()->main().runUntilIdle();
  fuzz::Scratch::clear(platform::AppHome::documents());
  return 0;
}
