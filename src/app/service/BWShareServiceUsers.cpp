// The sharing service's users: the map of remote users kept from the core's user events,
// the placeholder user of a joined hotspot, connecting and answering users, and the
// observers (send, receive, cloud register) that hear of them on the main loop.
#include <list>

#include "app/foundation/database/BWUserAgent.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "app/service/BWShareServiceInternal.h"
#include "core/channel/discovery/UserManager.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/dispatch/Dispatcher.h"

using bw_share_service_internal::kTag;
using sdk::channel::UserEventType;
using sdk::channel::UserManager;

// --- users -------------------------------------------------------------------------------------

std::vector<BWUserInfoPtr> BWShareService::remoteUsers() const {
  // The vector is a copy, so the caller can walk it without the lock, but its entries are the very
  // objects the map holds: a later core event changes them in the caller's hands too.
  std::lock_guard<std::mutex> lock(mRemoteUserLock);
  std::vector<BWUserInfoPtr> users;
  users.reserve(mRemoteUserMap.size());
  for (const auto& [id, user] : mRemoteUserMap) users.push_back(user);
  return users;
}

BWUserInfoPtr BWShareService::remoteUserWithDeviceId(const std::string& deviceId) const {
  std::lock_guard<std::mutex> lock(mRemoteUserLock);
  auto it = mRemoteUserMap.find(deviceId);
  return it == mRemoteUserMap.end() ? nullptr : it->second;
}

// A device is listed when both sides agree: the core counts it as online and the map here has it
// marked online. The map's lock is taken anew for each device, so the answer is not one snapshot;
// a user may change state while the list is built.
std::vector<sdk::channel::UserInfo> BWShareService::onlineDevices() const {
  std::list<sdk::channel::UserInfo> online;
  UserManager::getOnlineUserCopies(online);
  std::vector<sdk::channel::UserInfo> devices;
  for (sdk::channel::UserInfo& user : online) {
    BWUserInfoPtr known = remoteUserWithDeviceId(user.id);
    if (known && known->isOnline()) devices.push_back(std::move(user));
  }
  return devices;
}

// The observer is held weakly, so the caller has to keep it alive. Passing null removes the
// current one and ends there; otherwise the users already online are replayed to it as Online
// events.
void BWShareService::setSendDelegate(const std::shared_ptr<BWShareServiceSendDelegate>& delegate) {
  {
    std::lock_guard<std::mutex> lock(mDelegateLock);
    mSendDelegate = delegate;
  }
  if (!delegate) return;
  // The new observer hears about the users already known.
  std::vector<BWUserInfoPtr> known;
  if (auto airDrop = this->airDrop()) known = airDrop->availableUsers();
  std::list<sdk::channel::UserInfo> online;
  UserManager::getOnlineUserCopies(online);
  for (const sdk::channel::UserInfo& cppUser : online) {
    if (cppUser.status == sdk::channel::USER_STATUS_SEND) continue;
    // This user is built from the core's copy rather than taken from mRemoteUserMap, so an
    // observer should match users by device id, not by pointer.
    BWUserInfoPtr user = BWUserInfo::initWithCppUser(cppUser);
    if (!user->deviceId().empty() && user->isOnline()) known.push_back(user);
  }
  static constexpr int32_t event = static_cast<int32_t>(UserEventType::Online);
  for (const BWUserInfoPtr& user : known) {
    // The observer is looked up when the posted block runs, so if another one is set before then,
    // the replay goes to that one.
    callSendDelegate([user](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, event); });
  }
}

// Held weakly like the send observer, but nothing is replayed: a receive observer hears only of
// events that reach it after it is set.
void BWShareService::setReceiveDelegate(
    const std::shared_ptr<BWShareServiceReceiveDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  mReceiveDelegate = delegate;
}

std::shared_ptr<BWShareServiceSendDelegate> BWShareService::sendDelegate() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mSendDelegate.lock();
}

std::shared_ptr<BWShareServiceReceiveDelegate> BWShareService::receiveDelegate() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mReceiveDelegate.lock();
}

void BWShareService::setCloudRegisterListener(
    const std::shared_ptr<CloudRegisterListener>& listener) {
  bool connected = false;
  {
    std::lock_guard<std::mutex> lock(mDelegateLock);
    mCloudRegisterListener = listener;
    connected = mIsConnectedCloud;
  }
  // Called after the lock is released, because mDelegateLock is not recursive and a listener
  // asking isConnectedCloud() from its callback would deadlock. The call is made directly on the
  // caller's thread, not posted to the main loop.
  if (listener) listener->onOnlineCloudConnected(connected);
}

