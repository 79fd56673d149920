#include "core/channel/discovery/UserManager.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "UserManager";

using Events = std::vector<std::pair<UserEventType, UserInfo>>;

struct Registry {
  std::shared_mutex usersMutex;
  std::map<std::string, UserInfo> users;
  UserInfo currentRemoteUser;
  std::size_t capacity = UserManager::kDefaultCapacity;

  std::shared_mutex listenersMutex;
  std::vector<IUserListener*> listeners;

  std::mutex clockMutex;
  UserManager::Clock clock;
};

Registry& registry() {
  static Registry r;
  return r;
}

// What a reader takes of the known users, under their lock shared with other readers.
template <typename Read>
auto readUsers(Read read) {
  Registry& r = registry();
  std::shared_lock lock(r.usersMutex);
  return read(std::as_const(r));
}

uint32_t nowMs() {
  Registry& r = registry();
  UserManager::Clock clock;
  {
    std::lock_guard lock(r.clockMutex);
    clock = r.clock;
  }
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

bool isIpAddress(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

std::string narrowName(const UserInfo& user) { return sdk::common::WStringToString(user.name); }

void copyToCurrentRemoteUser(const UserInfo& user, UserInfo* current) {
  current->id = user.id;
  current->icon = user.icon;
  current->online = user.online;
  current->ip = user.ip;
  current->hasPipe = user.hasPipe;
  current->ssid = user.ssid;
  current->appVer = user.appVer;
  current->appId = user.appId;
  current->deviceCategory = user.deviceCategory;
  current->deviceModel = user.deviceModel;
}

void updateUserFromPresence(UserInfo* user, const UserPresenceMessage& p, uint32_t now) {
  user->appVer = p.mFacts.appVer;
  user->online = p.mOnline;
  user->lastSeen = now;
  if (p.mOnline) {
    user->name = p.mUserName;
    user->icon = p.mUserIcon;
    user->ip = p.mIp;
    user->port = p.mPort;
    user->ssid = p.mSsid;
    static_cast<DeviceFacts&>(*user) = p.mFacts;
    user->kicked = false;
    user->status = p.getStatus();
  } else {
    user->ip.clear();
    user->ssid.clear();
    user->port = 0;
  }
}

// Makes room for one more record (the registry lock held exclusively): evicts the
// least recently seen offline record, else the least recently seen online record
// without a pipe. False when every record is connected.
bool makeRoomLocked(Registry& r, uint32_t now, Events* events) {
  if (r.users.size() < r.capacity) return true;
  auto victim = r.users.end();
  int victimClass = 2;
  uint32_t victimAge = 0;
  for (auto it = r.users.begin(); it != r.users.end(); ++it) {
    const UserInfo& u = it->second;
    if (u.hasPipe || u.pending) continue;
    const int cls = u.online ? 1 : 0;
    const uint32_t age = now - u.lastSeen;
    if (cls < victimClass || (cls == victimClass && age > victimAge)) {
      victim = it;
      victimClass = cls;
      victimAge = age;
    }
  }
  if (victim == r.users.end()) return false;
  LogMgr::debug(kTag, "registry full, evicting user %s", victim->second.id.c_str());
  if (victim->second.online) {
    UserInfo gone = victim->second;
    gone.online = false;
    gone.ip.clear();
    events->emplace_back(UserEventType::Offline, std::move(gone));
  }
  r.users.erase(victim);
  return true;
}

// The record of the id, made (only `id` set) when missing. Null when the registry is
// full of connected users.
UserInfo* findOrInsertLocked(Registry& r, const std::string& id, uint32_t now, Events* events) {
  auto it = r.users.find(id);
  if (it != r.users.end()) return &it->second;
  if (!makeRoomLocked(r, now, events)) {
    LogMgr::warn(kTag, "user registry full (%zu), user %s dropped", r.capacity, id.c_str());
    return nullptr;
  }
  UserInfo fresh;
  fresh.id = id;
  return &r.users.emplace(id, std::move(fresh)).first->second;
}

void fire(const Events& events) {
  for (const auto& [type, user] : events) UserManager::notifyUserChanged(type, user);
}

void callListener(IUserListener* listener, UserEventType type, const UserInfo& user) {
  try {
    listener->onUserChanged(type, user);
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "UserManager::onUserChanged exception:%s", e.what());
  } catch (...) {
    LogMgr::error(kTag, "UserManager::onUserChanged unknown exception");
  }
}

// Checks shared by both presence paths. False when the presence must be ignored.
bool acceptablePresence(const UserPresenceMessage& p) {
  if (p.mUserId == LocalUserManager::getLocalUserId()) return false;
  if (sdk::common::isBlank(p.mUserId)) {
    LogMgr::warn(kTag, "presence without a user id ignored");
    return false;
  }
  if (p.mOnline) {
    if (!BW_ASSERT(!sdk::common::isBlank(p.mIp), "an online presence has an address")) {
      return false;
    }
    if (!isIpAddress(p.mIp)) {
      LogMgr::warn(kTag, "presence of %s with a bad address ignored", p.mUserId.c_str());
      return false;
    }
  }
  return true;
}
}  // namespace

