/*
 * Announces this device on the local network and tracks the peers that announce themselves. One
 * thread sends rounds of broadcasts followed by unicasts to known peers, first at the configured
 * pauses and then at a steady plateau; from time to time it queues a job that fetches more peers
 * from the relay. Incoming packets enter through onPacket, which filters out echoes and
 * duplicates, updates the peer table and UserManager, and may send an answer. The peer table, the
 * sender table, the failure memory and the cloud register each have their own lock, which is
 * released before datagrams are sent. Starting and stopping are serialized by a lifecycle mutex,
 * and stopping joins the thread.
 */
#include "core/channel/discovery/PeerDeviceDiscovery.h"

#include <arpa/inet.h>

#include <exception>
#include <system_error>
#include <utility>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/wire/Message.h"
#include "core/channel/wire/Packet.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "PeerDeviceDiscovery";
// Process-wide: the switch applies to every discovery object, not to one.
std::atomic<bool> gInternetEnabled{false};

// Routes and reasons kept per route in the failure log's memory; past these a failure is
// still traced at D but no longer remembered.
constexpr std::size_t kMaxFailureRoutes = 64;
constexpr std::size_t kMaxFailureReasons = 16;
// The route name of unicasts (to known peers and answers).
const char* const kUnicastRoute = "unicast";
// The route name of 255.255.255.255 (the socket's broadcast option is set for exactly that
// address by the sender).
const char* const kLimitedBroadcastRoute = "limited broadcast";

// Guards gDirectedSource, which is shared by all discovery objects and may be replaced while one
// is sending.
std::mutex gDirectedLock;
PeerDeviceDiscovery::DirectedBroadcastSource gDirectedSource;

bool isIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Removes the entry with the smallest order from a full map.
template <typename Map>
void evictOldest(Map& map) {
  // A linear scan, acceptable because the maps are capped by the options. On an empty map oldest
  // equals end and nothing is erased.
  auto oldest = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second.order < oldest->second.order) oldest = it;
  }
  if (oldest != map.end()) map.erase(oldest);
}
}  // namespace

PeerDeviceDiscovery::PeerDeviceDiscovery() : PeerDeviceDiscovery(Options()) {}

PeerDeviceDiscovery::PeerDeviceDiscovery(Options options)
    : mOptions(std::move(options)),
      mAnswerLimiter(SourceRateLimiter::Limits{mOptions.answerBurst, mOptions.answersPerSecond,
                                               mOptions.maxAnswerSources},
                     mOptions.clock) {}

// The broadcast thread holds a plain this pointer, so it has to be joined before the members go
// away.
PeerDeviceDiscovery::~PeerDeviceDiscovery() { stopPeerDiscovery(); }

void PeerDeviceDiscovery::setInternetEnabled(bool enabled) { gInternetEnabled = enabled; }

bool PeerDeviceDiscovery::isInternetEnabled() { return gInternetEnabled.load(); }

void PeerDeviceDiscovery::setDirectedBroadcastSource(DirectedBroadcastSource source) {
  std::lock_guard lock(gDirectedLock);
  gDirectedSource = std::move(source);
}

void PeerDeviceDiscovery::setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister) {
  std::lock_guard lock(mCloudLock);
  mCloudRegister = std::move(cloudRegister);
}

std::map<std::string, std::string> PeerDeviceDiscovery::getPeers() const {
  // The caller gets a copy taken under the shared lock, without the order numbers used for
  // eviction.
  std::shared_lock lock(mPeersLock);
  std::map<std::string, std::string> out;
  for (const auto& [ip, entry] : mPeers) out.emplace(ip, entry.deviceId);
  return out;
}

bool PeerDeviceDiscovery::startPeerDiscovery() {
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "start peer discovery!");
  std::lock_guard lifecycle(mLifecycleMutex);
  // mRunning drops early in a stop while mStarted drops at its end; a start is turned down while
  // either is set.
  if (mRunning || mStarted) return false;
  try {
    if (mOptions.useReceiver) {
      mReceiver = std::make_shared<DiscoveryReceiver>();
      if (!mReceiver->start(mOptions.port)) {
        LogMgr::warn(kTag, "discovery receiver not listening; this device only announces itself");
      }
      // shared_from_this needs the object to be owned by a shared_ptr; otherwise it throws, the
      // catch below runs and the start returns false.
      mReceiver->setListener(shared_from_this());
    }
    // A stop before (its thread joined) left the stop signal set and the sender refusing.
    mStopEvent.Reset();
    mHalted = false;
    mSender.resume();
    mStarted = true;
    // Set before the thread exists, since its loop tests the flag first and would otherwise return
    // at once.
    mRunning = true;
    mBroadcastThread = std::thread(&PeerDeviceDiscovery::doLocalUserStatusBroadcast, this);
    return true;
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "start peer discovery failed: %s", e.what());
  }
  // Undoes a partial start so that a later one can succeed. Creating the thread is the last step
  // that can throw, so there is none to join here.
  mRunning = false;
  mStarted = false;
  if (mReceiver) {
    mReceiver->clearListener();
    mReceiver->stop();
    mReceiver.reset();
  }
  return false;
}

