/*
 * Connects a transport, which finds and announces devices, with a node, which carries sessions.
 * The node starts with the finder and takes invitations whether or not a role is running; its port
 * is what the receiver role advertises. Browsing reports flow from the transport through
 * foundPeer() and lostPeer() into the peer list and on as notices. One mutex guards the role
 * flags, the peers and the accepted sessions, and it is released before transport calls and
 * notices.
 */
#include "app/multipeer/ADFinder.h"

#include <json/writer.h>

#include <utility>

#include "core/common/JsonUtils.h"
#include "platform/log/PlatformLog.h"

using platform::multipeer::NearbyNode;
using platform::multipeer::NearbyPeer;
using platform::multipeer::NearbySession;

namespace {

const char* const kTag = "ADFinder";

// The cast matches the exact type held, so a float, a bool or an unsigned value sets `ok` to false
// just as an object does. A double goes through the JSON writer: 2.5 gives "2.5".
std::string numberText(const std::any& value, bool* ok) {
  *ok = true;
  if (const auto* i = std::any_cast<int>(&value)) return std::to_string(*i);
  if (const auto* l = std::any_cast<long>(&value)) return std::to_string(*l);
  if (const auto* ll = std::any_cast<long long>(&value)) return std::to_string(*ll);
  if (const auto* d = std::any_cast<double>(&value)) {
    Json::Value v(*d);
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, v);
  }
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* c = std::any_cast<const char*>(&value)) return *c;
  *ok = false;
  return {};
}

}  // namespace

std::map<std::string, std::any> infoFromContext(const std::vector<std::uint8_t>& context) {
  std::map<std::string, std::any> info;
  auto parsed = std::make_shared<Json::Value>();
  if (context.empty() || !parseJson(std::string(context.begin(), context.end()), parsed) ||
      !parsed->isObject()) {
    return info;
  }
  const Json::Value& root = *parsed;
  for (const auto& key : root.getMemberNames()) {
    const Json::Value& v = root[key];
    if (v.isString()) {
      info[key] = v.asString();
    } else if (v.isBool()) {
      // The order of the tests matters: JsonCpp counts a real with no fraction as an integer, so
      // 2.0 is stored as long long 2 and 2.5 as a double. An unsigned value above the int64 range
      // fails this test and also becomes a double.
      info[key] = v.asBool();
    } else if (v.isInt64()) {
      info[key] = static_cast<long long>(v.asInt64());
    } else if (v.isNumeric()) {
      info[key] = v.asDouble();
    } else {
      info[key] = v;
    }
  }
  return info;
}

std::shared_ptr<ADFinder> ADFinder::initWithName(const std::string& name, Options options) {
  std::shared_ptr<ADFinder> finder(new ADFinder(name, std::move(options)));
  // The node belongs to the finder, so its callback holds the finder weakly; a strong pointer
  // would keep both alive for ever. An invitation that comes after the finder has gone is answered
  // with false.
  std::weak_ptr<ADFinder> weak = finder;
  if (!finder->mNode->start(name, [weak](const NearbyNode::Invitation& invitation,
                                         const std::shared_ptr<NearbySession>& session) {
        auto self = weak.lock();
        return self && self->invited(invitation, session);
      })) {
    platform::logWarning(kTag, "no session listener: this device can neither be found nor invite");
  }
  return finder;
}

ADFinder::ADFinder(std::string name, Options options)
    : mName(std::move(name)),
      mTransport(options.transport ? std::move(options.transport)
                                   : platform::multipeer::makeLinkLocalTransport()),
      mContext(std::move(options.context)) {
  // Node and transport share one instance identifier, so the transport has to be in place before
  // the node is created.
  options.sessions.instance = mTransport->instance();
  mNode = NearbyNode::create(options.sessions);
}

ADFinder::~ADFinder() {
  stopService();
  mNode->stop();
}

void ADFinder::post(const char* name, std::any object, const void* sender) {
  auto& center =
      mContext.center ? *mContext.center : platform::notify::NotificationCenter::defaultCenter();
  center.post(platform::notify::Notification(name, std::move(object), sender));
}

void ADFinder::startServiceAsSender() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mBrowsing) return;
    // Set before browsing starts, because foundPeer() drops whatever arrives while the flag is
    // down. A second call returns above and leaves the list as it is.
    mBrowsing = true;
    mNearbyPeers.clear();
  }
  std::weak_ptr<ADFinder> weak = weak_from_this();
  const bool started = mTransport->startBrowsing(
      {[weak](const NearbyPeer& peer) {
         if (auto self = weak.lock()) self->foundPeer(peer);
       },
       [weak](const std::string& instance) {
         if (auto self = weak.lock()) self->lostPeer(instance);
       }});
  if (!started) {
    // Browsing that cannot start empties the list; it is not reported further.
    std::lock_guard<std::mutex> lock(mMutex);
    mNearbyPeers.clear();
    mBrowsing = false;
  }
}

