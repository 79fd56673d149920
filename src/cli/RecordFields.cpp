/*
 * Turns users, share records and result codes into the JSON objects and short texts that the send
 * command hands to its output. No function here keeps state, so they can be called in any order.
 * The record functions accept a null pointer and choose between item and collection by the
 * record's type, while the user functions take a reference and need a real user. The fuller texts
 * build on the plainer ones: recordFields takes its name from recordName, and errorText starts
 * from errorName.
 */
#include "cli/RecordFields.h"

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWError.h"
#include "cli/CliOutput.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"

namespace brindlow::cli {

Json::Value userFields(const BWUserInfo& user) {
  Json::Value v(Json::objectValue);
  v["device_id"] = user.deviceId();
  v["name"] = user.userName();
  v["icon"] = user.userIcon();
  v["ip"] = user.hostAddress();
  v["status"] = user.status();
  v["model"] = user.deviceModel();
  v["os_type"] = user.osType();
  // Derived from whether the user holds a nearby peer at the time of the call. The user holds that
  // peer weakly, so the same user can read "multipeer" at first and "network" once the peer is
  // lost.
  v["network"] = user.peer() ? "multipeer" : "network";
  return v;
}

std::string userLabel(const BWUserInfo& user) {
  const std::string name = user.userName();
  return name.empty() ? user.deviceId() : name;
}

std::string userStatusName(int32_t status) {
  switch (status) {
    case sdk::channel::USER_STATUS_IDLE: return "idle";
    case sdk::channel::USER_STATUS_SEND: return "sending";
    case sdk::channel::USER_STATUS_RECEIVE: return "receiving";
    case sdk::channel::USER_STATUS_GROUP: return "group";
    // A number without a name stays visible in the text instead of being hidden behind a general
    // word.
    default: return "status " + std::to_string(status);
  }
}

// Either match is enough, so one text can fit one device by id and another by name.
// Sender::chooseOnlyCandidate settles that by looking for the id first.
bool isWantedUser(const std::string& wanted, const std::string& name, const std::string& id) {
  return id == wanted || ::equalsNoCase(name, wanted);
}

std::string recordName(const sdk::channel::ShareRecordPtr& record) {
  if (!record) return "";
  // Only an item record holds an item, only a collection record a collection.
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    auto item = record->getItem();
    return item ? sdk::common::WStringToString(item->getName()) : "";
  }
  // Reached for every type other than an item, so a new record type would be read as a collection
  // here.
  auto collection = record->getCollection();
  return collection ? sdk::common::WStringToString(collection->mName) : "";
}

std::string recordSizeText(const sdk::channel::ShareRecordPtr& record) {
  if (!record) return "";
  const int64_t size = record->getTotalSize();
  // Clamped before the cast: a size of -1 would otherwise become 18446744073709551615 bytes.
  const std::string bytes = BWString::stringOfFileSize(size > 0 ? static_cast<uint64_t>(size) : 0);
  if (record->mRecordType == sdk::channel::kRecordTypeItem) return bytes;
  // Only a count of exactly 1 takes the singular; an empty collection reads "0 files, " and then
  // its size.
  const int32_t count = record->getItemCount();
  return std::to_string(count) + (count == 1 ? " file, " : " files, ") + bytes;
}

Json::Value recordFields(const sdk::channel::ShareRecordPtr& record) {
  Json::Value v(Json::objectValue);
  // A null record gives an object without keys, not a JSON null.
  if (!record) return v;
  v["record"] = record->getUniqueId();
  v["kind"] = record->mRecordType == sdk::channel::kRecordTypeItem ? "item" : "collection";
  v["name"] = recordName(record);
  v["type"] = BWUtils::contentTypeToNSString(record->getContentType());
  // The total goes out unclamped, so a negative one appears here as it is, while recordSizeText
  // shows it as zero bytes.
  v["size"] = Json::Int64(record->getTotalSize());
  v["count"] = record->getItemCount();
  // A contact carries its sender's record id and first number.
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    // The cast gives null for a missing item as well as for another kind of item, so the two keys
    // appear on contacts only.
    if (auto contact = std::dynamic_pointer_cast<sdk::content::ContactItem>(record->getItem())) {
      v["tel_tag"] = contact->getTelTag();
      v["tel_number"] = contact->getTelNumber();
    }
  }
  // A song says which song it is and how long it plays.
  auto song = record->mRecordType == sdk::channel::kRecordTypeItem
                  ? std::dynamic_pointer_cast<sdk::content::MusicItem>(record->getItem())
                  : nullptr;
  // Null for collections and for items that are not songs, which then carry neither key.
  if (song) {
    v["item_id"] = song->getId();
    v["duration"] = Json::Int64(song->getDuration());
  }
  return v;
}

