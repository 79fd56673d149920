// The multipeer service: lifecycle, users of nearby peers, invitations and reconnects, the
// control messages, and the sending side. The receiving side is BWAirDropReceiving.cpp,
// BWAirDropDownloadTask.cpp, BWAirDropScheduling.cpp and BWAirDropFiling.cpp.
#include "app/multipeer/BWAirDropService.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <string_view>

#include "app/content/BWContentItemUtils.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/library/BWRecord.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/ADSession.h"
#include "app/multipeer/ADStreamFrame.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWContentItemSender.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"

using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;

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

bool isFinal(const ShareRecordPtr& record) {
  const auto status = record->getStatus();
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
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
      if (record && countSentLocked(record, sender->totalLength())) completed.push_back(record);
    }
    mItemSenders.clear();
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (isFinal(record)) continue;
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
  // The receiver is gone for good: what was still on its way to it cannot arrive.
  std::vector<ShareRecordPtr> ended;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (entry.userInfo == user && !isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        ended.push_back(record);
      }
    }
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

// --- sending --------------------------------------------------------------------------------

BWDataSender::BWDataSender(std::vector<std::uint8_t> data, std::int32_t objId,
                           std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate)
    : mData(std::move(data)), mObjId(objId), mDelegate(std::move(delegate)) {}

std::int32_t BWDataSender::getBytesMax(std::uint8_t* buffer, std::int32_t max) {
  const std::size_t left = mData.size() - mSended;
  const std::size_t count = std::min(left, static_cast<std::size_t>(std::max(max, 0)));
  std::copy_n(mData.begin() + static_cast<std::ptrdiff_t>(mSended), count, buffer);
  mSended += count;
  if (auto owner = mDelegate.lock()) owner->postProgress(*this);
  return static_cast<std::int32_t>(count);
}

void BWDataSender::eof() {
  if (auto owner = mDelegate.lock()) owner->finished(*this);
}

void BWDataSender::error(const std::optional<std::string>&) {
  if (auto owner = mDelegate.lock()) owner->errored(*this);
}

void BWDataSender::canceled() {
  if (auto owner = mDelegate.lock()) owner->cancled(*this);
}

bool BWAirDropService::insertPrepareRecordsToUser(const std::vector<BWRecordPtr>& records,
                                                  const BWUserInfoPtr& user) {
  if (!user || !streamOf(user)) {
    LogMgr::warn(kTag, "no stream to %s: %zu records not offered",
                 user ? user->deviceId().c_str() : "nobody", records.size());
    return false;
  }
  std::list<ShareRecordPtr> written;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const BWRecordPtr& record : records) {
      if (!record || !record->getRecord()) continue;
      mSenedItems.push_back(AirDropRecord{record, 0, 0, user});
      written.push_back(record->getRecord());
    }
  }
  if (mOptions.history) mOptions.history->batchInsert(written);
  return true;
}

bool BWAirDropService::sendMessageToUser(const std::vector<uint8_t>& data,
                                         const BWUserInfoPtr& user) {
  auto stream = streamOf(user);
  if (!stream) return false;
  stream->sendObject(std::make_shared<BWDataSender>(data, objIdFor(airDropNextCounter(), false)));
  return true;
}

