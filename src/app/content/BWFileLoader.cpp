#include "app/content/BWFileLoader.h"

#include <algorithm>

#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/BWThreadUtils.h"
#include "app/library/BWMediaAgent.h"
#include "platform/files/FileOps.h"

using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

std::string pathOfEntry(const BWContentItemPtr& entry) { return entry ? entry->filePath().value_or("") : ""; }

std::string joinComponent(const std::string& folder, const std::string& rest) {
  if (rest.empty()) return folder;
  if (rest.front() == '/') return folder + rest;
  return folder + "/" + rest;
}

void setEntryPath(const BWContentItemPtr& entry, const std::string& path) {
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) {
    file->setRelativePath(path);
  } else {
    entry->setFilePath(path);
  }
}

}  // namespace

std::shared_ptr<BWFileLoader> BWFileLoader::defaultLoader() {
  static std::shared_ptr<BWFileLoader> loader = [] {
    auto made = std::make_shared<BWFileLoader>();
    made->start();
    return made;
  }();
  return loader;
}

void BWFileLoader::start() {
  reloadFiles();
  std::weak_ptr<BWFileLoader> weak = weak_from_this();
  auto observe = [&](const char* name, void (BWFileLoader::*handler)(const Notification&)) {
    mRegistrations.push_back(NotificationCenter::defaultCenter().addObserver(
        name, [weak, handler](const Notification& notification) {
          if (auto self = weak.lock()) ((*self).*handler)(notification);
        }));
  };
  observe(FILE_ADDED, &BWFileLoader::fileAdded);
  observe(FILE_DELETED, &BWFileLoader::fileDeleted);
  observe(FILE_RENAME, &BWFileLoader::fileRename);
  observe(DIRECTORY_ADDED, &BWFileLoader::directoryAdded);
  observe(DIRECTORY_DELETED, &BWFileLoader::directoryDeleted);
  observe(DIRECTORY_RENAME, &BWFileLoader::directoryRename);
}

int32_t BWFileLoader::entryType(const BWContentItemPtr& entry) {
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) return file->type();
  return entry ? entry->mediaType() : 0;
}

bool BWFileLoader::isSubFolderForRoot(const std::string& path, const std::string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() <= root.size() || path[root.size()] == '/';
}

std::vector<BWContentItemPtr> BWFileLoader::getGroupsWithMask(int32_t mask) const {
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<BWContentItemPtr> out;
  for (const auto& [type, entries] : mGroups) {
    if (type < 0 || type >= 32) continue;
    if ((static_cast<uint32_t>(mask) & (1u << type)) == 0) continue;
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

std::vector<BWContentItemPtr> BWFileLoader::getGroups(int32_t type) const {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mGroups.find(type);
  return it == mGroups.end() ? std::vector<BWContentItemPtr>{} : it->second;
}

bool BWFileLoader::isFirstLoading() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mFirstLoading;
}

void BWFileLoader::reloadFiles() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    ++mReloadsInFlight;
  }
  std::weak_ptr<BWFileLoader> weak = weak_from_this();
  BWThreadUtils::backAsyncRun([weak] {
    Groups fresh;
    for (const BWMediaItemPtr& item : BWMediaAgent().medias()) {
      item->setProperties(platform::files::attributes(BWFileManager::absolutePath(item->filePath().value_or(""))));
      fresh[item->mediaType()].push_back(item);
    }
    BWThreadUtils::mainAsyncRun([weak, fresh = std::move(fresh)]() mutable {
      if (auto self = weak.lock()) self->merge(std::move(fresh));
    });
  });
}

void BWFileLoader::merge(Groups fresh) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Replay what changed while the table was read.
    for (const std::string& path : mDeleted) {
      for (auto& [type, entries] : fresh) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const BWContentItemPtr& e) { return pathOfEntry(e) == path; }),
                      entries.end());
      }
    }
    for (const BWContentItemPtr& added : mAdd) {
      auto group = fresh.find(entryType(added));
      if (group == fresh.end()) continue;
      auto& entries = group->second;
      const std::string path = pathOfEntry(added);
      auto same = std::find_if(entries.begin(), entries.end(), [&](const BWContentItemPtr& e) { return pathOfEntry(e) == path; });
      if (same == entries.end()) entries.push_back(added);
    }
    // A selection survives the reload.
    for (auto& [type, entries] : fresh) {
      for (const BWContentItemPtr& entry : entries) {
        for (const auto& [oldType, oldEntries] : mGroups) {
          for (const BWContentItemPtr& old : oldEntries) {
            if (pathOfEntry(old) == pathOfEntry(entry)) entry->setSelectedForUi(old->selectedForUi());
          }
        }
      }
    }
    mGroups = std::move(fresh);
    mFirstLoading = false;
    if (--mReloadsInFlight == 0) {
      mAdd.clear();
      mDeleted.clear();
    }
  }
  postReload(FILE_LOADER_RELOAD);
}

void BWFileLoader::postReload(const std::string& cause) const {
  NotificationCenter::defaultCenter().post(Notification(FILE_LOADER_RELOAD, std::any(cause), nullptr));
}

