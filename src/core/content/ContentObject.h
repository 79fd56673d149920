// The base of every shareable thing: its type, id, version, display name and
// thumbnail flag, read from a property map or from a peer's JSON and written as JSON.
#pragma once

#include <json/json.h>
#include <memory>
#include <string>

#include "core/common/JsonUtils.h"
#include "core/content/ContentExtras.h"
#include "core/content/ContentProperties.h"
#include "core/content/ContentType.h"

namespace sdk::content {

// Content JSON keys.
inline constexpr const char* JSON_TYPE = "type";
inline constexpr const char* JSON_ID = "id";
inline constexpr const char* JSON_VER = "ver";
inline constexpr const char* JSON_NAME = "name";
inline constexpr const char* JSON_HAS_THUMBNAIL = "has_thumbnail";
inline constexpr const char* JSON_FILENAME = "filename";

// Base of the application objects that core objects can name (the back-reference). The
// core knows nothing more of them.
class AppObject {
 public:
  virtual ~AppObject() = default;
};

class ContentObject : public ContentExtras {
 public:
  // A null JSON pointer reads like an empty object.
  ContentObject(ContentType type, const sdk::common::JsonPtr& json);
  // A null property map reads like an empty one.
  ContentObject(ContentType type, const ContentPropertiesPtr& properties);
  ~ContentObject() override = default;
  ContentObject(const ContentObject&) = delete;
  ContentObject& operator=(const ContentObject&) = delete;

  // The object's JSON; a bare object gives a null value.
  virtual sdk::common::JsonPtr toJson();
  // Reads "id", "ver", "name" and "has_thumbnail" from the map; absent keys give
  // empty texts and false.
  virtual void read(const ContentPropertiesPtr& properties);
  // Reads the object keys that are given (see the constructor's rules).
  virtual void read(const sdk::common::JsonPtr& json);
  // Adds "type", "id", "ver", "name" and "has_thumbnail" to the object; a value that is
  // neither null nor an object is left alone.
  virtual void write(const sdk::common::JsonPtr& json);

  ContentType getContentType() const { return mType; }
  // For a file: the kind of content it holds; equal to the type until set.
  ContentType getSubType() const { return mSubType; }
  void setSubType(ContentType subType) { mSubType = subType; }
  std::string getId() const { return mId; }
  std::string getVer() const { return mVer; }
  // Id, "-" and version.
  std::string getVersionedId() const { return mId + "-" + mVer; }
  std::wstring getName() const { return mName; }
  void setName(const std::wstring& name) { mName = name; }
  bool hasThumbnail() const { return mHasThumbnail; }
  void setHasThumbnail(bool hasThumbnail) { mHasThumbnail = hasThumbnail; }

  // The application object that built this one, held weakly: the slot never keeps it
  // alive and empties itself once the object is gone. The core never reads it. Set once,
  // before the object is shared between threads.
  std::shared_ptr<AppObject> getAppObject() const { return mAppObject.lock(); }
  void setAppObject(const std::weak_ptr<AppObject>& appObject) { mAppObject = appObject; }

  // Turns a composite id received over the peer-to-peer transport back into the plain
  // id. A composite id is prefix, "_", the URL-encoded plain id followed by "|" and more
  // text, "_" and the type's name; other ids stay as they are.
  void parseId(const std::string& prefix);

 protected:
  // The readers and writer of this class's own keys, without virtual dispatch.
  void readObjectProperties(const ContentProperties& properties);
  void readObjectJson(const Json::Value& json);
  void writeObjectJson(Json::Value& json) const;

  ContentType mType;
  ContentType mSubType;
  std::string mId;
  std::string mVer;
  std::wstring mName;
  bool mHasThumbnail = false;
  std::weak_ptr<AppObject> mAppObject;
};

using ContentObjectPtr = std::shared_ptr<ContentObject>;

// The value behind a JSON pointer, or an empty value for a null pointer.
const Json::Value& jsonOrEmpty(const sdk::common::JsonPtr& json);
// The map behind a pointer, or an empty map for a null pointer.
const ContentProperties& propertiesOrEmpty(const ContentPropertiesPtr& properties);

}  // namespace sdk::content
