/*
 * Keeps the known media files grouped by type, in step with the media table and with the file
 * manager's notifications, and lists folders of Documents. A reload reads the table on a
 * background thread and merges the result on the main thread. Handlers write to the table first
 * and then to the groups; while a reload is in flight they also note the change in mAdd and
 * mDeleted, which merge replays. mLock guards these, and reload notifications go out after its
 * release. Folder listings read the disk directly, and loadFiles collects documents once under
 * mCensusLock.
 */
#include "app/content/BWFileLoader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"

using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "BWFileLoader";

std::string pathOfEntry(const BWContentItemPtr& entry) { return entry ? entry->filePath().value_or("") : ""; }

// A file item derives its name, content id, extension and size from its path, so all are renewed
// through setRelativePath; for other entries only the path is replaced.
void setEntryPath(const BWContentItemPtr& entry, const std::string& path) {
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) {
    file->setRelativePath(path);
  } else {
    entry->setFilePath(path);
  }
}

// A folder's text joined with one name, in the folder's own form: "NSDocumentDirectory:"
// and "NSDocumentDirectory:/" both give "NSDocumentDirectory:/name".
std::string joinName(std::string folder, const std::string& name) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The loop above leaves a lone "/" in place, and the general form would then give "//name".
  if (folder == "/") return folder + name;
  return folder + "/" + name;
}

// The absolute folder to list, or the empty text when it does not lie inside Documents
// once its links are resolved (stored paths with a ".." component are refused earlier,
// by the conversion).
std::string documentsFolderToList(const std::optional<std::string>& folder) {
  // No folder means the Documents root.
  const std::string text = folder.value_or(BWUtils::dirOfRoot());
  const std::string absolute = BWUtils::absolutePath(text);
  if (absolute.empty() || absolute.front() != '/' ||
      !platform::files::isWithin(absolute, platform::AppHome::documents())) {
    LogMgr::warn(kTag, "refused to list %s: not a folder inside Documents",
                 sdk::common::escapeForDisplay(text).c_str());
    return {};
  }
  return absolute;
}

struct Listed {
  std::string path;  // in the folder's form
  bool isDirectory = false;
};

// The direct entries of a folder that may be shown, in listing order (see the header).
std::vector<Listed> listDocumentsFolder(
    const std::optional<std::string>& folder,
    BWFileLoader::Names accepted = BWFileLoader::Names::Utf8Only) {
  std::vector<Listed> out;
  const std::string absolute = documentsFolderToList(folder);
  if (absolute.empty()) return out;
  BWFileManager manager;
  std::error_code error;
  std::optional<std::vector<std::string>> names = manager.contentsOfDirectoryAtPathError(absolute, &error);
  // A folder that cannot be read gives an empty list, the same as a refused one.
  if (!names) return out;
  const std::string text = folder.value_or(BWUtils::dirOfRoot());
  const fs::path documents = platform::AppHome::documents();
  for (const std::string& name : *names) {
    if (name.empty() || name.front() == '.') continue;
    if (accepted == BWFileLoader::Names::Utf8Only && !sdk::common::isValidUtf8(name)) {
      LogMgr::warn(kTag, "skipped a name that is not UTF-8 in %s: %s",
                   sdk::common::escapeForDisplay(text).c_str(), sdk::common::escapeForDisplay(name).c_str());
      continue;
    }
    // The disk is asked with the absolute path, while the entry returned further down is joined to
    // the caller's own form of the folder.
    const std::string child = joinName(absolute, name);
    bool isDirectory = false;
    if (!manager.fileExistsAtPathIsDirectory(child, &isDirectory)) continue;  // gone meanwhile
    // Checked for each entry as well, because a link inside a permitted folder can still point
    // elsewhere.
    if (!platform::files::isWithin(child, documents)) {
      LogMgr::warn(kTag, "skipped %s: its link leads out of Documents", sdk::common::escapeForDisplay(name).c_str());
      continue;
    }
    out.push_back({joinName(text, name), isDirectory});
  }
  return out;
}

