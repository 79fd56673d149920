/*
 * Converts a station catalogue entry to and from JSON and keeps its kind in step with the data1
 * text. Decoding goes through the setters, so the kind also lands in data1 and the raw file name
 * in data2; setData1 works the other way and rebuilds the kind from text. In JSON the kind travels
 * as a word, in data1 as a decimal number.
 */
#include "app/content/BWStationItem.h"

#include <cstdlib>

namespace {

constexpr const char* kVideoName = "eccmovievideo";
constexpr const char* kBannerName = "eccmoviebanner";
constexpr const char* kFileName = "eccmoviefile";

// The member as text; absent for a missing, null or non-text value.
std::optional<std::string> textOf(const Json::Value& json, const char* key) {
  // The key is passed as a begin and end pointer, and a missing member gives a null pointer, so
  // the pointer is tested before the type.
  const Json::Value* value = json.find(key, key + std::char_traits<char>::length(key));
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

const Json::Value* memberOf(const Json::Value& json, const char* key) {
  return json.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

BWStationItem::BWStationItem() : BWStationItem(0) {}

BWStationItem::BWStationItem(int32_t contentType) : BWContentItem(contentType) {}

uint32_t BWStationItem::stationTypeFromString(const OptString& text) {
  // An absent text equals neither name and so ends as the file kind.
  if (text == kVideoName) return kTypeVideo;
  if (text == kBannerName) return kTypeBanner;
  return kTypeFile;
}

std::string BWStationItem::stringFromStationItemType(uint32_t type) {
  switch (type) {
    case kTypeVideo:
      return kVideoName;
    case kTypeBanner:
      return kBannerName;
    default:
      return kFileName;
  }
}

void BWStationItem::setType(uint32_t type) {
  mType = type;
  // The signed cast writes large kinds as negative numbers that setData1 can read back: 4294967295
  // is kept as "-1" and returns as 4294967295.
  mData1 = std::to_string(static_cast<int32_t>(type));
}

void BWStationItem::setData1(const OptString& value) {
  mData1 = value;
  // The text stays as given even when it is not the number's plain spelling: "2x" remains "2x"
  // while the kind becomes 2.
  mType = value ? static_cast<uint32_t>(std::atoi(value->c_str())) : kTypeFile;
}

void BWStationItem::encodeToJson(Json::Value& json) const {
  if (const auto id = contentId()) json["id"] = *id;
  if (const auto text = name()) json["name"] = *text;
  json["filesize"] = Json::UInt64(fileSize());
  if (const auto path = filePath()) json["filepath"] = *path;
  json["type"] = typeDescription();
  json["duration"] = mDuration;
  json["has_thumbnail"] = hasThumbnail();
  if (const auto path = thumbnailPath()) json["thumbnailpath"] = *path;
  if (const auto raw = rawfilename()) json["rawfilename"] = *raw;
  if (const auto ver = version()) json["ver"] = *ver;
}

void BWStationItem::decodeFromJson(const Json::Value& json) {
  // A catalogue element that is not an object has no members to read; Value::find would
  // refuse it.
  static const Json::Value kEmpty(Json::objectValue);
  const Json::Value& object = json.isObject() ? json : kEmpty;

  setContentId(textOf(object, "id"));
  setName(textOf(object, "name"));
  const Json::Value* size = memberOf(object, "filesize");
  // A negative or fractional size fails the test and reads as 0, so asUInt64 is reached only with
  // a value it can return.
  setFileSize(size && size->isUInt64() ? size->asUInt64() : 0);
  setFilePath(textOf(object, "filepath"));
  setType(stationTypeFromString(textOf(object, "type")));
  // The station sends single-precision lengths; the value is taken as one.
  const Json::Value* length = memberOf(object, "duration");
  // Digits beyond single precision are lost: 0.1 arrives as about 0.1000000015.
  setDuration(length && length->isNumeric() ? static_cast<double>(length->asFloat()) : 0.0);
  const Json::Value* thumb = memberOf(object, "has_thumbnail");
  // Only a JSON true counts; the number 1 and the text "true" both read as false.
  setHasThumbnail(thumb && thumb->isBool() && thumb->asBool());
  setThumbnailPath(textOf(object, "thumbnailpath"));
  setRawfilename(textOf(object, "rawfilename"));
  setVersion(textOf(object, "ver"));
}
