// The loader of the photo library: keeps the library's groups split into a photo list and
// a video list, sorted by weight, rebuilt whenever the library changes and carrying the
// user's selection over each rebuild; loads groups on demand for the picker pages and
// the album view; finds one asset (or its item) by its asset URL.
//
// Reload bookkeeping (running, a change pending, the first load) lives on the main queue
// only: a change from any thread is moved there, stops the running enumeration at its next
// file or asset, and the run's end starts exactly one new reload however many changes
// arrived. A stopped run never replaces the lists. "ASSETS_LOADER_RELOAD" is posted on the
// main thread after each committed reload and after a failed one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWAssetItem.h"
#include "app/content/BWGroup.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/values/BWError.h"
#include "platform/image/Image.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/photos/PhotoLibrary.h"

inline constexpr const char* ASSETS_LOADER_RELOAD = "ASSETS_LOADER_RELOAD";

class BWAssetsLoader : public std::enable_shared_from_this<BWAssetsLoader> {
 public:
  using Groups = std::vector<BWAssetGroupPtr>;
  // Asset kinds: 0 photos and videos, 1 photos only, 2 videos only.
  static constexpr uint32_t kKindAll = 0;
  static constexpr uint32_t kKindPhotos = 1;
  static constexpr uint32_t kKindVideos = 2;
  // A group's type (BWGroup::assetsGroupType): an album of the user's, or the saved photos.
  static constexpr uint32_t kGroupAlbum = platform::photos::kGroupAlbum;
  static constexpr uint32_t kGroupSavedPhotos = platform::photos::kGroupSavedPhotos;

  // The file of the photo library's index, beside the application's database in
  // Application Support. Earlier versions kept the index's tables in the database itself;
  // openLibrary moves them over.
  static constexpr const char* kPhotoIndexFileName = "photo-index.db";
  // The library at folder with its index in the home's index file (the one the program
  // uses; the shared loader's library is made through it).
  static std::shared_ptr<platform::photos::PhotoLibrary> openLibrary(const std::string& folder);

  // The shared loader over the process's library (libraryFolder(), openLibrary), made on
  // first use; making it starts the first reload and
  // installs the library's look-ups for the rest of the application.
  static std::shared_ptr<BWAssetsLoader> defaultAssetsLoader();
  // Stops the shared loader's watching when it was made (before the process's dispatcher
  // goes away, so no change is posted to it afterwards).
  static void stopDefaultAssetsLoader();
  // A loader over the given library (tests; the shared one is made through it). Nothing is
  // loaded until start().
  static std::shared_ptr<BWAssetsLoader> create(
      std::shared_ptr<platform::photos::PhotoLibrary> library);
  // Starts the first reload and watching the library for changes.
  void start();
  // Stops watching (the loader stays usable).
  void stop();

  // The library folder: the one set by setLibraryFolderOverride, else the user default
  // "library.photos.folder", else the user's Pictures folder (XDG PICTURES, else ~/Pictures).
  static std::string libraryFolder();
  static void setLibraryFolderOverride(const std::optional<std::string>& folder);
  // Makes this loader's library the one the rest of the application looks assets up in:
  // content items by id, item-table existence, asset thumbnails.
  void installLookups();

  std::shared_ptr<platform::photos::PhotoLibrary> assetsLibrary() const { return mLibrary; }
  bool isFirstLoading() const { return mIsFirstLoading.load(); }
  // The setting that names the program's album.
  static constexpr const char* kAlbumNameKey = kBWSettingAlbumName;
  // The "album.name" default; when empty (or only white space) the display name is stored
  // there and returned.
  static std::string brindlowAlbumName();
  // Whether the text can name the program's album as it is: one folder name of the library
  // that the writer would not have to change (no "/", no control or bidi character, no
  // leading dot or blank, at most 255 bytes, not empty).
  static bool isAlbumName(const std::string& name);

  // The lists of the last committed reload; none before the first. Main thread.
  std::optional<Groups> getPhotoGroups() const;
  std::optional<Groups> getVideoGroups() const;

  // Starts a reload unless one runs. Main thread.
  void reloadAssets();
  // A library change: from any thread.
  void assetLibararyChanged();

