// Bytes a nearby peer writes on its stream towards this device, read as the multipeer
// service reads them: the frame assembler (fed in pieces of any size), then a live stream
// whose thread hands each frame to the receive object of its id (message bodies and file
// downloads into a scratch folder), and every message body read for the offers it makes.
// The input's first part is the peer's control message, read as the service reads one.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/ADStream.h"
#include "app/multipeer/ADStreamFrame.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/StringUtils.h"
#include "platform/multipeer/NearbySession.h"

using fuzz::check;

namespace {

constexpr const char* kPeer = "peer-device-0001";
constexpr std::size_t kBodyCap = 64 * 1024;  // small, so that the cap is reached
constexpr std::size_t kReadersPerUser = 8;
constexpr std::int64_t kItemLength = 3000;
constexpr std::size_t kMaxStreamBytes = 256 * 1024;

// The application's main queue: tasks run on the fuzzing thread, in order.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
    mChanged.notify_all();
  }
  // Runs tasks until `done` is set by one of them.
  void runUntil(const bool& done) {
    while (!done) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return !mTasks.empty(); });
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      task();
    }
  }
  // Runs what is queued now.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTasks.empty()) return;
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::function<void()>> mTasks;
};

void checkOffers(const std::string& body) {
  const std::vector<airdrop_control::Offer> offers = airdrop_control::offersOfBody(
      body, kPeer, [](const std::string& id) -> std::optional<std::string> {
        if (id == kPeer) return std::string("Peer Phone");
        return std::nullopt;
      });
  for (const airdrop_control::Offer& offer : offers) {
    for (const sdk::channel::ShareRecordPtr& record : offer) {
      check(record != nullptr, "an offer holds no empty record");
      check(sdk::channel::isValidRecordId(record->mShareId), "an offered record id is a token");
      check(record->mDeviceId == kPeer, "an offered record is the sender's");
      check(record->mShareType == sdk::channel::SHARE_TYPE_RECEIVE,
            "an offered record is received");
      if (auto item = record->getItem()) {
        fuzz::checkDisplayable(sdk::common::WStringToString(item->getName()));
      }
      if (auto collection = record->getCollection()) {
        check(collection->mItemCount >= 0 &&
                  collection->mItemCount < sdk::channel::kMaxCollectionItems,
              "an offered collection is bounded");
      }
    }
  }
}

// The service's side of the stream: message readers made on demand, file downloads
// registered beforehand.
class Owner : public ADStreamDelegate,
              public BWAirDropSenderOrReceiveDelegate,
              public std::enable_shared_from_this<Owner> {
 public:
  explicit Owner(BWUserInfoPtr user) : mUser(std::move(user)) {}

  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t objId, ADStream&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& reader : mReaders) {
      if (reader->objId() == objId) return reader;
    }
    if ((objId & 0x7f) != 0 || mReaders.size() >= kReadersPerUser) return nullptr;
    auto reader = std::make_shared<BWMessageReader>(
        objId, mUser, std::weak_ptr<BWAirDropSenderOrReceiveDelegate>(shared_from_this()),
        kBodyCap);
    mReaders.push_back(reader);
    return reader;
  }
  void receiveADataStream(const std::vector<std::uint8_t>&, ADStream&) override {}

  void postProgress(ADStreamObject& object) override {
    if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
      check(reader->data().size() <= kBodyCap, "a message body is held up to its cap");
    }
  }
  void finished(ADStreamObject& object) override {
    auto* reader = dynamic_cast<BWMessageReader*>(&object);
    check(reader != nullptr, "only message readers are the owner's");
    if (!reader->overCap()) checkOffers(reader->data());
    forget(object);
  }
  void errored(ADStreamObject& object) override { forget(object); }
  void cancled(ADStreamObject& object) override { forget(object); }

 private:
  void forget(ADStreamObject& object) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase_if(mReaders, [&](const auto& reader) { return reader.get() == &object; });
  }

  const BWUserInfoPtr mUser;
  std::mutex mMutex;
  std::vector<std::shared_ptr<BWMessageReader>> mReaders;
};

