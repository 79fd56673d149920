// The one list of songs the music page shows: the songs of the music library and the
// local music files (the file loader's music group), with three views of them: index
// sections by name (no empty section), albums and artists ("Unknown album" and "Unknown
// artist" collect songs without one), each ordered by the locale's collation. Local songs
// follow the file notifications at once (matched by file path); every change posts
// "MUSIC_LOADER_RELOAD".
//
// The library is read once per process, in the background. Lists are guarded by the
// loader's lock: readers on any thread get copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWGroup.h"
#include "app/content/BWMediaItem.h"
#include "platform/image/Image.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::music {
class MusicCollation;
struct Song;
}  // namespace platform::music

inline constexpr char MUSIC_LOADER_RELOAD[] = "MUSIC_LOADER_RELOAD";

class BWMediaQueryLoader : public std::enable_shared_from_this<BWMediaQueryLoader> {
 public:
  using GroupPtr = std::shared_ptr<BWGroup>;

  static std::shared_ptr<BWMediaQueryLoader> defaultMediaQueryLoader();
  // localeName: the collation's locale ("" for the user's); files: the file loader whose
  // music group lists the local songs (the shared one when null).
  explicit BWMediaQueryLoader(const std::string& localeName = "",
                              std::shared_ptr<class BWFileLoader> files = nullptr);
  ~BWMediaQueryLoader();
  // Starts the background load of the library and observes the file notifications.
  void start();
  // Loads on the calling thread: the library, and the local songs of the media table.
  // For a front end without a main loop.
  void loadNow();

  // 0 index sections, 1 albums, 2 artists; nullopt for any other kind.
  std::optional<std::vector<GroupPtr>> getGroupsWithType(int32_t kind) const;
  std::vector<BWMediaItemPtr> systemMedias() const;
  std::vector<BWMediaItemPtr> localMedias() const;
  std::vector<BWMediaItemPtr> medias() const;
  bool isFirstLoading() const;
  bool hasMusic() const;

  // The library song of the persistent id; null when there is none. The library lives
  // for the process, so the pointer stays valid.
  static const platform::music::Song* mpMediaItem(int64_t persistentId);
  // Its cover, decoded; nullopt without one.
  static std::optional<platform::Image> thumbnail(int64_t persistentId);

  // The handlers (exposed for tests).
  void fileAdded(const platform::notify::Notification& notification);
  void fileDeleted(const platform::notify::Notification& notification);
  void fileRename(const platform::notify::Notification& notification);
  void directoryDeleted(const platform::notify::Notification& notification);
  void directoryRename(const platform::notify::Notification& notification);
  void fileLoaded(const platform::notify::Notification& notification);

 private:
  static std::vector<BWMediaItemPtr> readLibrary();
  void commitLibrary(std::vector<BWMediaItemPtr> library);
  void mergeLocalLocked(const std::vector<BWMediaItemPtr>& fromFiles);
  void reloadDataSourceLocked();
  void post() const;
  // Runs the change of the local songs under the lock; when it changed them (it says so) the
  // lists are made again and posted.
  void changeLocalMedias(const std::function<bool(std::vector<BWMediaItemPtr>&)>& change);
  std::vector<BWMediaItemPtr> songsOfFileLoader() const;

  mutable std::mutex mLock;
  std::unique_ptr<platform::music::MusicCollation> mCollation;
  std::shared_ptr<BWFileLoader> mFiles;
  std::vector<BWMediaItemPtr> mMedias;
  std::vector<GroupPtr> mIndexGroups;
  std::vector<GroupPtr> mAlbums;
  std::vector<GroupPtr> mArtists;
  std::vector<BWMediaItemPtr> mLocalMedias;
  std::vector<BWMediaItemPtr> mSystemMedias;
  bool mHasMusic = false;
  bool mFirstLoading = true;
  std::vector<platform::notify::Registration> mRegistrations;
};
