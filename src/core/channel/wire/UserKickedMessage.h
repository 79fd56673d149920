// "user_kicked": tells a peer that a user was refused or kicked. Travels over pipes.
#pragma once

#include <string>

#include "core/channel/wire/Message.h"

namespace sdk::channel {

class UserKickedMessage : public Message {
 public:
  UserKickedMessage();
  ~UserKickedMessage() override;
  UserKickedMessage(const UserKickedMessage&) = default;
  UserKickedMessage& operator=(const UserKickedMessage&) = default;

  // Header, then "packet_type" "message", "subject" "kickoff", "user".
  void write(sdk::common::JsonPtr& out) override;
  // Header, then "user" (empty when missing or not a string). False when the header
  // is unusable or "user" is longer than a device id may be.
  bool read(const sdk::common::JsonPtr& in) override;
  // "UserKickedMessage [user = <user>]"
  std::string toString() override;

  std::string mUser;  // device id of the user who is kicked
};

}  // namespace sdk::channel
