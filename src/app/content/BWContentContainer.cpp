/*
 * Translates folders and albums between the application's containers and the core's containers and
 * share collections. Constructors and initWithCppCollection copy core data in; toCppContainer and
 * toCppCollection build new core objects from the current fields. The property map is built in
 * layers: the base puts name and id, and each kind calls the base and adds its own keys before
 * handing the map to its core object.
 */
#include "app/content/BWContentContainer.h"

#include <typeinfo>

#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/FileUtils.h"

BWContentContainer::BWContentContainer(const sdk::container::ContentContainerPtr& cppContainer)
    : BWContentObject(std::static_pointer_cast<sdk::content::ContentObject>(cppContainer)) {
  // A null container leaves the kind and the load status at 0.
  if (!cppContainer) return;
  mContainerType = cppContainer->getContainerKind();
  mContentStatus = cppContainer->getLoadStatus();  // read under the container's shared lock
}

BWContentContainerPtr BWContentContainer::initWithCppCollection(
    const sdk::channel::ShareCollectionPtr& collection) {
  auto container = std::make_shared<BWContentContainer>();
  if (!collection) return container;
  container->mContentType = collection->getContentType();
  container->mContentId = BWString::stringWithstring(collection->knownId());
  container->mName = BWString::stringWithwstring(collection->mName);
  container->mFilePath = BWString::stringWithwstring(collection->mPath);
  container->mVersion = BWString::stringWithstring(collection->getVersionedId());
  // Negative sizes and counts become 0, since a plain cast would turn a size of -1 into
  // 18446744073709551615.
  container->mFileSize = collection->mSize > 0 ? static_cast<uint64_t>(collection->mSize) : 0;
  container->mItemCount =
      collection->mItemCount > 0 ? static_cast<uint32_t>(collection->mItemCount) : 0;
  container->mHasThumbnail = false;
  return container;
}

std::string BWContentContainer::thumbnailIconName(int32_t contentType) {
  switch (contentType) {
    case sdk::content::CONTENT_TYPE_PHOTO: return "ic_container_image";
    case sdk::content::CONTENT_TYPE_MUSIC: return "ic_container_music";
    case sdk::content::CONTENT_TYPE_VIDEO: return "ic_container_video";
    default: return "ic_container";
  }
}

std::optional<platform::Image> BWContentContainer::thumbnail() {
  // An inherited picture wins over the icon. A missing or empty icon is not stored, so the next
  // call looks for it again.
  if (auto image = BWContentObject::thumbnail()) return image;
  auto icon = BWImage::imageResourceNamed(thumbnailIconName(mContentType), "png");
  if (!icon || icon->empty()) return std::nullopt;
  setThumbnail(icon);
  return icon;
}

sdk::content::ContentPropertiesPtr BWContentContainer::toCppProperties() {
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  properties->put(sdk::content::KEY_NAME, BWString::getwstring(name().value_or("")));
  properties->put(sdk::content::KEY_ID, BWString::getstring(contentId().value_or("")));
  return properties;
}

// A container that is neither folder nor album has no core form, so callers that hold the base
// type must be ready for null.
sdk::container::ContentContainerPtr BWContentContainer::toCppContainer() { return nullptr; }

sdk::channel::ShareCollectionPtr BWContentContainer::toCppCollection() { return nullptr; }

// --- folders ---

BWFolder::BWFolder() { mEditable = true; }

BWFolder::BWFolder(int32_t contentType) : BWContentContainer(contentType) { mEditable = true; }

BWFolder::BWFolder(const sdk::container::CFolderPtr& cppFolder)
    : BWContentContainer(std::static_pointer_cast<sdk::container::ContentContainer>(cppFolder)) {
  if (!cppFolder) return;
  mRooted = cppFolder->isRoot();
  mVolumed = cppFolder->isVolume();
  mFixed = cppFolder->isFixFile();
  int64_t size = cppFolder->getTotalSize();
  // A negative total means that the core folder has no size yet. The measured size is written
  // back, so another BWFolder made from the same core folder need not measure the directory again.
  if (size < 0) {
    size = sdk::common::FileUtils::getDirectorySize(cppFolder->getFilePath());
    cppFolder->setTotalSize(size);
  }
  mFileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  // The field is set directly and not through setFilePath, so the name is not derived from the
  // path and mProperties stays absent.
  mFilePath = BWString::stringWithwstring(cppFolder->getFilePath());
  for (const auto& file : cppFolder->getFixFiles()) {
    mFixedFiles.push_back(BWString::stringWithwstring(file));
  }
  for (const auto& folder : cppFolder->getFixFolders()) {
    mFixedFolders.push_back(BWString::stringWithwstring(folder));
  }
}

