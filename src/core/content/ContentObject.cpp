/*
 * Fills and writes the fields that content objects share. Constructors and the public read and
 * write only replace null pointers or refuse unsuitable targets, then call the non-virtual readers
 * and writer, so a constructor does not depend on derived parts that do not exist yet. A property
 * map overwrites every field it covers, while JSON fills id and version only when blank. parseId
 * runs separately, on an id already read.
 */
#include "core/content/ContentObject.h"

#include <exception>

#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentJson.h"

namespace sdk::content {

namespace {
const char* const kTag = "ContentObject";
}  // namespace

// Returns a reference, not a copy: it is valid only while the caller's pointer keeps the value
// alive.
const Json::Value& jsonOrEmpty(const sdk::common::JsonPtr& json) {
  static const Json::Value empty(Json::objectValue);
  return json ? *json : empty;
}

const ContentProperties& propertiesOrEmpty(const ContentPropertiesPtr& properties) {
  static const ContentProperties empty;
  return properties ? *properties : empty;
}

ContentObject::ContentObject(ContentType type, const sdk::common::JsonPtr& json)
    : mType(type), mSubType(type) {
  readObjectJson(jsonOrEmpty(json));
}

ContentObject::ContentObject(ContentType type, const ContentPropertiesPtr& properties)
    : mType(type), mSubType(type) {
  readObjectProperties(propertiesOrEmpty(properties));
}

sdk::common::JsonPtr ContentObject::toJson() { return std::make_shared<Json::Value>(); }

void ContentObject::read(const ContentPropertiesPtr& properties) {
  readObjectProperties(propertiesOrEmpty(properties));
}

void ContentObject::read(const sdk::common::JsonPtr& json) { readObjectJson(jsonOrEmpty(json)); }

void ContentObject::write(const sdk::common::JsonPtr& json) {
  if (!json) return;
  // jsoncpp turns a null value into an object at the first keyed write, but throws for a text,
  // number or array.
  if (!json->isNull() && !json->isObject()) {
    LogMgr::warn(kTag, "write: the target is not an object");
    return;
  }
  writeObjectJson(*json);
}

// The stored types must match exactly: narrow text for id and version, wide text for the name,
// bool for the flag. Another type throws std::bad_any_cast out of read or the constructor.
void ContentObject::readObjectProperties(const ContentProperties& properties) {
  mId = properties.getString(KEY_ID, "");
  mVer = properties.getString(KEY_VER, "");
  mName = properties.getWString(KEY_NAME);
  mHasThumbnail = properties.getBool(KEY_HAS_THUMBNAIL, false);
}

void ContentObject::readObjectJson(const Json::Value& value) {
  using sdk::common::isBlank;
  // The type's own number comes before "ver": an app with versioncode 12 and ver "1.2" gets "12".
  // A version already set is kept.
  if (isBlank(mVer) && mType == CONTENT_TYPE_APP) {
    if (auto code = wire::getInt(value, "versioncode")) mVer = std::to_string(*code);
  }
  if (isBlank(mVer) && mType == CONTENT_TYPE_FILE) {
    if (auto time = wire::getInt64(value, "last_time")) mVer = std::to_string(*time);
  }
  if (isBlank(mVer)) {
    if (auto ver = wire::getString(value, JSON_VER, wire::kUnbounded)) mVer = *ver;
  }
  if (isBlank(mId)) {
    if (auto id = wire::getString(value, JSON_ID, wire::kUnbounded)) mId = *id;
  }
  // A peer may leave the id out: the share channel refuses such an offer where it takes it
  // (ItemShareRecord::offerFault); it is no invariant of ours.
  if (isBlank(mId)) LogMgr::debug(kTag, "a content object without an id was read");
  if (auto name = wire::getWString(value, JSON_NAME, wire::kMaxNameBytes)) mName = *name;
  // Needs the id read above: a nameless file with id "/a/b.txt" is shown as "b.txt".
  if (isBlank(mName) && mType == CONTENT_TYPE_FILE) {
    mName = wire::boundWide(
        sdk::common::getFileNameFromPath(sdk::common::StringToWString(mId)),
        wire::kMaxNameBytes);
  }
  if (auto thumbnail = wire::getBool(value, JSON_HAS_THUMBNAIL)) mHasThumbnail = *thumbnail;
  // A peer that names the thumbnail file offers a thumbnail, whatever the value.
  if (wire::has(value, JSON_FILENAME)) mHasThumbnail = true;
}

void ContentObject::writeObjectJson(Json::Value& json) const {
  json[JSON_TYPE] = contentTypeToName(mType);
  json[JSON_ID] = mId;
  json[JSON_VER] = mVer;
  json[JSON_NAME] = sdk::common::WStringToString(mName);
  json[JSON_HAS_THUMBNAIL] = mHasThumbnail;
}

// With prefix "p" and type photo, "p_a%2Fb%7C9_photo" is cut to "a%2Fb%7C9", decoded to "a/b|9"
// and stored as "a/b".
void ContentObject::parseId(const std::string& prefix) {
  try {
    const std::string suffix = "_" + contentTypeToName(mType);
    if (!sdk::common::StartsWith(mId, prefix, false) ||
        !sdk::common::EndsWith(mId, suffix, false)) {
      return;
    }
    // No type name holds a "_", so the last one is the type's separator even when the encoded id
    // has its own.
    std::size_t last = mId.rfind('_');
    BW_ASSERT(last != std::string::npos && last != 0, "an id ending in the type's suffix has a \"_\" before it");
    // For "p_photo" start is 2 but last is 1: the id stays, as the unsigned length last - start
    // would wrap.
    std::size_t start = prefix.size() + 1;
    // The prefix's separator and the type's separator must be two different "_".
    if (last == std::string::npos || last < start) return;
    std::string decoded = urlDecode(mId.substr(start, last - start), true);
    // Searching from the end keeps a "|" inside the plain id: "x|y|9" gives "x|y".
    std::size_t bar = decoded.rfind('|');
    mId = bar == std::string::npos ? decoded : decoded.substr(0, bar);
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "parseId exception:%s", e.what());
  }
}

}  // namespace sdk::content
