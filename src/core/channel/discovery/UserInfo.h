// A remote or local user as the sharing core sees it, the kinds of change the user
// registry reports, and the interface of those who want to hear about them.
#pragma once

#include <cstdint>
#include <string>

#include "core/channel/discovery/DeviceFacts.h"

namespace sdk::channel {

// What a user is doing, as its presence's "status" text tells: "IDLE", "SEND", "RECEIVE"
// or "GROUP". A receiver waiting for senders is RECEIVE.
enum UserStatus : int32_t {
  USER_STATUS_IDLE = 0,
  USER_STATUS_SEND = 1,
  USER_STATUS_RECEIVE = 2,
  USER_STATUS_GROUP = 3,
};

// A plain record, copied memberwise: the device's facts (DeviceFacts, as its latest
// presence told them) and what this device knows of it. A record made for a new device
// id has every field zero or empty except `id`.
struct UserInfo : DeviceFacts {
  std::string id;            // device id; the registry's key
  std::wstring name;         // display name
  int32_t icon = 0;          // icon number
  bool online = false;
  std::string ip;            // address; for the local user all local addresses joined by "#"
  int32_t port = 0;          // port of the user's HTTP file server
  bool kicked = false;       // refused by this device, or reported kicked by a peer
  bool pending = false;      // announced over a pipe, waiting for accept or refusal
  bool hasPipe = false;      // connected to this device over a TCP pipe
  std::string ssid;          // the "ssid" the user's presence announced
  uint32_t lastSeen = 0;     // monotonic milliseconds (wrapping) of the last presence from `ip`
  int32_t status = USER_STATUS_IDLE;  // a UserStatus

  // Where else the same device id is announced from (see UserManager: a device keeps the
  // address it was first seen at while that address still announces it).
  std::string announced;  // the addresses the latest presence from `ip` listed ("#" apart)
  std::string aliasIp;    // the device's own second address (two links of one network)
  // Another address that announces this device id while `ip` still does, and is not the
  // device's own: never used to reach it. Empty when there is none.
  std::string conflictIp;
  uint32_t conflictSeen = 0;  // when conflictIp last announced the id
  // An address heard announcing the id once, not (yet) its own: it becomes conflictIp when it
  // announces it again.
  std::string suspectIp;
  uint32_t suspectSeen = 0;

  // "[name = <name narrowed per character>, id = <id>, icon = <icon>, ver = <appVer>]"
  std::string toString() const;
};

enum class UserEventType : int32_t {
  Online = 1,
  Offline = 2,
  Kickoff = 3,
  Connect = 4,
  Disconnect = 5,
};

// "online", "offline", "kickoff", "connect", "disconnect"; "" for any other value.
const char* userEventTypeName(UserEventType type);

// Receives the registry's user events. Listeners are borrowed: whoever registers one
// keeps it alive until it is unregistered and no call to it is under way.
class IUserListener {
 public:
  virtual ~IUserListener() = default;
  virtual void onUserChanged(UserEventType type, const UserInfo& user) = 0;
};

}  // namespace sdk::channel
