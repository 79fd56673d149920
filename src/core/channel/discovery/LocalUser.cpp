#include "core/channel/discovery/LocalUser.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

std::atomic<int32_t> gHttpPort{2999};

namespace {
const char* const kTag = "UserManager";

struct LocalState {
  std::shared_mutex mutex;
  UserInfo user;
  std::string presenceSsid;
  std::string originSsid;
};

LocalState& state() {
  static LocalState s;
  return s;
}

std::vector<std::string> splitAddresses(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find('#', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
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

void LocalUserManager::init(const std::string& id, const std::wstring& name, int32_t icon,
                            const std::string& appId, int32_t appVer, int32_t osVer,
                            int32_t screenWidth, int32_t screenHeight,
                            const std::string& osType, const std::string& deviceCategory,
                            const std::string& deviceModel,
                            const std::string& releaseChannel) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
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
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  std::string& list = s.user.ip;
  if (!multi) {
    list = address;
    return;
  }
  if (address.empty()) return;
  std::vector<std::string> addresses = splitAddresses(list);
  auto found = std::find(addresses.begin(), addresses.end(), address);
  if (added) {
    if (found == addresses.end()) addresses.push_back(address);
  } else if (found != addresses.end()) {
    addresses.erase(found);
  }
  list = joinAddresses(addresses);
}

std::shared_ptr<UserPresenceMessage> LocalUserManager::generatePresenceMessage() {
  auto presence = std::make_shared<UserPresenceMessage>();
  UserInfo u;
  std::string originSsid;
  {
    LocalState& s = state();
    std::shared_lock lock(s.mutex);
    u = s.user;
    originSsid = s.originSsid;
  }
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
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.user;
}

std::string LocalUserManager::getLocalUserId() {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.user.id;
}

std::wstring LocalUserManager::getLocalUserName() {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.user.name;
}

std::string LocalUserManager::getLocalIp() {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.user.ip;
}

void LocalUserManager::setOnline(bool online) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.user.online = online;
}

void LocalUserManager::setStatus(int32_t status) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.user.status = status;
}

void LocalUserManager::setNameAndIcon(const std::wstring& name, int32_t icon) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.user.name = name;
  s.user.icon = icon;
}

void LocalUserManager::setPort(int32_t port) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.user.port = port;
}

std::string LocalUserManager::getPresenceSsid() {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.presenceSsid;
}

void LocalUserManager::setPresenceSsid(const std::string& ssid) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.presenceSsid = ssid;
}

std::string LocalUserManager::getOriginSsid() {
  LocalState& s = state();
  std::shared_lock lock(s.mutex);
  return s.originSsid;
}

void LocalUserManager::setOriginSsid(const std::string& ssid) {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.originSsid = ssid;
}

void LocalUserManager::resetForTesting() {
  LocalState& s = state();
  std::unique_lock lock(s.mutex);
  s.user = UserInfo();
  s.presenceSsid.clear();
  s.originSsid.clear();
  gHttpPort = 2999;
}

}  // namespace sdk::channel
