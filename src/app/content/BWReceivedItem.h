// The screens' and tables' view of the core item of a received item record, with the
// sending device and whether the item was imported into a system store. It holds the
// core item itself: paths written through it are seen by the core and every holder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/content/ContentItem.h"

class BWReceivedItem;
using BWReceivedItemPtr = std::shared_ptr<BWReceivedItem>;

class BWReceivedItem {
 public:
  using OptString = std::optional<std::string>;

  BWReceivedItem(sdk::content::ContentItemPtr item, OptString deviceId);
  static BWReceivedItemPtr initWithContentItemPtrWithDeviceId(sdk::content::ContentItemPtr item,
                                                              OptString deviceId) {
    return std::make_shared<BWReceivedItem>(std::move(item), std::move(deviceId));
  }

  const sdk::content::ContentItemPtr& getContentItemPtr() const { return mItem; }

  // The core item's fields (zero and empty values without an item).
  int32_t contentType() const;
  std::string mediaId() const;
  uint64_t fileSize() const;
  std::string filePath() const;
  std::string name() const;
  bool itemExist() const;
  bool hasThumbnail() const;
  std::string thumbnailPath() const;
  std::string version() const;
  std::string rawExt() const;

  // Replace the core item's file path / thumbnail path (absent means empty).
  void setImportedFilePath(const OptString& path);
  void UpdatethumbnailPath(const OptString& path);

  // The kind's extra values, stored in the item table's columns of the same names:
  // music: the duration in seconds ("%f"), artist, album, "YES"; contact: the telephone
  // number; file: the name of the content type the file holds (its sub type). Others
  // and data5: absent.
  OptString data1() const;
  OptString data2() const;
  OptString data3() const;
  OptString data4() const;
  OptString data5() const;

  const OptString& deviceId() const { return mDeviceId; }
  void setDeviceId(const OptString& deviceId) { mDeviceId = deviceId; }
  bool imported() const { return mImported; }
  void setImported(bool imported) { mImported = imported; }

 private:
  sdk::content::ContentItemPtr mItem;
  OptString mDeviceId;
  bool mImported = false;
};