// Lower-case extension to document media type, built once per process.
const std::map<std::string, int32_t>& documentTypesByExtension() {
  static const std::map<std::string, int32_t> types = [] {
    std::map<std::string, int32_t> made;
    // The types run from 6 to 10 without a gap because loadFiles subtracts 6 to choose a list; a
    // further type needs a further list there.
    const std::pair<int32_t, std::vector<const char*>> lists[] = {
        {6, {"docx", "docm", "dotx", "dotm"}},
        {7, {"xls", "xlsx", "xlsm", "xltx", "xltm", "xlsb", "xlam"}},
        {8, {"pptx", "pptm", "ppsx", "potx", "potm", "ppam"}},
        {9, {"pdf"}},
        {10, {"txt"}},
    };
    // The first list naming an extension gives its type.
    for (const auto& [type, extensions] : lists) {
      // emplace leaves an existing key alone, which is what makes the first list win.
      for (const char* extension : extensions) made.emplace(extension, type);
    }
    return made;
  }();
  return types;
}

}  // namespace

std::shared_ptr<BWFileLoader> BWFileLoader::defaultLoader() {
  static std::shared_ptr<BWFileLoader> loader = [] {
    auto made = std::make_shared<BWFileLoader>();
    // Called after make_shared because start uses weak_from_this, which is still empty inside a
    // constructor.
    made->start();
    return made;
  }();
  return loader;
}