// The assembler alone, fed in pieces whose sizes the input picks.
void assemble(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  ADFrameAssembler whole;
  ADFrameAssembler pieces;
  std::vector<std::vector<std::uint8_t>> fromWhole;
  std::vector<std::vector<std::uint8_t>> fromPieces;
  auto collect = [](std::vector<std::vector<std::uint8_t>>& into) {
    return [&into](std::int32_t id, std::uint8_t type, const std::uint8_t* payload,
                   std::int32_t length) {
      check(length >= 0 && length <= kADMaxPayload, "a frame's payload is bounded");
      std::vector<std::uint8_t> frame = makeADFrame(id, type, {payload, payload + length});
      into.push_back(std::move(frame));
    };
  };
  std::string why;
  const bool wholeOk = whole.feed(bytes.data(), bytes.size(), collect(fromWhole), &why);
  bool piecesOk = true;
  for (std::size_t at = 0; at < bytes.size() && piecesOk; at += piece) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    piecesOk = pieces.feed(bytes.data() + at, size, collect(fromPieces), &why);
  }
  check(wholeOk == piecesOk, "a stream breaks the same however it is cut");
  check(fromWhole == fromPieces, "a stream gives the same frames however it is cut");
  check(wholeOk != whole.broken(), "a refused feed leaves the stream broken");
  // The frames written back are the stream's bytes, up to where it broke.
  std::vector<std::uint8_t> rebuilt;
  for (const auto& frame : fromWhole) rebuilt.insert(rebuilt.end(), frame.begin(), frame.end());
  check(rebuilt.size() <= bytes.size() && std::equal(rebuilt.begin(), rebuilt.end(), bytes.begin()),
        "frames are the stream's own bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);

  // The control message beside the stream (session data) and the invitation context.
  const std::string control = input.ConsumeRandomLengthString(4096);
  if (auto message = airdrop_control::parseObject(control)) {
    (void)airdrop_control::intMember(*message, "type");
    (void)airdrop_control::stringMember(*message, "deviceId");
    (void)airdrop_control::stringMember(*message, "recordId");
    (void)airdrop_control::boolMember(*message, "isThumbnail");
    if (auto offset = airdrop_control::intMember(*message, "offset")) (void)*offset;
  }
  (void)infoFromContext(std::vector<std::uint8_t>(control.begin(), control.end()));

  std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
  if (bytes.size() > kMaxStreamBytes) bytes.resize(kMaxStreamBytes);
  assemble(bytes, piece);

  // The live stream over a socket pair whose other end holds the peer's bytes.
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0,
        "a socket pair opens");
  const int sendBuffer = static_cast<int>(2 * kMaxStreamBytes);
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(ends[1], bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;  // a full buffer: the rest is not sent
    written += static_cast<std::size_t>(n);
  }
  ::close(ends[1]);

  const std::filesystem::path folder = fuzz::Scratch::fresh("multipeer");
  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId(kPeer);
  auto owner = std::make_shared<Owner>(user);
  MainQueue main;
  auto stream =
      ADStream::create("fuzz", [&main](std::function<void()> task) { main.post(std::move(task)); });
  stream->setDelegate(owner);
  std::vector<std::shared_ptr<ADFileDownloader>> downloads;
  for (std::int32_t id : {1, 2, 129}) {
    auto download = std::make_shared<ADFileDownloader>();
    download->mObjId = id;
    download->contentId = "item-" + std::to_string(id);
    download->tmpPath = (folder / ("download-" + std::to_string(id))).string();
    download->totalLength = id == 2 ? 0 : kItemLength;  // 0: a collection member's unknown length
    download->stream = stream;
    stream->receiveObject(download);
    downloads.push_back(download);
  }
  stream->setInputStream(std::make_unique<platform::multipeer::NearbyByteStream>(ends[0]));
  bool done = false;
  stream->readToEnd(std::chrono::hours(1), [&done] { done = true; });
  main.runUntil(done);
  // Torn down and its thread ended before the stream and the queue go away.
  stream->notifyDestory();
  check(stream->waitFinished(std::chrono::hours(1)), "a torn-down stream's thread ends");
  stream.reset();
  main.drain();

  for (const auto& download : downloads) {
    struct stat info {};
    if (::stat(download->tmpPath.c_str(), &info) != 0) continue;
    if (download->totalLength > 0 && !download->writeFailed()) {
      check(info.st_size <= download->totalLength, "a download holds no more than its item",
            download->tmpPath);
    }
  }
  return 0;
}
