/*
 * Turns a kick notice into JSON and back, on top of the header that the base class writes and
 * checks first.
 */
#include "core/channel/wire/UserKickedMessage.h"

#include <boost/format.hpp>

#include "core/common/Log.h"

namespace sdk::channel {

UserKickedMessage::UserKickedMessage() : Message(kMsgTypeUserKicked) {}

UserKickedMessage::~UserKickedMessage() = default;

void UserKickedMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value& o = *out;
  o["packet_type"] = "message";
  o["subject"] = "kickoff";
  o["user"] = mUser;
}

bool UserKickedMessage::read(const sdk::common::JsonPtr& in) {
  if (!Message::read(in)) return false;
  mUser.clear();
  std::string user;
  // The bound is one byte past the limit, so that an overlong id reaches the size check below
  // instead of passing as one that just fits.
  if (!message_detail::readBoundedString(*in, "user", kMaxIdBytes + 1, &user)) return true;
  if (user.size() > kMaxIdBytes) {
    LogMgr::warn("UserKickedMessage", "kicked user id of %zu bytes refused", user.size());
    return false;
  }
  mUser = user;
  return true;
}

std::string UserKickedMessage::toString() {
  return (boost::format("UserKickedMessage [user = %1%]") % mUser).str();
}

}  // namespace sdk::channel