void UserManager::registerListener(IUserListener* listener) {
  if (!listener) return;
  Registry& r = registry();
  {
    std::unique_lock lock(r.listenersMutex);
    r.listeners.push_back(listener);
  }
  std::list<UserInfo> online;
  getOnlineUserCopies(online);
  for (const UserInfo& user : online) callListener(listener, UserEventType::Online, user);
}

void UserManager::unregisterListener(IUserListener* listener) {
  LogMgr::debug(kTag, "UserManager::unregisterListener(%p)", static_cast<void*>(listener));
  Registry& r = registry();
  std::unique_lock lock(r.listenersMutex);
  r.listeners.erase(std::remove(r.listeners.begin(), r.listeners.end(), listener),
                    r.listeners.end());
}

void UserManager::notifyUserChanged(UserEventType type, const UserInfo& user) {
  if (user.id == LocalUserManager::getLocalUserId()) return;
  Registry& r = registry();
  std::vector<IUserListener*> listeners;
  {
    std::shared_lock lock(r.listenersMutex);
    listeners = r.listeners;
  }
  if (listeners.empty()) return;
  LogMgr::debug(kTag, "user %s changed: type = %s", narrowName(user).c_str(),
                userEventTypeName(type));
  for (IUserListener* listener : listeners) callListener(listener, type, user);
}

