#include "app/multipeer/ADStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/multipeer/ADStreamFrame.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/log/PlatformLog.h"

namespace {

const char* const kTag = "ADStream";
// The stream thread's slice: the timer that drives progress without events, and the longest
// a torn-down stream's thread lives on.
constexpr int kSliceMs = 100;
constexpr std::size_t kReadBlock = 256 * 1024;
// Frames gathered into one write.
constexpr std::size_t kBatchFrames = 16;

ADStream::MainQueue defaultMain() {
  return [](std::function<void()> task) {
    platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
  };
}

}  // namespace

class ADStream::Assembler : public ADFrameAssembler {};

std::shared_ptr<ADStream> ADStream::create(std::string name, MainQueue main) {
  std::shared_ptr<ADStream> stream(new ADStream(std::move(name), std::move(main)));
  std::weak_ptr<ADStream> weak = stream;
  stream->mThread = std::thread([weak] {
    for (;;) {
      auto self = weak.lock();
      if (!self || self->mCancel.load()) break;
      self->run();
    }
    if (auto self = weak.lock()) {
      // Both directions close with the thread, not with the last owner: the peer reads
      // the end of this side's output at once.
      self->mInput.reset();
      self->mOutput.reset();
      // Torn down with a batch not yet out: what ended in it did not reach the peer.
      self->tellEnded(false);
      std::lock_guard<std::mutex> lock(self->mMutex);
      self->mPendingInput.reset();
      self->mPendingOutput.reset();
      self->mFinished = true;
      self->mFinishedChanged.notify_all();
    }
  });
  return stream;
}

ADStream::ADStream(std::string name, MainQueue main)
    : mName(std::move(name)),
      mMain(main ? std::move(main) : defaultMain()),
      mWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mScratch(kBatchFrames * (static_cast<std::size_t>(kADMaxPayload) + kADFrameOverhead)),
      mReadBlock(kReadBlock),
      mAssembler(std::make_unique<Assembler>()) {}

ADStream::~ADStream() {
  notifyDestory();
  // The last owner may let go on the stream thread itself (inside an object's call): the
  // thread then ends right after this, and the reaper joins it.
  platform::dispatch::joinOrHandOver(mThread);
  if (mWake >= 0) ::close(mWake);
}

void ADStream::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(mWake, &one, sizeof one);
}

void ADStream::setDelegate(std::weak_ptr<ADStreamDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDelegate = std::move(delegate);
}

void ADStream::setSession(std::weak_ptr<platform::multipeer::NearbySession> session) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSession = std::move(session);
}

std::shared_ptr<platform::multipeer::NearbySession> ADStream::session() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSession.lock();
}

void ADStream::setInputStream(std::unique_ptr<platform::multipeer::NearbyByteStream> input) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancel.load()) return;
    mPendingInput = std::move(input);
  }
  wake();
}

void ADStream::setOutputStream(std::unique_ptr<platform::multipeer::NearbyByteStream> output) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancel.load()) return;
    mPendingOutput = std::move(output);
  }
  wake();
}

bool ADStream::receiveAStreamOnce(std::unique_ptr<platform::multipeer::NearbyByteStream> input) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mInputGiven || mCancel.load()) return false;
    mInputGiven = true;
    mPendingInput = std::move(input);
  }
  wake();
  return true;
}

void ADStream::sessionConnected() {
  auto framework = session();
  if (!framework) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOutputAsked) return;
    mOutputAsked = true;
  }
  std::string error;
  auto output = framework->openStream(mName, &error);
  // The stream then never gets this direction, as when the framework fails to open it.
  if (!output) {
    platform::logWarning(kTag, "cannot open the output of stream %s: %s", mName.c_str(),
                         error.c_str());
    return;
  }
  setOutputStream(std::move(output));
}

void ADStream::sendObject(const std::shared_ptr<ADSendObject>& object) {
  if (!object) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancel.load()) return;
    const bool queued = std::any_of(mSendObjs.begin(), mSendObjs.end(),
                                    [&](const Entry& e) { return e.object == object; });
    if (!queued && mCurrent != object) {
      mSendObjs.push_back({object, 0});
      mSent = false;
    }
  }
  wake();
}

