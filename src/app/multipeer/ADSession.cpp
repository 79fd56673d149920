#include "app/multipeer/ADSession.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/dispatch/Dispatcher.h"
#include "platform/log/PlatformLog.h"

using platform::multipeer::NearbySession;

namespace {

const char* const kTag = "ADSession";

}  // namespace

std::shared_ptr<ADSession> ADSession::create(std::shared_ptr<ADPeer> peer,
                                             std::shared_ptr<NearbySession> session,
                                             Context context) {
  if (!context.main) {
    context.main = [](std::function<void()> task) {
      platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
    };
  }
  return std::shared_ptr<ADSession>(
      new ADSession(std::move(peer), std::move(session), std::move(context)));
}

ADSession::ADSession(std::shared_ptr<ADPeer> peer, std::shared_ptr<NearbySession> session,
                     Context context)
    : mPeer(std::move(peer)),
      mPeerID(mPeer ? mPeer->nearbyPeerID() : nullptr),
      mSession(std::move(session)),
      mContext(std::move(context)) {}

ADSession::~ADSession() {
  if (mStatus.exchange(0) == 2) post(kSessionDisconnected, std::any(), this);
  tearDownStreams();
  if (mSession) mSession->disconnect();
}

void ADSession::disconnect() {
  if (mStatus.exchange(0) == 2) post(kSessionDisconnected, shared_from_this(), this);
  tearDownStreams();
  if (mSession) mSession->disconnect();
}

void ADSession::post(const char* name, std::any object, const void* sender) {
  auto& center =
      mContext.center ? *mContext.center : platform::notify::NotificationCenter::defaultCenter();
  center.post(platform::notify::Notification(name, std::move(object), sender));
}

NearbySession::Handlers ADSession::frameworkHandlers() {
  std::weak_ptr<ADSession> weak = weak_from_this();
  const auto main = mContext.main;
  NearbySession::Handlers handlers;
  handlers.stateChanged = [weak, main](NearbySession::State state) {
    main([weak, state] {
      if (auto self = weak.lock()) self->sessionPeerDidChangeState(state);
    });
  };
  handlers.data = [weak](std::vector<std::uint8_t> data) {
    if (auto self = weak.lock()) self->sessionDidReceiveData(data);
  };
  handlers.stream = [weak, main](const std::string& name,
                                 std::unique_ptr<platform::multipeer::NearbyByteStream> stream) {
    std::shared_ptr<platform::multipeer::NearbyByteStream> shared = std::move(stream);
    main([weak, name, shared] {
      if (auto self = weak.lock()) self->sessionDidReceiveStreamWithName(name, shared);
    });
  };
  return handlers;
}

std::shared_ptr<ADStream> ADSession::allocStream() {
  const std::string name = boost::uuids::to_string(boost::uuids::random_generator()());
  auto stream = ADStream::create(name, mContext.main);
  stream->setSession(mSession);
  stream->setDelegate(mContext.delegate);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStreams[name] = stream;
  }
  if (mStatus.load() == 2) stream->sessionConnected();
  return stream;
}

void ADSession::closeStream(const std::shared_ptr<ADStream>& stream) {
  if (!stream) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mStreams.find(stream->name());
  if (it != mStreams.end() && it->second == stream) mStreams.erase(it);
}

std::string ADSession::displayName() const { return mPeerID ? mPeerID->displayName() : ""; }

std::any ADSession::info(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mInfo.find(key);
  return it == mInfo.end() ? std::any() : it->second;
}

void ADSession::setInfo(const std::string& key, std::any value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (value.has_value()) {
    mInfo[key] = std::move(value);
  } else {
    mInfo.erase(key);
  }
}

std::map<std::string, std::shared_ptr<ADStream>> ADSession::streams() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStreams;
}

void ADSession::tearDownStreams() {
  for (const auto& [name, stream] : streams()) stream->notifyDestory();
}

void ADSession::sessionPeerDidChangeState(NearbySession::State state) {
  if (state == NearbySession::State::NotConnected) {
    if (mStatus.exchange(0) == 0) return;
    // The session's end travels apart from the streams and can overtake their last frames:
    // a peer that sent an object's end frame and then left counts on it arriving. So the
    // streams first read what the peer sent up to the end of its direction (bounded); the
    // session is reported ended, and its streams torn down, after their frames' ends.
    auto all = streams();
    // Held weakly: the streams hold what waits for them, and a session its owners let go
    // meanwhile has nobody left to tell.
    std::weak_ptr<ADSession> weak = weak_from_this();
    auto left = std::make_shared<std::size_t>(all.size());
    auto ended = [weak, left] {
      // Main queue only.
      if (*left > 0 && --*left > 0) return;
      auto self = weak.lock();
      if (!self) return;
      self->post(kSessionDisconnected, self, self.get());
      self->tearDownStreams();
    };
    if (all.empty()) {
      ended();
      return;
    }
    for (const auto& [name, stream] : all) stream->readToEnd(kReadToEndLimit, ended);
  } else if (state == NearbySession::State::Connected) {
    if (mStatus.load() == 0) return;  // a session that ended is not reused
    mStatus = 2;
    post(kSessionConnected, shared_from_this(), this);
    for (const auto& [name, stream] : streams()) stream->sessionConnected();
  }
}

void ADSession::sessionDidReceiveData(const std::vector<std::uint8_t>& data) {
  // A session's data comes from its own peer: it goes to this session's first stream.
  std::shared_ptr<ADStream> first;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mStreams.empty()) first = mStreams.begin()->second;
  }
  if (first) first->receiveAData(data);
}

void ADSession::sessionDidReceiveStreamWithName(
    const std::string& name, std::shared_ptr<platform::multipeer::NearbyByteStream> input) {
  if (mStatus.load() == 0) return;
  std::shared_ptr<ADStream> stream;
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mStreams.find(name);
    if (it != mStreams.end()) {
      stream = it->second;
    } else {
      stream = ADStream::create(name, mContext.main);
      stream->setSession(mSession);
      stream->setDelegate(mContext.delegate);
      mStreams[name] = stream;
      created = true;
    }
  }
  auto owned = std::make_unique<platform::multipeer::NearbyByteStream>(input->release());
  if (!stream->receiveAStreamOnce(std::move(owned))) {
    platform::logWarning(kTag, "a second input for stream %s is refused", name.c_str());
    return;
  }
  // Opened here even before the session says it is connected (the pair is still made); a
  // stream opens its output once however often it is asked.
  if (created) stream->sessionConnected();
  post(kPairStreamConnected, stream, stream.get());
}
