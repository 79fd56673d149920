/*
 * Builds the music page's lists from two inputs: the songs of the music library, read on a
 * background thread, and the local songs, taken from the file loader or the media table. Both
 * inputs are kept, and a change to either makes the merged list and its three views again from
 * scratch. The functions ending in Locked expect the caller to hold mLock already. Slow work such
 * as reading files comes before the lock is taken, and the reload notification goes out after it
 * is released. File notifications edit the local songs in place through changeLocalMedias.
 */
#include "app/content/BWMediaQueryLoader.h"

#include <algorithm>
#include <map>

#include "app/content/BWFileItem.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaAgent.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/music/MusicCollation.h"
#include "platform/music/MusicLibrary.h"

using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

// True for an absent, empty or whitespace-only text: all_of over an empty range is true. The
// unsigned char parameter matters, since isspace is undefined for the negative values that UTF-8
// bytes have where char is signed.
bool isBlank(const std::optional<std::string>& text) {
  if (!text) return true;
  return std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// An entry that is a song already is returned as the same object, not a copy; another kind of
// entry with a path has its song made from the file. A null entry or one without a path gives
// null, which songsOfFileLoader skips.
BWMediaItemPtr asSong(const BWContentItemPtr& entry) {
  if (auto song = std::dynamic_pointer_cast<BWMediaItem>(entry)) return song;
  if (entry && entry->filePath()) return BWMediaItem::initWithLocalFile(*entry->filePath());
  return nullptr;
}

}  // namespace

// The static local makes the loader once, even when several threads ask first at the same time.
// start() cannot move into the constructor: weak_from_this is still empty there, so the callbacks
// would find no loader.
std::shared_ptr<BWMediaQueryLoader> BWMediaQueryLoader::defaultMediaQueryLoader() {
  static std::shared_ptr<BWMediaQueryLoader> loader = [] {
    auto made = std::make_shared<BWMediaQueryLoader>();
    made->start();
    return made;
  }();
  return loader;
}

BWMediaQueryLoader::BWMediaQueryLoader(const std::string& localeName, std::shared_ptr<BWFileLoader> files)
    : mCollation(std::make_unique<platform::music::MusicCollation>(localeName)), mFiles(std::move(files)) {}

std::vector<BWMediaItemPtr> BWMediaQueryLoader::songsOfFileLoader() const {
  // The shared loader is looked up here and not in the constructor, so making this object does not
  // touch it.
  std::shared_ptr<BWFileLoader> files = mFiles ? mFiles : BWFileLoader::defaultLoader();
  std::vector<BWMediaItemPtr> songs;
  for (const BWContentItemPtr& entry : files->getGroups(BWMediaType::Music)) {
    if (auto song = asSong(entry)) songs.push_back(song);
  }
  return songs;
}

// Defined here because the header only declares MusicCollation, and unique_ptr needs the full type
// to delete it.
BWMediaQueryLoader::~BWMediaQueryLoader() = default;

const platform::music::Song* BWMediaQueryLoader::mpMediaItem(int64_t persistentId) {
  return platform::music::MusicLibrary::shared()->songWithPersistentId(persistentId);
}

// Reads and decodes the artwork on each call; nothing is cached here. An unknown id and a song
// without artwork both give nullopt.
std::optional<platform::Image> BWMediaQueryLoader::thumbnail(int64_t persistentId) {
  const platform::music::Song* song = mpMediaItem(persistentId);
  if (!song) return std::nullopt;
  auto bytes = platform::music::MusicLibrary::artwork(song->path);
  if (!bytes) return std::nullopt;
  return platform::Image::decode(*bytes);
}

std::vector<BWMediaItemPtr> BWMediaQueryLoader::readLibrary() {
  std::vector<BWMediaItemPtr> library;
  for (const platform::music::Song& song : platform::music::MusicLibrary::shared()->songs()) {
    BWMediaItemPtr item = BWMediaItem::initWithMediaItem(song);
    // Protected songs are dropped at the source, so no view, count or section built later includes
    // them.
    if (!item->contentProtected()) library.push_back(item);
  }
  return library;
}

