/*
 * Presents the photo library as two lists of groups, one of photos and one of videos, and reloads
 * them when the library changes. A reload starts on the main queue, scans and builds in the
 * background, and returns to the main queue, where commit swaps the lists, carries the selection
 * over and posts ASSETS_LOADER_RELOAD. The lists and the reload flags have no lock, so they belong
 * to the main queue; a run's stop flag is what crosses threads. Other methods look up single
 * assets, load groups on request, or hand pictures and videos to the save service.
 */
#include "app/library/BWAssetsLoader.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileManager.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWMediaSaveService.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/UserDirs.h"

namespace photos = platform::photos;

namespace {

constexpr const char* kLibraryFolderKey = kBWSettingPhotosFolder;

// Guards gFolderOverride alone; it is released before settings and environment are read.
std::mutex gFolderLock;
std::optional<std::string> gFolderOverride;

// XDG_PICTURES_DIR of the user-dirs file, "$HOME/..." expanded; none when not set there.
std::optional<std::string> xdgPicturesDir(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file =
      (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  const auto folder = platform::userDirsFolder(file, "PICTURES", home);
  if (!folder) return std::nullopt;
  return folder->string();
}

// A type that is none of the three constants matches nothing, so a group loaded with it comes out
// empty.
bool wants(uint32_t type, photos::AssetKind kind) {
  if (type == BWAssetsLoader::kKindAll) return true;
  if (type == BWAssetsLoader::kKindPhotos) return kind == photos::AssetKind::Photo;
  if (type == BWAssetsLoader::kKindVideos) return kind == photos::AssetKind::Video;
  return false;
}

}  // namespace

std::shared_ptr<BWAssetsLoader> BWAssetsLoader::create(
    std::shared_ptr<photos::PhotoLibrary> library) {
  // The loader must be owned by a shared_ptr from the start, because start, installLookups and
  // reloadAssets call weak_from_this or shared_from_this.
  return std::shared_ptr<BWAssetsLoader>(new BWAssetsLoader(std::move(library)));
}

BWAssetsLoader::BWAssetsLoader(std::shared_ptr<photos::PhotoLibrary> library)
    : mLibrary(std::move(library)) {}

namespace {
std::mutex gSharedLock;
std::shared_ptr<BWAssetsLoader> gShared;
}  // namespace

std::shared_ptr<photos::PhotoLibrary> BWAssetsLoader::openLibrary(const std::string& folder) {
  const auto support = platform::AppHome::applicationSupport();
  return std::make_shared<photos::PhotoLibrary>(folder, support / kPhotoIndexFileName,
                                                support / BWDatabaseAgent::kDatabaseFileName);
}

// Making the loader under the lock means that two threads asking at once get the same one. The
// mutex is not recursive, so nothing run here may call this function again on the same thread. The
// lookups are installed before the first reload is queued.
std::shared_ptr<BWAssetsLoader> BWAssetsLoader::defaultAssetsLoader() {
  std::lock_guard<std::mutex> lock(gSharedLock);
  if (!gShared) {
    gShared = create(openLibrary(libraryFolder()));
    gShared->installLookups();
    gShared->start();
  }
  return gShared;
}

// The pointer is copied under the lock and stop runs after its release, so callers of
// defaultAssetsLoader do not wait for the watching to end. gShared is kept, and a later
// defaultAssetsLoader returns it without starting it again.
void BWAssetsLoader::stopDefaultAssetsLoader() {
  std::shared_ptr<BWAssetsLoader> shared;
  {
    std::lock_guard<std::mutex> lock(gSharedLock);
    shared = gShared;
  }
  if (shared) shared->stop();
}

void BWAssetsLoader::start() {
  std::weak_ptr<BWAssetsLoader> weak = weak_from_this();
  // The loader owns the library and the library is given this callback, so a strong pointer in it
  // could keep both alive in a cycle.
  mLibrary->startWatching([weak] {
    if (auto self = weak.lock()) self->assetLibararyChanged();
  });
  BWThreadUtils::mainAsyncRun([weak] {
    if (auto self = weak.lock()) self->reloadAssets();
  });
}

void BWAssetsLoader::stop() { mLibrary->stopWatching(); }

// The first source that has a folder wins: the override, the stored setting, the user-dirs file,
// then Pictures under HOME, so HOME=/home/ann alone gives "/home/ann/Pictures".
std::string BWAssetsLoader::libraryFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderLock);
    if (gFolderOverride) return *gFolderOverride;
  }
  if (std::optional<std::string> chosen = BWSettings::stored(kLibraryFolderKey)) return *chosen;
  const char* homeEnv = std::getenv("HOME");
  const std::string home = homeEnv && *homeEnv ? homeEnv : "/";
  if (auto xdg = xdgPicturesDir(home)) return *xdg;
  return home + "/Pictures";
}

