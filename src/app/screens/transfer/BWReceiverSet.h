// The receivers the scan screen shows, as the radar and the list keep them: each device once,
// in the order it was first handed in.
//
// A device is found again by what names it, never by the object that stands for it: the
// sharing service hands out a new object for a device whenever it replays its users, so a
// network user is the same receiver as another with its device id, and a user reached over
// the multipeer transport the same as another with the same peer (BWUserInfo::isEqual). A
// device found on both transports is listed once for each but shown once, as the network
// user.
//
// Names of receivers come from the network: shown only through displayName, which escapes
// control and bidi characters and invalid UTF-8 and cuts very long names.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/database/BWUserInfo.h"

class BWReceiverSet {
 public:
  static bool sameReceiver(const BWUserInfo& a, const BWUserInfo& b);
  // The text a person sees for a peer's name.
  static std::string displayName(const std::string& userName);
  static std::string displayName(const BWUserInfo* user) {
    return user ? displayName(user->userName()) : std::string();
  }

  // Adds the user, or puts it in the place of the same receiver; true when the set grew.
  bool add(const BWUserInfoPtr& user);
  // Removes the same receiver; true when one was removed.
  bool remove(const BWUserInfoPtr& user);
  std::vector<BWUserInfoPtr> users() const;
  // The users to show: a multipeer user whose device is also here as a network user is left
  // out.
  std::vector<BWUserInfoPtr> displayUsers() const;

 private:
  mutable std::mutex mMutex;
  std::vector<BWUserInfoPtr> mUsers;
};