// Needs an object owned by a shared_ptr, and should run once per loader: a second call would
// register the handlers again, and one file change would then rebuild the lists twice.
void BWMediaQueryLoader::start() {
  std::weak_ptr<BWMediaQueryLoader> weak = weak_from_this();
  // readLibrary is static, so the background part needs no loader to be alive. The result is
  // committed on the main thread and discarded if the loader has gone by then.
  BWThreadUtils::backAsyncRun([weak] {
    auto library = readLibrary();
    // Without mutable the captured list would be const, and the move into commitLibrary would
    // silently become a copy.
    BWThreadUtils::mainAsyncRun([weak, library = std::move(library)]() mutable {
      if (auto self = weak.lock()) self->commitLibrary(std::move(library));
    });
  });
  // Ties a notification name to a member function. The callback holds a weak pointer, so a
  // registration does not keep the loader alive, and a late notification to a dead loader does
  // nothing.
  auto observe = [&](const char* name, void (BWMediaQueryLoader::*handler)(const Notification&)) {
    mRegistrations.push_back(NotificationCenter::defaultCenter().addObserver(
        name, [weak, handler](const Notification& notification) {
          if (auto self = weak.lock()) ((*self).*handler)(notification);
        }));
  };
  observe(FILE_ADDED, &BWMediaQueryLoader::fileAdded);
  observe(FILE_DELETED, &BWMediaQueryLoader::fileDeleted);
  observe(FILE_RENAME, &BWMediaQueryLoader::fileRename);
  observe(DIRECTORY_DELETED, &BWMediaQueryLoader::directoryDeleted);
  observe(DIRECTORY_RENAME, &BWMediaQueryLoader::directoryRename);
  observe(FILE_LOADER_RELOAD, &BWMediaQueryLoader::fileLoaded);
}

// Both reads finish before the lock is taken, so readers wait only for the merge and the
// regrouping. No notification is posted; the caller reads the lists once this returns.
void BWMediaQueryLoader::loadNow() {
  std::vector<BWMediaItemPtr> library = readLibrary();
  std::vector<BWMediaItemPtr> local = BWMediaAgent::localSongs();
  std::lock_guard<std::mutex> guard(mLock);
  mergeLocalLocked(local);
  mSystemMedias = std::move(library);
  mFirstLoading = false;
  reloadDataSourceLocked();
}

void BWMediaQueryLoader::commitLibrary(std::vector<BWMediaItemPtr> library) {
  // Asked for now and not when the background read began, so file changes made in between are
  // included.
  const std::vector<BWMediaItemPtr> fromFiles = songsOfFileLoader();
  {
    std::lock_guard<std::mutex> guard(mLock);
    mergeLocalLocked(fromFiles);
    mSystemMedias = std::move(library);
    mFirstLoading = false;
    reloadDataSourceLocked();
  }
  // Posted outside the lock: mLock is not recursive, so an observer running on this thread and
  // calling medias() would otherwise lock it twice.
  post();
}

// Replaces the local songs with the given list, keeping its order and carrying the selection over
// by path. Only the first song of a path stays: paths a, b, a give a, b. If b was selected before,
// the new b is selected; a selected path missing from the new list is forgotten.
void BWMediaQueryLoader::mergeLocalLocked(const std::vector<BWMediaItemPtr>& fromFiles) {
  std::vector<std::string> selected;
  for (const auto& song : mLocalMedias) {
    if (song->selectedForUi() && song->filePath()) selected.push_back(*song->filePath());
  }
  // The file loader's list is the truth (it replays its own changes); a selection
  // survives when the path is unchanged.
  std::vector<BWMediaItemPtr> merged;
  for (const auto& song : fromFiles) {
    const std::string path = song->filePath().value_or("");
    if (std::any_of(merged.begin(), merged.end(), [&](const BWMediaItemPtr& s) { return s->filePath() == path; })) continue;
    song->setSelectedForUi(std::find(selected.begin(), selected.end(), path) != selected.end());
    merged.push_back(song);
  }
  mLocalMedias = std::move(merged);
}

