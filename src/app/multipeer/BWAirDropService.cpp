// The multipeer service: lifecycle, users of nearby peers, invitations and reconnects, and the
// control messages. The sending side is BWAirDropSending.cpp; the receiving side is
// BWAirDropReceiving.cpp, BWAirDropDownloadTask.cpp, BWAirDropScheduling.cpp and
// BWAirDropFiling.cpp.
#include "app/multipeer/BWAirDropService.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>

#include "app/foundation/database/BWUserAgent.h"
#include "app/library/BWRecord.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/ADSession.h"
#include "app/multipeer/ADStreamFrame.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWContentItemSender.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"

using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;
using airdrop_receiving::isFinal;

namespace {

constexpr const char* kTag = "BWAirDropService";
constexpr const char* kRetryKey = "retry";
// Consecutive re-invitations since the last stream pair connected (bounds the back-off).
constexpr const char* kReconnectsKey = "reconnects";
constexpr const char* kSendKey = "send";

// The one process-wide object counter.
std::atomic<std::int32_t> gObjectCounter{0};

int infoInt(const std::any& value) {
  if (const auto* i = std::any_cast<int>(&value)) return *i;
  if (const auto* l = std::any_cast<long long>(&value)) return static_cast<int>(*l);
  if (const auto* d = std::any_cast<double>(&value)) return static_cast<int>(*d);
  if (const auto* s = std::any_cast<std::string>(&value)) {
    try {
      return std::stoi(*s);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string infoText(const std::any& value) {
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* l = std::any_cast<long long>(&value)) return std::to_string(*l);
  if (const auto* i = std::any_cast<int>(&value)) return std::to_string(*i);
  return {};
}

std::shared_ptr<ADStream> streamOf(const BWUserInfoPtr& user) {
  if (!user) return nullptr;
  std::any value = user->stream();
  if (const auto* stream = std::any_cast<std::shared_ptr<ADStream>>(&value)) return *stream;
  return nullptr;
}

}  // namespace

std::int32_t airDropNextCounter() { return gObjectCounter.fetch_add(1); }

std::shared_ptr<ADStream> airDropStreamOf(const BWUserInfoPtr& user) { return streamOf(user); }

// --- creation and lifecycle ------------------------------------------------------------------

std::shared_ptr<BWAirDropService> BWAirDropService::create(Options options) {
  std::shared_ptr<BWAirDropService> service(new BWAirDropService(std::move(options)));
  service->ensureFinder();
  service->observe();
  return service;
}

std::shared_ptr<BWAirDropService> BWAirDropService::create() { return create(Options()); }

BWAirDropService::BWAirDropService(Options options) : mOptions(std::move(options)) {
  if (!mOptions.localUser) mOptions.localUser = BWUserInfo::localUser();
  if (!mOptions.main) {
    mOptions.main = [](std::function<void()> task) {
      platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
    };
  }
  if (!mOptions.after) {
    mOptions.after = [](std::chrono::milliseconds delay, std::function<void()> task) {
      platform::dispatch::Dispatcher::shared()->main().after(delay, std::move(task));
    };
  }
}

BWAirDropService::~BWAirDropService() {
  mRegistrations.clear();
  std::vector<std::shared_ptr<BWDownloadTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mLock);
    tasks.swap(mDownloadTasks);
  }
  for (const auto& task : tasks) {
    if (auto stream = streamOf(task->receiver())) stream->notifyDestory();
  }
  if (mFinder) mFinder->stopService();
}

std::string BWAirDropService::peerNameFor(const std::string& userName) {
  if (userName.size() <= kMaxPeerNameBytes) return userName;
  std::size_t end = kMaxPeerNameBytes;
  // Back to the first byte of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(userName[end]) & 0xC0) == 0x80) --end;
  return userName.substr(0, end);
}

void BWAirDropService::ensureFinder() {
  ADFinder::Options options;
  if (mOptions.transport) options.transport = mOptions.transport();
  options.sessions = mOptions.sessions;
  options.context.center = mOptions.center;
  options.context.main = mOptions.main;
  options.context.delegate = std::weak_ptr<ADStreamDelegate>(shared_from_this());
  mFinder = ADFinder::initWithName(peerNameFor(mOptions.localUser->userName()), std::move(options));
}

