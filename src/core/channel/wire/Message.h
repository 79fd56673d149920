// Control messages between devices: the common JSON header shared by every message,
// the type names, and the factory that turns a received JSON body into an empty
// message of the right class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/JsonUtils.h"

namespace sdk::channel {

// Type names of the control messages.
inline constexpr const char* kMsgTypeUserPresence = "user_presence";
inline constexpr const char* kMsgTypeUserKicked = "user_kicked";
inline constexpr const char* kMsgTypeContentItems = "content_items";
inline constexpr const char* kMsgTypeContentsNotify = "contents_notify";
inline constexpr const char* kMsgTypeContentItemExist = "content_item_exist";
inline constexpr const char* kMsgTypeCancelSharedItem = "cancel_shared_item";
inline constexpr const char* kMsgTypeContentItemError = "content_item_error";

// Bounds on texts that come from peers. A device id or message id longer than
// kMaxIdBytes makes the message unreadable (cutting it could merge two devices);
// display names and other texts are cut to their bound at a character boundary.
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxTextBytes = 256;

class Message {
 public:
  explicit Message(std::string msgType);
  virtual ~Message();
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;

  // Makes `out` point to a new JSON object holding the header (and, in subclasses,
  // the body). A blank id is replaced by a new random UUID in this writing only; a
  // blank sender by the local device id; a blank addressee by "".
  virtual void write(sdk::common::JsonPtr& out);
  // Takes the header (and, in subclasses, the body) from a parsed JSON object. Every
  // member is type-checked; a member of the wrong type counts as missing. Returns
  // false when the message is unusable (not an object, an over-long id); the fields
  // then hold what could be read and the message should be dropped.
  virtual bool read(const sdk::common::JsonPtr& in);
  // Compact JSON text of what write produces (ending with a line feed).
  virtual std::string toString();

  int32_t mMsgVer = 0;     // header version taken from a received message
  std::string mMsgType;    // fixed by each class's constructor
  std::string mMsgId;
  std::string mFrom;       // device id of the sender
  std::string mTo;         // device id of the addressee; blank: nobody in particular
};

using MessagePtr = std::shared_ptr<Message>;

// Types received bodies and makes empty messages of the right class.
class MessageFactory {
 public:
  // Type of a body that has no "msg_type", from "packet_type" and the ending of
  // "subject"; "" when it cannot be told.
  static std::string getLegacyMessageType(const Json::Value& body);
  // "msg_type" when it is a non-blank string, otherwise the legacy type.
  static std::string getMessageType(const Json::Value& body);
  // A new empty message of the class named by the type (exact comparison); null for
  // a type this device does not know.
  static MessagePtr createMessage(const std::string& type);
  // Parses a received body text, types it, makes and reads the message; null when
  // any step fails. Never throws.
  static MessagePtr parseMessage(const std::string& text);
};

// Helpers for readers of peer JSON: each takes a member only when it has the
// expected type, and leaves the field alone otherwise.
namespace message_detail {
// The member of an object, or null (also when `in` is not an object).
const Json::Value* findMember(const Json::Value& in, const char* key);
bool readBoundedString(const Json::Value& in, const char* key, std::size_t maxBytes,
                       std::string* field);
bool readInt(const Json::Value& in, const char* key, int32_t* field);
bool readBool(const Json::Value& in, const char* key, bool* field);
// Strict optional-sign decimal text within int32 range.
bool parseDecimal(const std::string& text, int32_t* value);
}  // namespace message_detail

}  // namespace sdk::channel
