// One shareable item of the application (a photo, video, song, contact, file or
// package) and its two conversions with the sharing core: to a core item through a
// property map with fixed keys and value types, and from a core item back to the
// application item it was made from, or to a new item of the kind its type names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/content/BWContentObject.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "platform/files/FileOps.h"

class BWContentItem;
using BWContentItemPtr = std::shared_ptr<BWContentItem>;

class BWContentItem : public BWContentObject {
 public:
  BWContentItem();
  explicit BWContentItem(int32_t contentType);
  // The object part of the core item, then its file path, file size (a negative size
  // counts 0), thumbnail path and raw-file extension. itemExist 0; the modification
  // time, media type, source device and data slots stay empty. Null gives BWContentItem().
  explicit BWContentItem(const sdk::content::ContentItemPtr& cppItem);

  int32_t mediaType() const { return mMediaType; }
  void setMediaType(int32_t type) { mMediaType = type; }
  // Whole seconds since 1970; 0 when not set.
  uint64_t lastModifiled() const { return mLastModifiled; }
  void setLastModifiled(uint64_t seconds) { mLastModifiled = seconds; }
  int32_t itemExist() const { return mItemExist; }
  void setItemExist(int32_t exist) { mItemExist = exist; }
  virtual OptString rawExt() const { return mRawExt; }
  void setRawExt(const OptString& ext) { mRawExt = ext; }
  OptString data1() const { return mData1; }
  virtual void setData1(const OptString& value) { mData1 = value; }
  OptString data2() const { return mData2; }
  virtual void setData2(const OptString& value) { mData2 = value; }
  OptString data3() const { return mData3; }
  void setData3(const OptString& value) { mData3 = value; }
  OptString data4() const { return mData4; }
  void setData4(const OptString& value) { mData4 = value; }
  OptString data5() const { return mData5; }
  void setData5(const OptString& value) { mData5 = value; }
  // The file-system attributes of the item's file, when read.
  const std::optional<platform::files::FileAttributes>& properties() const { return mProperties; }
  void setProperties(const std::optional<platform::files::FileAttributes>& attributes) {
    mProperties = attributes;
  }
  bool selectedForUi() const { return mSelectedForUi; }
  // Observers hear only a real change, with the new value (main thread, like the flag).
  void setSelectedForUi(bool selected);
  // The observation lasts while the returned token lives; the item does not hold the
  // observer's owner. A copy of the item starts without observers.
  [[nodiscard]] std::shared_ptr<void> observeSelectedForUi(std::function<void(bool)> observer);

  // The name of the content type ("music", "video", "photo", "contact", "file"; a
  // package is "file"); setItemType sets the type from such a name (others give file).
  std::string itemType() const;
  void setItemType(const std::optional<std::string>& name);
  virtual std::string mimeType() const { return "application/octet-stream"; }
  virtual std::string className() const { return "BWContentItem"; }
  std::string description() const;

  // A new map: "name" (wide; for types other than video, photo and contact with a raw
  // extension, the name's last extension replaced by it), "file_size" (64-bit), "id"
  // (narrow), "file_path" (wide), "has_thumbnail" (whether thumbnail() gives a picture;
  // this may make it), "thumbnail_path" (wide, only with a picture) and "last_time"
  // (milliseconds, 64-bit). Absent texts are empty.
  virtual sdk::content::ContentPropertiesPtr toCppProperties();
  // A new plain core item of the content type from toCppProperties, without
  // back-reference. The kinds build their own core kind and name themselves in it.
  virtual sdk::content::ContentItemPtr toCppContentItem();

  // The application item for a core item: the item named by its back-reference while
  // that item is alive and the type is music, video, photo, contact or file; otherwise a
  // new item of the kind the type names, made from the core item. Null for null.
  static BWContentItemPtr contentItemByContentItem(const sdk::content::ContentItemPtr& cppItem);

  // The name as sent: see toCppProperties. Exposed for the kinds.
  std::string nameForCore() const;

 protected:
  // Points the core item's back-reference at this item (nothing when the item is not
  // owned by a shared pointer).
  void attachBackReference(const sdk::content::ContentObjectPtr& cppObject);

  int32_t mMediaType = 0;
  uint64_t mLastModifiled = 0;
  int32_t mItemExist = 0;
  OptString mRawExt;
  OptString mData1;
  OptString mData2;
  OptString mData3;
  OptString mData4;
  OptString mData5;
  std::optional<platform::files::FileAttributes> mProperties;
  bool mSelectedForUi = false;

 private:
  // Made on the first observation: most items are never observed.
  struct SelectionObservers {
    std::map<uint64_t, std::function<void(bool)>> observers;
    uint64_t nextId = 0;
  };
  struct SelectionObserversSlot {
    SelectionObserversSlot() = default;
    SelectionObserversSlot(const SelectionObserversSlot&) {}
    SelectionObserversSlot& operator=(const SelectionObserversSlot&) { return *this; }
    std::shared_ptr<SelectionObservers> shared;
  };
  SelectionObserversSlot mSelectionObservers;
};
