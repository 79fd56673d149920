/*
 * Carries out file operations on stored or absolute paths and turns successful moves and deletions
 * into notifications. Each operation resolves its path through absolutePath just before touching
 * the disk, but announces the text the caller passed, so observers see the caller's form of the
 * path. The on... calls build the payload and end in post, which decides between immediate and
 * queued delivery. On the observer's side, pathOf, dictionaryOf and renameOf take the same payload
 * apart again. The describer for added files is the one piece of changeable state, and it has its
 * own lock.
 */
#include "app/content/BWFileManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/StringUtils.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"
#include "platform/files/Trash.h"

namespace fs = std::filesystem;
using platform::notify::Notification;

namespace {

std::mutex& describerLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared function, so describerLock() must be held while it is read
// or assigned.
BWFileManager::AddedFileDescriber& describer() {
  static BWFileManager::AddedFileDescriber d;
  return d;
}

void setError(std::error_code* out, const std::error_code& error) {
  if (out) *out = error;
}

// "a/B.JPG" gives "jpg" and "x.tar.gz" gives "gz". A name without an extension, or one like ".txt"
// whose only dot leads, gives an empty string.
std::string lowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  return sdk::common::toLowerAscii(ext);
}

}  // namespace

BWFileManager& BWFileManager::defaultManager() {
  static BWFileManager manager;
  return manager;
}

// Affects later onReceivedFile calls; an empty function brings back typing by extension.
void BWFileManager::setAddedFileDescriber(AddedFileDescriber d) {
  std::lock_guard<std::mutex> guard(describerLock());
  describer() = std::move(d);
}

int32_t BWFileManager::mediaTypeByExtension(const std::string& path) {
  // Entries must be lower case and without the dot, because they are compared with
  // lowerExtension's result.
  static const std::vector<std::pair<int32_t, std::vector<std::string>>> kLists = {
      {5, {"vcf"}},
      {4, {"bmp", "png", "jpg", "jpeg", "tiff", "tif", "ico", "pic", "pct", "pict", "pntg", "gif"}},
      {6, {"docx", "docm", "dotx", "dotm", "doc"}},
      {7, {"xls", "xlsx", "xlsm", "xltx", "xltm", "xlsb", "xlam"}},
      {8, {"pptx", "pptm", "ppsx", "potx", "potm", "ppam"}},
      {9, {"pdf"}},
      {10, {"txt"}},
  };
  if (path.empty()) return 999;
  std::string ext = lowerExtension(path);
  for (const auto& [type, extensions] : kLists) {
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) return type;
  }
  return 999;
}

// Stored paths have one reader and one writer, BWUtils's, which refuse parent components and
// links leading out of their folder.
std::string BWFileManager::absolutePath(const std::string& path) { return BWUtils::absolutePath(path); }

std::string BWFileManager::relativePath(const std::string& path) { return BWUtils::relativePath(path); }

const std::string* BWFileManager::pathOf(const Notification& notification) {
  // The pointer form of any_cast gives null for a payload of another type instead of throwing. The
  // result points into the notification and is valid only as long as that lives.
  return std::any_cast<std::string>(&notification.object);
}

const BWFileNotificationDictionary* BWFileManager::dictionaryOf(const Notification& notification) {
  return std::any_cast<BWFileNotificationDictionary>(&notification.object);
}

const std::string* BWFileManager::textIn(const BWFileNotificationDictionary& dictionary,
                                         const char* key) {
  auto it = dictionary.find(key);
  // A missing key and a value that is not a std::string both come back as null.
  return it == dictionary.end() ? nullptr : std::any_cast<std::string>(&it->second);
}

std::optional<BWFileManager::Rename> BWFileManager::renameOf(const Notification& notification) {
  const BWFileNotificationDictionary* dictionary = dictionaryOf(notification);
  if (!dictionary) return std::nullopt;
  const std::string* from = textIn(*dictionary, OLD_NAME);
  const std::string* to = textIn(*dictionary, NEW_NAME);
  if (!from || !to) return std::nullopt;
  // Both pointers refer to strings inside the notification, so copy them if they must outlive it.
  return Rename{from, to};
}

void BWFileManager::post(Notification notification) {
  auto dispatcher = platform::dispatch::Dispatcher::shared();
  if (dispatcher && dispatcher->main().isCurrent()) {
    platform::notify::NotificationCenter::defaultCenter().post(notification);
    return;
  }
  // The lambda owns the notification, since this call has returned by the time the main loop runs
  // it. A missing dispatcher also leads here.
  BWThreadUtils::mainAsyncRun([n = std::move(notification)] {
    platform::notify::NotificationCenter::defaultCenter().post(n);
  });
}

// ---------------------------------------------------------------------------------------

bool BWFileManager::fileExistsAtPath(const std::string& path) const {
  std::error_code ec;
  return fs::exists(fs::status(absolutePath(path), ec));
}

bool BWFileManager::fileExistsAtPathIsDirectory(const std::string& path, bool* isDirectory) const {
  std::error_code ec;
  fs::file_status status = fs::status(absolutePath(path), ec);
  // Written even when nothing exists at the path, and then false.
  if (isDirectory) *isDirectory = fs::is_directory(status);
  return fs::exists(status);
}