void PeerDeviceDiscovery::stopPeerDiscovery() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (!mStarted) return;
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "stop peer discovery!");
  // The signal comes before the join because it ends a wait in progress; otherwise the join could
  // last a whole plateau. The thread must not call this method itself, as it would be joining
  // itself.
  mStopEvent.Set();
  mRunning = false;
  if (mBroadcastThread.joinable()) mBroadcastThread.join();
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "stop mReceiver");
  if (mReceiver) {
    mReceiver->clearListener();
    mReceiver->stop();
    mReceiver.reset();
  }
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "stop mSender");
  // Stopped after the thread has been joined, so the last round does not meet a refusing sender
  // and log an error on its way out.
  mSender.stop();
  mStarted = false;
  LogMgr::debug(kTag, "PeerDeviceDiscovery::stopPeerDiscovery() over");
}

bool PeerDeviceDiscovery::pause(int ms) {
  // Once told to stop, the thread only winds down: no further wait (and no further step of
  // an injected clock) on its way out.
  if (mHalted) return true;
  // Both the injected wait and the event return true when the stop signal ended the wait, and
  // false when the time ran out.
  const bool stop = mOptions.wait ? mOptions.wait(mStopEvent, ms) : mStopEvent.Wait(ms);
  // Remembered until the next start, so nested loops can each return and the outer loop still
  // knows to end.
  if (stop) mHalted = true;
  return stop;
}

bool PeerDeviceDiscovery::senderAvailable() const { return !mSender.isStopped(); }

std::vector<PeerDeviceDiscovery::DirectedBroadcast> PeerDeviceDiscovery::directedBroadcasts()
    const {
  // A source given in the options wins over the process-wide one. The latter is copied under its
  // lock and called after the lock is released, so a slow source does not block
  // setDirectedBroadcastSource.
  DirectedBroadcastSource source = mOptions.directedBroadcasts;
  if (!source) {
    std::lock_guard lock(gDirectedLock);
    source = gDirectedSource;
  }
  std::vector<DirectedBroadcast> out;
  if (!source) return out;
  // Seeded with the main broadcast address, which broadcastLocalUserStatus sends to anyway. An
  // address shared by two interfaces is kept once, under the first interface's name.
  std::set<std::string> seen{mOptions.broadcastAddress};
  try {
    for (DirectedBroadcast& target : source()) {
      if (!isIpv4(target.address) || !seen.insert(target.address).second) continue;
      out.push_back(std::move(target));
    }
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "cannot list the interfaces' broadcast addresses: %s", e.what());
  }
  return out;
}

bool PeerDeviceDiscovery::send(const std::string& address, const std::string& text,
                               const std::string& route, bool broadcast) {
  // An injected send replaces the sender completely: neither its test guard nor the broadcast flag
  // comes into play.
  if (mOptions.send) {
    const bool sent = mOptions.send(address, mOptions.port, text);
    noteSendResult(route, sent, "not sent", address);
    return sent;
  }
  int error = 0;
  const DiscoverySender::SendResult result =
      broadcast ? mSender.sendDiscoveryBroadcastTo(address, mOptions.port, text, &error)
                : mSender.sendDiscoveryDatagram(address, mOptions.port, text, &error);
  switch (result) {
    case DiscoverySender::SendResult::Sent:
      noteSendResult(route, true, "", address);
      return true;
    case DiscoverySender::SendResult::Failed:
      noteSendResult(route, false,
                     error ? std::generic_category().message(error) : "bad datagram", address);
      return false;
    case DiscoverySender::SendResult::Skipped:  // never sent to: no failure
    case DiscoverySender::SendResult::Refused:  // the sender logged it at E, or was stopped
      // Neither case touches the failure memory: it counts neither as a failure to warn about nor
      // as proof that the route works.
      return false;
  }
  return false;
}

