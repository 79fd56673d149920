/*
 * Renders user records and event kinds as short text, which the user registry puts in its log
 * lines.
 */
#include "core/channel/discovery/UserInfo.h"

#include <boost/format.hpp>

#include "core/common/StringUtils.h"

namespace sdk::channel {

std::string UserInfo::toString() const {
  // The four placeholders need exactly four arguments, since boost::format throws by default on a
  // mismatch.
  return (boost::format("[name = %1%, id = %2%, icon = %3%, ver = %4%]") %
          sdk::common::WStringToNarrow(name) % id % icon % appVer)
      .str();
}

const char* userEventTypeName(UserEventType type) {
  switch (type) {
    case UserEventType::Online:
      return "online";
    case UserEventType::Offline:
      return "offline";
    case UserEventType::Kickoff:
      return "kickoff";
    case UserEventType::Connect:
      return "connect";
    case UserEventType::Disconnect:
      return "disconnect";
  }
  // Reached only by a value outside the enum, such as a cast 0 or 6; non-null, so it can fill a
  // %s.
  return "";
}

}  // namespace sdk::channel