std::string errorName(int32_t code) {
  // The core's names of its results, then the application's names of its own codes (a
  // transfer the program ended during, "Unfinished"; a save that failed), which the history
  // stores too.
  std::string name = sdk::channel::errorCodeToString(code);
  // "UNKNOWN" is the mark of a failed lookup, so the application's table is asked only when the
  // core has no name for the code.
  if (name == "UNKNOWN") name = BWError::codeName(code);
  // One name of the wire keeps a trailing blank; people need not see it.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // If neither table knew 12345, the result would be "Error12345", so the number is not lost.
  if (name == "UNKNOWN") name = "Error" + std::to_string(code);
  return name;
}

std::string errorText(int32_t code, const std::string& peer) {
  using namespace sdk::channel;
  // The peer's name is used for this code alone. With an empty peer the code falls through to the
  // switch and its general wording.
  if (code == ERROR_CODE_PEER_DISCONNECTED && !peer.empty()) {
    return errorName(code) + ": " + peer + " left";
  }
  const char* meaning = "";
  switch (code) {
    case ERROR_CODE_GENERAL_ERROR: meaning = "the transfer failed"; break;
    case ERROR_CODE_NETWORK_ERROR: meaning = "the network failed"; break;
    case ERROR_CODE_DOWNLOAD_ERROR: meaning = "the download failed"; break;
    case ERROR_CODE_UPLOAD_ERROR: meaning = "the upload failed"; break;
    case ERROR_CODE_BAD_FILE: meaning = "the file is damaged or changed"; break;
    case ERROR_CODE_FILE_NOT_FOUND: meaning = "the file is gone on the sender"; break;
    case ERROR_CODE_PEER_DISCONNECTED: meaning = "the other device left"; break;
    case ERROR_CODE_NOT_ENOUGH_SPACE: meaning = "not enough space"; break;
    case ERROR_CODE_CANCELED: meaning = "cancelled"; break;
    case ERROR_CODE_TARGET_NOT_SUPPORT_RECEIVE_COLLECTION:
      meaning = "the receiver takes no folders";
      break;
    case ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE:
      meaning = "the receiver takes no files of this kind";
      break;
    case ERROR_CODE_CANNOT_CREATE_FILE: meaning = "the file cannot be created"; break;
    case ERROR_CODE_LOCAL_DISCONNECTED: meaning = "this device left the network"; break;
    case ERROR_CODE_TOO_MANY_FILES: meaning = "too many files"; break;
    case ERROR_CODE_URL_FORMAT_ERROR: meaning = "a bad address"; break;
    // These codes share one switch with the core's, so their values must differ from the ones
    // above; two equal case labels would not compile.
    case BWErrorCode::SaveFailed:
      meaning = "it could not be saved into the library";
      break;
    case BWErrorCode::SysAuthFailed:
      meaning = "the library may not be written";
      break;
    case BWErrorCode::Unfinished:
      meaning = "the program ended during the transfer";
      break;
    case BWErrorCode::FileDeleted:
      meaning = "the file was deleted";
      break;
    default: break;
  }
  const std::string name = errorName(code);
  // An empty meaning points straight at its terminating zero, so a code without a case gives the
  // bare name with no colon.
  return *meaning ? name + ": " + meaning : name;
}

std::string absolutePath(const std::string& path) { return BWUtils::absolutePath(path); }

}  // namespace brindlow::cli