void PeerDeviceDiscovery::noteSendResult(const std::string& route, bool sent,
                                         const std::string& reason, const std::string& address) {
  // Unicasts are told apart by their destination: one peer that cannot be reached must
  // not be warned of again each time another one can.
  const std::string key = route == kUnicastRoute ? route + " " + address : route;
  std::lock_guard lock(mFailuresLock);
  auto it = mLoggedFailures.find(key);
  if (sent) {
    // The route works again: its next failure is news.
    if (it != mLoggedFailures.end()) mLoggedFailures.erase(it);
    return;
  }
  if (it == mLoggedFailures.end()) {
    // At 64 remembered routes a new one is only traced; room appears again when a remembered route
    // has a successful send.
    if (mLoggedFailures.size() >= kMaxFailureRoutes) {
      LogMgr::debug(kTag, "presence to %s (%s) not sent: %s", address.c_str(), route.c_str(),
                    reason.c_str());
      return;
    }
    it = mLoggedFailures.emplace(key, std::set<std::string>{}).first;
  }
  // Each reason is warned about once per route. If a route fails twice for the same reason, the
  // first is a warning and the second a debug line; after a success the entry is gone and the next
  // failure warns again.
  if (it->second.count(reason) || it->second.size() >= kMaxFailureReasons) {
    LogMgr::debug(kTag, "presence to %s (%s) not sent: %s", address.c_str(), route.c_str(),
                  reason.c_str());
    return;
  }
  it->second.insert(reason);
  LogMgr::warn(kTag, "presence to %s (%s) not sent: %s; not logged again until it works",
               address.c_str(), route.c_str(), reason.c_str());
}

void PeerDeviceDiscovery::doLocalUserStatusBroadcast() {
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "enter PeerDeviceDiscovery::doLocalUserStatusBroadcast()");
  std::size_t stage = 0;
  bool onPlateau = false;
  int plateau = mOptions.plateauMs;
  int counter = 0;
  const int relayCycle = mOptions.relayEveryRounds > 1 ? mOptions.relayEveryRounds : 1;
  const int sweepEvery = mOptions.sweepEveryRounds > 0 ? mOptions.sweepEveryRounds : 1;
  while (mRunning && !mHalted) {
    // The default pause, so a round that throws before choosing one still waits instead of
    // spinning.
    int next = plateau;
    try {
      // Rounds before the plateau ask peers to answer. With two entries in pausesMs the first
      // three rounds ask, because the third only sets onPlateau after its broadcast; from the
      // fourth on they do not.
      broadcastLocalUserStatus(!onPlateau, true);
      if (mHalted) break;

      std::shared_ptr<ICloudRegister> cloud;
      {
        // The pointer is copied so that the register is used without the lock, and stays alive if
        // setCloudRegister replaces it meanwhile.
        std::lock_guard lock(mCloudLock);
        cloud = mCloudRegister;
      }
      // With a register and relayCycle 3, the counter goes 1, 2, 0, 1 over four rounds, and the
      // branch below runs in the first and fourth, so the relay is asked every third round.
      // Without a register the counter simply grows.
      if (cloud && counter >= 1) {
        counter = counter >= relayCycle - 1 ? 0 : counter + 1;
      } else {
        ++counter;
        if (cloud && gInternetEnabled) {
          // The job may run after this object is gone. A weak pointer lets it do nothing then, and
          // does not keep the object alive while queued.
          std::weak_ptr<PeerDeviceDiscovery> weak = weak_from_this();
          sdk::common::JobHelper::execZ([weak] {
            if (auto self = weak.lock()) self->refreshPeersFromCloud();
          });
        }
      }

      if (stage < mOptions.pausesMs.size()) {
        next = mOptions.pausesMs[stage++];
      } else {
        onPlateau = true;
        // Never set back, so once the relay's peer list has been in use the longer or shorter
        // relay plateau stays until this thread ends.
        if (cloud && cloud->isPeerListInUse()) plateau = mOptions.relayPlateauMs;
        next = plateau;
      }
      // The sweep waits for the plateau, so users are not timed out while the opening rounds are
      // still collecting answers.
      if (onPlateau && counter % sweepEvery == 0 && mRunning) UserManager::checkUserTimeout();
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "something wrong happened when broad cast: %s", e.what());
    } catch (...) {
      LogMgr::error(kTag, "something wrong happened when broad cast");
    }
    if (pause(next)) break;
  }
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "PeerDeviceDiscovery::doLocalUserStatusBroadcast() return");
}