void BWAirDropService::serveRequest(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto typeName = stringMember(message, "contentType");
  const auto contentId = stringMember(message, "contentId");
  const auto thumbnail = boolMember(message, "isThumbnail");
  const auto offset = intMember(message, "offset");
  const auto objId = intMember(message, "objId");
  if (!recordId || !typeName || !contentId || !thumbnail || !offset || !objId || *offset < 0 ||
      *objId < INT32_MIN || *objId > INT32_MAX) {
    LogMgr::warn(kTag, "a malformed request from %s", user->deviceId().c_str());
    return;
  }
  auto stream = streamOf(user);
  if (!stream) return;
  std::vector<ShareRecordPtr> refused;
  std::vector<ShareRecordPtr> changed;
  std::vector<std::shared_ptr<BWContentItemSender>> senders;
  std::unique_lock<std::mutex> serving(mServing);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A stopping service starts nothing new: its receiver is told of the stop instead.
    if (mStopping) return;
    for (AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      // Only the receiver a record went to may fetch it, and only what the record holds.
      if (record->mShareId != *recordId || entry.userInfo != user) continue;
      if (!recordHolds(record, *typeName, *contentId)) {
        LogMgr::warn(kTag, "%s asked record %s for %s, which it does not hold",
                     user->deviceId().c_str(), recordId->c_str(), contentId->c_str());
        continue;
      }
      if (record->getStatus() == sdk::channel::STATUS_FAILED) {
        refused.push_back(record);
        continue;
      }
      auto item = BWContentItemUtils::generateItemByTypeByContentId(*typeName, *contentId);
      auto sender = std::make_shared<BWContentItemSender>(item, *thumbnail, *offset);
      // A file no longer the one offered is not sent at all: the record fails as changed, as
      // a download of it over the network is refused.
      if (!sender->expectOffered(record, *typeName, *contentId)) {
        LogMgr::warn(kTag, "%s of record %s changed since it was offered", contentId->c_str(),
                     recordId->c_str());
        if (!isFinal(record)) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          changed.push_back(record);
        }
        continue;
      }
      if (!isFinal(record)) record->setStatus(sdk::channel::STATUS_TRANSFERRING);
      senders.push_back(nullptr);
      sender->setDelegate(std::weak_ptr<BWAirDropSenderOrReceiveDelegate>(shared_from_this()));
      sender->setShareRecord(record);
      sender->setObjId(objIdFor(static_cast<std::int32_t>(*objId), true));
      senders.back() = sender;
      if (!*thumbnail) {
        std::erase_if(mItemSenders, [](const auto& weak) { return weak.expired(); });
        mItemSenders.push_back(sender);
      }
    }
  }
  for (const auto& sender : senders) stream->sendObject(sender);
  serving.unlock();
  for (const auto& record : refused) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_DOWNLOAD_ERROR, user);
  }
  // The receiver is told first, with the code the network transport gives a file changed
  // since its offer; this side's record ends failed with it.
  for (const auto& record : changed) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_BAD_FILE, user);
    failSent({record}, sdk::channel::ERROR_CODE_BAD_FILE);
  }
}

bool BWAirDropService::progressDue(int64_t done, int64_t total) {
  return done >= total || done % kProgressStep < kADMaxPayload;
}

void BWAirDropService::postProgress(ADStreamObject& object) {
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail() || (sender->objId() & 0x7f) != 1) return;
  const ShareRecordPtr record = sender->shareRecord();
  if (!record) return;
  std::vector<std::pair<int64_t, int64_t>> reports;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() != record) continue;
      const bool item = record->mRecordType == sdk::channel::kRecordTypeItem;
      const int64_t total = item ? sender->totalLength() : record->getTotalSize();
      const int64_t done = (item ? 0 : entry.totalSended) + sender->sendedLength();
      if (progressDue(done, total)) reports.emplace_back(total, done);
    }
  }
  if (!mOptions.sendListener) return;
  for (const auto& [total, done] : reports) mOptions.sendListener->onSendProgress(record, total, done);
}

bool BWAirDropService::countSentLocked(const ShareRecordPtr& record, int64_t length) {
  for (AirDropRecord& entry : mSenedItems) {
    if (entry.record->getRecord() != record || isFinal(record)) continue;
    if (record->mRecordType == sdk::channel::kRecordTypeItem) {
      record->setStatus(sdk::channel::STATUS_COMPLETED);
      return true;
    }
    entry.totalSended += length;
    entry.sendedItems += 1;
    if (entry.sendedItems >= record->getItemCount()) {
      record->setStatus(sdk::channel::STATUS_COMPLETED);
      return true;
    }
  }
  return false;
}

void BWAirDropService::finishSentRecord(const ShareRecordPtr& record, bool success, int32_t code) {
  if (mOptions.history) {
    mOptions.history->updateStatus(sdk::channel::SHARE_TYPE_SEND, record, success,
                                   static_cast<sdk::channel::ErrorCode>(code));
  }
  if (mOptions.sendListener) {
    mOptions.sendListener->onSendResult(record, success, static_cast<sdk::channel::ErrorCode>(code));
  }
}

void BWAirDropService::failSent(const std::vector<ShareRecordPtr>& records, int32_t code) {
  for (const auto& record : records) finishSentRecord(record, false, code);
}

void BWAirDropService::itemExists(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto size = intMember(message, "size");
  const auto contentId = stringMember(message, "contentId");
  if (!recordId || !size || *size < 0) return;
  const auto typeName = stringMember(message, "contentType");
  ShareRecordPtr record;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& candidate = entry.record->getRecord();
      if (candidate->mShareId != *recordId || entry.userInfo != user) continue;
      // A notice for something the record does not hold counts for nothing.
      if (contentId && typeName && recordHolds(candidate, *typeName, *contentId)) {
        record = candidate;
      } else {
        record = nullptr;
      }
    }
    // Counted under the look-up's lock: a stop between the two would fail the record while
    // its receiver holds the item.
    done = record && countSentLocked(record, *size);
  }
  if (done) finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
}

