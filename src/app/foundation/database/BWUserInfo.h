// One user and device as the application sees it: a peer found on the network (built from the
// core's user record), a peer found over the multipeer transport, a row of the user table, or
// this device itself (localUser). Also the user's avatar: a built-in picture chosen by number
// or a custom photo kept as a JPEG file below Documents/avatar.
//
// Every field is guarded by the object's own lock, so the objects (the local user above all)
// may be read from core threads while the main thread changes them. Objects are shared by
// std::shared_ptr and never copied: equality depends on identity (isEqual).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/database/BWDatabaseModel.h"
#include "core/channel/discovery/UserInfo.h"
#include "platform/image/Image.h"

class ADPeer;
class BWUserInfo;
namespace platform {
class UserDefaults;
}
using BWUserInfoPtr = std::shared_ptr<BWUserInfo>;

class BWUserInfo : public BWDatabaseModel {
 public:
  using Image = platform::Image;

  // User-defaults keys of the local user.
  static constexpr const char* kDeviceIdKey = "user.deviceId";
  static constexpr const char* kUserNameKey = "user.userName";
  static constexpr const char* kUserIconKey = "user.userIcon";
  static constexpr const char* kAvatarPathKey = "user.avatarPath";
  // The application's identifier and version number as peers see them.
  static constexpr const char* kApplicationId = "com.brindlow.linux";
  static constexpr int32_t kApplicationVersion = 1003;
  static constexpr int kAvatarJpegQuality = 85;

  BWUserInfo() = default;
  BWUserInfo(const BWUserInfo&) = delete;
  BWUserInfo& operator=(const BWUserInfo&) = delete;

  // A user made from the core's record (initWithCppUser).
  static BWUserInfoPtr initWithCppUser(const sdk::channel::UserInfo& cppUser);
  // Copies the core's record; answers whether the name, the icon number (before folding) or
  // the status differed from the stored ones.
  bool updateWithCppUser(const sdk::channel::UserInfo& cppUser);

  // The local user: built once (makeLocalUser with the standard user defaults).
  static BWUserInfoPtr localUser();
  // A local user built from the device, the application and these user defaults: the stored
  // identity when there is one; otherwise a new device id, the machine's name and a random
  // built-in picture, which are stored at once.
  static BWUserInfoPtr makeLocalUser(platform::UserDefaults& defaults);
  // Stores the user's device id and name (when not empty), icon number and avatar path as the
  // local user's user defaults. A user without avatar path removes the stored path, so a
  // custom photo that was replaced by a built-in picture does not come back at the next start.
  // The first form also makes them what the next presence announces and posts
  // kLocalUserChanged (on the caller's thread): whatever shows this device's name or picture
  // shows the new ones at once.
  static constexpr const char* kLocalUserChanged = "BWUserInfo.localUserChanged";
  static void saveToLocalUserInfo(const BWUserInfo& user);
  static void saveToLocalUserInfo(const BWUserInfo& user, platform::UserDefaults& defaults);

  // "multipeer" for an "ios" user with a multipeer peer; otherwise "hotspot" when this device
  // has joined one of the program's hotspots, else "wifi".
  static std::string getNetworkType(const BWUserInfo& user);
  // The test whether this device is a client of one of the program's hotspots (the network
  // layer installs it); without one the device is taken as not being a hotspot client.
  static void setHotspotClientTest(std::function<bool()> test);

  // Same object; or, for a user with a device id, the same device id and equal multipeer peer
  // identifiers; or, without device id, the same name, icon and system with equal peer
  // identifiers. A missing peer equals nothing.
  bool isEqual(const BWUserInfo& other) const;
  std::string description() const;

  std::string deviceId() const;
  void setDeviceId(const std::string& deviceId);
  std::string userName() const;
  void setUserName(const std::string& userName);
  int32_t userIcon() const;
  // A different number is folded into 1..8 (9 gives 1, 16 gives 8; a negative remainder keeps
  // its sign) and drops the custom avatar (path, photo, cached picture). The same number
  // changes nothing.
  void setUserIcon(int32_t icon);
  std::optional<std::string> gender() const;
  void setGender(std::optional<std::string> gender);
  std::optional<std::string> signature() const;
  void setSignature(std::optional<std::string> signature);
  // The multipeer peer (held weakly) and its stream, the peer's info entry "stream".
  std::shared_ptr<ADPeer> peer() const;
  void setPeer(const std::shared_ptr<ADPeer>& peer);
  std::any stream() const;
  std::string hostAddress() const;
  void setHostAddress(const std::string& address);
  // Another address that announces this device's id while the device's own (hostAddress)
  // still does: a neighbour that may pose as it, never used to reach it. Empty when none.
  std::string conflictAddress() const;
  void setConflictAddress(const std::string& address);
  bool isOnline() const;
  void setOnline(bool online);
  // The facts the device announces (sdk::channel::DeviceFacts), whole or one by one.
  sdk::channel::DeviceFacts deviceFacts() const;
  void setDeviceFacts(const sdk::channel::DeviceFacts& facts);
  std::string appId() const;
  void setAppId(const std::string& appId);
  int32_t appVer() const;
  void setAppVer(int32_t appVer);
  int32_t osVer() const;
  void setOsVer(int32_t osVer);
  int32_t screenWidth() const;
  void setScreenWidth(int32_t width);
  int32_t screenHeight() const;
  void setScreenHeight(int32_t height);
  std::string osType() const;
  void setOsType(const std::string& osType);
  std::string deviceCategory() const;
  void setDeviceCategory(const std::string& category);
  std::string deviceModel() const;
  void setDeviceModel(const std::string& model);
  std::string releaseChannel() const;
  void setReleaseChannel(const std::string& channel);
  // A sdk::channel::UserStatus.
  int32_t status() const;
  void setStatus(int32_t status);
  bool isPending() const;
  void setPending(bool pending);

  // Stored path of the custom avatar file; absent when none. Setting it drops the photo and
  // the cached picture.
  std::optional<std::string> avatarPath() const;
  void setAvatarPath(std::optional<std::string> path);
  // The custom photo, read from avatarPath on first use; empty when there is none.
  Image originImage();
  // Keeps the photo and writes it as Documents/avatar/<deviceId>.jpg (replacing the file
  // atomically), making that the avatar path; an empty image clears the path (the file stays).
  void setOriginImage(const Image& image);
  // The picture to show: the photo masked and framed, or the built-in picture of the icon
  // number ("ic_avatar_1" when there is none for it). Computed once until a setter changes it.
  Image avatarImage();

 private:
  void setUserIconLocked(int32_t icon);
  std::string peerIdLocked() const;

  mutable std::mutex mMutex;
  std::string mDeviceId;
  std::string mUserName;
  int32_t mUserIcon = 0;
  std::optional<std::string> mGender;
  std::optional<std::string> mSignature;
  std::weak_ptr<ADPeer> mPeer;
  std::string mHostAddress;
  std::string mConflictAddress;
  bool mOnline = false;
  sdk::channel::DeviceFacts mFacts;
  int32_t mStatus = sdk::channel::USER_STATUS_IDLE;
  bool mPending = false;
  std::optional<std::string> mAvatarPath;
  std::optional<Image> mOriginImage;
  std::optional<Image> mAvatarImage;
};