void BWFolder::setFilePath(const OptString& path) {
  BWContentObject::setFilePath(path);
  mName = path ? std::optional<std::string>(BWLastPathComponent(*path)) : std::nullopt;
  // Cleared first, so that the attributes of the previous path do not remain when the new path is
  // absent or has no absolute form.
  mProperties.reset();
  if (path) {
    std::string absolute = BWUtils::absolutePath(*path);
    if (!absolute.empty()) mProperties = platform::files::attributes(absolute);
  }
}

// typeid compares the dynamic classes, so an object of a class derived from BWFolder does not
// equal a plain BWFolder. Paths are compared as text: "a/b" and "a/b/" differ, and two folders
// without a path are equal.
bool BWFolder::isEqual(const BWContentObject& other) const {
  if (typeid(other) != typeid(*this)) return false;
  return other.filePath() == filePath();
}

sdk::content::ContentPropertiesPtr BWFolder::toCppProperties() {
  auto properties = BWContentContainer::toCppProperties();
  properties->put(sdk::content::KEY_FILE_PATH, BWString::getwstring(filePath().value_or("")));
  properties->put(sdk::content::KEY_IS_ROOT_FOLDER, true);
  properties->put(sdk::content::KEY_IS_VOLUME, false);
  properties->put(sdk::content::KEY_IS_EXIST, true);
  properties->put(sdk::content::KEY_IS_FIX_FILE, false);
  return properties;
}

sdk::container::ContentContainerPtr BWFolder::toCppContainer() {
  // Passes the folder's own map, so the core folder gets the fixed flags set there and not
  // mRooted, mVolumed or mFixed.
  return std::make_shared<sdk::container::CFolder>(toCppProperties());
}

sdk::channel::ShareCollectionPtr BWFolder::toCppCollection() {
  return std::make_shared<sdk::channel::FolderCollection>(
      BWString::getstring(contentId().value_or("")), BWString::getstring(version().value_or("")),
      BWString::getwstring(name().value_or("")));
}

// --- albums ---

BWAlbum::BWAlbum(const sdk::container::CategoryPtr& cppCategory)
    : BWContentContainer(std::static_pointer_cast<sdk::container::ContentContainer>(cppCategory)) {
}

sdk::content::ContentPropertiesPtr BWAlbum::toCppProperties() {
  auto properties = BWContentContainer::toCppProperties();
  properties->put(sdk::content::KEY_CATEGORY_ID, BWString::getwstring(mCatagoryId.value_or("")));
  properties->put(sdk::content::KEY_CATEGORY_PATH, BWString::getwstring(mPath.value_or("")));
  return properties;
}

sdk::container::ContentContainerPtr BWAlbum::toCppContainer() {
  auto category = std::make_shared<sdk::container::Category>(
      static_cast<sdk::content::ContentType>(mContentType), toCppProperties());
  auto items = std::make_unique<sdk::container::ContentItemList>();
  for (const auto& member : mContentItems) {
    // Null members, and members whose conversion gives null, are left out, so the core album can
    // have fewer children than mContentItems has entries.
    if (!member) continue;
    if (auto cppItem = member->toCppContentItem()) items->push_back(cppItem);
  }
  category->setChildren(nullptr, std::move(items));
  return category;
}

sdk::channel::ShareCollectionPtr BWAlbum::toCppCollection() {
  // One unsigned comparison rejects both ends: types above CONTENT_TYPE_PHOTO, and negative ones,
  // because -1 becomes 4294967295. The test depends on the numeric order of the content types, so
  // a new type numbered below photo would be let through.
  if (static_cast<uint32_t>(mContentType) > sdk::content::CONTENT_TYPE_PHOTO) return nullptr;
  return std::make_shared<sdk::channel::AlbumCollection>(
      BWString::getstring(contentId().value_or("")),
      static_cast<sdk::content::ContentType>(mContentType),
      BWString::getstring(version().value_or("")), BWString::getwstring(name().value_or("")));
}