void BWAirDropService::sentRecordFailed(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto contentType = intMember(message, "contentType");
  if (!recordId || !contentType) return;
  // The record fails with the receiver's own code (no room there, say), as a record sent over
  // the network does; a message without a failure code is counted as the cancel it always
  // meant.
  int32_t code = sdk::channel::ERROR_CODE_CANCELED;
  if (const auto error = intMember(message, "error");
      error && *error != sdk::channel::ERROR_CODE_SUCCESS && *error >= INT32_MIN &&
      *error <= INT32_MAX &&
      std::string_view(sdk::channel::errorCodeToString(static_cast<int32_t>(*error))) !=
          "UNKNOWN") {
    code = static_cast<int32_t>(*error);
  }
  std::vector<ShareRecordPtr> failed;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (entry.userInfo != user || record->mDeviceId != user->deviceId() ||
          record->mShareId != *recordId || record->getContentType() != *contentType ||
          isFinal(record)) {
        continue;
      }
      record->setStatus(sdk::channel::STATUS_FAILED);
      failed.push_back(record);
    }
  }
  for (const auto& record : failed) {
    if (auto stream = streamOf(user)) cancelFirstSender(*stream, record);
  }
  failSent(failed, code);
}

bool BWAirDropService::cancelSendTaskByRecord(const BWRecordPtr& view) {
  if (!view || !view->getRecord()) return false;
  const ShareRecordPtr& record = view->getRecord();
  bool held = false;
  bool cancelled = false;
  std::vector<BWUserInfoPtr> users;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() != record) continue;
      held = true;
      users.push_back(entry.userInfo);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        cancelled = true;
      }
    }
  }
  for (const auto& user : users) {
    if (auto stream = streamOf(user)) cancelFirstSender(*stream, record);
  }
  if (cancelled) failSent({record}, sdk::channel::ERROR_CODE_CANCELED);
  return held;
}

void BWAirDropService::errored(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase_if(mReaders, [reader](const auto& r) { return r.get() == reader; });
    return;
  }
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail()) return;
  const ShareRecordPtr record = sender->shareRecord();
  if (!record) return;
  // A stream that went down is the session's end (a reconnect or a lost peer deals with it);
  // otherwise the item could not be read here, and the record cannot complete.
  BWUserInfoPtr user;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() == record) user = entry.userInfo;
    }
  }
  auto stream = streamOf(user);
  if (!user || !stream || stream->tornDown()) return;
  // The receiver hears why with a failed-record message: the error frame says nothing, and it
  // travels apart from this message (a receiver that hears the frame first asks again, and is
  // answered after it). A file changed while it was sent (cut short before its last bytes)
  // fails with error 4, as over the network; any other failure as the receiver's failed
  // download. It is told before the record is marked failed: the answer to a request refused
  // for the failed record then follows it and never stands in for it, and a sender that ends
  // with its last record has told it already.
  const bool changed = sender->isChanged();
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (isFinal(record)) return;
  }
  notifyErrorErrorUser(
      record, changed ? sdk::channel::ERROR_CODE_BAD_FILE : sdk::channel::ERROR_CODE_DOWNLOAD_ERROR,
      user);
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!isFinal(record)) {
      record->setStatus(sdk::channel::STATUS_FAILED);
      failed = true;
    }
  }
  if (failed) {
    failSent({record},
             changed ? sdk::channel::ERROR_CODE_BAD_FILE : sdk::channel::ERROR_CODE_UPLOAD_ERROR);
  }
}

void BWAirDropService::cancled(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase_if(mReaders, [reader](const auto& r) { return r.get() == reader; });
  }
}

void BWAirDropService::finished(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::shared_ptr<BWMessageReader> held;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto it = mReaders.begin(); it != mReaders.end(); ++it) {
        if (it->get() == reader) {
          held = *it;
          mReaders.erase(it);
          break;
        }
      }
    }
    if (held) readMessage(held);
    return;
  }
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail() || (sender->objId() & 0x7f) != 1) return;
  ShareRecordPtr record;
  bool done = false;
  {
    // A stop may have counted it already (its end frame had gone out before the stop). Taken
    // from the list and counted under one lock: a stop between the two would find it in
    // neither place and fail a record its receiver holds whole.
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = std::find_if(mItemSenders.begin(), mItemSenders.end(),
                                 [sender](const auto& weak) { return weak.lock().get() == sender; });
    if (it == mItemSenders.end()) return;
    mItemSenders.erase(it);
    record = sender->shareRecord();
    done = record && countSentLocked(record, sender->totalLength());
  }
  if (done) finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
}
