// "user_presence": announces a device, whether it is online, where its file server
// listens and what it is doing. Travels as a discovery datagram and over pipes.
#pragma once

#include <cstdint>
#include <string>

#include "core/channel/discovery/DeviceFacts.h"
#include "core/channel/wire/Message.h"

namespace sdk::channel {

class UserPresenceMessage : public Message {
 public:
  UserPresenceMessage();
  ~UserPresenceMessage() override;
  UserPresenceMessage(const UserPresenceMessage&) = default;
  UserPresenceMessage& operator=(const UserPresenceMessage&) = default;

  // Header, then "packet_type", "presence", "force_response"; an online presence adds
  // the address, the current web server port (also stored in mPort), the facts, the
  // name under "user_name" and "nickname", the icon, the local presence SSID when set,
  // the status text and, when mOrgSsid is not blank, "org_network".
  void write(sdk::common::JsonPtr& out) override;
  // Header, then the body; the user id is the sender. Every member is type-checked and
  // bounded. Returns false (presence unusable) when the header is unusable or "port"
  // is present but is neither a decimal text nor an integer in 0..65535.
  bool read(const sdk::common::JsonPtr& in) override;

  // The status text of a UserStatus ("IDLE", "SEND", "RECEIVE", "GROUP"); any other
  // number is reported and leaves the text unchanged.
  void setStatus(int32_t status);
  // The UserStatus of the text: "SEND", "RECEIVE", "GROUP" (exact), anything else IDLE.
  int32_t getStatus() const;

  bool mOnline = false;
  std::string mUserId;
  std::wstring mUserName;
  int32_t mUserIcon = 0;
  std::string mIp;
  // The "ip" text as it came (the sender's own addresses); read keeps it here, where the
  // receiver's replacing mIp with the address the presence came from leaves it. Not written.
  std::string mAnnounced;
  int32_t mPort = 0;
  std::string mSsid;
  DeviceFacts mFacts;  // written and read only in an online presence
  bool mForceResponse = false;
  std::string mStatusText;
  std::string mOrgSsid;
};

}  // namespace sdk::channel
