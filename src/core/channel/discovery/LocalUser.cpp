/*
 * Keeps one process-wide record of the local device and builds presences from it. The static
 * methods of LocalUserManager reach the record through readLocal or changeLocal, which take a
 * shared or an exclusive lock around a small callback. Readers leave with copies, so nothing
 * outside this code holds a reference into the guarded state. The HTTP port is a separate atomic
 * outside that lock, so a reader may see it change independently of the rest.
 */
#include "core/channel/discovery/LocalUser.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

std::atomic<int32_t> gHttpPort{2999};

namespace {
// The tag differs from the class name, so look for these log lines under "UserManager".
const char* const kTag = "UserManager";

// The members below the mutex may be touched only while it is held, which is why access goes
// through the two helpers.
struct LocalState {
  std::shared_mutex mutex;
  UserInfo user;
  std::string presenceSsid;
  std::string originSsid;
};

LocalState& state() {
  // Constructed on first use, which the language makes thread-safe, so static initializers in
  // other source files can call in early.
  static LocalState s;
  return s;
}

// What a reader takes of the local state, under its lock shared with other readers.
template <typename Read>
auto readLocal(Read read) {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  // The plain auto return type yields a value, never a reference, so the copy is complete before
  // the lock is released. The const view keeps a callback from writing while other readers are
  // inside.
  return read(std::as_const(s));
}

// A change of the local state, under its lock alone.
template <typename Change>
void changeLocal(Change change) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  // The mutex is not recursive: a callback that called another LocalUserManager method would try
  // to lock it again on the same thread, so callbacks only touch the state they are given.
  change(s);
}

std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += '#';
    out += a;
  }
  return out;
}
}  // namespace

std::vector<std::string> splitAddresses(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= because start may equal the size after a trailing '#'. For "a##b" the rounds
  // cover [0,1), [2,2) and [3,4), giving a and b; then start is 5 and the loop ends. An empty list
  // gives an empty vector.
  while (start <= list.size()) {
    std::size_t end = list.find('#', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void LocalUserManager::init(const std::string& id, const std::wstring& name, int32_t icon,
                            const std::string& appId, int32_t appVer, int32_t osVer,
                            int32_t screenWidth, int32_t screenHeight,
                            const std::string& osType, const std::string& deviceCategory,
                            const std::string& deviceModel,
                            const std::string& releaseChannel) {
  // All fields change under one lock, so no reader sees a new id beside an old name.
  changeLocal([&](LocalState& s) {
    UserInfo& u = s.user;
    u.id = id;
    u.name = name;
    u.icon = icon;
    u.appId = appId;
    u.appVer = appVer;
    u.osVer = osVer;
    u.screenWidth = screenWidth;
    u.screenHeight = screenHeight;
    u.osType = osType;
    u.deviceCategory = deviceCategory;
    u.deviceModel = deviceModel;
    u.releaseChannel = releaseChannel;
    u.online = false;
    u.status = USER_STATUS_IDLE;
  });
}

void LocalUserManager::printLocalUser(const std::string& id, const std::wstring& name,
                                      int32_t icon, const std::string& appId, int32_t appVer,
                                      const std::string& releaseChannel, int32_t osVer,
                                      const std::string& osType, int32_t screenWidth,
                                      int32_t screenHeight, const std::string& deviceCategory,
                                      const std::string& deviceModel) {
  LogMgr::info(kTag, "LocalUser: ver=%d, id=%s, name=%s, model=%s, releaseChannel=%s", appVer,
               id.c_str(), sdk::common::WStringToNarrow(name).c_str(), deviceModel.c_str(),
               releaseChannel.c_str());
  init(id, name, icon, appId, appVer, osVer, screenWidth, screenHeight, osType, deviceCategory,
       deviceModel, releaseChannel);
}

void LocalUserManager::onIpEvent(const std::string& address, bool added, bool multi) {
  changeLocal([&](LocalState& s) {
    std::string& list = s.user.ip;
    if (!multi) {
      // With multi false the added flag is not looked at, and an empty address empties the list.
      list = address;
      return;
    }
    if (address.empty()) return;
    // The list is split, edited and joined again under the same lock, so two events arriving
    // together cannot lose each other's change.
    std::vector<std::string> addresses = splitAddresses(list);
    auto found = std::find(addresses.begin(), addresses.end(), address);
    if (added) {
      if (found == addresses.end()) addresses.push_back(address);
    } else if (found != addresses.end()) {
      addresses.erase(found);
    }
    list = joinAddresses(addresses);
  });
}

std::shared_ptr<UserPresenceMessage> LocalUserManager::generatePresenceMessage() {
  auto presence = std::make_shared<UserPresenceMessage>();
  // The record and the origin SSID are copied in one locked read, so the presence describes a
  // single moment; filling it in then needs no lock.
  const auto [u, originSsid] =
      readLocal([](const LocalState& s) { return std::pair{s.user, s.originSsid}; });
  presence->mOnline = u.online;
  presence->mUserId = u.id;
  presence->mUserName = u.name;
  presence->mUserIcon = u.icon;
  presence->mIp = u.ip;
  presence->mPort = u.port;
  presence->setStatus(u.status);
  presence->mFacts = u;  // the facts part of the record
  presence->mOrgSsid = originSsid;
  return presence;
}

UserInfo LocalUserManager::getLocalUser() {
  // Callers that need several fields to agree should take this copy, since separate getters may
  // straddle a change.
  return readLocal([](const LocalState& s) { return s.user; });
}

std::string LocalUserManager::getLocalUserId() {
  return readLocal([](const LocalState& s) { return s.user.id; });
}

std::wstring LocalUserManager::getLocalUserName() {
  return readLocal([](const LocalState& s) { return s.user.name; });
}

std::string LocalUserManager::getLocalIp() {
  return readLocal([](const LocalState& s) { return s.user.ip; });
}

void LocalUserManager::setOnline(bool online) {
  changeLocal([&](LocalState& s) { s.user.online = online; });
}

void LocalUserManager::setStatus(int32_t status) {
  changeLocal([&](LocalState& s) { s.user.status = status; });
}

void LocalUserManager::setNameAndIcon(const std::wstring& name, int32_t icon) {
  changeLocal([&](LocalState& s) {
    s.user.name = name;
    s.user.icon = icon;
  });
}

void LocalUserManager::setPort(int32_t port) {
  changeLocal([&](LocalState& s) { s.user.port = port; });
}

std::string LocalUserManager::getPresenceSsid() {
  return readLocal([](const LocalState& s) { return s.presenceSsid; });
}

void LocalUserManager::setPresenceSsid(const std::string& ssid) {
  changeLocal([&](LocalState& s) { s.presenceSsid = ssid; });
}

std::string LocalUserManager::getOriginSsid() {
  return readLocal([](const LocalState& s) { return s.originSsid; });
}

void LocalUserManager::setOriginSsid(const std::string& ssid) {
  changeLocal([&](LocalState& s) { s.originSsid = ssid; });
}

void LocalUserManager::resetForTesting() {
  changeLocal([&](LocalState& s) {
    // Unlike init, this also drops the addresses and the port, because the whole record is
    // replaced.
    s.user = UserInfo();
    s.presenceSsid.clear();
    s.originSsid.clear();
    gHttpPort = 2999;
  });
}

}  // namespace sdk::channel