BWContentItemPtr BWFileLoader::removePathLocked(const std::string& path) {
  BWContentItemPtr removed;
  for (auto& [type, entries] : mGroups) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (pathOfEntry(*it) == path) {
        removed = *it;
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  return removed;
}

void BWFileLoader::rememberLocked(const BWContentItemPtr& added, const std::string& deletedPath) {
  if (mReloadsInFlight == 0) return;  // nothing to replay onto
  if (!deletedPath.empty()) {
    mAdd.erase(std::remove_if(mAdd.begin(), mAdd.end(), [&](const BWContentItemPtr& e) { return pathOfEntry(e) == deletedPath; }),
               mAdd.end());
    mDeleted.push_back(deletedPath);
  }
  if (added) {
    const std::string path = pathOfEntry(added);
    mDeleted.erase(std::remove(mDeleted.begin(), mDeleted.end(), path), mDeleted.end());
    mAdd.erase(std::remove_if(mAdd.begin(), mAdd.end(), [&](const BWContentItemPtr& e) { return pathOfEntry(e) == path; }),
               mAdd.end());
    mAdd.push_back(added);
  }
}

void BWFileLoader::fileAdded(const Notification& notification) {
  const BWFileNotificationDictionary* dictionary = BWFileManager::dictionaryOf(notification);
  if (!dictionary) return;
  auto pathIt = dictionary->find(NEW_NAME);
  auto typeIt = dictionary->find(FILE_NOTIFICATION_TYPE);
  if (pathIt == dictionary->end() || typeIt == dictionary->end()) return;
  const auto* path = std::any_cast<std::string>(&pathIt->second);
  const auto* type = std::any_cast<int32_t>(&typeIt->second);
  if (!path || !type) return;
  BWFileItemPtr described;
  if (auto itemIt = dictionary->find(ITEM_KEY); itemIt != dictionary->end()) {
    if (const auto* item = std::any_cast<BWFileItemPtr>(&itemIt->second)) described = *item;
  }
  if (!described) {
    described = BWFileItem::initWithFilePath(*path);
    described->setType(*type);
  }
  BWMediaAgent().receiveAFile(*described);
  if (*type == 999) return;
  auto entry = BWFileItem::initWithFilePath(*path);
  entry->setType(*type);
  {
    std::lock_guard<std::mutex> guard(mLock);
    // A second FILE_ADDED for a path (an overwrite) replaces its entry.
    removePathLocked(*path);
    mGroups[*type].push_back(entry);
    rememberLocked(entry, {});
  }
  postReload(FILE_ADDED);
}

void BWFileLoader::fileDeleted(const Notification& notification) {
  const std::string* path = BWFileManager::pathOf(notification);
  if (!path) return;
  BWMediaAgent().deleteAFile(*path);
  bool removed;
  {
    std::lock_guard<std::mutex> guard(mLock);
    removed = removePathLocked(*path) != nullptr;
    if (removed) rememberLocked(nullptr, *path);
  }
  if (removed) postReload(FILE_DELETED);
}

void BWFileLoader::fileRename(const Notification& notification) {
  const BWFileNotificationDictionary* dictionary = BWFileManager::dictionaryOf(notification);
  if (!dictionary) return;
  const auto* from = dictionary->count(OLD_NAME) ? std::any_cast<std::string>(&dictionary->at(OLD_NAME)) : nullptr;
  const auto* to = dictionary->count(NEW_NAME) ? std::any_cast<std::string>(&dictionary->at(NEW_NAME)) : nullptr;
  if (!from || !to) return;
  BWMediaAgent().renameFile(*from, *to);
  bool renamed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    removePathLocked(*to);  // a rename over a listed file replaces it
    for (auto& [type, entries] : mGroups) {
      for (const BWContentItemPtr& entry : entries) {
        if (pathOfEntry(entry) != *from) continue;
        setEntryPath(entry, *to);
        rememberLocked(entry, *from);
        renamed = true;
        break;
      }
      if (renamed) break;
    }
  }
  if (renamed) postReload(FILE_RENAME);
}

void BWFileLoader::directoryAdded(const Notification& notification) {
  if (const std::string* path = BWFileManager::pathOf(notification)) BWMediaAgent().createDirecrory(*path);
}

void BWFileLoader::directoryDeleted(const Notification& notification) {
  const std::string* folder = BWFileManager::pathOf(notification);
  if (!folder) return;
  BWMediaAgent().deleteDirectory(*folder);
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& [type, entries] : mGroups) {
      for (auto it = entries.begin(); it != entries.end();) {
        const std::string path = pathOfEntry(*it);
        if (isSubFolderForRoot(path, *folder)) {
          rememberLocked(nullptr, path);
          it = entries.erase(it);
          removed = true;
        } else {
          ++it;
        }
      }
    }
  }
  if (removed) postReload(DIRECTORY_DELETED);
}

void BWFileLoader::directoryRename(const Notification& notification) {
  const BWFileNotificationDictionary* dictionary = BWFileManager::dictionaryOf(notification);
  if (!dictionary) return;
  const auto* from = dictionary->count(OLD_NAME) ? std::any_cast<std::string>(&dictionary->at(OLD_NAME)) : nullptr;
  const auto* to = dictionary->count(NEW_NAME) ? std::any_cast<std::string>(&dictionary->at(NEW_NAME)) : nullptr;
  if (!from || !to) return;
  BWMediaAgent().renameDirectory(*from, *to);
  bool renamed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& [type, entries] : mGroups) {
      for (const BWContentItemPtr& entry : entries) {
        const std::string path = pathOfEntry(entry);
        if (!isSubFolderForRoot(path, *from)) continue;
        setEntryPath(entry, joinComponent(*to, path.substr(from->size())));
        rememberLocked(entry, path);
        renamed = true;
      }
    }
  }
  if (renamed) postReload(DIRECTORY_RENAME);
}
