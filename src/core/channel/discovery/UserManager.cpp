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

// Forgets every address but the record's own: a device seen anew (or moved) starts over.
void forgetOtherAddresses(UserInfo* user) {
  user->aliasIp.clear();
  user->conflictIp.clear();
  user->conflictSeen = 0;
  user->suspectIp.clear();
  user->suspectSeen = 0;
}

void updateUserFromPresence(UserInfo* user, const UserPresenceMessage& p, uint32_t now,
                            bool viaPipe) {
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
    // Over a pipe a presence names only the pipe's own end, not the device's addresses.
    if (!viaPipe) user->announced = p.mAnnounced;
  } else {
    user->ip.clear();
    user->ssid.clear();
    user->port = 0;
    user->announced.clear();
    forgetOtherAddresses(user);
  }
}

bool listsAddress(const std::string& announced, const std::string& ip) {
  for (const std::string& address : splitAddresses(announced)) {
    if (equalsNoCase(address, ip)) return true;
  }
  return false;
}

// Whether the record's address has not announced the device for the time-out (and holds no
// pipe): the device is no longer there.
bool addressSilent(const UserInfo& user, uint32_t now) {
  return !user.hasPipe && now - user.lastSeen >= UserManager::kUserTimeoutMs;
}

// Where a presence comes from, as the record of its device sees it. A device keeps the address
// it was first seen at while that address still announces it: a neighbour that announces the
// same id (and name) from an address of its own must not draw the device's connections to
// itself. A device that moved is followed once its old address has been silent for the
// time-out; one on two links of one network (wired and wireless) is reached at its first.
enum class Origin {
  Own,    // the record's address, or the record has none (new, offline): taken as it comes
  Alias,  // the device's own second address: counts for the device, its address stays
  Moved,  // the record's address has been silent for the time-out: the device moved here
  Other,  // another address while the record's still announces the device: not used
};

Origin originOf(const UserInfo& user, const UserPresenceMessage& p, bool viaPipe, uint32_t now) {
  // A presence without an address (one made here) is taken as the device's own.
  if (!user.online || user.ip.empty() || p.mIp.empty() || equalsNoCase(user.ip, p.mIp)) {
    return Origin::Own;
  }
  if (addressSilent(user, now)) return Origin::Moved;
  if (!user.aliasIp.empty() && equalsNoCase(user.aliasIp, p.mIp)) return Origin::Alias;
  // A device on two links lists both addresses in its presences. Each side must list the
  // other: a neighbour that lists the device's address beside its own does not make it so.
  // Over a pipe a presence names only the pipe's end, so there the device's own list decides,
  // unless another address already claims the device.
  if (listsAddress(user.announced, p.mIp) &&
      (listsAddress(p.mAnnounced, user.ip) || (viaPipe && user.conflictIp.empty()))) {
    return Origin::Alias;
  }
  return Origin::Other;
}

std::string describe(const UserInfo& user) {
  return user.id + " (" + sdk::common::WStringToNarrow(user.name) + ")";
}

// The address is the device's own second one: remembered so, and no longer a suspect or a
// conflict. Listeners hear of a conflict that ends.
void takeAlias(UserInfo* user, const std::string& ip, Events* events) {
  if (equalsNoCase(user->aliasIp, ip)) return;
  user->aliasIp = ip;
  LogMgr::info(kTag, "device %s is also at %s, its own second address; reached at %s",
               describe(*user).c_str(), ip.c_str(), user->ip.c_str());
  if (equalsNoCase(user->suspectIp, ip)) {
    user->suspectIp.clear();
    user->suspectSeen = 0;
  }
  if (equalsNoCase(user->conflictIp, ip)) {
    user->conflictIp.clear();
    user->conflictSeen = 0;
    if (user->online) events->emplace_back(UserEventType::Online, *user);
  }
}