std::optional<std::vector<std::string>> BWFileManager::contentsOfDirectoryAtPathError(
    const std::string& path, std::error_code* error) const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms end the loop on a failure instead of throwing, so ec has to be checked
  // afterwards to tell a full listing from one cut short. Names gathered before a failure are
  // dropped.
  for (fs::directory_iterator it(absolutePath(path), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) {
    setError(error, ec);
    return std::nullopt;
  }
  return names;
}

bool BWFileManager::moveItemAtPathToPathError(const std::string& from, const std::string& to,
                                              std::error_code* error) const {
  const std::string target = absolutePath(to);
  if (!platform::files::moveNoReplace(absolutePath(from), target, error)) return false;
  std::error_code ec;
  // The kind is read at the target because the source is gone after the move. symlink_status looks
  // at the link itself, so a moved link to a folder is announced as a file rename.
  fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_directory(status)) {
    onRenameDirToPath(from, to);
  } else if (fs::exists(status)) {
    onRenameFileToPath(from, to);
  }
  return true;
}

bool BWFileManager::copyItemAtPathToPathError(const std::string& from, const std::string& to,
                                              std::error_code* error) const {
  return platform::files::copyItem(absolutePath(from), absolutePath(to), error);
}

bool BWFileManager::removeItemAtPathError(const std::string& path, std::error_code* error) const {
  fs::path absolute = absolutePath(path);
  std::error_code ec;
  // The kind must be read before the removal, which leaves nothing to ask. A link counts as a file
  // here, even one to a folder, and remove_all deletes the link and not what it points to.
  fs::file_status status = fs::symlink_status(absolute, ec);
  // Nothing at the path gives false with *error left as it was.
  if (!fs::exists(status)) return false;
  bool folder = fs::is_directory(status);
  fs::remove_all(absolute, ec);
  if (ec) {
    setError(error, ec);
    return false;
  }
  if (folder) {
    onDeleteDir(path);
  } else {
    onDeleteFile(path);
  }
  return true;
}

bool BWFileManager::trashItemAtPathError(const std::string& path, bool* trashed,
                                         std::error_code* error) const {
  const platform::files::Discarded result =
      platform::files::discardToTrash(absolutePath(path), error);
  // Set on failure too, to false, so the return value is what separates a plain deletion from a
  // failed one.
  if (trashed) *trashed = result == platform::files::Discarded::Trashed;
  if (result == platform::files::Discarded::Failed) return false;
  onDeleteFile(path);
  return true;
}

std::optional<std::vector<std::string>> BWFileManager::subpathsAtPath(const std::string& path) const {
  fs::path folder = absolutePath(path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Results are relative to the folder: "/d/a/b.txt" under "/d" becomes "a/b.txt". Links to
    // folders are listed but not entered.
    paths.push_back(it->path().lexically_relative(folder).native());
  }
  if (ec) return std::nullopt;
  return paths;
}

// ---------------------------------------------------------------------------------------

void BWFileManager::onReceivedFile(const std::string& path) const {
  AddedFileDescriber describe;
  {
    // The describer is copied out and called after the lock is released, so a slow one holds up
    // nobody and one that calls setAddedFileDescriber does not deadlock.
    std::lock_guard<std::mutex> guard(describerLock());
    describe = describer();
  }
  AddedFile added;
  if (describe) {
    added = describe(path);
  } else {
    added.type = mediaTypeByExtension(path);
  }
  // The value types matter, as any_cast matches exactly: a reader must ask for std::string and
  // int32_t.
  BWFileNotificationDictionary dictionary = {
      {NEW_NAME, path},
      {FILE_NOTIFICATION_TYPE, added.type},
  };
  // Without an item the key is absent, not present with an empty value.
  if (added.item.has_value()) dictionary[ITEM_KEY] = added.item;
  post(Notification(FILE_ADDED, std::any(std::move(dictionary)), nullptr));
}

void BWFileManager::onDeleteFile(const std::string& path) const {
  post(Notification(FILE_DELETED, std::any(path), nullptr));
}

// One notification stands for the whole folder; none is posted for the files inside it.
void BWFileManager::onDeleteDir(const std::string& path) const {
  post(Notification(DIRECTORY_DELETED, std::any(path), nullptr));
}

void BWFileManager::onCreateDir(const std::string& path) const {
  post(Notification(DIRECTORY_ADDED, std::any(path), nullptr));
}

void BWFileManager::onRenameFileToPath(const std::string& from, const std::string& to) const {
  post(Notification(FILE_RENAME, std::any(BWFileNotificationDictionary{{OLD_NAME, from}, {NEW_NAME, to}}),
                    nullptr));
}

void BWFileManager::onRenameDirToPath(const std::string& from, const std::string& to) const {
  post(Notification(DIRECTORY_RENAME,
                    std::any(BWFileNotificationDictionary{{OLD_NAME, from}, {NEW_NAME, to}}), nullptr));
}
