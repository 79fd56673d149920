// This device as the sharing core sees it: identity, local addresses, online flag,
// status and HTTP port, the SSID texts that presences announce, and the presence
// built from them.
//
// All state is guarded by one lock; readers get copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/discovery/UserInfo.h"

namespace sdk::channel {

class UserPresenceMessage;

// Port of the built-in web server that presences announce: 2999 at process start,
// 80 once the web server is set up.
extern std::atomic<int32_t> gHttpPort;

// The addresses of an address list as presences carry it ("a#b#c"), empty parts left out.
std::vector<std::string> splitAddresses(const std::string& list);

class LocalUserManager {
 public:
  // Sets identity and facts, clears the online flag and sets status idle. Addresses,
  // port and SSID texts are left as they are.
  static void init(const std::string& id, const std::wstring& name, int32_t icon,
                   const std::string& appId, int32_t appVer, int32_t osVer,
                   int32_t screenWidth, int32_t screenHeight, const std::string& osType,
                   const std::string& deviceCategory, const std::string& deviceModel,
                   const std::string& releaseChannel);
  // Logs the local user at level I, then init with the same values.
  static void printLocalUser(const std::string& id, const std::wstring& name, int32_t icon,
                             const std::string& appId, int32_t appVer,
                             const std::string& releaseChannel, int32_t osVer,
                             const std::string& osType, int32_t screenWidth,
                             int32_t screenHeight, const std::string& deviceCategory,
                             const std::string& deviceModel);

  // Keeps the "#"-joined address list. multi false: the list becomes the address.
  // multi true: added appends the address unless the list holds it already; removed
  // takes it out. Addresses are compared whole, never as substrings.
  static void onIpEvent(const std::string& address, bool added, bool multi);

  // A new presence of this device: online flag, id, name, icon, address list, port,
  // status text, the facts of init and the origin SSID. Not forced, no addressee, no id.
  static std::shared_ptr<UserPresenceMessage> generatePresenceMessage();

  static UserInfo getLocalUser();
  static std::string getLocalUserId();
  static std::wstring getLocalUserName();
  static std::string getLocalIp();

  static void setOnline(bool online);
  static void setStatus(int32_t status);  // a UserStatus
  static void setNameAndIcon(const std::wstring& name, int32_t icon);
  static void setPort(int32_t port);

  // Announced under "ssid" when not empty.
  static std::string getPresenceSsid();
  static void setPresenceSsid(const std::string& ssid);
  // SSID of the network the device started on; announced under "org_network".
  static std::string getOriginSsid();
  static void setOriginSsid(const std::string& ssid);

  // Back to the state at process start (tests).
  static void resetForTesting();
};

}  // namespace sdk::channel