void PeerDeviceDiscovery::broadcastLocalUserStatus(bool forceResponse, bool unicastToo) {
  auto presence = LocalUserManager::generatePresenceMessage();
  presence->mForceResponse = forceResponse;
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag,
                "PeerDeviceDiscovery::broadcastLocalUserStatus, mRunning=%d, mSupportBroadcast=%d",
                mRunning ? 1 : 0, mSupportBroadcast ? 1 : 0);
  // Checked again because a stop may have come between the loop's test and this point.
  if (!mRunning) return;
  presence->mTo.clear();
  if (!senderAvailable()) {
    LogMgr::error(kTag, "PeerDeviceDiscovery::broadcastLocalUserStatus,the sender is NULL.......");
    return;
  }
  // Writing the presence out is work done purely for the log, so it is skipped when debug lines
  // are not shown.
  if (LogMgr::minimumLevel() <= LOG_DEBUG) {
    LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "send packet:%s", presence->toString().c_str());
  }
  // Listed once per round, so each repetition below goes to the same addresses even if an
  // interface changes meanwhile.
  const std::vector<DirectedBroadcast> directed = directedBroadcasts();
  for (int i = 0; i < mOptions.broadcastsPerRound; ++i) {
    // The pause precedes each repetition, the first included. A stop during it abandons the round,
    // unicasts too.
    if (pause(mOptions.broadcastSpacingMs)) return;
    // Each writing draws a new message id; every address of one send gets the same text,
    // so a peer reached on several keeps one copy.
    const std::string text = presence->toString();
    send(mOptions.broadcastAddress, text, kLimitedBroadcastRoute, false);
    for (const DirectedBroadcast& target : directed) {
      send(target.address, text, target.interfaceName, true);
    }
  }
  bool havePeers = false;
  {
    // Held just for the test: unicastLocalUserStatus takes the same lock itself.
    std::shared_lock lock(mPeersLock);
    havePeers = !mPeers.empty();
  }
  if (unicastToo && havePeers && mRunning && senderAvailable()) unicastLocalUserStatus(presence);
}

void PeerDeviceDiscovery::unicastLocalUserStatus(
    const std::shared_ptr<UserPresenceMessage>& presence) {
  std::vector<std::pair<std::string, std::string>> peers;
  {
    // The peers are copied so that the lock is not held through the sends and pauses below, during
    // which onPacket may need to write the table.
    std::shared_lock lock(mPeersLock);
    for (const auto& [ip, entry] : mPeers) peers.emplace_back(ip, entry.deviceId);
  }
  if (!senderAvailable()) {
    LogMgr::error(kTag, "PeerDeviceDiscovery::unicastLocalUserStatus,the sender is NULL.......");
    return;
  }
  for (int pass = 0; pass < mOptions.unicastPasses; ++pass) {
    for (const auto& [ip, deviceId] : peers) {
      // The one presence object is readdressed for each peer and written out afresh, so each
      // datagram has its own message id and a second pass is not discarded as a duplicate. Three
      // peers and two passes make six datagrams. The caller's object is left addressed to the last
      // peer.
      presence->mTo = deviceId;
      send(ip, presence->toString(), kUnicastRoute, false);
      if (pause(mOptions.unicastSpacingMs)) return;
    }
    if (pause(mOptions.unicastSpacingMs)) return;
  }
}

void PeerDeviceDiscovery::refreshPeersFromCloud() {
  std::shared_ptr<ICloudRegister> cloud;
  {
    std::lock_guard lock(mCloudLock);
    cloud = mCloudRegister;
  }
  if (!cloud || !mRunning) return;
  // Called without a lock, as the answer may take time; mRunning is tested again afterwards
  // because a stop may have come meanwhile.
  const std::string answer = cloud->registerToCloud();
  getAllPeersIp(answer);
  if (!mRunning) return;
  auto presence = LocalUserManager::generatePresenceMessage();
  presence->mForceResponse = false;
  presence->mTo.clear();
  unicastLocalUserStatus(presence);
}

