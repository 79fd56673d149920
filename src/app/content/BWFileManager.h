// The wrapper through which the application works on files and folders. It takes stored paths
// ("NSDocumentDirectory:/a.txt", "NSTemporaryDirectory:/x", "NSApplicationDirectory:/y") as
// well as absolute paths, and announces every folder creation, move and deletion it makes
// (a copy is not announced) with the file notifications below. Changes made elsewhere (by a
// computer through the web services, by a receive) are announced through the on... calls,
// which touch no file.
//
// Notifications are posted on the default notification centre with the payload as their
// object: a std::string path, or a BWFileNotificationDictionary. Observers always run on the
// main thread: an announcement made there is posted at once, one made elsewhere is queued to
// the main loop (in order per thread).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/notify/NotificationCenter.h"

inline constexpr char FILE_ADDED[] = "FILE_ADDED";
inline constexpr char FILE_DELETED[] = "FILE_DELETED";
inline constexpr char FILE_RENAME[] = "FILE_RENAME";
inline constexpr char DIRECTORY_ADDED[] = "DIRECTORY_ADDED";
inline constexpr char DIRECTORY_DELETED[] = "DIRECTORY_DELETED";
inline constexpr char DIRECTORY_RENAME[] = "DIRECTORY_RENAME";
inline constexpr char FILE_LOADER_RELOAD[] = "FILE_LOADER_RELOAD";

inline constexpr char OLD_NAME[] = "OLD_NAME";
inline constexpr char NEW_NAME[] = "NEW_NAME";
inline constexpr char ITEM_KEY[] = "ITEM_KEY";
inline constexpr char FILE_NOTIFICATION_TYPE[] = "FILE_NOTIFICATION_TYPE";

// OLD_NAME and NEW_NAME hold std::string, FILE_NOTIFICATION_TYPE int32_t, ITEM_KEY the file
// item made by the added-file describer.
using BWFileNotificationDictionary = std::map<std::string, std::any>;

class BWFileManager {
 public:
  // What FILE_ADDED carries about a file: its file media type (1 to 10, 999 unknown) and the
  // file item describing it.
  struct AddedFile {
    int32_t type = 999;
    std::any item;
  };
  using AddedFileDescriber = std::function<AddedFile(const std::string& path)>;

  BWFileManager() = default;
  static BWFileManager& defaultManager();

  // Replaces how added files are described (the content model installs its media-type
  // detection and file items). By default the type comes from the extension alone and there
  // is no item.
  static void setAddedFileDescriber(AddedFileDescriber describer);
  // The media type of a file name by its extension: 5 vcf, 4 images, 6 word-processor
  // documents, 7 spreadsheets, 8 presentations, 9 pdf, 10 txt, else 999.
  static int32_t mediaTypeByExtension(const std::string& path);

  // A stored path made absolute (empty when it names a parent or leaves its folder through a
  // link); any other text unchanged.
  static std::string absolutePath(const std::string& path);
  // The stored form of an absolute path inside the application's folders; other text
  // unchanged.
  static std::string relativePath(const std::string& path);

  // The payload of a file notification.
  static const std::string* pathOf(const platform::notify::Notification& notification);
  static const BWFileNotificationDictionary* dictionaryOf(
      const platform::notify::Notification& notification);
  // The text a notification's dictionary holds under the key (OLD_NAME, NEW_NAME); null when
  // it holds none there.
  static const std::string* textIn(const BWFileNotificationDictionary& dictionary,
                                   const char* key);
  // The two paths of a rename (FILE_RENAME, DIRECTORY_RENAME); none unless it carries both.
  struct Rename {
    const std::string* from;
    const std::string* to;
  };
  static std::optional<Rename> renameOf(const platform::notify::Notification& notification);

  bool fileExistsAtPath(const std::string& path) const;
  bool fileExistsAtPathIsDirectory(const std::string& path, bool* isDirectory) const;
  std::optional<std::vector<std::string>> contentsOfDirectoryAtPathError(
      const std::string& path, std::error_code* error) const;
  // Both never replace an existing target (they fail with EEXIST) and work across file
  // systems; see platform::files::moveNoReplace and copyItem.
  bool moveItemAtPathToPathError(const std::string& from, const std::string& to,
                                 std::error_code* error) const;
  bool copyItemAtPathToPathError(const std::string& from, const std::string& to,
                                 std::error_code* error) const;
  bool removeItemAtPathError(const std::string& path, std::error_code* error) const;
  // A file the user deletes: to the trash where its place has one, else deleted (*trashed
  // tells which); announced as removed either way. False when it is still there.
  bool trashItemAtPathError(const std::string& path, bool* trashed, std::error_code* error) const;
  std::optional<std::vector<std::string>> subpathsAtPath(const std::string& path) const;

  // Announcements; they touch no file and never fail.
  void onReceivedFile(const std::string& path) const;
  void onDeleteFile(const std::string& path) const;
  void onDeleteDir(const std::string& path) const;
  void onCreateDir(const std::string& path) const;
  void onRenameFileToPath(const std::string& from, const std::string& to) const;
  void onRenameDirToPath(const std::string& from, const std::string& to) const;

 private:
  static void post(platform::notify::Notification notification);
};