// Makes the merged list and the three views from mSystemMedias and mLocalMedias. Library songs
// come first, and the sorts below are stable, so of two songs with equal names the library's
// stands before the local one.
void BWMediaQueryLoader::reloadDataSourceLocked() {
  std::vector<BWMediaItemPtr> all = mSystemMedias;
  all.insert(all.end(), mLocalMedias.begin(), mLocalMedias.end());
  // Songs without the tag gather under a group named for what is missing ("Unknown album").
  auto grouped = [&](auto keyOf, const std::string& untagged) {
    std::vector<GroupPtr> groups;
    std::map<std::string, GroupPtr> byKey;
    for (const auto& song : all) {
      const std::optional<std::string> key = keyOf(*song);
      const std::string title = isBlank(key) ? untagged : *key;
      GroupPtr& group = byKey[title];
      if (!group) {
        group = std::make_shared<BWGroup>();
        group->setTitle(title);
        groups.push_back(group);
      }
      group->addChild(song);
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const GroupPtr& a, const GroupPtr& b) {
      return mCollation->compare(a->title().value_or(""), b->title().value_or("")) < 0;
    });
    return groups;
  };
  mAlbums = grouped([](const BWMediaItem& song) { return song.album(); },
                    BWLocalizedString("unknown_album"));
  mArtists = grouped([](const BWMediaItem& song) { return song.artist(); },
                     BWLocalizedString("unknown_artist"));
  // Index sections: a song without a name takes the name it is shown under first, and is
  // filed under it.
  const auto& titles = mCollation->sectionTitles();
  // One bucket per section title. The index from sectionOf is used for both vectors, so it must be
  // below titles.size().
  std::vector<std::vector<BWMediaItemPtr>> sections(titles.size());
  for (const auto& song : all) {
    if (isBlank(song->name()))
      song->setName(BWMediaItem::shownName(std::nullopt, song->filePath()));
    sections[mCollation->sectionOf(song->name().value_or(""))].push_back(song);
  }
  // Cleared first, since the loop appends. With songs in sections 0 and 2 of three, two groups
  // result, titled titles[0] and titles[2].
  mIndexGroups.clear();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].empty()) continue;  // no empty section
    std::stable_sort(sections[i].begin(), sections[i].end(), [&](const BWMediaItemPtr& a, const BWMediaItemPtr& b) {
      return mCollation->compare(a->name().value_or(""), b->name().value_or("")) < 0;
    });
    auto group = std::make_shared<BWGroup>();
    group->setTitle(titles[i]);
    std::vector<BWGroup::Child> children(sections[i].begin(), sections[i].end());
    group->setChildren(std::move(children));
    mIndexGroups.push_back(group);
  }
  // Moved last, because the grouping lambda refers to this vector and the section loop reads it.
  mMedias = std::move(all);
  if (!mMedias.empty()) mHasMusic = true;
}

void BWMediaQueryLoader::post() const {
  NotificationCenter::defaultCenter().post(Notification(MUSIC_LOADER_RELOAD));
}

// The vector is a copy, but the groups in it are shared objects. An empty vector means a known
// view without songs; nullopt means an unknown kind.
std::optional<std::vector<BWMediaQueryLoader::GroupPtr>> BWMediaQueryLoader::getGroupsWithType(int32_t kind) const {
  std::lock_guard<std::mutex> guard(mLock);
  switch (kind) {
    case 0:
      return mIndexGroups;
    case 1:
      return mAlbums;
    case 2:
      return mArtists;
    default:
      return std::nullopt;
  }
}

std::vector<BWMediaItemPtr> BWMediaQueryLoader::systemMedias() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mSystemMedias;
}

std::vector<BWMediaItemPtr> BWMediaQueryLoader::localMedias() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mLocalMedias;
}

std::vector<BWMediaItemPtr> BWMediaQueryLoader::medias() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mMedias;
}

// True until commitLibrary or loadNow has stored the library, so an empty list can be told from
// one not loaded yet. Changes of local songs leave it alone.
bool BWMediaQueryLoader::isFirstLoading() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mFirstLoading;
}

bool BWMediaQueryLoader::hasMusic() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mHasMusic;
}