  // A fresh load of all groups of the kind, sorted by weight; the saved-photos group is
  // listed even when empty. The completion runs on the main queue.
  void loadGroupsTypeOnCompletion(uint32_t type, std::function<void(Groups)> completion);
  // The same load on the calling thread; empty when the library cannot be read.
  Groups loadGroupsType(uint32_t type);
  // One group with its assets of the kind, newest first; returned also when empty.
  BWAssetGroupPtr loadGroupByAssetsGroupWithType(const platform::photos::AssetGroup& group,
                                                 uint32_t type);
  // The album of the name with its assets of the kind, or null; the completion runs once,
  // on the calling thread.
  void loadGroupTypeByAlbumNameOnCompletion(uint32_t type, const std::string& name,
                                            std::function<void(BWAssetGroupPtr)> completion);
  // A photo item for a photo asset, a video item for a video asset; null for none.
  BWAssetItemPtr itemFromAsset(const BWAssetPtr& asset);
  // The item of an asset URL (its file path the URL), or null; answered from the index.
  void loadAssetItemForUrlOnCompletion(const std::string& url,
                                       std::function<void(BWAssetItemPtr)> completion);
  BWAssetItemPtr syncLoadAssetItemForUrl(const std::string& url);
  BWAssetPtr syncLoadALAssetFromUrl(const std::string& url);
  // Remembers a selected item's URL (once, latest last) to select it again after the next
  // reload; an unselected item is ignored. Main thread.
  void addAssetItem(const BWAssetItemPtr& item);

  // Writing into the library: each hands the save to the media save queue with its blocks
  // unchanged (the completion gets the written asset's item, the error block a BWError).
  // The photo file entries first check that the file exists: a missing one gets 201
  // "<path> is not Exists!" at once on the calling thread, and nothing is queued. An empty
  // or blank album name means the program album.
  using SaveCompletion = std::function<void(const BWContentItemPtr&)>;
  using SaveError = std::function<void(const BWError&)>;
  void saveImageMetadataOnCompletionOnError(platform::Image image,
                                            const std::map<std::string, std::string>& metadata,
                                            SaveCompletion completion, SaveError error);
  void savePhotoFileToSystemWithAlbumNameOnCompletionOnError(const std::string& path,
                                                             const std::optional<std::string>& albumName,
                                                             SaveCompletion completion,
                                                             SaveError error);
  // The path may also be a file URL ("file://...").
  void saveVideoFileToSystemWithAlbumNameOnCompletionOnError(const std::string& pathOrURL,
                                                             const std::optional<std::string>& albumName,
                                                             SaveCompletion completion,
                                                             SaveError error);

  // The weight of a group kind and name (higher first), and the sort by it.
  static int groupWeight(uint32_t type, const std::string& title, const std::string& albumName);
  static void sortGroups(Groups& groups, const std::string& albumName);
  // An album named as the saved photos (a phone's whole "Saved Photos" received as an album)
  // is shown within them, newest first: one group of a name, never two that look alike.
  static void foldAlbumNamedAsSavedPhotos(std::vector<platform::photos::AssetGroup>& groups);

  // Tests: called on the background thread at the start of every reload's enumeration.
  void setReloadStartHookForTesting(std::function<void()> hook);

 private:
  struct Run {
    std::atomic<bool> stop{false};
  };
  explicit BWAssetsLoader(std::shared_ptr<platform::photos::PhotoLibrary> library);
  BWAssetPtr wrap(const platform::photos::Asset& asset) const;
  void commit(const std::shared_ptr<Run>& run, Groups photos, Groups videos);
  void finish();

  std::shared_ptr<platform::photos::PhotoLibrary> mLibrary;
  // Main-queue state: read and written only by tasks of the main queue.
  std::optional<Groups> mPhotoGroups;
  std::optional<Groups> mVideoGroups;
  std::vector<std::string> mAssetItems;
  bool mNeedReload = false;
  bool mReloading = false;
  std::shared_ptr<Run> mRun;
  std::atomic<bool> mIsFirstLoading{true};
  std::function<void()> mReloadStartHook;  // set before start()
};