// A presence of the device from an address that is not its own (Origin::Other). Heard once, the
// address is a suspect (a device's own second address shows itself as such at once, by the
// same presence coming from both); heard again, it is a conflict: logged, and the listeners
// hear the device again (an online event) so that whoever shows it says so. Nothing of the
// presence changes the record otherwise.
void noteOtherAddress(UserInfo* user, const UserPresenceMessage& p, uint32_t now, Events* events) {
  const std::string& ip = p.mIp;
  if (!p.mOnline) {
    // The other address leaves: it no longer claims the device.
    if (equalsNoCase(user->suspectIp, ip)) user->suspectIp.clear();
    if (equalsNoCase(user->conflictIp, ip)) {
      user->conflictIp.clear();
      LogMgr::info(kTag, "device %s is no longer announced from %s", describe(*user).c_str(),
                   ip.c_str());
      events->emplace_back(UserEventType::Online, *user);
    }
    return;
  }
  if (equalsNoCase(user->conflictIp, ip)) {
    user->conflictSeen = now;
    return;
  }
  if (!equalsNoCase(user->suspectIp, ip) ||
      now - user->suspectSeen >= UserManager::kUserTimeoutMs) {
    user->suspectIp = ip;
    user->suspectSeen = now;
    return;
  }
  user->suspectIp.clear();
  user->suspectSeen = 0;
  user->conflictIp = ip;
  user->conflictSeen = now;
  LogMgr::warn(kTag,
               "device %s is announced from %s too, which is not its address: it stays at %s, "
               "where it was first seen and still announces itself, and %s is not used to reach "
               "it (a neighbour may be posing as it)",
               describe(*user).c_str(), ip.c_str(), user->ip.c_str(), ip.c_str());
  events->emplace_back(UserEventType::Online, *user);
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
    if (equalsNoCase(user.ip, ip) || equalsNoCase(user.aliasIp, ip)) return user;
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
      const Origin origin = originOf(*user, p, viaPipe, now);
      if (origin == Origin::Other) {
        noteOtherAddress(user, p, now, &events);
      } else {
        if (origin == Origin::Moved) {
          LogMgr::info(kTag, "device %s moved from %s to %s (silent there for %u s)",
                       describe(*user).c_str(), user->ip.c_str(), p.mIp.c_str(),
                       (now - user->lastSeen) / 1000);
          forgetOtherAddresses(user);
        }
        const bool wasOnline = user->online;
        const int32_t oldStatus = user->status;
        if (origin == Origin::Alias && p.mOnline) {
          // The device speaks from its second address: it is heard, and stays reached, and
          // timed out, at its first.
          takeAlias(user, p.mIp, &events);
          const UserInfo kept = *user;
          updateUserFromPresence(user, p, now, viaPipe);
          user->ip = kept.ip;
          user->port = kept.port;
          user->lastSeen = kept.lastSeen;
          user->announced = kept.announced;
        } else {
          updateUserFromPresence(user, p, now, viaPipe);
        }
        change(*user, wasOnline, oldStatus, events);
        // Whoever keeps the device's address learns the new one.
        if (origin == Origin::Moved && user->online) {
          events.emplace_back(UserEventType::Online, *user);
        }
      }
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

void UserManager::onBroadcastCopy(const std::shared_ptr<UserPresenceMessage>& copy,
                                  const std::string& firstIp) {
  if (!copy || !copy->mOnline || copy->mIp.empty() || equalsNoCase(copy->mIp, firstIp)) return;
  Registry& r = registry();
  Events events;
  bool fromOwnAddress = false;
  {
    std::unique_lock lock(r.usersMutex);
    auto it = r.users.find(copy->mUserId);
    if (it == r.users.end() || !it->second.online || it->second.ip.empty()) return;
    UserInfo& user = it->second;
    if (equalsNoCase(user.ip, firstIp)) {
      takeAlias(&user, copy->mIp, &events);
    } else if (equalsNoCase(user.ip, copy->mIp)) {
      // The copy from the device's own address came second: the first, taken for another
      // address's, changed nothing, so this one counts as the presence it is.
      takeAlias(&user, firstIp, &events);
      fromOwnAddress = true;
    }
  }
  fire(events);
  if (fromOwnAddress) onBroadcastDiscovery(copy);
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
      const uint32_t now = nowMs();
      auto it = r.users.find(kick->mFrom);
      if (it != r.users.end()) {
        const UserInfo& record = it->second;
        // Only the device itself refuses this one: a kick in its name from an address that is
        // not its own, while its own still announces it, is a neighbour's.
        if (record.online && !record.ip.empty() && !equalsNoCase(record.ip, senderIp) &&
            !equalsNoCase(record.aliasIp, senderIp) && !addressSilent(record, now)) {
          LogMgr::warn(kTag, "kick-off in the name of %s from %s ignored: the device is at %s",
                       describe(record).c_str(), senderIp.c_str(), record.ip.c_str());
          return;
        }
      }
      const bool known = it != r.users.end();
      UserInfo* user = findOrInsertLocked(r, kick->mFrom, now, &events);
      if (!user) return;
      if (!known) user->online = true;
      if (!equalsNoCase(user->aliasIp, senderIp)) {
        user->ip = sdk::common::sanitizeUtf8(senderIp, kMaxTextBytes);
      }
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
      if (user.online && addressSilent(user, now)) {
        user.online = false;
        user.ip.clear();
        user.hasPipe = false;
        forgetOtherAddresses(&user);
        events.emplace_back(UserEventType::Offline, user);
        continue;
      }
      if (!user.suspectIp.empty() && now - user.suspectSeen >= kUserTimeoutMs) {
        user.suspectIp.clear();
      }
      if (!user.conflictIp.empty() && now - user.conflictSeen >= kUserTimeoutMs) {
        LogMgr::info(kTag, "device %s is no longer announced from %s", describe(user).c_str(),
                     user.conflictIp.c_str());
        user.conflictIp.clear();
        if (user.online) events.emplace_back(UserEventType::Online, user);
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