std::shared_ptr<CloudRegisterListener> BWShareService::cloudRegisterListener() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mCloudRegisterListener;
}

bool BWShareService::isConnectedCloud() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mIsConnectedCloud;
}

void BWShareService::setIsConnectedCloud(bool connected) {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  mIsConnectedCloud = connected;
}

void BWShareService::mainAsync(std::function<void()> fn) { mDispatcher->main().async(std::move(fn)); }

// The captured self keeps the service alive until the block has run. An observer that has gone by
// then is skipped, and no lock is held while fn runs, so an observer may call back into the
// service.
void BWShareService::callSendDelegate(std::function<void(BWShareServiceSendDelegate&)> fn) {
  auto self = shared_from_this();
  mainAsync([self, fn = std::move(fn)] {
    if (auto delegate = self->sendDelegate()) fn(*delegate);
  });
}

void BWShareService::callReceiveDelegate(std::function<void(BWShareServiceReceiveDelegate&)> fn) {
  auto self = shared_from_this();
  mainAsync([self, fn = std::move(fn)] {
    if (auto delegate = self->receiveDelegate()) fn(*delegate);
  });
}

// The user is found in one of three ways: by its id in the map, as the real device behind the
// hotspot placeholder, or as a new record. For example, with a placeholder under kHotspotDeviceId,
// a device "d1" with the same name, icon and system takes over that object, which moves to the key
// "d1"; observers holding the pointer keep a valid user.
void BWShareService::onCoreUserChanged(UserEventType event, const sdk::channel::UserInfo& cppUser) {
  BWUserInfoPtr user;
  bool save = false;
  {
    std::lock_guard<std::mutex> lock(mRemoteUserLock);
    auto it = mRemoteUserMap.find(cppUser.id);
    if (it != mRemoteUserMap.end()) {
      user = it->second;
      save = user->updateWithCppUser(cppUser);
    } else {
      BWUserInfoPtr placeholder = hotspotStandInLocked(
          sdk::common::WStringToString(cppUser.name), cppUser.icon, cppUser.osType);
      if (placeholder) {
        // The real device behind the joined hotspot replaces its placeholder.
        save = placeholder->updateWithCppUser(cppUser);
        // The placeholder already carries the real id here, so its old key has to be named by the
        // constant; deviceId() now gives the new key.
        mRemoteUserMap.erase(kHotspotDeviceId);
        mRemoteUserMap[placeholder->deviceId()] = placeholder;
        mHotspotDeviceId = placeholder->deviceId();
        user = placeholder;
      } else {
        user = BWUserInfo::initWithCppUser(cppUser);
        save = true;
      }
    }
    if (user->deviceId().empty()) return;
    switch (event) {
      case UserEventType::Offline:
      case UserEventType::Kickoff:
      case UserEventType::Disconnect:
        // A user that leaves stays in the map, marked offline, so its object is reused when it
        // returns. One first heard of through a leaving event is not added.
        user->setOnline(false);
        break;
      case UserEventType::Online:
      case UserEventType::Connect:
        user->setOnline(true);
        mRemoteUserMap[user->deviceId()] = user;
        break;
    }
  }
  // The observers hear of the user before the row is written: the write waits for the disk,
  // and a user coming online should not wait for it.
  const int32_t code = static_cast<int32_t>(event);
  callSendDelegate([user, code](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, code); });
  callReceiveDelegate(
      [user, code](BWShareServiceReceiveDelegate& d) { d.remoteUserChanged(user, code); });
  // Written for a new record or when the update asked for it, and after mRemoteUserLock is
  // released, so that readers of the map do not wait for the disk.
  if (save) BWUserAgent().save(*user);
}

// The result speaks only of the share channel. A user with a peer is passed to AirDrop and still
// gives false, so false is not proof that nothing was begun.
bool BWShareService::connectUser(const BWUserInfoPtr& user) {
  if (!user) return false;
  if (auto peer = user->peer()) {
    ensureAirDrop()->connectToPeer(peer);
    return false;
  }
  const std::string address = user->hostAddress();
  if (address.empty()) return false;
  return mShareChannel->connectToServer(address, BWUserInfo::localUser()->hostAddress());
}

