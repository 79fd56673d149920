// Albums and folders sent as one collection: the application's containers and their
// conversions to and from the core's containers (Category, CFolder) and share
// collections (AlbumCollection, FolderCollection).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItem.h"
#include "core/channel/share/ShareCollection.h"
#include "core/container/ContentContainer.h"
#include "platform/files/FileOps.h"

class BWContentContainer;
using BWContentContainerPtr = std::shared_ptr<BWContentContainer>;

class BWContentContainer : public BWContentObject {
 public:
  BWContentContainer() = default;
  explicit BWContentContainer(int32_t contentType) : BWContentObject(contentType) {}
  // The object part of the core container, then its kind and load status.
  explicit BWContentContainer(const sdk::container::ContentContainerPtr& cppContainer);
  // A container of a share collection: its type, the id it is known by (knownId: never
  // one that another collection has), name, path, "id|version" as version, total size
  // and item count; no thumbnail. A null collection gives BWContentContainer().
  static BWContentContainerPtr initWithCppCollection(
      const sdk::channel::ShareCollectionPtr& collection);

  int32_t containerType() const { return mContainerType; }
  int32_t contentStatus() const { return mContentStatus; }
  uint32_t itemCount() const { return mItemCount; }
  void setItemCount(uint32_t count) { mItemCount = count; }
  uint32_t numberOfSaved() const { return mNumberOfSaved; }
  uint32_t numberOfUnsaved() const { return mNumberOfUnsaved; }
  std::vector<BWContentItemPtr>& contentItems() { return mContentItems; }
  const std::vector<BWContentItemPtr>& contentItems() const { return mContentItems; }

  // The inherited thumbnail; without one, the container icon of the content type (see
  // thumbnailIconName), cached as the thumbnail.
  std::optional<Image> thumbnail() override;
  // "ic_container_image" (photo), "ic_container_music", "ic_container_video",
  // "ic_container" for every other type.
  static std::string thumbnailIconName(int32_t contentType);

  // A new map with "name" (wide) and "id" (narrow); absent texts are empty.
  virtual sdk::content::ContentPropertiesPtr toCppProperties();
  // Null here; the kinds build theirs.
  virtual sdk::container::ContentContainerPtr toCppContainer();
  virtual sdk::channel::ShareCollectionPtr toCppCollection();

 protected:
  int32_t mContainerType = 0;
  int32_t mContentStatus = 0;
  uint32_t mItemCount = 0;
  uint32_t mNumberOfSaved = 0;
  uint32_t mNumberOfUnsaved = 0;
  std::vector<BWContentItemPtr> mContentItems;
};

class BWFolder;
using BWFolderPtr = std::shared_ptr<BWFolder>;

class BWFolder : public BWContentContainer {
 public:
  // Editable.
  BWFolder();
  explicit BWFolder(int32_t contentType);
  // The container part, then the core folder's root, volume and fixed-file flags, its
  // path, its fixed files and folders (in order) and its size: computed once from the
  // folder on disk while the core folder does not know it, and stored there.
  explicit BWFolder(const sdk::container::CFolderPtr& cppFolder);

  bool rooted() const { return mRooted; }
  bool volumed() const { return mVolumed; }
  bool fixed() const { return mFixed; }
  const std::vector<std::string>& fixedFiles() const { return mFixedFiles; }
  const std::vector<std::string>& fixedFolders() const { return mFixedFolders; }
  const std::optional<platform::files::FileAttributes>& properties() const { return mProperties; }

  // Stores the path; the name becomes its last component and the attributes those of
  // the folder (absent when they cannot be read).
  void setFilePath(const OptString& path) override;
  // Exactly the same class and equal path text.
  bool isEqual(const BWContentObject& other) const;

  // The container's map, then "file_path" and the flags peers receive for every shared
  // folder: "is_root_folder" true, "is_volume" false, "is_exist" true, "is_fix_file"
  // false, whatever the folder's own flags hold.
  sdk::content::ContentPropertiesPtr toCppProperties() override;
  // A core folder of that map, without children (the folder is walked on disk when its
  // collection is built).
  sdk::container::ContentContainerPtr toCppContainer() override;
  // A folder collection of id, version and name.
  sdk::channel::ShareCollectionPtr toCppCollection() override;

 private:
  bool mRooted = false;
  bool mVolumed = false;
  bool mFixed = false;
  std::vector<std::string> mFixedFiles;
  std::vector<std::string> mFixedFolders;
  std::optional<platform::files::FileAttributes> mProperties;
};

class BWAlbum;
using BWAlbumPtr = std::shared_ptr<BWAlbum>;

class BWAlbum : public BWContentContainer {
 public:
  BWAlbum() = default;
  explicit BWAlbum(int32_t contentType) : BWContentContainer(contentType) {}
  // The container part of the core album; category id and path stay absent.
  explicit BWAlbum(const sdk::container::CategoryPtr& cppCategory);

  // The album's identity in its library (spelled as the library's column is).
  const OptString& catagoryId() const { return mCatagoryId; }
  void setCatagoryId(const OptString& id) { mCatagoryId = id; }
  const OptString& path() const { return mPath; }

  // The container's map, then "category_id" and "category_path" (wide; empty when absent).
  sdk::content::ContentPropertiesPtr toCppProperties() override;
  // A core album of the content type whose children are the members converted by their
  // own kinds, in order.
  sdk::container::ContentContainerPtr toCppContainer() override;
  // An album collection for music, video and photo albums; null for other types.
  sdk::channel::ShareCollectionPtr toCppCollection() override;

 private:
  OptString mCatagoryId;
  OptString mPath;
};