void ADFinder::startServiceAsReceiverWithInfo(const std::map<std::string, std::any>& info) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : info) {
    bool ok = false;
    std::string text = numberText(value, &ok);
    if (ok) texts[key] = std::move(text);
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // While advertising runs, a further call changes nothing: the info given first stays until
    // stopService(). With {"a": 3, "b": true} the text advertised is only a = "3".
    if (mAdvertising) return;
    mAdvertising = true;
  }
  // Advertising that cannot start is ignored (the transport says why in the log).
  if (!mNode->port() || !mTransport->startAdvertising(mName, mNode->port(), texts)) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAdvertising = false;
  }
}

void ADFinder::stopService() {
  bool browsing = false;
  bool advertising = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Taking and clearing the flags in one step means that of two concurrent calls only one stops
    // each role. Accepted sessions are not touched and go on after the roles stop.
    browsing = std::exchange(mBrowsing, false);
    advertising = std::exchange(mAdvertising, false);
  }
  if (browsing) mTransport->stopBrowsing();
  if (advertising) mTransport->stopAdvertising();
  std::lock_guard<std::mutex> lock(mMutex);
  mNearbyPeers.clear();
}

std::shared_ptr<ADSession> ADFinder::connectToPeerInfo(const std::shared_ptr<ADPeer>& peer,
                                                       const Json::Value& info) {
  if (!peer) return nullptr;
  bool browsing = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    browsing = mBrowsing;
  }
  // The wrapper gets no session here, and `info` is not used.
  if (!browsing || !peer->nearbyPeerID()) return ADSession::create(peer, nullptr, mContext);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, info);
  // The framework may report (a refused connect) before invite() returns: its calls wait for
  // the wrapper under the relay's lock, which is held until the wrapper is in place.
  struct Relay {
    std::mutex mutex;
    std::weak_ptr<ADSession> session;  // guarded by mutex
    // Returns a strong pointer and releases the lock, so a handler runs unlocked while the wrapper
    // is kept alive for the call. Once the wrapper has gone, further calls are dropped.
    std::shared_ptr<ADSession> get() {
      std::lock_guard<std::mutex> lock(mutex);
      return session.lock();
    }
  };
  auto relay = std::make_shared<Relay>();
  NearbySession::Handlers handlers;
  handlers.stateChanged = [relay](NearbySession::State state) {
    if (auto s = relay->get()) s->frameworkHandlers().stateChanged(state);
  };
  handlers.data = [relay](std::vector<std::uint8_t> data) {
    if (auto s = relay->get()) s->sessionDidReceiveData(data);
  };
  handlers.stream = [relay](const std::string& name,
                            std::unique_ptr<platform::multipeer::NearbyByteStream> stream) {
    if (auto s = relay->get()) s->frameworkHandlers().stream(name, std::move(stream));
  };
  std::lock_guard<std::mutex> lock(relay->mutex);
  auto session = mNode->invite(peer->nearbyPeerID(),
                               std::vector<std::uint8_t>(text.begin(), text.end()), handlers);
  auto wrapper = ADSession::create(peer, session, mContext);
  relay->session = wrapper;
  return wrapper;
}

std::vector<std::shared_ptr<ADPeer>> ADFinder::nearbyPeers() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNearbyPeers;
}

void ADFinder::foundPeer(const NearbyPeer& found) {
  auto id = platform::multipeer::nearbyPeerIdOf(found);
  std::shared_ptr<ADPeer> peer;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A report still under way when stopService() cleared the flag must not refill the list.
    if (!mBrowsing) return;
    for (const auto& known : mNearbyPeers) {
      // A peer reported again keeps its first entry and info, and no second notice is posted.
      if (known->nearbyPeerID() == id) return;  // interned: one object per instance
    }
    std::map<std::string, std::any> info;
    for (const auto& [key, value] : found.info) info[key] = value;
    peer = std::make_shared<ADPeer>(id, std::move(info));
    mNearbyPeers.push_back(peer);
  }
  post(kFindPeer, peer, peer.get());
}

void ADFinder::lostPeer(const std::string& instance) {
  std::shared_ptr<ADPeer> peer;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = std::find_if(mNearbyPeers.begin(), mNearbyPeers.end(),
                           [&](const auto& p) { return p->peerID() == instance; });
    if (it == mNearbyPeers.end()) return;
    // Keeps the peer alive past the erase, for the notice. An instance not in the list, such as
    // one cleared by stopService(), gets none.
    peer = *it;
    mNearbyPeers.erase(it);
  }
  platform::logWarning(kTag, "nearby peer %s is gone", instance.c_str());
  post(kLostPeer, peer, peer.get());
}

bool ADFinder::invited(const NearbyNode::Invitation& invitation,
                       const std::shared_ptr<NearbySession>& session) {
  // Every invitation is accepted.
  auto peer = std::make_shared<ADPeer>(invitation.peer, infoFromContext(invitation.context));
  auto wrapper = ADSession::create(peer, session, mContext);
  // The handlers are in place before the notice tells anyone of the session.
  session->setHandlers(wrapper->frameworkHandlers());
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Sessions that ended are let go.
    std::erase_if(mAccepted, [](const auto& s) { return s->status() == 0; });
    mAccepted.push_back(wrapper);
  }
  post(ADSession::kSessionConnected, wrapper, wrapper.get());
  return true;
}