void BWShareService::acceptUserWithValue(const BWUserInfoPtr& user, bool accept) {
  if (!user) return;
  // An answer given while sharing is stopped is dropped, not kept for the next start.
  if (!mShareChannel->getMessageChannel()) {
    LogMgr::warn(kTag, "answer to %s dropped: sharing is stopped", user->deviceId().c_str());
    return;
  }
  mShareChannel->acceptUser(user->deviceId(), accept);
}

BWUserInfoPtr BWShareService::findHotspotUserByNameWithIconWithOsType(
    const std::string& name, int32_t icon, const std::string& osType) const {
  std::lock_guard<std::mutex> lock(mRemoteUserLock);
  // The Locked methods expect mRemoteUserLock to be held already. It is not recursive, so calling
  // this public form from under the lock would deadlock.
  return findHotspotUserLocked(name, icon, osType);
}

namespace {

bool wears(const BWUserInfo& user, const std::string& name, int32_t icon,
           const std::string& osType) {
  return user.userName() == name && user.userIcon() == icon && user.osType() == osType;
}

}  // namespace

BWUserInfoPtr BWShareService::findHotspotUserLocked(const std::string& name, int32_t icon,
                                                    const std::string& osType) const {
  // Any known user may match, not just the hotspot's, and the first match wins;
  // hotspotStandInLocked is the stricter search.
  for (const auto& [id, user] : mRemoteUserMap) {
    if (wears(*user, name, icon, osType)) return user;
  }
  return nullptr;
}

BWUserInfoPtr BWShareService::hotspotStandInLocked(const std::string& name, int32_t icon,
                                                   const std::string& osType) const {
  // Only the user standing for the joined hotspot may become the device found behind it. Any
  // other known device that wears the same name, icon and system is a device of its own: taken
  // over, its record would carry the newcomer's id under its own key, and what is sent to one
  // would reach the other.
  if (mHotspotDeviceId.empty()) return nullptr;
  // The remembered id may have no entry in the map, since setHotspotDeviceId stores an id without
  // checking it.
  const auto standing = mRemoteUserMap.find(mHotspotDeviceId);
  if (standing == mRemoteUserMap.end() || !wears(*standing->second, name, icon, osType)) {
    return nullptr;
  }
  return standing->second;
}

std::string BWShareService::hotspotDeviceId() const {
  std::lock_guard<std::mutex> lock(mRemoteUserLock);
  return mHotspotDeviceId;
}

void BWShareService::setHotspotDeviceId(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(mRemoteUserLock);
  mHotspotDeviceId = deviceId;
}

// Gives the owner of the joined hotspot a user before discovery has found it. Mode "A" yields an
// android phone and "E" a windows pc; a mode such as "C" returns null and leaves the map and the
// hotspot id untouched.
BWUserInfoPtr BWShareService::buildFakeUserForHotspot() {
  std::optional<BWBrindlowWifiInfo> info = BWNetworkUtils::brindlowWifiInfo();
  if (!info) return nullptr;
  std::string osType;
  std::string category;
  const std::string mode = info->workMode;
  if (mode == "A" || mode == "B" || mode == "F") {
    osType = "android";
    category = "phone";
  } else if (mode == "E") {
    osType = "windows";
    category = "pc";
  } else {
    return nullptr;
  }
  BWUserInfoPtr user;
  {
    std::lock_guard<std::mutex> lock(mRemoteUserLock);
    const std::string name = info->userName.value_or("");
    const auto icon = static_cast<int32_t>(info->iconIndex);
    // A known user that looks the same is reused, so that one device is not listed twice; it takes
    // the hotspot's server address, which connectUser will dial.
    user = findHotspotUserLocked(name, icon, osType);
    if (user) {
      user->setOnline(true);
      user->setHostAddress(info->serverAddress());
    } else {
      user = std::make_shared<BWUserInfo>();
      user->setDeviceId(kHotspotDeviceId);
      user->setHostAddress(info->serverAddress());
      user->setUserName(name);
      user->setUserIcon(icon);
      user->setOsType(osType);
      user->setDeviceCategory(category);
      user->setStatus(sdk::channel::USER_STATUS_RECEIVE);
      user->setOnline(true);
      mRemoteUserMap[kHotspotDeviceId] = user;
    }
    // This is the user's own id when one was reused, otherwise kHotspotDeviceId. stopShareChannel
    // uses it to remove the user and report it offline.
    mHotspotDeviceId = user->deviceId();
  }
  static constexpr int32_t online = static_cast<int32_t>(UserEventType::Online);
  callSendDelegate([user](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, online); });
  return user;
}
