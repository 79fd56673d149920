/*
 * Builds shareable items from a peer's JSON or from the application's property maps and writes
 * them back as JSON. ContentItemFactory::create picks the kind from "type"; each constructor lets
 * its base read first and then reads its own keys, and write() runs in the same base-first order.
 * Constructors use non-virtual helpers or read their keys directly, because a virtual call made
 * while the base is being constructed would not reach the derived kind. The modification time is
 * held in seconds but travels as milliseconds, so it is converted wherever it is read or written.
 */
#include "core/content/ContentItem.h"

#include <exception>

#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentJson.h"

namespace sdk::content {

namespace {
const char* const kTag = "ContentItem";

// The JSON target of a writer, or null when there is none or it is not an object.
Json::Value* target(const sdk::common::JsonPtr& json) {
  if (!json) return nullptr;
  // Null is accepted because JsonCpp turns a null value into an object at the first keyed
  // assignment; an array or a string would fail there instead.
  if (!json->isNull() && !json->isObject()) {
    LogMgr::warn(kTag, "write: the target is not an object");
    return nullptr;
  }
  return json.get();
}

// The target of a kind's keys, written after its base's: the base has already turned a
// null value into an object and reported any other value.
Json::Value* written(const sdk::common::JsonPtr& json) {
  return json && json->isObject() ? json.get() : nullptr;
}
}  // namespace

// ---- ContentItem ----

ContentItem::ContentItem(ContentType type, const sdk::common::JsonPtr& json)
    : ContentObject(type, json) {
  readItemJson(jsonOrEmpty(json));
}

ContentItem::ContentItem(ContentType type, const ContentPropertiesPtr& properties)
    : ContentObject(type, properties) {
  readItemPropertiesOnly(propertiesOrEmpty(properties));
}

sdk::common::JsonPtr ContentItem::toJson() {
  // Starts as an object so that target() accepts it. If writing throws, the keys stored so far are
  // still returned: the caller gets a partial object, not null.
  auto json = std::make_shared<Json::Value>(Json::objectValue);
  try {
    write(json);
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "toJson exception:%s", e.what());
  }
  return json;
}

void ContentItem::read(const sdk::common::JsonPtr& json) {
  const Json::Value& value = jsonOrEmpty(json);
  readObjectJson(value);
  readItemJson(value);
}

void ContentItem::write(const sdk::common::JsonPtr& json) {
  Json::Value* value = target(json);
  if (!value) return;
  writeObjectJson(*value);
  writeItemJson(*value);
}

void ContentItem::readItemProperties(const ContentPropertiesPtr& properties) {
  readItemPropertiesOnly(propertiesOrEmpty(properties));
}

void ContentItem::readItemJson(const Json::Value& value) {
  using sdk::common::isBlank;
  // A key that is absent, null or of the wrong type leaves its field alone, so a second read
  // merges into the item: {"filesize": 10} changes the size and keeps a path already held.
  if (auto size = wire::getInt64(value, "filesize")) mFileSize = *size;
  if (auto path = wire::getWString(value, "filepath", wire::kMaxPathBytes)) mFilePath = *path;
  if (auto ext = wire::getString(value, "rawfile_ext", wire::kMaxExtensionBytes)) {
    mRawFileExt = *ext;
  }
  // Integer division drops the fraction of a second: 1700000000999 is kept as 1700000000.
  if (auto millis = wire::getInt64(value, "datemodified")) mLastModified = *millis / 1000;
  // Without a path, "fileid" is tried and then "rawfilename". Given "fileid" "a1" and
  // "rawfilename" "x.txt", the path becomes "a1" and the raw name still becomes "x.txt". A path
  // held from an earlier read counts, so neither fallback replaces it.
  if (isBlank(mFilePath)) {
    if (auto id = wire::getWString(value, "fileid", wire::kMaxPathBytes)) mFilePath = *id;
  }
  auto rawName = wire::getWString(value, "rawfilename", wire::kMaxPathBytes);
  if (isBlank(mFilePath) && rawName) mFilePath = *rawName;
  if (rawName) mRawFileName = *rawName;
}

