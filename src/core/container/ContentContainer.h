// Content containers: an album of photos, videos or songs (Category) or a folder
// (CFolder), with their child items and child containers, built from the application's
// property maps or from JSON and written as JSON.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/content/ContentItem.h"
#include "core/content/ContentObject.h"

namespace sdk::container {

class ContentContainer;
using ContentContainerPtr = std::shared_ptr<ContentContainer>;
using ContentItemList = std::list<sdk::content::ContentItemPtr>;
using ContentContainerList = std::list<ContentContainerPtr>;

inline constexpr int32_t kLoadStatusNone = 0;
inline constexpr int32_t kLoadStatusLoaded = 2;
inline constexpr int32_t kContainerKindFolder = 0;
inline constexpr int32_t kContainerKindCategory = 1;
// A container that is neither a folder nor an album.
inline constexpr int32_t kContainerKindOther = -1;
// Containers nested deeper than this are neither read nor written (the top container
// is level 0).
inline constexpr int kMaxContainerDepth = 32;

class ContentContainer : public sdk::content::ContentObject {
 public:
  // The object part from the map; not loaded, no child lists.
  ContentContainer(sdk::content::ContentType type,
                   const sdk::content::ContentPropertiesPtr& properties);
  ~ContentContainer() override;

  sdk::common::JsonPtr toJson() override;
  // The object keys, "isloaded" and, once loaded, "items" and "containers" (each only
  // when not empty), then the kind's own keys.
  void write(const sdk::common::JsonPtr& json) override;

  // Takes both lists (a null list becomes an empty one) and marks the container loaded.
  void setChildren(std::unique_ptr<ContentContainerList> containers,
                   std::unique_ptr<ContentItemList> items);
  void setLoadStatus(int32_t status);
  int32_t getLoadStatus() const;
  bool isLoaded() const { return getLoadStatus() == kLoadStatusLoaded; }
  // 0 for a folder, 1 for an album.
  int32_t getContainerKind() const { return mContainerKind; }
  // Null until the children are set; set once, before the container is shared.
  const ContentItemList* getItems() const { return mItems.get(); }
  const ContentContainerList* getContainers() const { return mContainers.get(); }

 protected:
  ContentContainer(sdk::content::ContentType type, int32_t kind,
                   const sdk::content::ContentPropertiesPtr& properties);
  // The object keys from JSON; then, when "isloaded" is true, the children. depth is
  // the level of this container in the value being read.
  ContentContainer(sdk::content::ContentType type, int32_t kind,
                   const sdk::common::JsonPtr& json, int depth);

  // The kind's own keys; the base writes none.
  virtual void writeOwnKeys(Json::Value& json) const;

 private:
  void readChildren(const Json::Value& json, int depth);
  void writeContainer(Json::Value& json, int depth) const;

  std::unique_ptr<ContentItemList> mItems;
  std::unique_ptr<ContentContainerList> mContainers;
  int32_t mLoadStatus = kLoadStatusNone;
  int32_t mContainerKind;
  mutable std::shared_mutex mStatusLock;
};

// A folder, shared as its whole tree or as a fixed selection of files and folders.
class CFolder : public ContentContainer {
 public:
  explicit CFolder(const sdk::content::ContentPropertiesPtr& properties);
  explicit CFolder(const sdk::common::JsonPtr& json, int depth = 0);

  using ContentContainer::read;
  // The object keys, then "file_path", "is_root_folder", "is_volume", "is_fix_file"
  // and, for a fixed selection, "fix_file_list" and "fix_folder_list" split at "?"
  // (empty pieces dropped).
  void read(const sdk::content::ContentPropertiesPtr& properties) override;
  // The object keys, then "filepath", "isroot" and "isvolume" when given.
  void read(const sdk::common::JsonPtr& json) override;

  std::wstring getFilePath() const { return mFilePath; }
  bool isRoot() const { return mIsRoot; }
  bool isVolume() const { return mIsVolume; }
  // Bytes of the whole tree; -1 until the application stores it.
  int64_t getTotalSize() const { return mTotalSize; }
  void setTotalSize(int64_t size) { mTotalSize = size; }
  bool isFixFile() const { return mIsFixFile; }
  const std::list<std::wstring>& getFixFiles() const { return mFixFiles; }
  const std::list<std::wstring>& getFixFolders() const { return mFixFolders; }

 protected:
  // "filepath", "isroot", "isvolume".
  void writeOwnKeys(Json::Value& json) const override;

 private:
  void readFolderProperties(const sdk::content::ContentProperties& properties);
  void readFolderJson(const Json::Value& json);

  std::wstring mFilePath;
  bool mIsRoot = false;
  bool mIsVolume = false;
  int64_t mTotalSize = -1;
  bool mIsFixFile = false;
  std::list<std::wstring> mFixFiles;
  std::list<std::wstring> mFixFolders;
};

using CFolderPtr = std::shared_ptr<CFolder>;

// An album of music, videos or photos.
class Category : public ContentContainer {
 public:
  Category(sdk::content::ContentType type,
           const sdk::content::ContentPropertiesPtr& properties);
  Category(sdk::content::ContentType type, const sdk::common::JsonPtr& json, int depth = 0);

  using ContentContainer::read;
  // The object keys, then "category_id" and "category_path".
  void read(const sdk::content::ContentPropertiesPtr& properties) override;
  // The object keys, then "category_id" (empty when absent) and "category_path" when
  // given.
  void read(const sdk::common::JsonPtr& json) override;

  std::wstring getCategoryId() const { return mCategoryId; }
  std::wstring getCategoryPath() const { return mCategoryPath; }

 protected:
  // "category_id" always, "category_path" unless empty.
  void writeOwnKeys(Json::Value& json) const override;

 private:
  void readCategoryJson(const Json::Value& json);

  std::wstring mCategoryId;
  std::wstring mCategoryPath;
};

using CategoryPtr = std::shared_ptr<Category>;

class ContentContainerFactory {
 public:
  // By "type": file gives a folder, music, video or photo an album, read with its
  // children; app, contact, a null pointer or a value that is not an object give null.
  static ContentContainerPtr create(const sdk::common::JsonPtr& json, int depth = 0);
};

}  // namespace sdk::container