void ADStream::receiveObject(const std::shared_ptr<ADReceiveObject>& object) {
  if (!object) return;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancel.load()) return;
  if (std::find(mReceiveObjs.begin(), mReceiveObjs.end(), object) == mReceiveObjs.end()) {
    mReceiveObjs.push_back(object);
  }
}

void ADStream::cancel(const std::shared_ptr<ADSendObject>& object) {
  if (!object) return;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& entry : mSendObjs) {
      if (entry.object == object) {
        entry = {nullptr, object->objId()};
        found = true;
        break;
      }
    }
    // Taken by the stream thread right now: it queues the cancel frame when it is done.
    if (!found && mCurrent == object) {
      mCurrentCancelled = true;
      found = true;
    }
    if (found) mSent = false;
  }
  if (found) wake();
  object->canceled();
}

void ADStream::cancel(const std::shared_ptr<ADReceiveObject>& object) {
  if (!object) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase(mReceiveObjs, object);
  }
  object->canceled();
}

void ADStream::sendData(const std::vector<std::uint8_t>& data) {
  if (auto framework = session()) framework->sendData(data);
}

void ADStream::receiveAData(const std::vector<std::uint8_t>& data) {
  std::shared_ptr<ADStreamDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    delegate = mDelegate.lock();
  }
  if (delegate) delegate->receiveADataStream(data, *this);
}

void ADStream::notifyDestory() { tearDown(""); }

void ADStream::tearDown(const std::string& why) {
  std::vector<Entry> sends;
  std::vector<std::shared_ptr<ADReceiveObject>> receives;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancel.exchange(true)) return;
    sends.swap(mSendObjs);
    receives.swap(mReceiveObjs);
  }
  if (!why.empty()) {
    platform::logWarning(kTag, "stream %s torn down: %s", mName.c_str(), why.c_str());
    // The pair carries every item of the session: a session whose pair broke while its own
    // connection lives on would carry nothing more and never be invited again. Ending it
    // lets the inviting side invite again (a new pair) and the other side wait for that.
    if (auto framework = session()) framework->disconnect();
  }
  // On the tearing-down thread; the object the stream thread holds right now hears it when
  // that thread is done with it.
  for (const auto& entry : sends) {
    if (entry.object) entry.object->error(std::nullopt);
  }
  for (const auto& object : receives) object->error("");
  std::function<void()> afterInput;
  {
    // Whoever waits for the queue to go out waits no more: it never will.
    std::lock_guard<std::mutex> lock(mMutex);
    mSentChanged.notify_all();
    afterInput = std::move(mAfterInput);
    mAfterInput = nullptr;
  }
  if (afterInput) mMain(std::move(afterInput));
  wake();
}

void ADStream::readToEnd(std::chrono::milliseconds limit, std::function<void()> then) {
  bool waits = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mCancel.load()) {
      mAfterInput = std::move(then);
      mAfterInputBy = std::chrono::steady_clock::now() + limit;
      mAfterInputPass = mReadPasses + 1;
      waits = true;
    }
  }
  if (!waits) {
    mMain(std::move(then));  // torn down already: nothing more will be read
    return;
  }
  wake();
}

// Stream thread: runs what waits for the input's end once it ended or its time is up.
void ADStream::checkReadToEnd() {
  std::function<void()> then;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mAfterInput) return;
    const bool ended = !mInput || mInputEnded || mCancel.load();
    // A read begun after the request has taken what had arrived by then.
    const bool readSince = mReadPasses >= mAfterInputPass;
    if (!ended && (!readSince || std::chrono::steady_clock::now() < mAfterInputBy)) return;
    then = std::move(mAfterInput);
    mAfterInput = nullptr;
  }
  mMain(std::move(then));
}