void PeerDeviceDiscovery::getAllPeersIp(const std::string& answer) {
  // Whatever precedes the peer object in the answer is skipped. The match is literal, so "peers"
  // must be the object's first member with no space before it.
  const std::size_t start = answer.find("{\"peers\"");
  if (start == std::string::npos) return;
  const std::string text = answer.substr(start);
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "all peers in whole LAN:%s", text.c_str());
  try {
    auto json = std::make_shared<Json::Value>();
    if (!parseJson(text, json) || !json->isObject()) return;
    const Json::Value* peers = message_detail::findMember(*json, "peers");
    if (!peers || !peers->isArray()) return;
    std::unique_lock lock(mPeersLock);
    const Json::ArrayIndex count = peers->size();
    // The limit counts elements read, not peers accepted, so a long list of unusable entries ends
    // here as well.
    for (Json::ArrayIndex i = 0; i < count && i < mOptions.maxPeers; ++i) {
      const Json::Value& element = (*peers)[i];
      std::string ip;
      std::string deviceId;
      message_detail::readBoundedString(element, "ip", kMaxTextBytes, &ip);
      // A missing or oversized id does not cost the peer its place: it is kept by address, and a
      // later online presence from there fills in the id.
      if (!message_detail::readBoundedString(element, "device_id", kMaxIdBytes, &deviceId)) {
        deviceId.clear();
      }
      if (ip.empty() || sdk::common::StartsWith(ip, "0.", true) || !isIpv4(ip)) continue;
      rememberPeerLocked(ip, deviceId);
    }
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "PeerDeviceDiscovery::getAllPeersIp throw exception=%s", e.what());
  }
}

// The caller must hold mPeersLock exclusively. With room for two peers, remembering A, B, A and
// then C evicts B, because the second A gave that entry a newer order than B's.
void PeerDeviceDiscovery::rememberPeerLocked(const std::string& ip, const std::string& deviceId) {
  auto it = mPeers.find(ip);
  if (it == mPeers.end()) {
    if (mOptions.maxPeers == 0) return;
    if (mPeers.size() >= mOptions.maxPeers) evictOldest(mPeers);
    it = mPeers.emplace(ip, PeerEntry{}).first;
  }
  it->second.deviceId = deviceId;
  it->second.order = ++mPeerOrder;
}

void PeerDeviceDiscovery::sendMessageToIp(const std::string& ip, int /*port*/,
                                          const std::shared_ptr<UserPresenceMessage>& presence) {
  if (!senderAvailable()) {
    LogMgr::error(kTag, "in PeerDeviceDiscovery::sendMessageToIp,the sender is NULL.......");
    return;
  }
  // Goes out on the unicast route, so noteSendResult remembers failures separately for each
  // destination.
  send(ip, presence->toString(), kUnicastRoute, false);
}

std::shared_ptr<UserPresenceMessage> PeerDeviceDiscovery::parseMessage(const std::string& text) {
  auto json = std::make_shared<Json::Value>();
  if (!parseJson(text, json) || !json->isObject()) return nullptr;
  const Json::Value* type = message_detail::findMember(*json, "msg_type");
  // The type is checked before reading, so another kind of message is not taken for a presence.
  // Every failure in this method gives a null pointer.
  if (!type || !type->isString() || type->asString() != kMsgTypeUserPresence) return nullptr;
  auto presence = std::make_shared<UserPresenceMessage>();
  if (!presence->read(json)) return nullptr;
  return presence;
}

bool PeerDeviceDiscovery::isDuplicateMessage(const UserPresenceMessage& message,
                                             const std::string& ip, std::string* firstIp) {
  // Without a sender, a type or an id nothing can be told apart: never a duplicate.
  if (sdk::common::isBlank(message.mFrom) || sdk::common::isBlank(message.mMsgType) ||
      sdk::common::isBlank(message.mMsgId)) {
    return false;
  }
  std::lock_guard lock(mSendersLock);
  auto it = mLastMsgIds.find(message.mFrom);
  // Only the latest id of each sender is kept, so an older id that returns after a newer one
  // counts as new. A duplicate leaves the entry untouched, and further copies still report the
  // address of the first.
  if (it != mLastMsgIds.end() && it->second.msgId == message.mMsgId) {
    if (firstIp) *firstIp = it->second.ip;
    return true;
  }
  if (it == mLastMsgIds.end()) {
    if (mOptions.maxSenders == 0) return false;
    // The sender whose last new message is oldest makes room, so a stream of invented senders
    // cannot grow the map past maxSenders.
    if (mLastMsgIds.size() >= mOptions.maxSenders) evictOldest(mLastMsgIds);
    it = mLastMsgIds.emplace(message.mFrom, SenderEntry{}).first;
  }
  it->second.msgId = message.mMsgId;
  it->second.ip = ip;
  it->second.order = ++mSenderOrder;
  return false;
}