void ContentItem::readItemPropertiesOnly(const ContentProperties& properties) {
  // Unlike the JSON reader, this overwrites each field it handles: a property missing from the map
  // resets the field to its default, so a partial map is not a partial update. The raw name and
  // extension are not touched.
  mFileSize = properties.getInt64(KEY_FILE_SIZE, -1);
  mFilePath = properties.getWString(KEY_FILE_PATH);
  mIsExist = properties.getBool(KEY_IS_EXIST, false);
  // Goes through the setter because it takes mThumbnailMutex. That mutex is not recursive, so this
  // must not run with it already held.
  setThumbnailPath(properties.getWString(KEY_THUMBNAIL_PATH));
  mLastModified = properties.getInt64(KEY_LAST_TIME, 0) / 1000;
}

void ContentItem::writeItemJson(Json::Value& value) const {
  using sdk::common::WStringToString;
  value["filepath"] = WStringToString(mFilePath);
  // For videos and photos the name replaces the path stored just above, so a blank name leaves
  // "filepath" blank even when the item has a path.
  if (mType == CONTENT_TYPE_VIDEO || mType == CONTENT_TYPE_PHOTO) {
    value["filepath"] = WStringToString(mName);
  }
  value["filesize"] = Json::Int64(mFileSize);
  // Derived from mFilePath, not from mRawFileName, so a raw name received in JSON is passed on
  // only if the path ends in the same name.
  value["rawfilename"] = WStringToString(sdk::common::getFileNameFromPath(mFilePath));
  if (mType == CONTENT_TYPE_FILE) value["fileid"] = "";
}

// ---- FileItem ----

FileItem::FileItem(const sdk::common::JsonPtr& json) : ContentItem(CONTENT_TYPE_FILE, json) {
  // Runs after the base has handled "datemodified", so "last_time" wins when both are given. It is
  // the key FileItem::write produces: 1700000000 seconds go out as 1700000000000 and come back as
  // 1700000000.
  if (auto millis = wire::getInt64(jsonOrEmpty(json), "last_time")) {
    mLastModified = *millis / 1000;
  }
}

FileItem::FileItem(const ContentPropertiesPtr& properties)
    : ContentItem(CONTENT_TYPE_FILE, properties) {}

void FileItem::write(const sdk::common::JsonPtr& json) {
  ContentItem::write(json);
  if (Json::Value* value = written(json)) {
    (*value)["last_time"] = Json::Int64(wire::secondsToMillis(mLastModified));
  }
}

// ---- PhotoItem ----

PhotoItem::PhotoItem(const sdk::common::JsonPtr& json) : ContentItem(CONTENT_TYPE_PHOTO, json) {
  // The base has to be read first, since the fallback for a missing name looks at mName and
  // mFilePath.
  readPhotoJson(jsonOrEmpty(json));
}

PhotoItem::PhotoItem(const ContentPropertiesPtr& properties)
    : ContentItem(CONTENT_TYPE_PHOTO, properties) {
  readPhotoProperties(propertiesOrEmpty(properties));
}

// Does not call ContentItem::read, so size, path and modification time keep their values, and the
// name fallback works from the path already held.
void PhotoItem::read(const sdk::common::JsonPtr& json) { readPhotoJson(jsonOrEmpty(json)); }

void PhotoItem::readItemProperties(const ContentPropertiesPtr& properties) {
  ContentItem::readItemProperties(properties);
  readPhotoProperties(propertiesOrEmpty(properties));
}

void PhotoItem::readPhotoJson(const Json::Value& value) {
  using sdk::common::isBlank;
  // A name that is already set is never replaced. Otherwise the path is preferred to "filename":
  // "/dcim/img1.jpg" gives "img1".
  if (isBlank(mName)) {
    std::wstring source = mFilePath;
    if (isBlank(source)) {
      if (auto fileName = wire::getWString(value, JSON_FILENAME, wire::kMaxPathBytes)) {
        source = *fileName;
      }
    }
    // The source is bounded as a path, not as a name, so the derived name has to be cut to the
    // name limit here.
    setName(wire::boundWide(sdk::common::getFileNameWithoutExtension(source),
                            wire::kMaxNameBytes));
  }
  // When absent, these three go back to their defaults, unlike the item keys, which keep their old
  // values.
  mAlbumId = wire::getInt(value, "albumid").value_or(-1);
  mAlbumName = wire::getString(value, "albumname", wire::kMaxTextBytes).value_or("");
  mOrientation = wire::getInt(value, "orientation").value_or(0);
}