// Passing nullopt lifts the override. defaultAssetsLoader reads the folder once, when it makes the
// loader, so an override meant for the shared loader must be set before that.
void BWAssetsLoader::setLibraryFolderOverride(const std::optional<std::string>& folder) {
  std::lock_guard<std::mutex> lock(gFolderLock);
  gFolderOverride = folder;
}

void BWAssetsLoader::installLookups() {
  std::weak_ptr<BWAssetsLoader> weak = weak_from_this();
  // The current sources are copied and written back with just the asset entry replaced, so that
  // the other lookups registered there survive. The lookups hold weak pointers and answer "not
  // found" once the loader is gone.
  BWContentItemUtils::Sources sources = BWContentItemUtils::sources();
  sources.asset = [weak](int32_t type, const std::string& contentId) -> BWContentItemPtr {
    auto self = weak.lock();
    if (!self) return nullptr;
    auto url = BWAssetItem::assestUrlFromId(contentId);
    if (!url) return nullptr;
    BWAssetPtr asset = self->syncLoadALAssetFromUrl(*url);
    if (!asset) return nullptr;
    // The kind asked for must be the asset's: a photo id never serves a video.
    const bool video = asset->asset.kind == photos::AssetKind::Video;
    if (video != (type == sdk::content::CONTENT_TYPE_VIDEO)) return nullptr;
    return self->itemFromAsset(asset);
  };
  BWContentItemUtils::setSources(std::move(sources));
  BWContentAgent::setAssetLookup([weak](const std::string& url) {
    auto self = weak.lock();
    return self && self->mLibrary->assetForURL(url).has_value();
  });
  BWSetAssetThumbnailProvider([weak](const std::string& url) -> std::optional<platform::Image> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    auto item = self->syncLoadAssetItemForUrl(url);
    return item ? item->thumbnail() : std::nullopt;
  });
}

std::string BWAssetsLoader::brindlowAlbumName() {
  if (std::optional<std::string> name = BWSettings::stored(kAlbumNameKey)) return *name;
  // The first album is named after the program, and stays so named when the program is
  // renamed. A refused hand-edited name is left for its owner to mend.
  const std::string name = BWUtils::systemDisplayName();
  if (!BWSettings::present(kAlbumNameKey)) BWSettings::set(kAlbumNameKey, name);
  return name;
}

bool BWAssetsLoader::isAlbumName(const std::string& name) {
  const BWSettings::Entry* entry = BWSettings::find(kAlbumNameKey);
  // An empty refusal means that the name is accepted; without a settings entry for the key no name
  // is.
  return entry && BWSettings::refusal(*entry, name).empty();
}

// Holds nullopt until the first commit, which tells "not loaded yet" from "loaded and empty".
std::optional<BWAssetsLoader::Groups> BWAssetsLoader::getPhotoGroups() const {
  return mPhotoGroups;
}

std::optional<BWAssetsLoader::Groups> BWAssetsLoader::getVideoGroups() const {
  return mVideoGroups;
}

// Heavier groups are listed first. A group of type 2 weighs 35 when it bears the program album's
// name, which puts it after type 32 (40) and before type 8 (30); other groups of type 2 weigh 10.
int BWAssetsLoader::groupWeight(uint32_t type, const std::string& title,
                                const std::string& albumName) {
  switch (type) {
    case 16: return 50;
    case 32: return 40;
    case 8: return 30;
    case 4: return 20;
    case 2: return title == albumName ? 35 : 10;
    default: return 0;
  }
}

