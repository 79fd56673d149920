/*
 * Turns the photo, video and album names of a command line into content objects. Photos and videos
 * are looked up in a flat list built from the loader's groups of that kind, while albums are
 * matched against the groups themselves and wrapped as collections. The first name that can't be
 * resolved ends the whole look-up with an error text, so a caller never gets a partial list.
 */
#include "cli/PhotoLibraryItems.h"

#include "app/content/BWContentContainer.h"

namespace brindlow::cli {

namespace {

// Every item of the kind, each once (a file belongs to one group).
std::vector<BWAssetItemPtr> allItems(BWAssetsLoader& loader, uint32_t kind) {
  std::vector<BWAssetItemPtr> items;
  for (const auto& group : loader.loadGroupsType(kind)) {
    for (const auto& child : group->children()) {
      items.push_back(std::static_pointer_cast<BWAssetItem>(child));
    }
  }
  return items;
}

// An asset id match returns at once, so it wins over file names even when earlier items matched by
// name. Name matches are only gathered until the loop ends, because a second one makes the name
// ambiguous: two photos called a.jpg give "2 photos are named a.jpg".
std::optional<BWAssetItemPtr> findItem(const std::vector<BWAssetItemPtr>& items,
                                       const std::string& idOrName, const char* what,
                                       std::string* error) {
  std::vector<BWAssetItemPtr> byName;
  for (const auto& item : items) {
    auto asset = item->asset();
    if (asset && asset->asset.id == idOrName) return item;
    if (item->name() == idOrName) byName.push_back(item);
  }
  if (byName.size() == 1) return byName.front();
  *error = byName.empty() ? std::string("no ") + what + " named " + idOrName +
                                " in the photo library"
                          : std::to_string(byName.size()) + " " + what + "s are named " +
                                idOrName + ": give the asset id (brindlow library)";
  return std::nullopt;
}

// The cast of the group's obj() is unchecked: it must hold a std::string or be null, in which case
// the title stands in for it.
BWAlbumPtr albumOf(const BWAssetGroupPtr& group, int32_t contentType) {
  auto album = std::make_shared<BWAlbum>(contentType);
  const std::string title = group->title().value_or("");
  auto persistent = std::static_pointer_cast<std::string>(group->obj());
  // The suffix keeps the two halves of one album apart: "Trip" gives "Trip/photo" and
  // "Trip/video", while both keep the category id "Trip".
  const std::string id = (persistent ? *persistent : title) +
                         (contentType == sdk::content::CONTENT_TYPE_VIDEO ? "/video" : "/photo");
  album->setName(title);
  album->setContentId(id);
  album->setCatagoryId(persistent ? *persistent : title);
  for (const auto& child : group->children()) {
    album->contentItems().push_back(std::static_pointer_cast<BWContentItem>(child));
  }
  album->setItemCount(static_cast<uint32_t>(album->contentItems().size()));
  uint64_t size = 0;
  for (const auto& item : album->contentItems()) size += item->fileSize();
  album->setFileSize(size);
  return album;
}

}  // namespace

std::shared_ptr<BWAssetsLoader> photoLibraryLoader() { return BWAssetsLoader::defaultAssetsLoader(); }

std::optional<std::vector<BWContentObjectPtr>> photoLibraryObjects(const CommandLine& line,
                                                                   std::string* error) {
  std::vector<BWContentObjectPtr> objects;
  // Naming nothing is a success with an empty list, and the loader is not touched.
  if (line.photos.empty() && line.videos.empty() && line.albums.empty()) return objects;
  auto loader = photoLibraryLoader();
  if (!line.photos.empty()) {
    const auto photos = allItems(*loader, BWAssetsLoader::kKindPhotos);
    for (const auto& wanted : line.photos) {
      auto item = findItem(photos, wanted, "photo", error);
      if (!item) return std::nullopt;
      objects.push_back(*item);
    }
  }
  if (!line.videos.empty()) {
    const auto videos = allItems(*loader, BWAssetsLoader::kKindVideos);
    for (const auto& wanted : line.videos) {
      auto item = findItem(videos, wanted, "video", error);
      if (!item) return std::nullopt;
      objects.push_back(*item);
    }
  }
  if (!line.albums.empty()) {
    const auto photoGroups = loader->loadGroupsType(BWAssetsLoader::kKindPhotos);
    const auto videoGroups = loader->loadGroupsType(BWAssetsLoader::kKindVideos);
    for (const auto& name : line.albums) {
      bool found = false;
      for (const auto* groups : {&photoGroups, &videoGroups}) {
        for (const auto& group : *groups) {
          // Groups sharing a title are all added, unlike items, where a shared name is an error.
          // An album whose groups are all empty counts as not found.
          if (group->assetsGroupType() != BWAssetsLoader::kGroupAlbum ||
              group->title() != name || group->numberOfChildren() == 0) {
            continue;
          }
          objects.push_back(albumOf(group, groups == &photoGroups
                                               ? sdk::content::CONTENT_TYPE_PHOTO
                                               : sdk::content::CONTENT_TYPE_VIDEO));
          found = true;
        }
      }
      if (!found) {
        *error = "no album named " + name + " in the photo library";
        return std::nullopt;
      }
    }
  }
  return objects;
}

}  // namespace brindlow::cli