void PhotoItem::readPhotoProperties(const ContentProperties& properties) {
  // The orientation is not taken from the map; it stays at 0 or at what JSON last gave.
  mAlbumId = properties.getInt(KEY_ALBUM_ID, -1);
  mAlbumName = properties.getString(KEY_ALBUM_NAME, "");
}

void PhotoItem::write(const sdk::common::JsonPtr& json) {
  ContentItem::write(json);
  Json::Value* value = written(json);
  if (!value) return;
  // -1 means no album and is left out; readPhotoJson turns the missing key back into -1.
  if (mAlbumId != -1) (*value)["albumid"] = mAlbumId;
  if (!sdk::common::isBlank(mAlbumName)) (*value)["albumname"] = mAlbumName;
  (*value)["orientation"] = mOrientation;
}

// ---- VideoItem ----

VideoItem::VideoItem(const sdk::common::JsonPtr& json) : ContentItem(CONTENT_TYPE_VIDEO, json) {
  mDuration = wire::getInt64(jsonOrEmpty(json), KEY_DURATION).value_or(0);
}

VideoItem::VideoItem(const ContentPropertiesPtr& properties)
    : ContentItem(CONTENT_TYPE_VIDEO, properties) {
  mDuration = propertiesOrEmpty(properties).getInt64(KEY_DURATION, 0);
}

void VideoItem::read(const sdk::common::JsonPtr& json) {
  ContentItem::read(json);
  // A missing or unusable duration resets the field to 0, while the base call above keeps the old
  // size and path in the same case.
  mDuration = wire::getInt64(jsonOrEmpty(json), KEY_DURATION).value_or(0);
}

void VideoItem::readItemProperties(const ContentPropertiesPtr& properties) {
  ContentItem::readItemProperties(properties);
  mDuration = propertiesOrEmpty(properties).getInt64(KEY_DURATION, 0);
}

void VideoItem::write(const sdk::common::JsonPtr& json) {
  ContentItem::write(json);
  if (Json::Value* value = written(json)) (*value)[KEY_DURATION] = Json::Int64(mDuration);
}

// ---- MusicItem ----

MusicItem::MusicItem(const sdk::common::JsonPtr& json) : ContentItem(CONTENT_TYPE_MUSIC, json) {
  // MusicItem overrides neither read() nor readItemProperties(), so those refresh only the base
  // fields; duration, artist and album are set at construction alone.
  const Json::Value& value = jsonOrEmpty(json);
  mDuration = wire::getInt64(value, KEY_DURATION).value_or(0);
  mArtist = wire::getWString(value, KEY_ARTIST, wire::kMaxNameBytes).value_or(L"");
  mAlbum = wire::getWString(value, KEY_ALBUM, wire::kMaxNameBytes).value_or(L"");
}

MusicItem::MusicItem(const ContentPropertiesPtr& properties)
    : ContentItem(CONTENT_TYPE_MUSIC, properties) {
  const ContentProperties& map = propertiesOrEmpty(properties);
  mDuration = map.getInt64(KEY_DURATION, 0);
  mAlbum = map.getWString(KEY_ALBUM);
  mArtist = map.getWString(KEY_ARTIST);
}

void MusicItem::write(const sdk::common::JsonPtr& json) {
  ContentItem::write(json);
  Json::Value* value = written(json);
  if (!value) return;
  (*value)[KEY_DURATION] = Json::Int64(mDuration);
  if (!sdk::common::isBlank(mArtist)) {
    (*value)[KEY_ARTIST] = sdk::common::WStringToString(mArtist);
  }
  if (!sdk::common::isBlank(mAlbum)) (*value)[KEY_ALBUM] = sdk::common::WStringToString(mAlbum);
}

// ---- ContactItem ----

