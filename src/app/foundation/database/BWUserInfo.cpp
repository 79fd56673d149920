/*
 * Holds what is known of one user, local or remote, and builds the avatar picture from it. Fields
 * sit behind one mutex per object; getters hand out copies, and helpers ending in Locked expect
 * the mutex to be held already. Remote users are filled from the core's record by
 * updateWithCppUser, the local one from the user defaults by makeLocalUser. Icon, avatar path and
 * the two cached images depend on each other: changing the icon drops the path and both images,
 * and changing the path drops the images. File reads and drawing happen outside the lock, and
 * their results are cached afterwards under a fresh check.
 */
#include "app/foundation/database/BWUserInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/system/BWDeviceHardware.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/ADPeer.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileOps.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"

namespace {

// Guards the test function below, which all users share; it is separate from the mutex of each
// object.
std::mutex gHotspotMutex;
std::function<bool()> gHotspotClientTest;

// Brings an icon number of zero or more into 1 to 8: 3 stays 3, 9 becomes 1, and 0 and 16 become
// 8.
int32_t foldIcon(int32_t icon) {
  int32_t folded = icon % 8;
  return folded == 0 ? 8 : folded;
}

// The device's model name, as announced to peers.
std::string deviceModelName() { return BWString::stringWithstring(BWDeviceHardware::platformString()); }

// The device's name as its owner set it: the machine's host name.
std::string deviceName() {
  // The zeroed buffer and the length one short of it keep the text terminated even when the host
  // name is cut off.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) return BWString::stringWithstring(host);
  return "Linux";
}

// The whole-number part of the system's version (the kernel release, "6.1.0-13" gives 6).
int32_t systemMajorVersion() {
  struct utsname names {};
  if (uname(&names) != 0) return 0;
  int major = 0;
  return std::sscanf(names.release, "%d", &major) == 1 && major > 0 ? major : 0;
}

// One name per device id, so a new photo replaces the file of the one before.
std::string avatarFileName(const std::string& deviceId) { return deviceId + ".jpg"; }

}  // namespace

// --- the core's record ------------------------------------------------------------------------

BWUserInfoPtr BWUserInfo::initWithCppUser(const sdk::channel::UserInfo& cppUser) {
  auto user = std::make_shared<BWUserInfo>();
  user->updateWithCppUser(cppUser);
  return user;
}

bool BWUserInfo::updateWithCppUser(const sdk::channel::UserInfo& cppUser) {
  std::string name = BWString::stringWithwstring(cppUser.name);
  std::lock_guard<std::mutex> lock(mMutex);
  // Compared before the fields below are overwritten. Only name, icon and status count as a
  // change; a new address, online or pending state is taken over without being reported.
  bool changed = mUserName != name || mUserIcon != cppUser.icon || mStatus != cppUser.status;
  mDeviceId = BWString::stringWithstring(cppUser.id);
  mUserName = name;
  // Goes through the locked helper, not a plain assignment, so that a different icon also drops
  // the avatar path and images.
  setUserIconLocked(cppUser.icon);
  mOnline = cppUser.online;
  // Copies the device facts out of the larger record; the loop then puts their texts through the
  // same conversion as the other strings.
  mFacts = cppUser;
  for (std::string* text : {&mFacts.deviceModel, &mFacts.deviceCategory, &mFacts.osType,
                            &mFacts.appId, &mFacts.releaseChannel}) {
    *text = BWString::stringWithstring(*text);
  }
  mStatus = cppUser.status;
  mHostAddress = BWString::stringWithstring(cppUser.ip);
  mConflictAddress = BWString::stringWithstring(cppUser.conflictIp);
  mPending = cppUser.pending;
  return changed;
}

// --- the local user ---------------------------------------------------------------------------

BWUserInfoPtr BWUserInfo::localUser() {
  // Built once, on the first call, even if several threads arrive together; later calls share this
  // same object. Saving another user's data to the defaults does not replace it.
  static const BWUserInfoPtr user = makeLocalUser(platform::UserDefaults::standard());
  return user;
}