void BWAirDropService::observe() {
  auto& center = mOptions.center ? *mOptions.center
                                 : platform::notify::NotificationCenter::defaultCenter();
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  using platform::notify::Notification;
  mRegistrations.push_back(center.addObserver(ADFinder::kFindPeer, [weak](const Notification& n) {
    if (auto self = weak.lock()) self->findPeer(n.objectAs<ADPeer>());
  }));
  mRegistrations.push_back(center.addObserver(ADFinder::kLostPeer, [weak](const Notification& n) {
    if (auto self = weak.lock()) self->lostPeer(n.objectAs<ADPeer>());
  }));
  mRegistrations.push_back(
      center.addObserver(ADSession::kSessionConnected, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->connected(n.objectAs<ADSession>());
      }));
  mRegistrations.push_back(
      center.addObserver(ADSession::kSessionDisconnected, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->disconnected(n.objectAs<ADSession>());
      }));
  mRegistrations.push_back(
      center.addObserver(ADSession::kPairStreamConnected, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->streamConnected(n.objectAs<ADStream>());
      }));
}

void BWAirDropService::runMain(std::function<void()> fn) { mOptions.main(std::move(fn)); }

void BWAirDropService::tellScreens(const BWUserInfoPtr& user, int32_t code) {
  if (!user || !mOptions.remoteUserChanged) return;
  auto tell = mOptions.remoteUserChanged;
  // The user holds its peer weakly, and a lost peer's last owner is the finder's notice: the
  // peer is kept until the screens have heard, so that they still see a nearby user (one that
  // looked like a network user would end a network transfer to the same device).
  runMain([tell, user, peer = user->peer(), code] { tell(user, code); });
}

std::map<std::string, std::any> BWAirDropService::discoveryInfo() const {
  const BWUserInfoPtr& user = mOptions.localUser;
  const std::string appId = user->appId().empty() ? BWUserInfo::kApplicationId : user->appId();
  const int appVer = user->appVer() ? user->appVer() : BWUserInfo::kApplicationVersion;
  return {{"id", user->deviceId()}, {"appId", appId}, {"appVer", appVer},
          {"icon", user->userIcon()}, {"status", 2}, {"osVer", user->osVer()}};
}

Json::Value BWAirDropService::invitationContext() const {
  const BWUserInfoPtr& user = mOptions.localUser;
  Json::Value context(Json::objectValue);
  context["id"] = user->deviceId();
  context["appId"] = user->appId().empty() ? BWUserInfo::kApplicationId : user->appId();
  context["appVer"] = user->appVer() ? user->appVer() : BWUserInfo::kApplicationVersion;
  context["icon"] = user->userIcon();
  context["status"] = 1;
  return context;
}

std::int32_t BWAirDropService::objIdFor(std::int32_t counter, bool itemData) {
  // Unsigned arithmetic: a counter past 2^24 wraps instead of overflowing.
  const auto id = static_cast<std::uint32_t>(counter) * 128u + (itemData ? 1u : 0u);
  return static_cast<std::int32_t>(id);
}

void BWAirDropService::startServiceAsSender() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRole = Role::Sender;
  }
  mFinder->startServiceAsSender();
}

void BWAirDropService::startServiceAsReceiver() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRole = Role::Receiver;
  }
  mFinder->startServiceAsReceiverWithInfo(discoveryInfo());
}