ContactItem::ContactItem(const sdk::common::JsonPtr& json)
    : ContentItem(CONTENT_TYPE_CONTACT, json) {
  const Json::Value& value = jsonOrEmpty(json);
  mTelTag = wire::getInt(value, KEY_TEL_TAG).value_or(0);
  mTelNumber = wire::getString(value, KEY_TEL_NUMBER, wire::kMaxTextBytes).value_or("");
  // Computed from the number rather than read from the input, so the flag and the number must be
  // set together.
  mHasTelNumber = !sdk::common::isBlank(mTelNumber);
}

ContactItem::ContactItem(const ContentPropertiesPtr& properties)
    : ContentItem(CONTENT_TYPE_CONTACT, properties) {
  const ContentProperties& map = propertiesOrEmpty(properties);
  mTelTag = map.getInt(KEY_TEL_TAG, -1);
  mTelNumber = map.getString(KEY_TEL_NUMBER, "");
  mHasTelNumber = !sdk::common::isBlank(mTelNumber);
}

void ContactItem::write(const sdk::common::JsonPtr& json) {
  ContentItem::write(json);
  Json::Value* value = written(json);
  if (!value) return;
  (*value)[KEY_TEL_TAG] = mTelTag;
  (*value)[KEY_TEL_NUMBER] = mTelNumber;
}

// ---- AppItem ----

AppItem::AppItem(const sdk::common::JsonPtr& json) : ContentItem(CONTENT_TYPE_APP, json) {
  readAppJson(jsonOrEmpty(json));
}

void AppItem::read(const sdk::common::JsonPtr& json) {
  ContentItem::read(json);
  readAppJson(jsonOrEmpty(json));
}

void AppItem::readAppJson(const Json::Value& value) {
  // Missing keys reset these fields, so a reread replaces all three. The category fields are left
  // alone because they come only from readItemProperties().
  mPackageName = wire::getString(value, "packagename", wire::kMaxTextBytes).value_or("");
  mVersionName = wire::getString(value, "versionname", wire::kMaxTextBytes).value_or("");
  mVersionCode = wire::getInt(value, "versioncode").value_or(0);
}

void AppItem::readItemProperties(const ContentPropertiesPtr& properties) {
  // AppItem has no constructor from properties, so a map reaches it only through this call on an
  // existing item.
  ContentItem::readItemProperties(properties);
  const ContentProperties& map = propertiesOrEmpty(properties);
  mPackageName = map.getString(KEY_PACKAGE_NAME, "");
  mVersionCode = map.getInt(KEY_VERSION_CODE, 0);
  mVersionName = map.getString(KEY_VERSION_NAME, "");
  mCategoryLocation = map.get<AppCategoryLocation>(KEY_CATEGORY_LOCATION,
                                                   APP_CATEGORY_LOCATION_DEFAULT);
  mCategoryType = map.get<AppCategoryType>(KEY_CATEGORY_TYPE, APP_CATEGORY_TYPE_DEFAULT);
}

void AppItem::write(const sdk::common::JsonPtr& json) {
  // The category location and type stay local: neither is written.
  ContentItem::write(json);
  Json::Value* value = written(json);
  if (!value) return;
  (*value)["packagename"] = mPackageName;
  (*value)["versionname"] = mVersionName;
  (*value)["versioncode"] = mVersionCode;
}

// ---- ContentItemFactory ----

ContentItemPtr ContentItemFactory::create(const sdk::common::JsonPtr& json) {
  if (!json || !json->isObject()) {
    LogMgr::warn(kTag, "create: the content is not an object");
    return nullptr;
  }
  std::string typeName = wire::getString(*json, JSON_TYPE, wire::kMaxTextBytes).value_or("");
  switch (contentTypeFromName(typeName)) {
    case CONTENT_TYPE_MUSIC: return std::make_shared<MusicItem>(json);
    case CONTENT_TYPE_VIDEO: return std::make_shared<VideoItem>(json);
    case CONTENT_TYPE_PHOTO: return std::make_shared<PhotoItem>(json);
    case CONTENT_TYPE_APP: return std::make_shared<AppItem>(json);
    case CONTENT_TYPE_CONTACT: return std::make_shared<ContactItem>(json);
    // Also reached for "file" and for a missing type. FileItem constructs its base with
    // CONTENT_TYPE_FILE whatever "type" said.
    default: return std::make_shared<FileItem>(json);
  }
}

}  // namespace sdk::content
