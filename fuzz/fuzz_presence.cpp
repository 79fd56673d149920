// Datagrams on the presence port, from bytes to users: the receiver's text of a datagram,
// the discovery's parse and answer, and the user registry it feeds. Then the same bytes as
// a relay server's list of peers. Nothing is sent: the discovery's datagrams are captured.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/channel/discovery/DiscoveryReceiver.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/PeerDeviceDiscovery.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/wire/Packet.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"

using namespace sdk::channel;
using fuzz::check;

namespace {

// Addresses a datagram may come from (the receiver gives the sender's IPv4 address).
const char* const kSources[] = {"192.168.1.20", "192.168.1.21", "10.0.0.7", "172.16.5.9"};
constexpr std::size_t kCapacity = 4;  // small, so that eviction is reached
constexpr std::size_t kMaxPeers = 4;

void checkUser(const UserInfo& user) {
  check(!user.id.empty() && user.id.size() <= kMaxIdBytes, "a user's id is bounded");
  check(user.id != LocalUserManager::getLocalUserId(), "this device is never a remote user");
  const std::string name = sdk::common::WStringToString(user.name);
  check(name.size() <= kMaxNameBytes, "a user's name is bounded");
  fuzz::checkDisplayable(name);
  fuzz::checkDisplayable(user.deviceModel);
  check(user.port >= 0 && user.port <= 65535, "a user's port is a port");
  check(user.status >= USER_STATUS_IDLE && user.status <= USER_STATUS_GROUP, "a status is known");
  if (user.online) {
    bool known = false;
    for (const char* source : kSources) known = known || user.ip == source;
    check(known, "an online user's address is the datagram's source");
  }
}

// Hears every event of the registry; registered again at each input, after the registry
// was emptied (which drops its listeners too).
class Listener : public IUserListener {
 public:
  void onUserChanged(UserEventType type, const UserInfo& user) override {
    check(userEventTypeName(type)[0] != '\0', "events are of a known type");
    checkUser(user);
    if (type == UserEventType::Online || type == UserEventType::Connect) {
      check(user.online && !user.ip.empty(), "a user reported online has an address");
      const std::optional<UserInfo> known = UserManager::findUserById(user.id);
      check(known.has_value() && known->online, "a user reported online is one the registry has");
    }
  }
};

Listener gListener;

struct Capture {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;  // address, text
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  LocalUserManager::init("local-device-0001", L"Fuzz Host", 1, "app", 100, 17, 1920, 1080, "linux",
                         "pc", "Fuzz Model", "stable");
  LocalUserManager::onIpEvent("192.168.1.10", true, false);
  LocalUserManager::setOnline(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UserManager::resetForTesting();
  UserManager::setCapacity(kCapacity);
  UserManager::registerListener(&gListener);

  auto capture = std::make_shared<Capture>();
  PeerDeviceDiscovery::Options options;
  options.useReceiver = false;
  options.maxPeers = kMaxPeers;
  options.maxSenders = 4;
  options.answerBurst = 1e9;
  options.answersPerSecond = 1e9;
  options.directedBroadcasts = [] { return std::vector<PeerDeviceDiscovery::DirectedBroadcast>{}; };
  // The schedule never gets past its first pause: what is sent is the answers alone, not
  // rounds that depend on how long an input takes.
  options.wait = [](sdk::common::ManualResetEvent& stop, int) {
    while (!stop.Wait(60000)) {
    }
    return true;
  };
  options.send = [capture](const std::string& address, int, const std::string& text) {
    std::lock_guard lock(capture->mutex);
    capture->sent.emplace_back(address, text);
    return true;
  };
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  check(discovery->startPeerDiscovery(), "a discovery starts");

  FuzzedDataProvider input(data, size);
  std::vector<std::string> askers;  // the senders of presences that ask for an answer
  while (input.remaining_bytes() > 0) {
    const char* source = kSources[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const std::string datagram = input.ConsumeRandomLengthString(4096);
    std::string text;
    if (!DiscoveryReceiver::datagramText(datagram.data(), datagram.size(), &text)) continue;
    check(text.size() <= datagram.size() && text.find('\0') == std::string::npos,
          "a datagram's text stops at its first zero byte");
    check(sdk::common::isValidUtf8(text), "only valid UTF-8 reaches the discovery");
    {
      // What the discovery will answer to, read as it reads it.
      auto json = std::make_shared<Json::Value>();
      UserPresenceMessage presence;
      if (parseJson(text, json) && presence.read(json) && presence.mForceResponse &&
          presence.mFrom != LocalUserManager::getLocalUserId()) {
        askers.push_back(presence.mFrom);
      }
    }
    discovery->onPacket(source, std::make_shared<GeneralPacket>(text));
    check(UserManager::userCount() <= kCapacity, "the registry is bounded");
    check(discovery->getPeers().size() <= kMaxPeers, "the known peers are bounded");
  }
  std::list<UserInfo> users;
  UserManager::getOnlineUserCopies(users);
  for (const UserInfo& user : users) checkUser(user);

  // The same bytes as the relay server's answer with the peers of this network.
  discovery->getAllPeersIp(std::string(reinterpret_cast<const char*>(data), size));
  check(discovery->getPeers().size() <= kMaxPeers, "the known peers are bounded");
  discovery->stopPeerDiscovery();

  // Every datagram this device sent is a presence of its own; an answer goes to an asker.
  std::lock_guard lock(capture->mutex);
  for (const auto& [address, text] : capture->sent) {
    auto json = std::make_shared<Json::Value>();
    check(parseJson(text, json), "a sent presence is JSON");
    UserPresenceMessage presence;
    check(presence.read(json), "a sent presence reads back");
    check(presence.mFrom == LocalUserManager::getLocalUserId(), "a sent presence is this device's");
    if (!presence.mTo.empty()) {
      check(std::find(askers.begin(), askers.end(), presence.mTo) != askers.end(),
            "an answer goes only to a device that asked for one");
    }
  }
  return 0;
}