std::optional<UserInfo> UserManager::findUserById(const std::string& id) {
  return readUsers([&](const Registry& r) -> std::optional<UserInfo> {
    auto it = r.users.find(id);
    if (it == r.users.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<UserInfo> UserManager::findUserByIp(const std::string& ip) {
  if (ip.empty()) return std::nullopt;
  Registry& r = registry();
  std::shared_lock lock(r.usersMutex);
  for (const auto& [id, user] : r.users) {
    if (equalsNoCase(user.ip, ip)) return user;
  }
  return std::nullopt;
}

void UserManager::getOnlineUserCopies(std::list<UserInfo>& users) {
  Registry& r = registry();
  std::shared_lock lock(r.usersMutex);
  for (const auto& [id, user] : r.users) {
    if (user.online) users.push_back(user);
  }
}

std::size_t UserManager::userCount() {
  return readUsers([](const Registry& r) { return r.users.size(); });
}

namespace {

// What both presence paths share: the presence is checked and logged, then under the
// registry's lock its user is found (or, for an online presence, added) and brought up to date
// from it; `change` then adds what the path itself does. The events go out after the lock.
void applyPresence(const std::shared_ptr<UserPresenceMessage>& presence, const char* path,
                   bool viaPipe,
                   const std::function<void(UserInfo&, bool wasOnline, int32_t oldStatus,
                                            Events&)>& change) {
  if (!BW_ASSERT(presence, "a presence is applied to the registry")) {
    return;
  }
  const UserPresenceMessage& p = *presence;
  if (!acceptablePresence(p)) return;
  LogMgr::debug(kTag, "%s remote user presence: userName = %s, hasPipe = %s,online = %d", path,
                sdk::common::WStringToString(p.mUserName).c_str(), viaPipe ? "true" : "false",
                p.mOnline ? 1 : 0);
  Registry& r = registry();
  const uint32_t now = nowMs();
  Events events;
  {
    std::unique_lock lock(r.usersMutex);
    UserInfo* user = nullptr;
    auto it = r.users.find(p.mUserId);
    if (it != r.users.end()) {
      user = &it->second;
    } else if (p.mOnline) {
      user = findOrInsertLocked(r, p.mUserId, now, &events);
    }
    if (user) {
      const bool wasOnline = user->online;
      const int32_t oldStatus = user->status;
      updateUserFromPresence(user, p, now);
      change(*user, wasOnline, oldStatus, events);
    }
  }
  fire(events);
}

}  // namespace

void UserManager::onBroadcastDiscovery(const std::shared_ptr<UserPresenceMessage>& presence) {
  applyPresence(presence, "onBroadcastDiscovery", false,
                [](UserInfo& user, bool wasOnline, int32_t oldStatus, Events& events) {
                  if (!wasOnline && user.online) {
                    events.emplace_back(UserEventType::Online, user);
                  } else if (wasOnline && !user.online) {
                    user.pending = false;
                    user.hasPipe = false;
                    events.emplace_back(UserEventType::Offline, user);
                  } else if (wasOnline && user.online && user.status != oldStatus) {
                    // A user counts as reachable while it receives: leaving that
                    // status reads as going offline, entering it as coming online.
                    if (oldStatus == USER_STATUS_RECEIVE) {
                      events.emplace_back(UserEventType::Offline, user);
                    }
                    if (user.status == USER_STATUS_RECEIVE) {
                      events.emplace_back(UserEventType::Online, user);
                    }
                  }
                });
}

void UserManager::onRemoteUserConnectStatusChanged(
    const std::shared_ptr<UserPresenceMessage>& presence) {
  applyPresence(presence, "onRemoteUserConnectStatusChanged", true,
                [](UserInfo& user, bool, int32_t, Events& events) {
                  user.pending = user.online;
                  user.hasPipe = user.online;
                  if (user.online) {
                    copyToCurrentRemoteUser(user, &registry().currentRemoteUser);
                    events.emplace_back(UserEventType::Connect, user);
                  }
                });
}

void UserManager::onRemoteUserAccepted(const std::string& id, bool accept) {
  Registry& r = registry();
  Events events;
  {
    std::unique_lock lock(r.usersMutex);
    auto it = r.users.find(id);
    if (it == r.users.end()) return;
    UserInfo& user = it->second;
    LogMgr::debug(kTag, "remote user accepted: accept = %s, user = %s", accept ? "yes" : "no",
                  user.toString().c_str());
    user.pending = false;
    if (accept) {
      copyToCurrentRemoteUser(user, &r.currentRemoteUser);
      events.emplace_back(UserEventType::Connect, user);
    } else {
      user.kicked = true;
      if (user.online) {
        user.online = false;
        user.hasPipe = false;
        events.emplace_back(UserEventType::Disconnect, user);
      }
    }
  }
  fire(events);
}

void UserManager::onUserKicked(const std::shared_ptr<UserKickedMessage>& kick,
                               const std::string& senderIp) {
  if (!BW_ASSERT(kick, "a kick-off message is applied to the registry")) {
    return;
  }
  Registry& r = registry();
  const std::string localId = LocalUserManager::getLocalUserId();
  Events events;
  if (!localId.empty() && kick->mUser == localId) {
    LogMgr::debug(kTag, "local user was kicked");
    if (sdk::common::isBlank(kick->mFrom) || kick->mFrom == localId) {
      LogMgr::warn(kTag, "kick message without a usable sender ignored");
      return;
    }
    {
      std::unique_lock lock(r.usersMutex);
      const bool known = r.users.count(kick->mFrom) != 0;
      UserInfo* user = findOrInsertLocked(r, kick->mFrom, nowMs(), &events);
      if (!user) return;
      if (!known) user->online = true;
      user->ip = sdk::common::sanitizeUtf8(senderIp, kMaxTextBytes);
      events.emplace_back(UserEventType::Kickoff, *user);
    }
    fire(events);
    return;
  }
  {
    std::unique_lock lock(r.usersMutex);
    auto it = r.users.find(kick->mUser);
    if (it == r.users.end()) {
      LogMgr::error(kTag, "receive kickOff message but no this user in our list: ip = %s",
                    senderIp.c_str());
      BW_ASSERT_NOT_REACHED("a kick-off comes from a user in the registry");
      return;
    }
    UserInfo& user = it->second;
    LogMgr::debug(kTag, "remote user was kicked: user = %s", user.toString().c_str());
    if (user.online) {
      user.online = false;
      user.hasPipe = false;
      user.kicked = true;
      events.emplace_back(UserEventType::Offline, user);
    }
  }
  fire(events);
}

void UserManager::notifyOnLocalUserDisconnect(const UserInfo* user, const std::string& ip) {
  Registry& r = registry();
  if (!user) {
    UserInfo current = getCurrentRemoteUser();
    // With two peers about (two senders waiting for an answer, say), the closed pipe of one
    // that left first must not end the other's connection.
    if (!ip.empty() && !current.ip.empty() && current.ip != ip) {
      LogMgr::debug(kTag, "notifyOnLocalUserDisconnect: %s is nobody's now", ip.c_str());
      return;
    }
    LogMgr::debug(kTag,
                  "notifyOnLocalUserDisconnect, can not find user by IP,so disconnect "
                  "currentRemoteUser, user = %s",
                  current.toString().c_str());
    // The copy holds no name; listeners that take the event's user as the device's (a peer
    // that went offline before its pipe closed) keep the name the registry knows.
    if (std::optional<UserInfo> known = findUserById(current.id)) current.name = known->name;
    notifyUserChanged(UserEventType::Disconnect, current);
    return;
  }
  LogMgr::debug(kTag, "notifyOnLocalUserDisconnect, user = %s", user->toString().c_str());
  UserInfo reported;
  {
    std::unique_lock lock(r.usersMutex);
    auto it = r.users.find(user->id);
    UserInfo* record = it != r.users.end() ? &it->second : nullptr;
    UserInfo detached = *user;
    if (!record) record = &detached;
    record->pending = false;
    if (!record->online) return;
    record->hasPipe = false;
    reported = *record;
  }
  notifyUserChanged(UserEventType::Disconnect, reported);
}

void UserManager::disconnectAll() {
  Registry& r = registry();
  std::map<std::string, UserInfo> removed;
  {
    std::unique_lock lock(r.usersMutex);
    removed = std::exchange(r.users, {});
  }
  for (auto& [id, user] : removed) {
    user.online = false;
    user.pending = false;
    user.hasPipe = false;
    notifyUserChanged(UserEventType::Offline, user);
  }
}

void UserManager::checkUserTimeout() {
  Registry& r = registry();
  const uint32_t now = nowMs();
  Events events;
  {
    std::unique_lock lock(r.usersMutex);
    for (auto& [id, user] : r.users) {
      if (user.online && !user.hasPipe && now - user.lastSeen >= kUserTimeoutMs) {
        user.online = false;
        user.ip.clear();
        user.hasPipe = false;
        events.emplace_back(UserEventType::Offline, user);
      }
    }
  }
  fire(events);
}

std::string UserManager::getDownloadUrl(const std::string& id) {
  std::optional<UserInfo> user = findUserById(id);
  if (!user || !user->online || user->ip.empty()) return "";
  const std::string host =
      user->ip.find(':') != std::string::npos ? "[" + user->ip + "]" : user->ip;
  return "http://" + host + ":" + std::to_string(user->port) + "/download";
}

UserInfo UserManager::getCurrentRemoteUser() {
  return readUsers([](const Registry& r) { return r.currentRemoteUser; });
}

std::size_t UserManager::capacity() {
  return readUsers([](const Registry& r) { return r.capacity; });
}

void UserManager::setCapacity(std::size_t capacity) {
  Registry& r = registry();
  std::unique_lock lock(r.usersMutex);
  r.capacity = std::max<std::size_t>(capacity, 1);
}

void UserManager::setClock(Clock clock) {
  Registry& r = registry();
  std::lock_guard lock(r.clockMutex);
  r.clock = std::move(clock);
}

void UserManager::resetForTesting() {
  Registry& r = registry();
  {
    std::unique_lock lock(r.usersMutex);
    r.users.clear();
    r.currentRemoteUser = UserInfo();
    r.capacity = kDefaultCapacity;
  }
  {
    std::unique_lock lock(r.listenersMutex);
    r.listeners.clear();
  }
  setClock(nullptr);
}

}  // namespace sdk::channel