void BWAirDropService::stopService() {
  // A record is complete here once its last frame was handed to its stream; one that is not
  // is failed here and at its receiver. The stop message travels as session data, apart from
  // the streams, and fails whatever its receiver has not finished: so the streams first send
  // what they hold, the records whose end went out count as complete even when this side has
  // not heard their eof yet, and the message goes only to receivers of records that did not.
  // On the receiving side the stop is this user's: each record still arriving ends
  // cancelled, here and at its sender (told over the stream, which the wait below lets send
  // it before the session closes), as the network transport's stop ends them. Received
  // members already in place are reported first, not left out of the history.
  cancelReceived([](const BWDownloadTask&) { return true; });
  std::vector<std::shared_ptr<ADStream>> streams;
  std::vector<ShareRecordPtr> pending;
  {
    std::lock_guard<std::mutex> serving(mServing);
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
    for (const AirDropRecord& entry : mSenedItems) {
      auto stream = streamOf(entry.userInfo);
      if (stream && std::find(streams.begin(), streams.end(), stream) == streams.end()) {
        streams.push_back(stream);
      }
      const ShareRecordPtr& record = entry.record->getRecord();
      if (!isFinal(record)) pending.push_back(record);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mToldLock);
    for (const auto& told : mToldStreams) {
      auto stream = told.lock();
      if (stream && std::find(streams.begin(), streams.end(), stream) == streams.end()) {
        streams.push_back(stream);
      }
    }
    mToldStreams.clear();
  }
  auto isPending = [&pending](const ShareRecordPtr& record) {
    return std::find(pending.begin(), pending.end(), record) != pending.end();
  };
  // What is still queued of an unfinished record is cancelled, not sent (its receiver hears a
  // cancel frame); the rest goes out. An object the stream thread holds right now is back in
  // the queue after its chunk: the cancel is repeated.
  const auto drainedBy = std::chrono::steady_clock::now() + mOptions.stopDrainLimit;
  for (const auto& stream : streams) {
    for (;;) {
      for (const auto& object : stream->sendObjs()) {
        auto sender = std::dynamic_pointer_cast<BWContentItemSender>(object);
        if (sender && !sender->gaveEnd() && isPending(sender->shareRecord())) {
          stream->cancel(object);
        }
      }
      if (stream->waitSent(std::chrono::milliseconds(50))) break;
      if (stream->tornDown() || std::chrono::steady_clock::now() >= drainedBy) {
        LogMgr::warn(kTag, "stream %s did not send what it held before the stop",
                     stream->name().c_str());
        break;
      }
    }
    // And the control messages told beside it (a cancel of each record ended here): the
    // session closes after the stop, and drops what it has not written.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        drainedBy - std::chrono::steady_clock::now());
    if (!stream->waitDataSent(std::max(left, std::chrono::milliseconds(0)))) {
      LogMgr::warn(kTag, "the messages to the peer of stream %s did not all leave before the stop",
                   stream->name().c_str());
    }
  }
  std::vector<ShareRecordPtr> completed;
  std::vector<ShareRecordPtr> unfinished;
  std::vector<BWUserInfoPtr> toTell;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Item data whose end frame went out before the stop, its eof not heard yet.
    for (const auto& weak : mItemSenders) {
      auto sender = weak.lock();
      if (!sender || !sender->gaveEnd()) continue;
      const ShareRecordPtr record = sender->shareRecord();
      if (record) {
        countSentLocked(record, sender->totalLength(), sender->offset(), sender->totalLength());
      }
    }
    mItemSenders.clear();
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (isFinal(record)) continue;
      // Every byte of it went out and no failure came back: it completes, as at the end of
      // its wait for the receiver's word.
      if (entry.servedWhole) {
        record->setStatus(sdk::channel::STATUS_COMPLETED);
        completed.push_back(record);
        continue;
      }
      record->setStatus(sdk::channel::STATUS_FAILED);
      unfinished.push_back(record);
      if (std::find(toTell.begin(), toTell.end(), entry.userInfo) == toTell.end()) {
        toTell.push_back(entry.userInfo);
      }
    }
    mSenedItems.clear();
    mRole = Role::None;
    mStopping = false;
  }
  for (const auto& record : completed) {
    finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
  }
  cancelAllTask(toTell);
  failSent(unfinished, sdk::channel::ERROR_CODE_CANCELED);
  mFinder->stopService();
}

BWAirDropService::Role BWAirDropService::role() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mRole;
}

std::size_t BWAirDropService::readerCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mReaders.size();
}

std::size_t BWAirDropService::sentRecordCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mSenedItems.size();
}

// --- users ----------------------------------------------------------------------------------