void BWMediaQueryLoader::fileAdded(const Notification& notification) {
  const BWFileNotificationDictionary* dictionary = BWFileManager::dictionaryOf(notification);
  if (!dictionary) return;
  const std::string* path = BWFileManager::textIn(*dictionary, NEW_NAME);
  auto typeIt = dictionary->find(FILE_NOTIFICATION_TYPE);
  // The pointer form of any_cast gives null on a wrong type instead of throwing, so a malformed
  // notification is ignored.
  const auto* type = typeIt == dictionary->end() ? nullptr : std::any_cast<int32_t>(&typeIt->second);
  if (!path || !type || *type != BWMediaType::Music) return;
  // The file loader (observing first) has written the row, so the song takes its id.
  BWMediaItemPtr song = BWMediaItem::initWithLocalFile(*path);
  changeLocalMedias([&](std::vector<BWMediaItemPtr>& songs) {
    // An overwrite replaces the entry of its path.
    std::erase_if(songs, [&](const BWMediaItemPtr& s) { return s->filePath() == song->filePath(); });
    songs.push_back(song);
    return true;
  });
}

// Needs no type check: a path that belongs to no local song erases nothing, and changeLocalMedias
// then neither rebuilds nor posts.
void BWMediaQueryLoader::fileDeleted(const Notification& notification) {
  const std::string* path = BWFileManager::pathOf(notification);
  if (!path) return;
  changeLocalMedias([&](std::vector<BWMediaItemPtr>& songs) {
    return std::erase_if(songs, [&](const BWMediaItemPtr& s) { return s->filePath() == *path; }) != 0;
  });
}

// Keeps the same song object and sets its new path. The search stops at the first match, as the
// merge and fileAdded keep one song per path.
void BWMediaQueryLoader::fileRename(const Notification& notification) {
  const auto rename = BWFileManager::renameOf(notification);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  changeLocalMedias([&](std::vector<BWMediaItemPtr>& songs) {
    for (const auto& song : songs) {
      if (song->filePath() == *from) {
        song->setFilePath(*to);
        return true;
      }
    }
    return false;
  });
}

void BWMediaQueryLoader::directoryDeleted(const Notification& notification) {
  const std::string* folder = BWFileManager::pathOf(notification);
  if (!folder) return;
  changeLocalMedias([&](std::vector<BWMediaItemPtr>& songs) {
    return std::erase_if(songs, [&](const BWMediaItemPtr& s) {
             return BWFileLoader::isSubFolderForRoot(s->filePath().value_or(""), *folder);
           }) != 0;
  });
}

void BWMediaQueryLoader::directoryRename(const Notification& notification) {
  const auto rename = BWFileManager::renameOf(notification);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  changeLocalMedias([&](std::vector<BWMediaItemPtr>& songs) {
    bool moved = false;
    // Goes through the whole list, unlike fileRename, since a folder can hold many songs; the
    // result is a single rebuild and a single notification.
    for (const auto& song : songs) {
      const std::string path = song->filePath().value_or("");
      if (!BWFileLoader::isSubFolderForRoot(path, *from)) continue;
      song->setFilePath(BWFileLoader::movedPath(path, *from, *to));
      moved = true;
    }
    return moved;
  });
}

// The change runs with mLock held, so it must not call the public getters, which take the same
// lock. Returning false leaves here before the rebuild and the notification.
void BWMediaQueryLoader::changeLocalMedias(
    const std::function<bool(std::vector<BWMediaItemPtr>&)>& change) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!change(mLocalMedias)) return;
    reloadDataSourceLocked();
  }
  post();
}

void BWMediaQueryLoader::fileLoaded(const Notification& notification) {
  const auto* cause = std::any_cast<std::string>(&notification.object);
  // A reload whose object is missing, not a string or names another cause is ignored.
  if (!cause || *cause != FILE_LOADER_RELOAD) return;
  const std::vector<BWMediaItemPtr> fromFiles = songsOfFileLoader();
  {
    std::lock_guard<std::mutex> guard(mLock);
    mergeLocalLocked(fromFiles);
    reloadDataSourceLocked();
  }
  post();
}