void BWFileLoader::start() {
  // Comes before the observers are registered, so the reload is already counted when the first
  // change arrives and that change is remembered for the merge.
  reloadFiles();
  std::weak_ptr<BWFileLoader> weak = weak_from_this();
  auto observe = [&](const char* name, void (BWFileLoader::*handler)(const Notification&)) {
    mRegistrations.push_back(NotificationCenter::defaultCenter().addObserver(
        name, [weak, handler](const Notification& notification) {
          // The observers hold the loader weakly and do not keep it alive; the locked pointer
          // keeps it for the length of the handler.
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
  // After the prefix the path must end or go on with "/": root "a/b" covers "a/b" and "a/b/c" but
  // not "a/bc". The root has to come without a trailing slash, since "a/b/" would not match
  // "a/b/c".
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() <= root.size() || path[root.size()] == '/';
}

std::string BWFileLoader::movedPath(const std::string& path, const std::string& from,
                                    const std::string& to) {
  // The path must begin with from, as isSubFolderForRoot checks beforehand. Moving "a/b/c.txt"
  // from "a/b" to "a/x" gives "a/x/c.txt".
  return to + path.substr(from.size());
}

std::vector<BWContentItemPtr> BWFileLoader::getGroupsWithMask(int32_t mask) const {
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<BWContentItemPtr> out;
  for (const auto& [type, entries] : mGroups) {
    // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined, so such types
    // cannot be chosen by a mask.
    if (type < 0 || type >= 32) continue;
    // Bit n selects type n: mask 576 is 64 + 512 and returns types 6 and 9.
    if ((static_cast<uint32_t>(mask) & (1u << type)) == 0) continue;
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

std::vector<BWContentItemPtr> BWFileLoader::getGroups(int32_t type) const {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mGroups.find(type);
  // The list is a copy that may be used without the lock, but the entries in it are the shared
  // objects.
  return it == mGroups.end() ? std::vector<BWContentItemPtr>{} : it->second;
}

bool BWFileLoader::isFirstLoading() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mFirstLoading;
}

void BWFileLoader::reloadFiles() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Counted before the work is queued, so a change made at any time from here until the merge is
    // remembered.
    ++mReloadsInFlight;
  }
  std::weak_ptr<BWFileLoader> weak = weak_from_this();
  BWThreadUtils::backAsyncRun([weak] {
    Groups fresh;
    for (const BWMediaItemPtr& item : BWMediaAgent().medias()) {
      // Attributes are read here so that the main thread does not wait for the disk once per file.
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
      // Deletions are replayed before additions. rememberLocked keeps a path in at most one of the
      // two lists, so the latest event for it decides.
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
      // The table may have been read after the addition was written to it; the path check keeps
      // the file from being listed twice.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const BWContentItemPtr& e) { return pathOfEntry(e) == path; });
      if (same == entries.end()) entries.push_back(added);
    }
    // A selection survives the reload.
    for (auto& [type, entries] : fresh) {
      for (const BWContentItemPtr& entry : entries) {
        for (const auto& [oldType, oldEntries] : mGroups) {
          for (const BWContentItemPtr& old : oldEntries) {
            // The entries from the table are new objects, so the selection is carried over by
            // path. This has to happen before mGroups is replaced.
            if (pathOfEntry(old) == pathOfEntry(entry)) entry->setSelectedForUi(old->selectedForUi());
          }
        }
      }
    }
    mGroups = std::move(fresh);
    mFirstLoading = false;
    // With two reloads in flight the first merge brings the count to 1 and keeps both lists,
    // because the second table may have been read before those changes too. The last merge clears
    // them.
    if (--mReloadsInFlight == 0) {
      mAdd.clear();
      mDeleted.clear();
    }
  }
  // Sent after the lock is released: an observer that calls getGroups from within the post would
  // otherwise wait for mLock on the thread that holds it.
  postReload(FILE_LOADER_RELOAD);
}

void BWFileLoader::postReload(const std::string& cause) const {
  // The notification's name is the same for each change; what caused it travels as the payload.
  NotificationCenter::defaultCenter().post(Notification(FILE_LOADER_RELOAD, std::any(cause), nullptr));
}

// The caller holds mLock. Every group is searched and every match removed; the result is the last
// one removed, or null when the path was not listed.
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

// The caller holds mLock. A rename passes both arguments: the old path is noted as deleted, and
// the entry, which must already carry its new path, as added.
void BWFileLoader::rememberLocked(const BWContentItemPtr& added, const std::string& deletedPath) {
  if (mReloadsInFlight == 0) return;  // nothing to replay onto
  if (!deletedPath.empty()) {
    mAdd.erase(std::remove_if(mAdd.begin(), mAdd.end(), [&](const BWContentItemPtr& e) { return pathOfEntry(e) == deletedPath; }),
               mAdd.end());
    mDeleted.push_back(deletedPath);
  }
  if (added) {
    const std::string path = pathOfEntry(added);
    // A new addition cancels an earlier deletion of the same path, and the line below replaces an
    // earlier addition.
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
  // The pointer form of any_cast gives null for another type instead of throwing, so a
  // notification with unexpected values is ignored. The match is exact: a type posted as anything
  // but int32_t is not found.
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
  // The table is written before the groups change: a reload begun later reads the new row, and one
  // already in flight gets the entry by replay.
  BWMediaAgent().receiveAFile(*described);
  // A file of type 999 is recorded in the table but not listed, and no reload is posted for it.
  if (*type == 999) return;
  // The groups get an object of their own, so later changes to the sender's item do not reach the
  // list.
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
  // The table row goes even when the file is not listed; observers hear of the deletion only if an
  // entry was removed.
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
  const auto rename = BWFileManager::renameOf(notification);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  BWMediaAgent().renameFile(*from, *to);
  bool renamed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    removePathLocked(*to);  // a rename over a listed file replaces it
    for (auto& [type, entries] : mGroups) {
      for (const BWContentItemPtr& entry : entries) {
        if (pathOfEntry(entry) != *from) continue;
        // The entry object itself is kept, so its selection and its place in the group survive the
        // rename.
        setEntryPath(entry, *to);
        // Has to follow setEntryPath, because rememberLocked reads the new path from the entry.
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
  // The groups hold files only, so a new folder changes nothing but the table and posts no reload.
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
          // Noted file by file because merge compares whole paths and knows nothing of folders.
          rememberLocked(nullptr, path);
          // erase returns the next entry, which is why the iterator advances only in the other
          // branch.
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
  const auto rename = BWFileManager::renameOf(notification);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  BWMediaAgent().renameDirectory(*from, *to);
  bool renamed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& [type, entries] : mGroups) {
      for (const BWContentItemPtr& entry : entries) {
        // Copied before the entry changes: both the new path and the remembered deletion are made
        // from the old one.
        const std::string path = pathOfEntry(entry);
        if (!isSubFolderForRoot(path, *from)) continue;
        setEntryPath(entry, movedPath(path, *from, *to));
        rememberLocked(entry, path);
        renamed = true;
      }
    }
  }
  if (renamed) postReload(DIRECTORY_RENAME);
}

void BWFileLoader::loadFolderContent(const std::optional<std::string>& folder,
                                     FolderCompletion completion, Typing typing,
                                     Names names) const {
  // The loader itself is not captured, so the listing finishes and reports even if the loader is
  // gone by then.
  BWThreadUtils::backAsyncRun([folder, typing, names,
                               completion = std::move(completion)]() mutable {
    std::vector<BWContentObjectPtr> contents;
    for (const Listed& entry : listDocumentsFolder(folder, names)) {
      if (entry.isDirectory) {
        auto made = std::make_shared<BWFolder>();
        made->setFilePath(entry.path);
        contents.push_back(made);
      } else {
        BWFileItemPtr made = BWFileItem::initWithFilePath(entry.path);
        // ByName decides from the extension alone.
        made->setType(typing == Typing::ByName
                          ? BWMediaUtils::mediaTypeFromExtension(BWPathExtension(entry.path))
                          : BWMediaUtils::getMediaType(entry.path));
        contents.push_back(made);
      }
    }
    // The completion runs on the main thread, also for a refused or unreadable folder, which hands
    // it an empty list.
    BWThreadUtils::mainAsyncRun([completion = std::move(completion), contents = std::move(contents)]() mutable {
      if (completion) completion(std::move(contents));
    });
  });
}

void BWFileLoader::loadFiles() {
  std::lock_guard<std::mutex> guard(mCensusLock);
  // The lock is held for the whole walk: a second caller waits, finds the lists and returns, and
  // documentLists waits as well.
  if (mDocuments) return;
  DocumentLists lists;
  const fs::path documents = platform::AppHome::documents();
  // Walked folder by folder so that a folder that cannot be read, or vanishes during the
  // walk, costs only its own files. Linked folders are not entered (no loops, no way out).
  std::vector<std::pair<fs::path, std::string>> pending = {{documents, ""}};
  while (!pending.empty()) {
    // Moved into local values first, because pop_back destroys the element that back() refers to.
    auto [folder, relative] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // With an error code, a failed open or step ends the loop for this folder instead of throwing,
    // and the walk goes on with the next pending one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (!sdk::common::isValidUtf8(name)) {
        LogMgr::warn(kTag, "skipped a name that is not UTF-8 below Documents: %s",
                     sdk::common::escapeForDisplay(name).c_str());
        continue;
      }
      const std::string path = relative.empty() ? name : relative + "/" + name;
      std::error_code statusError;
      // is_directory follows links, so the link itself has to be tested to keep linked folders
      // out.
      if (it->is_directory(statusError) && !it->is_symlink(statusError)) {
        pending.emplace_back(it->path(), path);
        continue;
      }
      // is_regular_file follows links too: a linked file counts only when its target lies within
      // Documents.
      if (!it->is_regular_file(statusError) || !platform::files::isWithin(it->path(), documents)) continue;
      std::string extension = BWPathExtension(name);
      // tolower is undefined for negative values, hence the unsigned char. "PDF" then matches
      // "pdf".
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      auto found = documentTypesByExtension().find(extension);
      if (found == documentTypesByExtension().end()) continue;
      BWFileItemPtr item = BWFileItem::initWithFilePath(joinName(BWUtils::dirOfRoot(), path));
      item->setType(found->second);
      std::vector<BWFileItemPtr>* list[] = {&lists.doc, &lists.xls, &lists.ppt, &lists.pdf, &lists.txt};
      // An "xlsx" file has type 7, so index 1 puts it into lists.xls.
      list[found->second - 6]->push_back(item);
    }
  }
  mDocuments = std::move(lists);
}

std::optional<BWFileLoader::DocumentLists> BWFileLoader::documentLists() const {
  std::lock_guard<std::mutex> guard(mCensusLock);
  // Empty until loadFiles has finished once; afterwards a copy of the lists that shares their
  // items.
  return mDocuments;
}