BWUserInfoPtr BWAirDropService::createUserWith(const std::shared_ptr<ADPeer>& peer) {
  if (!peer) return nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  std::any stored = peer->info(ADPeer::kUserKey);
  if (const auto* user = std::any_cast<BWUserInfoPtr>(&stored)) return *user;
  auto user = std::make_shared<BWUserInfo>();
  user->setUserName(peer->nearbyPeerID() ? peer->nearbyPeerID()->displayName() : std::string());
  user->setDeviceId(infoText(peer->info("id")));
  user->setUserIcon(infoInt(peer->info("icon")));
  user->setPeer(peer);
  user->setOnline(true);
  user->setStatus(infoInt(peer->info("status")));
  user->setOsType("ios");
  user->setPending(true);
  user->setAppVer(infoInt(peer->info("appVer")));
  user->setOsVer(infoInt(peer->info("osVer")));
  const std::string appId = infoText(peer->info("appId"));
  if (!appId.empty()) user->setAppId(appId);
  peer->setInfo(ADPeer::kUserKey, user);
  return user;
}

std::vector<BWUserInfoPtr> BWAirDropService::availableUsers() {
  std::vector<BWUserInfoPtr> users;
  for (const auto& peer : mFinder->nearbyPeers()) users.push_back(createUserWith(peer));
  return users;
}

std::optional<std::string> BWAirDropService::username(const std::string& deviceId) {
  if (deviceId.empty()) return std::nullopt;
  for (const auto& peer : mFinder->nearbyPeers()) {
    if (infoText(peer->info("id")) == deviceId && peer->nearbyPeerID()) {
      return peer->nearbyPeerID()->displayName();
    }
  }
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& session : mSessions) {
    const auto& peer = session->peer();
    if (peer && infoText(peer->info("id")) == deviceId && peer->nearbyPeerID()) {
      return peer->nearbyPeerID()->displayName();
    }
  }
  return std::nullopt;
}

void BWAirDropService::findPeer(const std::shared_ptr<ADPeer>& peer) {
  BWUserInfoPtr user = createUserWith(peer);
  if (!user) return;
  if (!user->deviceId().empty()) BWUserAgent().save(*user);
  tellScreens(user, kUserFound);
}

void BWAirDropService::lostPeer(const std::shared_ptr<ADPeer>& peer) {
  tellScreens(createUserWith(peer), kUserLost);
}

// --- sessions -------------------------------------------------------------------------------

bool BWAirDropService::connectToPeer(const std::shared_ptr<ADPeer>& peer) {
  if (!peer) return false;
  auto session = mFinder->connectToPeerInfo(peer, invitationContext());
  if (!session) return false;
  session->setInfo(kSendKey, true);
  {
    std::lock_guard<std::mutex> lock(mLock);
    mSessions.push_back(session);
  }
  session->allocStream();
  return true;
}

void BWAirDropService::connected(const std::shared_ptr<ADSession>& session) {
  if (!session) return;
  std::lock_guard<std::mutex> lock(mLock);
  std::erase(mSessions, session);
  mSessions.push_back(session);
  // A sender coming back ends its grace wait.
  if (session->peer()) mSenderGone.erase(infoText(session->peer()->info("id")));
}

void BWAirDropService::disconnected(const std::shared_ptr<ADSession>& session) {
  if (!session) return;
  {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase(mSessions, session);
  }
  const std::shared_ptr<ADPeer>& peer = session->peer();
  if (!peer) return;
  const std::any sent = session->info(kSendKey);
  const auto* sentFlag = std::any_cast<bool>(&sent);
  if (!sentFlag || !*sentFlag) {
    senderSessionEnded(peer);
    return;
  }
  const auto nearby = mFinder->nearbyPeers();
  const bool stillNearby = std::find(nearby.begin(), nearby.end(), peer) != nearby.end();
  BWUserInfoPtr user = createUserWith(peer);
  if (!stillNearby) {
    tellScreens(user, kUserDisconnected);
    peerGone(user);
    return;
  }
  const int attempt = infoInt(peer->info(kReconnectsKey)) + 1;
  if (attempt > mOptions.maxReconnects) {
    LogMgr::warn(kTag, "%s did not come back after %d invitations", user->deviceId().c_str(),
                 mOptions.maxReconnects);
    peer->setInfo(kReconnectsKey, 0);
    tellScreens(user, kUserDisconnected);
    peerGone(user);
    return;
  }
  peer->setInfo(kReconnectsKey, attempt);
  peer->setInfo(kRetryKey, infoInt(peer->info(kRetryKey)) + 1);
  auto delay = mOptions.firstReconnectDelay;
  for (int i = 1; i < attempt && delay < mOptions.longestReconnectDelay; ++i) delay *= 2;
  delay = std::min(delay, mOptions.longestReconnectDelay);
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  mOptions.after(delay, [weak, peer, attempt] {
    if (auto self = weak.lock()) self->reinvite(peer, attempt);
  });
}