BWUserInfoPtr BWUserInfo::makeLocalUser(platform::UserDefaults& defaults) {
  auto local = std::make_shared<BWUserInfo>();
  local->setDeviceModel(deviceModelName());
  local->setOsType("ios");
  local->setOsVer(systemMajorVersion());
  local->setOnline(true);
  local->setDeviceCategory("phone");
  local->setAppId(kApplicationId);
  local->setAppVer(kApplicationVersion);

  // A saved device id marks a device that has run before. Without one, an identity is made up and
  // saved at once, so the next start finds the same id.
  if (defaults.contains(kDeviceIdKey)) {
    local->setDeviceId(defaults.stringValue(kDeviceIdKey));
    local->setUserName(defaults.stringValue(kUserNameKey));
    // The icon before the path: a changed icon clears the path.
    local->setUserIcon(static_cast<int32_t>(defaults.intValue(kUserIconKey)));
    if (auto path = defaults.getString(kAvatarPathKey)) local->setAvatarPath(*path);
  } else {
    local->setDeviceId(generateUuid());
    local->setUserName(deviceName());
    std::random_device random;
    // The low three bits give 0 to 7, and adding one gives 1 to 8, the range foldIcon leaves as it
    // is.
    local->setUserIcon(static_cast<int32_t>(random() & 7u) + 1);
    saveToLocalUserInfo(*local, defaults);
  }
  return local;
}

void BWUserInfo::saveToLocalUserInfo(const BWUserInfo& user) {
  saveToLocalUserInfo(user, platform::UserDefaults::standard());
  // The name and picture saved are those the next presence announces, not only those of the
  // next start. An empty name is not saved, so the one announced stays.
  const std::wstring name = user.userName().empty()
                                ? sdk::channel::LocalUserManager::getLocalUserName()
                                : sdk::common::StringToWString(user.userName());
  sdk::channel::LocalUserManager::setNameAndIcon(name, user.userIcon());
  // Posted last, so that observers who read the defaults or the announced name already find the
  // new values.
  platform::notify::NotificationCenter::defaultCenter().post(kLocalUserChanged);
}

// Id and name are skipped when empty, which keeps the saved ones. The avatar path differs: absent
// or empty removes the key, since having no photo is a valid state that must survive a restart.
void BWUserInfo::saveToLocalUserInfo(const BWUserInfo& user, platform::UserDefaults& defaults) {
  std::string deviceId = user.deviceId();
  std::string userName = user.userName();
  std::optional<std::string> avatarPath = user.avatarPath();
  if (!deviceId.empty()) defaults.setString(kDeviceIdKey, deviceId);
  if (!userName.empty()) defaults.setString(kUserNameKey, userName);
  defaults.setInt(kUserIconKey, user.userIcon());
  if (avatarPath && !avatarPath->empty()) {
    defaults.setString(kAvatarPathKey, *avatarPath);
  } else {
    defaults.remove(kAvatarPathKey);
  }
}

// --- network type, equality, description ------------------------------------------------------

void BWUserInfo::setHotspotClientTest(std::function<bool()> test) {
  // An empty function is allowed and makes getNetworkType answer "wifi" for users without a
  // multipeer link.
  std::lock_guard<std::mutex> lock(gHotspotMutex);
  gHotspotClientTest = std::move(test);
}

std::string BWUserInfo::getNetworkType(const BWUserInfo& user) {
  if (user.osType() == "ios" && user.peer()) return "multipeer";
  std::function<bool()> test;
  {
    // The test is copied under the lock and called after it is released, so a slow test holds
    // nobody up and one that calls setHotspotClientTest does not deadlock.
    std::lock_guard<std::mutex> lock(gHotspotMutex);
    test = gHotspotClientTest;
  }
  return test && test() ? "hotspot" : "wifi";
}

// The caller holds this object's mutex. A peer that no longer exists gives an empty id, so isEqual
// checks for a live peer separately.
std::string BWUserInfo::peerIdLocked() const {
  std::shared_ptr<ADPeer> peer = mPeer.lock();
  return peer ? peer->peerID() : std::string();
}

