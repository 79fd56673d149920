// The process-wide keeper of the local files the application knows of: the media
// table's rows grouped by file media type, kept in step with the file notifications
// (and the table with them), each change announced with FILE_LOADER_RELOAD whose object
// names the notification that caused it ("FILE_LOADER_RELOAD" after a full reload).
//
// Entries are music items made from table rows by a full reload, and file items made
// for FILE_ADDED. Entries are matched by their file path (an entry of either kind), and a
// path is listed at most once. Changes made while a full reload is in flight are kept
// and replayed onto its result; at other times nothing is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItem.h"
#include "app/content/BWFileItem.h"
#include "platform/notify/NotificationCenter.h"

class BWFileLoader : public std::enable_shared_from_this<BWFileLoader> {
 public:
  // Made on first use; starts a full reload and observes the file notifications.
  static std::shared_ptr<BWFileLoader> defaultLoader();
  // A loader of its own (tests); start() begins its reload and observation.
  BWFileLoader() = default;
  void start();

  // The entries of every group whose type t < 32 has bit (1 << t) in mask.
  std::vector<BWContentItemPtr> getGroupsWithMask(int32_t mask) const;
  // A copy of the group of the type; empty when there is none.
  std::vector<BWContentItemPtr> getGroups(int32_t type) const;
  bool isFirstLoading() const;

  // The path is the root or lies below root + "/" (exact characters).
  static bool isSubFolderForRoot(const std::string& path, const std::string& root);
  // Where a path below `from` (isSubFolderForRoot) is once the folder `from` is renamed `to`.
  static std::string movedPath(const std::string& path, const std::string& from,
                               const std::string& to);

  // Reads the media table in the background and merges on the main thread.
  void reloadFiles();

  // Lists the direct contents of a folder (stored or absolute; none: the Documents root)
  // in the background and hands them to the completion on the main thread, in listing
  // order: a file item typed by BWMediaUtils for each file, a BWFolder for each folder,
  // each with the folder's text joined with its name. Left out: names beginning with ".",
  // names that are not UTF-8 (logged), entries gone by the time they are tested, and
  // entries whose links lead out of Documents. Folders come from the file browsers and
  // from clients, so a folder outside Documents, like one that cannot be read, gives an
  // empty array.
  //
  // By content, each file is opened to tell its media type; by name, its type comes from
  // its extension alone and no file is opened (a folder of thousands lists at once; a
  // video's library compatibility is then unknown, BWMediaType::LibraryVideo standing for
  // the extensions that may hold one).
  //
  // With Names::Any, names that are not UTF-8 are listed too, under their real bytes: the
  // received-files browser shows them escaped and opens, deletes and imports them as they are
  // on disk. Lists whose names go to peers or into JSON keep the default.
  enum class Typing { ByContent, ByName };
  enum class Names { Utf8Only, Any };
  using FolderCompletion = std::function<void(std::vector<BWContentObjectPtr>)>;
  void loadFolderContent(const std::optional<std::string>& folder, FolderCompletion completion,
                         Typing typing = Typing::ByContent, Names names = Names::Utf8Only) const;

  // One census of every file below Documents (any depth, hidden names included) into
  // the five document lists by extension; later calls do nothing. The lists do not feed
  // the groups.
  struct DocumentLists {
    std::vector<BWFileItemPtr> doc;  // type 6
    std::vector<BWFileItemPtr> xls;  // type 7
    std::vector<BWFileItemPtr> ppt;  // type 8
    std::vector<BWFileItemPtr> pdf;  // type 9
    std::vector<BWFileItemPtr> txt;  // type 10
  };
  void loadFiles();
  // The lists of the census; none before it has run.
  std::optional<DocumentLists> documentLists() const;

  // The notification handlers (exposed for tests).
  void fileAdded(const platform::notify::Notification& notification);
  void fileDeleted(const platform::notify::Notification& notification);
  void fileRename(const platform::notify::Notification& notification);
  void directoryAdded(const platform::notify::Notification& notification);
  void directoryDeleted(const platform::notify::Notification& notification);
  void directoryRename(const platform::notify::Notification& notification);

  // The file media type of an entry: a music item's mediaType, a file item's type.
  static int32_t entryType(const BWContentItemPtr& entry);

 private:
  using Groups = std::map<int32_t, std::vector<BWContentItemPtr>>;
  void merge(Groups fresh);
  void postReload(const std::string& cause) const;
  // Removes the entry of the path from every group; the removed entry or null.
  BWContentItemPtr removePathLocked(const std::string& path);
  void rememberLocked(const BWContentItemPtr& added, const std::string& deletedPath);

  mutable std::mutex mLock;
  Groups mGroups;
  std::vector<BWContentItemPtr> mAdd;
  std::vector<std::string> mDeleted;  // paths
  bool mFirstLoading = true;
  int mReloadsInFlight = 0;
  std::vector<platform::notify::Registration> mRegistrations;

  // The census has a lock of its own: a walk of Documents must not hold up the groups.
  mutable std::mutex mCensusLock;
  std::optional<DocumentLists> mDocuments;
};