void PeerDeviceDiscovery::onPacket(const std::string& ip, std::shared_ptr<Packet> packet) {
  try {
    // The cast gives null for a null packet as well as for another packet type, and both end in
    // the warning below.
    auto* general = dynamic_cast<GeneralPacket*>(packet.get());
    std::shared_ptr<UserPresenceMessage> presence =
        general ? parseMessage(general->getBody()) : nullptr;
    if (!presence) {
      LogMgr::warn(kTag, "Parse json failed!");
      return;
    }
    std::string firstIp;
    // Done before the checks below, so this device's own messages are recorded too.
    const bool duplicate = isDuplicateMessage(*presence, ip, &firstIp);
    if (presence->mFrom == LocalUserManager::getLocalUserId()) {
      LogMgr::trace(kTag, "ignore discovery message from me.");
      return;
    }
    if (!isIpv4(ip)) {
      LogMgr::warn(kTag, "discovery datagram from a bad address ignored");
      return;
    }
    if (duplicate) {
      LogMgr::trace(kTag, "ignore duplicate discovery message.");
      // The same datagram from a second address: a device on two links of the network.
      if (firstIp != ip && !firstIp.empty()) {
        // The copy carries the second address, while firstIp names the one the first copy came
        // from.
        presence->mIp = ip;
        UserManager::onBroadcastCopy(presence, firstIp);
      }
      return;
    }
    // A blank addressee marks a broadcast. The exchange returns the old value, so this block is
    // entered at most once until the flag is cleared.
    if (sdk::common::isBlank(presence->mTo) && !mSupportBroadcast.exchange(true)) {
      bool havePeers = false;
      {
        std::shared_lock lock(mPeersLock);
        havePeers = !mPeers.empty();
      }
      if (havePeers && gInternetEnabled) {
        LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "receive broadcast message, stop register to cloud");
      }
    }
    if (LogMgr::minimumLevel() <= LOG_DEBUG) {
      LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "PeerDeviceDiscovery::onPacket type=%s, packet=%s",
                    presence->mMsgType.c_str(), packet->toString().c_str());
    }
    // The datagram's source is the address this device reaches the peer on.
    presence->mIp = ip;
    processPresenceMessage(presence);
    // Answered after processing, so a sender whose answer is withheld is still recorded as a peer.
    if (presence->mForceResponse && mRunning) {
      // Bounded per source: a flood of presences that ask for answers from one address
      // gets a few, and every other address is still answered.
      if (!mAnswerLimiter.allow(ip)) {
        LogMgr::trace(kTag, "answer to %s withheld: it asked too often", ip.c_str());
        return;
      }
      auto answer = LocalUserManager::generatePresenceMessage();
      answer->mTo = presence->mFrom;
      // An answer must not ask for one in turn, or two devices would keep answering each other.
      answer->mForceResponse = false;
      sendMessageToIp(ip, mOptions.port, answer);
    }
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "discovery datagram from %s dropped: %s", ip.c_str(), e.what());
  } catch (...) {
    LogMgr::error(kTag, "discovery datagram from %s dropped", ip.c_str());
  }
}

void PeerDeviceDiscovery::processPresenceMessage(
    const std::shared_ptr<UserPresenceMessage>& presence) {
  // Leaves the peer table and UserManager untouched, yet onPacket still answers such a presence if
  // it asks.
  if (presence->mMsgVer == 210) return;
  if (!presence->mOnline) {
    LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "PeerDeviceDiscovery::processPresenceMessage id=%s offline",
                  presence->mUserId.c_str());
    // Looked up before mPeersLock is taken, so that lock is not held during the call. A goodbye
    // from an unknown user changes nothing.
    std::optional<UserInfo> user = UserManager::findUserById(presence->mUserId);
    if (!user) return;
    // Only the address the presence came from stops being announced to: another address
    // that says the device leaves does not end the device's own.
    std::unique_lock lock(mPeersLock);
    auto it = mPeers.find(presence->mIp);
    if (it != mPeers.end() && it->second.deviceId == presence->mUserId) mPeers.erase(it);
  } else {
    std::unique_lock lock(mPeersLock);
    // Also refreshes the entry's order, so peers that keep announcing themselves are the last to
    // be evicted.
    rememberPeerLocked(presence->mIp, presence->mUserId);
  }
  LogMgr::debug(LOG_MODULE_DISCOVERY, kTag, "UserManager::onBroadcastDiscovery");
  // The lock taken in either branch above has been released by now, so UserManager runs without
  // it.
  UserManager::onBroadcastDiscovery(presence);
}

}  // namespace sdk::channel
