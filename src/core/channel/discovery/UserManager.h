// The registry of remote users: one record per device id, the listeners that hear
// about changes, and the rules that turn presences, kicks, accepts and closed pipes
// into user events.
//
// Records live inside the registry under its lock; callers get copies. The registry
// holds at most capacity() records: a new device beyond that evicts the least
// recently seen offline record, else the least recently seen online one without a
// pipe (reported offline); when every record is connected the newcomer is dropped.
// Listeners are called with no registry lock held, one call at a time per event, and
// an exception thrown by a listener is caught and logged.
//
// Addresses. A device keeps the address it was first seen at while that address still
// announces it (or it holds a pipe there). The same id announced from another address is
// then not taken: a neighbour that copies a device's id and name must not draw the
// connections meant for the device to itself. Such an address, heard twice, is the record's
// conflictIp: logged, never used to reach the device, and told to the listeners by an online
// event of the (still online) device, as is its end (silent for the time-out, or gone
// offline). The device's own second address (two links of one network) is not a conflict:
// the same presence datagram comes from both addresses, or the presences of each list the
// other; the device is heard there and reached at its first. A device whose address has been
// silent for the time-out has moved: it is followed to the address it now announces itself
// from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "core/channel/discovery/UserInfo.h"

namespace sdk::channel {

class UserPresenceMessage;
class UserKickedMessage;

class UserManager {
 public:
  // A user without a pipe that has not announced itself for this long goes offline
  // at the next sweep.
  static constexpr uint32_t kUserTimeoutMs = 70000;
  static constexpr std::size_t kDefaultCapacity = 256;

  // Appends the listener, then tells it (and only it) about every online user.
  static void registerListener(IUserListener* listener);
  // Removes every registration of the listener.
  static void unregisterListener(IUserListener* listener);
  // Tells every listener; never about the local user.
  static void notifyUserChanged(UserEventType type, const UserInfo& user);

  static std::optional<UserInfo> findUserById(const std::string& id);
  // First record in id order whose address (or the device's own second one) equals the
  // text, case ignored; an empty text finds nobody. An address in conflict finds nobody.
  static std::optional<UserInfo> findUserByIp(const std::string& ip);
  // Appends copies of the online records, in id order.
  static void getOnlineUserCopies(std::list<UserInfo>& users);
  static std::size_t userCount();

  // A presence heard by UDP discovery.
  static void onBroadcastDiscovery(const std::shared_ptr<UserPresenceMessage>& presence);
  // A copy of a presence datagram already heard from firstIp (the same sender and message
  // id) came from the copy's address: both addresses are the device's own. When the copy
  // came from the device's address, it counts as that address's presence.
  static void onBroadcastCopy(const std::shared_ptr<UserPresenceMessage>& copy,
                              const std::string& firstIp);
  // A presence received over a pipe.
  static void onRemoteUserConnectStatusChanged(
      const std::shared_ptr<UserPresenceMessage>& presence);
  // This device accepted or refused the peer.
  static void onRemoteUserAccepted(const std::string& id, bool accept);
  // A kick message received over a pipe from senderIp. One in the name of a known device
  // from an address that is not the device's, while its own still announces it, is ignored.
  static void onUserKicked(const std::shared_ptr<UserKickedMessage>& kick,
                           const std::string& senderIp);
  // A pipe to the user went away; null (peer not known) reports the current remote user,
  // named as the registry names it, unless the pipe's address (ip, when given) is not that
  // user's: the pipe of a peer that went offline before it closed is no other peer's
  // disconnect.
  static void notifyOnLocalUserDisconnect(const UserInfo* user, const std::string& ip = {});
  // Offline event for every record, then an empty registry.
  static void disconnectAll();
  // Online users without a pipe silent for kUserTimeoutMs or more go offline; conflicts
  // whose address has been silent as long end.
  static void checkUserTimeout();
  // "http://<ip>:<port>/download" for a known online user with an address, else "".
  static std::string getDownloadUrl(const std::string& id);

  // The peer most recently connected over a pipe or accepted by this device (a copy of
  // id, icon, online, ip, hasPipe, ssid, appVer, appId, deviceCategory, deviceModel).
  static UserInfo getCurrentRemoteUser();

  static std::size_t capacity();
  static void setCapacity(std::size_t capacity);

  // The monotonic clock behind lastSeen and the time-out; null restores the steady clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static void setClock(Clock clock);

  // Empties the registry without events and drops listeners, clock and capacity (tests).
  static void resetForTesting();
};

}  // namespace sdk::channel