// Merges each album that has the same name as the saved-photos group into that group, so the name
// is listed once. Without a saved-photos group nothing changes.
void BWAssetsLoader::foldAlbumNamedAsSavedPhotos(std::vector<photos::AssetGroup>& groups) {
  auto saved = std::find_if(groups.begin(), groups.end(),
                            [](const auto& g) { return g.type == photos::kGroupSavedPhotos; });
  if (saved == groups.end()) return;
  // Name and assets are taken out before the erase, which shifts the elements and leaves the
  // iterator unusable. The assets are put back at the end even when no album was folded.
  const std::string name = saved->name;
  std::vector<photos::Asset> assets = std::move(saved->assets);
  bool folded = false;
  // The predicate also does the work: it moves the assets out of a matching album just before that
  // album is dropped.
  std::erase_if(groups, [&](photos::AssetGroup& g) {
    if (g.type != photos::kGroupAlbum || g.name != name) return false;
    std::move(g.assets.begin(), g.assets.end(), std::back_inserter(assets));
    folded = true;
    return true;
  });
  if (folded) {
    // Newest first: saved photos dated 9 and 5 with an album's 7 become 9, 7, 5. At equal dates
    // the stable sort keeps the saved photos ahead of the folded ones.
    std::stable_sort(assets.begin(), assets.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
  }
  // The erase kept the saved photos in place.
  for (auto& g : groups) {
    if (g.type == photos::kGroupSavedPhotos) g.assets = std::move(assets);
  }
}

void BWAssetsLoader::sortGroups(Groups& groups, const std::string& albumName) {
  // Equal weights keep the library's order (albums by name).
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    // The comparison must stay strictly greater, since with "greater or equal" two equal weights
    // would each come before the other, which std::stable_sort does not allow.
    return groupWeight(a->assetsGroupType(), a->title().value_or(""), albumName) >
           groupWeight(b->assetsGroupType(), b->title().value_or(""), albumName);
  });
}

// The hook runs on the background thread before the scan and is read without a lock, so set it
// while no reload is under way.
void BWAssetsLoader::setReloadStartHookForTesting(std::function<void()> hook) {
  mReloadStartHook = std::move(hook);
}

// Leaves editable at its default; syncLoadALAssetFromUrl is where the library is asked whether the
// program wrote the asset.
BWAssetPtr BWAssetsLoader::wrap(const photos::Asset& asset) const {
  auto wrapped = std::make_shared<BWAsset>();
  wrapped->library = mLibrary;
  wrapped->asset = asset;
  return wrapped;
}

// Null passes through as null, so a failed lookup can be chained straight into this call. Whatever
// is not a video becomes a photo item.
BWAssetItemPtr BWAssetsLoader::itemFromAsset(const BWAssetPtr& asset) {
  if (!asset) return nullptr;
  if (asset->asset.kind == photos::AssetKind::Video) return std::make_shared<BWVideoItem>(asset);
  return std::make_shared<BWPhotoItem>(asset);
}

// The work is queued to the main queue, where the flags live. During a run, reloadAssets returns
// at once; the stop flag ends the run early and finish then starts the next one because
// mNeedReload is set.
void BWAssetsLoader::assetLibararyChanged() {
  std::weak_ptr<BWAssetsLoader> weak = weak_from_this();
  BWThreadUtils::mainAsyncRun([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->mNeedReload = true;
    if (self->mRun) self->mRun->stop.store(true);
    self->reloadAssets();
  });
}