void BWAirDropService::reinvite(const std::shared_ptr<ADPeer>& peer, int attempt) {
  const auto nearby = mFinder->nearbyPeers();
  BWUserInfoPtr user = createUserWith(peer);
  if (std::find(nearby.begin(), nearby.end(), peer) == nearby.end()) {
    tellScreens(user, kUserDisconnected);
    peerGone(user);
    return;
  }
  LogMgr::info(kTag, "inviting %s again (attempt %d)", user->deviceId().c_str(), attempt);
  connectToPeer(peer);
}

void BWAirDropService::peerGone(const BWUserInfoPtr& user) {
  // The receiver is gone for good: what was still on its way to it cannot arrive. What went
  // out whole, with no failure reported, it has.
  std::vector<ShareRecordPtr> ended;
  std::vector<ShareRecordPtr> arrived;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (entry.userInfo != user || isFinal(record)) continue;
      record->setStatus(entry.servedWhole ? sdk::channel::STATUS_COMPLETED
                                          : sdk::channel::STATUS_FAILED);
      (entry.servedWhole ? arrived : ended).push_back(record);
    }
  }
  for (const auto& record : arrived) {
    finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
  }
  failSent(ended, sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
}

void BWAirDropService::senderSessionEnded(const std::shared_ptr<ADPeer>& peer) {
  const std::string deviceId = infoText(peer->info("id"));
  BWUserInfoPtr user = createUserWith(peer);
  int generation = 0;
  {
    std::lock_guard<std::mutex> lock(mLock);
    generation = ++mGraceGeneration;
    mSenderGone[deviceId] = generation;
  }
  // Its downloads wait for the sender to come back ({"type":4}) ...
  stopAllTaskFor(user);
  // ... for a while: then its unfinished records fail as from a peer gone offline.
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  mOptions.after(mOptions.senderGoneGrace, [weak, deviceId, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<ShareRecordPtr> ended;
    {
      std::lock_guard<std::recursive_mutex> filing(self->mFiling);
      self->reportMembersOfLocked([&](const BWDownloadTask& task) {
        return task.shareRecord->mDeviceId == deviceId;
      });
      std::lock_guard<std::mutex> lock(self->mLock);
      auto it = self->mSenderGone.find(deviceId);
      if (it == self->mSenderGone.end() || it->second != generation) return;
      self->mSenderGone.erase(it);
      for (const auto& task : self->mDownloadTasks) {
        const ShareRecordPtr& record = task->shareRecord;
        if (record->mDeviceId == deviceId && !isFinal(record)) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          ended.push_back(record);
        }
      }
    }
    LogMgr::warn(kTag, "sender %s did not come back: %zu records fail", deviceId.c_str(),
                 ended.size());
    for (const auto& record : ended) {
      self->finishReceived(record, false, sdk::channel::ERROR_CODE_NETWORK_ERROR, false);
    }
    self->schedduleTask();
  });
}