bool ADStream::waitSent(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mMutex);
  mSentChanged.wait_for(lock, limit, [this] { return mSent || mCancel.load(); });
  return mSent && !mCancel.load();
}

bool ADStream::waitDataSent(std::chrono::milliseconds limit) {
  auto framework = session();
  return !framework || framework->waitWritten(limit);
}

bool ADStream::waitFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mFinishedChanged.wait_for(lock, limit, [this] { return mFinished; });
}

std::vector<std::shared_ptr<ADSendObject>> ADStream::sendObjs() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::shared_ptr<ADSendObject>> out;
  for (const auto& entry : mSendObjs) {
    if (entry.object) out.push_back(entry.object);
  }
  return out;
}

std::vector<std::shared_ptr<ADReceiveObject>> ADStream::receiveObjs() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReceiveObjs;
}

// One slice of the stream thread: wait for the streams, the wake-up or the timer, then read
// and write what can be.
void ADStream::run() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPendingInput) {
      mInput = std::move(mPendingInput);
      mInputEnded = false;
    }
    if (mPendingOutput) mOutput = std::move(mPendingOutput);
  }
  bool wantWrite = false;
  if (mOutput) {
    std::lock_guard<std::mutex> lock(mMutex);
    wantWrite = mInFlight > mWritten || !mSendObjs.empty() || mCurrentCancelled;
  }
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {mWake, POLLIN, 0};
  if (mInput && !mInputEnded) fds[count++] = {mInput->fd(), POLLIN, 0};
  if (mOutput && wantWrite) fds[count++] = {mOutput->fd(), POLLOUT, 0};
  const int ready = ::poll(fds, count, kSliceMs);
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(mWake, &value, sizeof value);
  }
  if (mCancel.load()) return;
  tryReceive();
  checkReadToEnd();
  if (mCancel.load()) return;
  trySend();
}

void ADStream::tryReceive() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mReadPasses;
  }
  if (!mInput || mInputEnded) return;
  for (;;) {
    const ssize_t n = mInput->read(mReadBlock.data(), mReadBlock.size());
    if (n == 0) {
      // The peer closed its direction; what follows is the session's to tell.
      mInputEnded = true;
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      tearDown("cannot read: " + std::string(std::strerror(errno)));
      return;
    }
    std::string why;
    const bool ok = mAssembler->feed(
        mReadBlock.data(), static_cast<std::size_t>(n),
        [this](std::int32_t id, std::uint8_t type, const std::uint8_t* payload,
               std::int32_t length) { frame(id, type, payload, length); },
        &why);
    if (!ok) {
      tearDown("bad frame: " + why);
      return;
    }
    if (mCancel.load()) return;
    if (static_cast<std::size_t>(n) < mReadBlock.size()) return;
  }
}

void ADStream::frame(std::int32_t id, std::uint8_t type, const std::uint8_t* payload,
                     std::int32_t length) {
  std::shared_ptr<ADReceiveObject> object;
  std::shared_ptr<ADStreamDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = std::find_if(mReceiveObjs.begin(), mReceiveObjs.end(),
                           [id](const auto& o) { return o->objId() == id; });
    if (it != mReceiveObjs.end()) {
      object = *it;
      if (type != static_cast<std::uint8_t>(ADFrameType::Data)) mReceiveObjs.erase(it);
    } else {
      delegate = mDelegate.lock();
    }
  }
  if (!object && delegate) object = delegate->needReceiveObjectStream(id, *this);
  if (!object) return;
  switch (static_cast<ADFrameType>(type)) {
    case ADFrameType::Data:
      object->getBytesLength(payload, length);
      break;
    case ADFrameType::Error:
      mMain([object, text = std::string(reinterpret_cast<const char*>(payload),
                                        static_cast<std::size_t>(length))] { object->error(text); });
      break;
    case ADFrameType::End:
      mMain([object] { object->eof(); });
      break;
    case ADFrameType::Cancel:
      mMain([object] { object->canceled(); });
      break;
    default:
      break;  // a type of no meaning here
  }
}