void BWAssetsLoader::reloadAssets() {
  if (mReloading) return;  // the pending change is carried by mNeedReload
  mReloading = true;
  // Cleared before the scan starts, so a change that arrives during the scan sets it again and is
  // not lost.
  mNeedReload = false;
  auto run = std::make_shared<Run>();
  mRun = run;
  // The strong pointer keeps the loader alive until the background work and its last step on the
  // main queue are done.
  auto self = shared_from_this();
  BWThreadUtils::backAsyncRun([self, run] {
    if (self->mReloadStartHook) self->mReloadStartHook();
    auto scanned = self->mLibrary->scan([run] { return run->stop.load(); });
    if (scanned) foldAlbumNamedAsSavedPhotos(*scanned);
    if (!scanned) {
      // A scan without a result was either stopped or failed, and the stop flag tells which. A
      // stopped run ends silently, as the run that follows it will report.
      if (run->stop.load()) {
        BWThreadUtils::mainAsyncRun([self] { self->finish(); });
        return;
      }
      // The library could not be read: the lists stay as they were.
      BWThreadUtils::mainAsyncRun([self] {
        self->mIsFirstLoading.store(false);
        // Posted after a failure as well, so that observers learn that loading has ended.
        platform::notify::NotificationCenter::defaultCenter().post(ASSETS_LOADER_RELOAD);
        self->finish();
      });
      return;
    }
    Groups photosList;
    Groups videosList;
    for (const auto& group : *scanned) {
      auto photoGroup = std::make_shared<BWAssetGroup>();
      auto videoGroup = std::make_shared<BWAssetGroup>();
      for (auto* node : {photoGroup.get(), videoGroup.get()}) {
        node->setAssetsGroupType(group.type);
        node->setTitle(group.name);
        // groupKey casts this object back to std::string without a check, so the type stored here
        // and the type read there must change together.
        node->setObj(std::make_shared<std::string>(group.persistentId));
      }
      std::vector<BWGroup::Child> photoChildren;
      std::vector<BWGroup::Child> videoChildren;
      for (const auto& asset : group.assets) {
        if (run->stop.load()) break;
        auto item = self->itemFromAsset(self->wrap(asset));
        if (asset.kind == photos::AssetKind::Video) {
          videoChildren.push_back(item);
        } else {
          photoChildren.push_back(item);
        }
      }
      // Leaves the lists incomplete, which does no harm because commit turns away a run whose stop
      // flag is set.
      if (run->stop.load()) break;
      photoGroup->setChildren(std::move(photoChildren));
      videoGroup->setChildren(std::move(videoChildren));
      // A group appears only in the lists it has items for: three photos and no video put it in
      // the photo list alone.
      if (photoGroup->numberOfChildren() > 0) photosList.push_back(photoGroup);
      if (videoGroup->numberOfChildren() > 0) videosList.push_back(videoGroup);
    }
    const std::string albumName = brindlowAlbumName();
    sortGroups(photosList, albumName);
    sortGroups(videosList, albumName);
    BWThreadUtils::mainAsyncRun([self, run, photosList, videosList] {
      // commit goes before finish, since finish may start the next run, and that clears the
      // mNeedReload flag commit checks.
      self->commit(run, photosList, videosList);
      self->finish();
    });
  });
}

// Each way out of a run must end here on the main queue; otherwise mReloading stays true and every
// later reload returns at once.
void BWAssetsLoader::finish() {
  mReloading = false;
  mRun.reset();
  if (mNeedReload) reloadAssets();
}

namespace {

std::string groupKey(const BWAssetGroupPtr& group) {
  auto id = std::static_pointer_cast<std::string>(group->obj());
  // A group without an id gets the empty key, so such groups would share one selection entry in
  // commit.
  return id ? *id : std::string();
}

template <typename F>
void forEachChild(const BWAssetGroupPtr& group, F&& f) {
  for (const auto& child : group->children()) {
    if (auto item = std::static_pointer_cast<BWAssetItem>(child)) f(item);
  }
}

}  // namespace

