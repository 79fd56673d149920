// One entry of a station's catalogue: a video, banner picture or file that a hotspot
// station offers, with its kind, play length, the file name it is stored under here and
// the two addresses it is downloaded from.
//
// The kind and the raw file name are mirrored into the free slots data1 and data2, which
// the item table keeps, so an item read back from that table regains both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "app/content/BWContentItem.h"

class BWStationItem;
using BWStationItemPtr = std::shared_ptr<BWStationItem>;

class BWStationItem : public BWContentItem {
 public:
  static constexpr uint32_t kTypeFile = 0;
  static constexpr uint32_t kTypeVideo = 1;
  static constexpr uint32_t kTypeBanner = 2;

  BWStationItem();
  explicit BWStationItem(int32_t contentType);

  // "eccmovievideo" 1, "eccmoviebanner" 2, anything else (none included) 0.
  static uint32_t stationTypeFromString(const OptString& text);
  // 1 "eccmovievideo", 2 "eccmoviebanner", any other kind "eccmoviefile".
  static std::string stringFromStationItemType(uint32_t type);

  uint32_t type() const { return mType; }
  // Also sets data1 to the kind's decimal text.
  void setType(uint32_t type);
  std::string typeDescription() const { return stringFromStationItemType(mType); }
  double duration() const { return mDuration; }
  void setDuration(double seconds) { mDuration = seconds; }
  OptString rawfilename() const { return mData2; }
  // Also sets data2.
  void setRawfilename(const OptString& name) { mData2 = name; }
  OptString rawUrl() const { return mRawUrl; }
  void setRawUrl(const OptString& url) { mRawUrl = url; }
  OptString thumbUrl() const { return mThumbUrl; }
  void setThumbUrl(const OptString& url) { mThumbUrl = url; }

  // Also sets the kind from the text's leading decimal number (0 when there is none).
  void setData1(const OptString& value) override;
  // Also sets the raw file name.
  void setData2(const OptString& value) override { mData2 = value; }

  // Fills the object with "id", "name", "filesize", "filepath", "type", "duration",
  // "has_thumbnail", "thumbnailpath", "rawfilename" and "ver"; absent texts are left out.
  void encodeToJson(Json::Value& json) const;
  // Reads the same keys. A missing key, a null or a value of another JSON type than the
  // key's own reads as absent (0, false); nothing throws, whatever the object holds.
  void decodeFromJson(const Json::Value& json);

  std::string className() const override { return "BWStationItem"; }

 private:
  uint32_t mType = kTypeFile;
  double mDuration = 0;
  OptString mRawUrl;
  OptString mThumbUrl;
};