void BWAirDropService::streamConnected(const std::shared_ptr<ADStream>& stream) {
  if (!stream) return;
  std::shared_ptr<ADPeer> peer;
  bool invited = false;
  bool announced = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto framework = stream->session();
    for (const auto& session : mSessions) {
      if (!framework || session->session() != framework) continue;
      peer = session->peer();
      const std::any sent = session->info(kSendKey);
      const auto* flag = std::any_cast<bool>(&sent);
      invited = !flag || !*flag;
    }
    // The invited side tells its screens of a device once: a reconnect of the same device
    // (the same peer identity) is not a new sender.
    if (peer && invited && peer->nearbyPeerID()) {
      announced = !mAnnouncedPeers.insert(peer->nearbyPeerID()).second;
    }
  }
  if (!peer) {
    // A session not taken yet (its connect notice comes later): the finder's accepted one.
    LogMgr::warn(kTag, "a stream pair of a session this service does not know");
    return;
  }
  BWUserInfoPtr user = createUserWith(peer);
  peer->setInfo(ADPeer::kStreamKey, stream);
  stream->setDelegate(std::weak_ptr<ADStreamDelegate>(shared_from_this()));
  peer->setInfo(kReconnectsKey, 0);
  if (invited) {
    if (!announced) tellScreens(user, kUserConnected);
  } else if (infoInt(peer->info(kRetryKey)) == 0) {
    tellScreens(user, kUserConnected);
  } else {
    Json::Value message(Json::objectValue);
    message["type"] = kTypeReconnected;
    const std::string text = jsonText(message);
    stream->sendData(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Downloads that waited for a stream of this sender (a reconnect's {"type":4} may come
  // before this notice) can start now.
  if (invited) schedduleTask();
}

// --- control messages -----------------------------------------------------------------------

void BWAirDropService::sendControl(const BWUserInfoPtr& user, const Json::Value& message) {
  auto stream = streamOf(user);
  if (!stream) return;
  const std::string text = jsonText(message);
  stream->sendData(std::vector<std::uint8_t>(text.begin(), text.end()));
  std::lock_guard<std::mutex> lock(mToldLock);
  mToldStreams.erase(std::remove_if(mToldStreams.begin(), mToldStreams.end(),
                                    [&](const std::weak_ptr<ADStream>& told) {
                                      auto held = told.lock();
                                      return !held || held == stream;
                                    }),
                     mToldStreams.end());
  mToldStreams.push_back(stream);
}

void BWAirDropService::notifyErrorErrorUser(const ShareRecordPtr& record, int32_t error,
                                            const BWUserInfoPtr& user) {
  Json::Value message(Json::objectValue);
  message["type"] = kTypeFailed;
  message["deviceId"] = mOptions.localUser->deviceId();
  message["recordId"] = record->mShareId;
  message["contentType"] = static_cast<int>(record->getContentType());
  message["error"] = error;
  sendControl(user, message);
}

void BWAirDropService::cancelAllTask(const std::vector<BWUserInfoPtr>& users) {
  Json::Value message(Json::objectValue);
  message["type"] = kTypeStopped;
  message["deviceId"] = mOptions.localUser->deviceId();
  const std::string text = jsonText(message);
  std::vector<std::shared_ptr<ADStream>> told;
  for (const auto& user : users) {
    auto stream = streamOf(user);
    if (!stream || std::find(told.begin(), told.end(), stream) != told.end()) continue;
    told.push_back(stream);
    stream->sendData(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
}

BWUserInfoPtr BWAirDropService::userOfStream(ADStream& stream) {
  std::shared_ptr<ADPeer> peer;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto framework = stream.session();
    for (const auto& session : mSessions) {
      if (framework && session->session() == framework) peer = session->peer();
    }
  }
  return createUserWith(peer);
}

void BWAirDropService::receiveADataStream(const std::vector<std::uint8_t>& data, ADStream& stream) {
  std::optional<Json::Value> message = parseObject(data);
  if (!message) return;
  BWUserInfoPtr user = userOfStream(stream);
  if (!user) return;
  std::optional<int64_t> type = intMember(*message, "type");
  if (!type) return;
  switch (*type) {
    case kTypeRequest:
      serveRequest(*message, user);
      break;
    case kTypeFailed:
      // Both halves act only on what the stream's own user says of itself.
      if (stringMember(*message, "deviceId") != user->deviceId()) return;
      receivedRecordFailed(*message, user);
      sentRecordFailed(*message, user);
      break;
    case kTypeReconnected:
      streamReestablished(user);
      break;
    case kTypeStopped: {
      if (stringMember(*message, "deviceId") != user->deviceId()) return;
      // The sender let its streams send what they held before it said it stopped, but this
      // message travels apart from them: the frames that have arrived are read, and their
      // objects' ends delivered, before the records still unfinished fail.
      std::weak_ptr<BWAirDropService> weak = weak_from_this();
      stream.readToEnd(std::chrono::milliseconds(0), [weak, stopped = *message, user] {
        if (auto self = weak.lock()) self->senderStopped(stopped, user);
      });
      break;
    }
    case kTypeExists:
      itemExists(*message, user);
      break;
    default:
      break;
  }
}