bool ADStream::appendFrame() {
  std::uint8_t* const frame = mScratch.data() + mInFlight;
  std::shared_ptr<ADSendObject> object;
  std::int32_t cancelId = 0;
  bool cancelFrame = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancel.load()) return false;
    if (mCurrentCancelled) {
      // The object taken last time was cancelled meanwhile: its cancel frame goes now.
      mCurrentCancelled = false;
      cancelFrame = true;
      cancelId = mCurrent ? mCurrent->objId() : 0;
      mCurrent.reset();
    } else {
      mCurrent.reset();
      if (mSendObjs.empty()) return false;
      Entry entry = mSendObjs.front();
      mSendObjs.erase(mSendObjs.begin());
      if (!entry.object) {
        cancelFrame = true;
        cancelId = entry.cancelId;
      } else {
        object = entry.object;
        mCurrent = object;
      }
    }
  }
  if (cancelFrame) {
    mInFlight += finishADFrame(frame, cancelId, 0, static_cast<std::uint8_t>(ADFrameType::Cancel));
    return true;
  }
  const std::int32_t count = object->getBytesMax(frame + kADHeaderSize, kADMaxPayload);
  std::uint8_t type = static_cast<std::uint8_t>(ADFrameType::Data);
  std::int32_t length = std::min(count, kADMaxPayload);
  bool tornMeanwhile = false;
  bool cancelledMeanwhile = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    tornMeanwhile = mCancel.load();
    cancelledMeanwhile = mCurrentCancelled;
    if (tornMeanwhile) mCurrent.reset();
    if (count > 0 && !tornMeanwhile && !cancelledMeanwhile) {
      mSendObjs.push_back({object, 0});  // its turn again after the others
      mCurrent.reset();
    }
    if (count <= 0 && !cancelledMeanwhile) mCurrent.reset();
  }
  if (tornMeanwhile) {
    object->error(std::nullopt);
    return false;
  }
  // The object hears its end once its last frame was handed to the socket (see trySend).
  if (count == 0) {
    type = static_cast<std::uint8_t>(ADFrameType::End);
    if (!cancelledMeanwhile) mEnded.push_back({object, true});
  } else if (count < 0) {
    // The object failed: an error frame with no text, and it is not queued again.
    type = static_cast<std::uint8_t>(ADFrameType::Error);
    length = 0;
    if (!cancelledMeanwhile) mEnded.push_back({object, false});
  }
  mInFlight += finishADFrame(frame, object->objId(), length, type);
  return true;
}

void ADStream::tellEnded(bool written) {
  for (auto& [object, ended] : mEnded) {
    if (written && ended) {
      mMain([object = object] { object->eof(); });
    } else {
      mMain([object = object] { object->error(std::nullopt); });
    }
  }
  mEnded.clear();
}

void ADStream::trySend() {
  if (!mOutput) return;
  for (;;) {
    if (mInFlight == mWritten) {
      // The batch is out: its objects that ended hear it now, not before their last frame
      // left (an owner told of the end may tell the peer so by another way, which must not
      // overtake those frames).
      tellEnded(true);
      mInFlight = mWritten = 0;
      // Frames go out in batches of up to kBatchFrames, in the order they were taken: one
      // write (and one wake-up of the peer's reader) per batch rather than per frame.
      while (mInFlight + static_cast<std::size_t>(kADMaxPayload) + kADFrameOverhead <=
                 mScratch.size() &&
             appendFrame()) {
      }
      if (mCancel.load()) return;
      if (mInFlight == 0) {
        // Nothing left to take: every frame queued so far was handed to the output.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSendObjs.empty()) {
          mSent = true;
          mSentChanged.notify_all();
        }
        return;
      }
    }
    const ssize_t n = mOutput->write(mScratch.data() + mWritten, mInFlight - mWritten);
    if (n > 0) {
      mWritten += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    tearDown("cannot write: " + std::string(n < 0 ? std::strerror(errno) : "closed"));
    tellEnded(false);
    return;
  }
}