bool BWUserInfo::isEqual(const BWUserInfo& other) const {
  // Without this, an object that has no live peer would not equal itself, because the comparison
  // below demands one.
  if (&other == this) return true;
  // Read the other object under its own lock, then this one under its own: never both at once.
  std::string deviceId, userName, osType, peerId;
  int32_t icon;
  bool hasPeer;
  {
    // One lock spans all these reads, so the values belong together even while another thread
    // updates the other user.
    std::lock_guard<std::mutex> lock(other.mMutex);
    deviceId = other.mDeviceId;
    userName = other.mUserName;
    osType = other.mFacts.osType;
    icon = other.mUserIcon;
    hasPeer = !other.mPeer.expired();
    peerId = other.peerIdLocked();
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Both sides need a live peer with the same id; two separate objects without peers are not
  // equal, whatever their other fields say.
  bool samePeer = hasPeer && !mPeer.expired() && peerIdLocked() == peerId;
  // The other user's device id, when there is one, decides together with the peer. Name, icon and
  // system type stand in for it only when it is empty.
  if (!deviceId.empty()) return deviceId == mDeviceId && samePeer;
  return userName == mUserName && icon == mUserIcon && osType == mFacts.osType && samePeer;
}

std::string BWUserInfo::description() const {
  // Reads the members directly: the getters take this same mutex, which is not recursive, and
  // would deadlock here.
  std::lock_guard<std::mutex> lock(mMutex);
  return "BWUserInfo[deviceId=" + mDeviceId + ", userName=" + mUserName +
         ", userIcon=" + std::to_string(mUserIcon) + ", osType=" + mFacts.osType +
         ", osVer=" + std::to_string(mFacts.osVer) + ", deviceCategory=" + mFacts.deviceCategory +
         ", deviceModel=" + mFacts.deviceModel + ", appId=" + mFacts.appId +
         ", appVer=" + std::to_string(mFacts.appVer) + ", screen=(" +
         std::to_string(mFacts.screenWidth) + "," + std::to_string(mFacts.screenHeight) +
         "), online=" + (mOnline ? "Yes" : "No") + "]";
}

// --- fields -----------------------------------------------------------------------------------

#define BW_LOCKED_FIELD(Type, getter, setter, member)      \
  Type BWUserInfo::getter() const {                         \
    std::lock_guard<std::mutex> lock(mMutex);               \
    return member;                                          \
  }                                                         \
  void BWUserInfo::setter(const Type& value) {              \
    std::lock_guard<std::mutex> lock(mMutex);               \
    member = value;                                         \
  }

// Differs from the macro above only in passing the new value by value, which suits small types and
// the optional texts.
#define BW_LOCKED_VALUE(Type, getter, setter, member)      \
  Type BWUserInfo::getter() const {                         \
    std::lock_guard<std::mutex> lock(mMutex);               \
    return member;                                          \
  }                                                         \
  void BWUserInfo::setter(Type value) {                     \
    std::lock_guard<std::mutex> lock(mMutex);               \
    member = value;                                         \
  }

// The getters return copies, since a reference would outlast the lock. Several entries are parts
// of mFacts, so setDeviceFacts overwrites whatever their own setters wrote before. Icon, avatar
// path and peer are written out below because they do more than copy a member.
BW_LOCKED_FIELD(std::string, deviceId, setDeviceId, mDeviceId)
BW_LOCKED_FIELD(std::string, userName, setUserName, mUserName)
BW_LOCKED_FIELD(std::string, hostAddress, setHostAddress, mHostAddress)
BW_LOCKED_FIELD(std::string, conflictAddress, setConflictAddress, mConflictAddress)
BW_LOCKED_FIELD(sdk::channel::DeviceFacts, deviceFacts, setDeviceFacts, mFacts)
BW_LOCKED_FIELD(std::string, appId, setAppId, mFacts.appId)
BW_LOCKED_FIELD(std::string, osType, setOsType, mFacts.osType)
BW_LOCKED_FIELD(std::string, deviceCategory, setDeviceCategory, mFacts.deviceCategory)
BW_LOCKED_FIELD(std::string, deviceModel, setDeviceModel, mFacts.deviceModel)
BW_LOCKED_FIELD(std::string, releaseChannel, setReleaseChannel, mFacts.releaseChannel)
BW_LOCKED_VALUE(bool, isOnline, setOnline, mOnline)
BW_LOCKED_VALUE(int32_t, appVer, setAppVer, mFacts.appVer)
BW_LOCKED_VALUE(int32_t, osVer, setOsVer, mFacts.osVer)
BW_LOCKED_VALUE(int32_t, screenWidth, setScreenWidth, mFacts.screenWidth)
BW_LOCKED_VALUE(int32_t, screenHeight, setScreenHeight, mFacts.screenHeight)
BW_LOCKED_VALUE(int32_t, status, setStatus, mStatus)
BW_LOCKED_VALUE(bool, isPending, setPending, mPending)
BW_LOCKED_VALUE(std::optional<std::string>, gender, setGender, mGender)
BW_LOCKED_VALUE(std::optional<std::string>, signature, setSignature, mSignature)

#undef BW_LOCKED_FIELD
#undef BW_LOCKED_VALUE

int32_t BWUserInfo::userIcon() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUserIcon;
}

void BWUserInfo::setUserIcon(int32_t icon) {
  std::lock_guard<std::mutex> lock(mMutex);
  setUserIconLocked(icon);
}

// The caller holds mMutex. Passing the number already held changes nothing and keeps the avatar;
// otherwise path and images go, as they belong to the former icon. Code that sets both must
// therefore set the path second.
void BWUserInfo::setUserIconLocked(int32_t icon) {
  if (icon == mUserIcon) return;
  mUserIcon = foldIcon(icon);
  mAvatarPath.reset();
  mOriginImage.reset();
  mAvatarImage.reset();
}

std::shared_ptr<ADPeer> BWUserInfo::peer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The object does not keep its peer alive, so this is null once the peer's last owner has let
  // go.
  return mPeer.lock();
}