// Selection reaches the new lists from two sources: the URLs queued by addAssetItem, and the items
// selected in the old lists. If the old group had B selected and the new one holds A, B and C, B
// is selected again and the group's count goes up by one.
void BWAssetsLoader::commit(const std::shared_ptr<Run>& run, Groups photos, Groups videos) {
  if (mNeedReload || run->stop.load()) return;  // a stopped run never replaces the lists
  // The selection of the old lists, by group and asset URL.
  std::map<std::string, std::vector<std::string>> selected;
  for (const auto* list : {&mPhotoGroups, &mVideoGroups}) {
    if (!*list) continue;
    for (const auto& group : **list) {
      auto& entry = selected[groupKey(group)];
      forEachChild(group, [&](const BWAssetItemPtr& item) {
        if (item->selectedForUi() && item->assetURL()) entry.push_back(*item->assetURL());
      });
    }
  }
  for (const auto* list : {&photos, &videos}) {
    for (const auto& group : *list) {
      forEachChild(group, [&](const BWAssetItemPtr& item) {
        auto url = item->assetURL();
        if (!url) return;
        auto at = std::find(mAssetItems.begin(), mAssetItems.end(), *url);
        if (at == mAssetItems.end()) return;
        item->setSelectedForUi(true);
        group->increaseSelected();
        // A queued URL is used up by its first match, so an asset present in several groups is
        // selected just in the first one met, photos before videos.
        mAssetItems.erase(at);
      });
    }
  }
  // Queued URLs that matched no asset are dropped here and are not tried at the next reload.
  mAssetItems.clear();
  mPhotoGroups = std::move(photos);
  mVideoGroups = std::move(videos);
  mIsFirstLoading.store(false);
  for (const auto* list : {&*mPhotoGroups, &*mVideoGroups}) {
    for (const auto& group : *list) {
      auto entry = selected.find(groupKey(group));
      if (entry == selected.end()) continue;
      forEachChild(group, [&](const BWAssetItemPtr& item) {
        auto url = item->assetURL();
        // Skips what the queued URLs already selected, so that no item is counted twice in its
        // group.
        if (item->selectedForUi() || !url) return;
        if (std::find(entry->second.begin(), entry->second.end(), *url) == entry->second.end()) {
          return;
        }
        item->setSelectedForUi(true);
        group->increaseSelected();
      });
    }
  }
  // Posted last, so observers that read the lists find the new ones with their selection in place.
  platform::notify::NotificationCenter::defaultCenter().post(ASSETS_LOADER_RELOAD);
}

// Queues the URL of a selected item for the next commit, which selects the matching item in the
// new lists.
void BWAssetsLoader::addAssetItem(const BWAssetItemPtr& item) {
  if (!item || !item->selectedForUi()) return;
  auto url = item->assetURL();
  if (!url) return;
  // Removing the URL first keeps it in the queue once, at the end, however often the item is
  // added.
  mAssetItems.erase(std::remove(mAssetItems.begin(), mAssetItems.end(), *url), mAssetItems.end());
  mAssetItems.push_back(*url);
}

BWAssetGroupPtr BWAssetsLoader::loadGroupByAssetsGroupWithType(const photos::AssetGroup& group,
                                                               uint32_t type) {
  auto node = std::make_shared<BWAssetGroup>();
  node->setAssetsGroupType(group.type);
  node->setTitle(group.name);
  node->setObj(std::make_shared<std::string>(group.persistentId));
  std::vector<BWGroup::Child> children;
  for (const auto& asset : group.assets) {
    if (wants(type, asset.kind)) children.push_back(itemFromAsset(wrap(asset)));
  }
  node->setChildren(std::move(children));
  return node;
}

// Scans on the calling thread and leaves the loader's own lists alone. An unreadable library gives
// an empty result, the same as one without matching groups.
BWAssetsLoader::Groups BWAssetsLoader::loadGroupsType(uint32_t type) {
  const std::string albumName = brindlowAlbumName();
  Groups result;
  auto scanned = mLibrary->scan();
  if (!scanned) return result;
  foldAlbumNamedAsSavedPhotos(*scanned);
  for (const auto& group : *scanned) {
    auto node = loadGroupByAssetsGroupWithType(group, type);
    // The saved-photos group is listed even when empty.
    if (node->numberOfChildren() > 0 || group.type == photos::kGroupSavedPhotos) {
      result.push_back(node);
    }
  }
  sortGroups(result, albumName);
  return result;
}

// Does the scan in the background and calls the completion on the main queue; the loader stays
// alive until the scan is done.
void BWAssetsLoader::loadGroupsTypeOnCompletion(uint32_t type,
                                                std::function<void(Groups)> completion) {
  auto self = shared_from_this();
  BWThreadUtils::backAsyncRun([self, type, completion = std::move(completion)] {
    Groups result = self->loadGroupsType(type);
    if (completion) {
      BWThreadUtils::mainAsyncRun([completion, result] { completion(result); });
    }
  });
}

// Scans and calls the completion before returning, on the caller's thread, with null when the
// library cannot be read or has no such album. The groups are not folded here, so an album named
// like the saved photos can still be found.
void BWAssetsLoader::loadGroupTypeByAlbumNameOnCompletion(
    uint32_t type, const std::string& name, std::function<void(BWAssetGroupPtr)> completion) {
  BWAssetGroupPtr found;
  if (auto scanned = mLibrary->scan()) {
    for (const auto& group : *scanned) {
      if (group.type == photos::kGroupAlbum && group.name == name) {
        found = loadGroupByAssetsGroupWithType(group, type);
        break;
      }
    }
  }
  if (completion) completion(found);
}

BWAssetPtr BWAssetsLoader::syncLoadALAssetFromUrl(const std::string& url) {
  auto asset = mLibrary->assetForURL(url);
  if (!asset) return nullptr;
  auto wrapped = std::make_shared<BWAsset>();
  wrapped->library = mLibrary;
  wrapped->asset = *asset;
  // Only what this program wrote may be changed or deleted by it.
  wrapped->editable = mLibrary->isWritten(asset->id);
  return wrapped;
}

// The completion runs before this returns, with null for an unknown URL; syncLoadAssetItemForUrl
// depends on that, as its lambda writes to a local variable by reference.
void BWAssetsLoader::loadAssetItemForUrlOnCompletion(
    const std::string& url, std::function<void(BWAssetItemPtr)> completion) {
  auto item = itemFromAsset(syncLoadALAssetFromUrl(url));
  if (!completion) return;
  // The item's file path is set to the asset URL, not to a path on disk.
  if (item) item->setFilePath(url);
  completion(item);
}

BWAssetItemPtr BWAssetsLoader::syncLoadAssetItemForUrl(const std::string& url) {
  BWAssetItemPtr result;
  loadAssetItemForUrlOnCompletion(url, [&](BWAssetItemPtr item) { result = std::move(item); });
  return result;
}

namespace {

// The album a writing entry passes on: the given name, or the program album's when it is
// missing or blank.
std::string albumOrProgramAlbum(const std::optional<std::string>& name) {
  if (BWString::isEmpty(name, true)) return BWAssetsLoader::brindlowAlbumName();
  return *name;
}

// The existence check of the photo file entries; false (error reported) when missing.
bool photoFileExists(const std::string& path, const BWAssetsLoader::SaveError& error) {
  if (BWFileManager::defaultManager().fileExistsAtPath(path)) return true;
  if (error) error(BWError(BWErrorCode::SaveFailed, path + " is not Exists!"));
  return false;
}

}  // namespace

void BWAssetsLoader::saveImageMetadataOnCompletionOnError(
    platform::Image image, const std::map<std::string, std::string>& /*metadata*/,
    SaveCompletion completion, SaveError error) {
  // The picture alone is written (as a JPEG); metadata handed with an in-memory picture is
  // not stored.
  BWMediaSaveService::defaultSaveService()->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::ofImage(std::move(image)), 0, brindlowAlbumName(), std::move(completion),
      std::move(error));
}

void BWAssetsLoader::savePhotoFileToSystemWithAlbumNameOnCompletionOnError(
    const std::string& path, const std::optional<std::string>& albumName,
    SaveCompletion completion, SaveError error) {
  // For a missing file the error callback has already run on the caller's thread, and the
  // completion is not called.
  if (!photoFileExists(path, error)) return;
  BWMediaSaveService::defaultSaveService()->saveMediaTypeWithGroupOnCompletionOnError(
      BWMediaSaveObject::path(path), 0, albumOrProgramAlbum(albumName), std::move(completion),
      std::move(error));
}

void BWAssetsLoader::saveVideoFileToSystemWithAlbumNameOnCompletionOnError(
    const std::string& pathOrURL, const std::optional<std::string>& albumName,
    SaveCompletion completion, SaveError error) {
  const bool isURL = pathOrURL.rfind("file://", 0) == 0;
  BWMediaSaveService::defaultSaveService()->saveMediaTypeWithGroupOnCompletionOnError(
      isURL ? BWMediaSaveObject::fileURL(pathOrURL) : BWMediaSaveObject::path(pathOrURL), 1,
      albumOrProgramAlbum(albumName), std::move(completion), std::move(error));
}