void BWUserInfo::setPeer(const std::shared_ptr<ADPeer>& peer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPeer = peer;
}

std::any BWUserInfo::stream() const {
  // The local pointer keeps the peer alive during the info call, which runs after the lock is
  // released.
  std::shared_ptr<ADPeer> peer = this->peer();
  return peer ? peer->info(ADPeer::kStreamKey) : std::any();
}

// --- avatar -----------------------------------------------------------------------------------

std::optional<std::string> BWUserInfo::avatarPath() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAvatarPath;
}

void BWUserInfo::setAvatarPath(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAvatarPath = std::move(path);
  // Dropped even when the path text is the same, so the next request reads the file again.
  mOriginImage.reset();
  mAvatarImage.reset();
}

// Returns the photo behind the avatar path, decoding it on first use. A missing path or a failed
// decode gives an empty image and caches nothing, so a later call tries again.
BWUserInfo::Image BWUserInfo::originImage() {
  std::optional<std::string> path;
  {
    // The lock covers only the copying of the path; decoding a file under it would block every
    // getter meanwhile.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOriginImage) return *mOriginImage;
    path = mAvatarPath;
  }
  if (!path || BWString::isEmpty(*path)) return Image();
  std::optional<Image> image = Image::decodeFile(BWRelativePathAgent::absolutePath(*path));
  if (!image) return Image();
  std::lock_guard<std::mutex> lock(mMutex);
  // Keep it only when the path did not change while the file was read.
  if (mAvatarPath == path && !mOriginImage) mOriginImage = *image;
  return *image;
}

void BWUserInfo::setOriginImage(const Image& image) {
  // An empty image removes the photo: avatarImage then falls back to the built-in picture of the
  // icon.
  if (image.empty()) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOriginImage.reset();
    mAvatarImage.reset();
    mAvatarPath.reset();
    return;
  }
  // Worked out before the lock below, because deviceId() takes the same mutex. Device id "abc"
  // gives "NSDocumentDirectory:/avatar/abc.jpg"; the path is kept in stored form, and originImage
  // resolves it when it reads the file.
  std::string stored = "NSDocumentDirectory:/avatar/" + avatarFileName(deviceId());
  std::string absolute = BWRelativePathAgent::absolutePath(stored);
  platform::files::createDirectory(platform::AppHome::documents() / "avatar", true);
  // The photo is kept even when the file cannot be written: it shows for this run.
  image.saveJpeg(absolute, kAvatarJpegQuality, platform::files::WriteMode::Replace);
  // Photo and path change under one lock, so a reader cannot pair the new photo with the old path.
  // The composed avatar is dropped and drawn again on demand.
  std::lock_guard<std::mutex> lock(mMutex);
  mOriginImage = image;
  mAvatarImage.reset();
  mAvatarPath = stored;
}

// Composes the picture to show: the user's photo, masked and framed, or else the built-in picture
// for the icon number. The result is cached until icon, path or photo changes.
BWUserInfo::Image BWUserInfo::avatarImage() {
  int32_t icon;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mAvatarImage) return *mAvatarImage;
    icon = mUserIcon;
  }
  Image picture;
  // Called with the mutex free, since originImage locks it itself and may read a file.
  Image photo = originImage();
  // A tablet has pictures of its own; the last fallback is the same on both.
  const bool pad = BWUtils::isPad();
  if (!photo.empty()) {
    std::optional<Image> mask =
        BWImage::imageResourceNamed(pad ? "ic_avatar_custom_ipad" : "ic_avatar_custom", "png");
    std::optional<Image> frame =
        BWImage::imageResourceNamed(pad ? "ic_avatar_ipad_more" : "ic_avatar_more", "png");
    // Mask and frame are each optional: without the mask the photo is used as it is, and without
    // the frame it stays unframed.
    picture = mask ? BWImage::imageWithMask(photo, *mask) : photo;
    if (frame) picture = BWImage::imageWithImage(*frame, picture);
  } else {
    // Icon 3 asks for "ic_avatar_3", or "ic_avatar_ipad_3" on a tablet. If "ic_avatar_1" cannot be
    // found either, the picture stays empty.
    std::optional<Image> builtIn = BWImage::imageResourceNamed(
        (pad ? "ic_avatar_ipad_" : "ic_avatar_") + std::to_string(icon), "png");
    if (!builtIn) builtIn = BWImage::imageResourceNamed("ic_avatar_1", "png");
    if (builtIn) picture = *builtIn;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Stored only if no other thread has cached a picture meanwhile and the icon is still the one
  // read at the start. The caller gets the picture drawn here either way.
  if (!mAvatarImage && icon == mUserIcon) mAvatarImage = picture;
  return picture;
}
