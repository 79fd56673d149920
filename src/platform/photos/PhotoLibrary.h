// The photo library: a folder tree of photos and videos.
//
//   root/IMG_1.JPG            files directly in the root: the saved-photos group
//   root/Trip/...             each direct subfolder: an album of the files at any depth
//
// Photos and videos are told by extension (PhotoKinds.h); only regular files count, and a
// link only when it leads to a regular file inside the library. Hidden names, folders
// reached through links, FIFOs, sockets and devices are skipped.
//
// Every file has an asset id of 16 hexadecimal digits, kept in an index in a database file
// of the application's (never in the user's folder): the same file keeps its id across
// restarts and across renames and moves inside the library (matched by device, inode,
// size and modification time), and an id once given is never given to another file.
// The index also keeps what was read once per file: the photo's date (EXIF
// DateTimeOriginal, else the modification time) and the video's duration.
//
// Asset URLs have the form assets-library://asset/asset.JPG?id=<asset id>&ext=JPG; an id
// or URL from a peer is only a key into the index, never part of a path.
//
// Thread-safe: the index is guarded by one lock; scans, look-ups and reads may run on any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/photos/PhotoKinds.h"

struct stat;

namespace SQLite {
class Database;
class Statement;
}

namespace platform::photos {

struct Asset {
  std::string id;            // 16 hexadecimal digits
  std::string relativePath;  // below the library's root
  AssetKind kind = AssetKind::Photo;
  std::string uti;
  uint64_t size = 0;
  double date = 0;      // seconds since 1970
  double duration = 0;  // seconds; videos only

  // The last path component ("IMG_1.JPG").
  std::string name() const;
  // The name's extension in upper case ("JPG"), as asset URLs carry it.
  std::string ext() const;
  std::string url() const;
};

// The group kinds the library reports (only these two exist in a folder library).
inline constexpr uint32_t kGroupAlbum = 2;
inline constexpr uint32_t kGroupSavedPhotos = 16;

struct AssetGroup {
  uint32_t type = kGroupAlbum;
  std::string name;
  std::string persistentId;
  std::vector<Asset> assets;  // newest first
};

// "assets-library://asset/asset.<EXT>?id=<id>&ext=<EXT>".
std::string assetURL(const std::string& id, const std::string& ext);
// The query values "id" and "ext" of an asset URL, by name in any order; nullopt when
// the text is not an assets-library URL or lacks either.
struct AssetURLParts {
  std::string id;
  std::string ext;
};
std::optional<AssetURLParts> parseAssetURL(const std::string& url);
// Whether the text has the form of an asset id (16 hexadecimal digits).
bool isAssetId(const std::string& id);

class PhotoLibrary {
 public:
  // The library at root, its index in the SQLite database file indexDatabase (made when
  // missing; PhotoLibraryIndex.cpp). movedFrom, when given, is a database that may still
  // hold the index's tables from the time the index shared it with other tables: the first
  // open of indexDatabase moves them over, marks included, and drops them there.
  PhotoLibrary(std::filesystem::path root, std::filesystem::path indexDatabase,
               std::filesystem::path movedFrom = {});
  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  const std::filesystem::path& root() const { return mRoot; }

  // Walks the tree, brings the index up to date and answers the groups: saved photos
  // first (also when empty), then the albums by name, each newest first. `stop` is asked
  // between files; when it answers true the scan ends with nullopt and the index keeps
  // what it held. nullopt too when the root cannot be read or the index fails.
  std::optional<std::vector<AssetGroup>> scan(const std::function<bool()>& stop = {});

  // The asset of an id or URL present at the last scan or change; from the index only.
  std::optional<Asset> assetForId(const std::string& id);
  std::optional<Asset> assetForURL(const std::string& url);
  // The group (type, name) the asset belongs to by its path.
  static std::pair<uint32_t, std::string> groupOfPath(const std::string& relativePath);

  // Opens the asset's file read-only when it is still a regular file inside the library:
  // the descriptor, or -1.
  int openAsset(const Asset& asset) const;

  // Moves the index entries of a file or folder renamed inside the library (the watcher
  // tells it while running); ids follow their files.
  void renamed(const std::string& fromRelative, const std::string& toRelative);

  // --- Writing (PhotoLibraryWrite.cpp) ---
  //
  // Every file this program writes is marked in the index ("written"), so that its own
  // copies are told from the user's photos in an album that shares its name with a user's
  // folder (only its own are editable here).

  // Whether files may be written into the library: the root exists (made when missing) and
  // is a folder this process may write. A regular file in its place, EACCES or EROFS deny;
  // why (when given) then holds the reason. Asked again at every call.
  bool writeAccess(std::string* why = nullptr) const;

  // One folder-name component from a peer's collection name or a setting: "/", "\" and
  // control characters become "_", leading dots and blanks go, NUL ends nothing (it becomes
  // "_" too), the result is cut to 255 bytes on a character boundary. Empty when nothing
  // usable is left ("", ".", "..", only dots): the caller then takes the program album.
  static std::string safeAlbumName(const std::string& name);

  // Copies the file's bytes unchanged into the album folder (the root for an empty album;
  // the album must be a safeAlbumName): a hidden temporary name in that folder, fsync,
  // rename without replacing to the file's name or its first free "-1", "-2", ... variant,
  // fsync of the folder; then indexed and marked written. A copy of the same bytes written
  // earlier from the same source path into the same album (a save cut short after its
  // rename) is recognised and answered instead of a second copy. nullopt with error set
  // when it fails; nothing is then left in the album.
  std::optional<Asset> writeFile(const std::filesystem::path& source, const std::string& album,
                                 std::error_code* error = nullptr);
  // The same for bytes held in memory, under the given file name.
  std::optional<Asset> writeData(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                 const std::string& album, std::error_code* error = nullptr);
  // Whether this program wrote the asset's file.
  bool isWritten(const std::string& id);
  // The assets indexed in the album folder (from the index; after a scan or writes).
  std::vector<Asset> albumAssets(const std::string& album);

  // Whether GdkPixbuf recognises the file's header as an image it can decode.
  static bool isRecognisedImage(const std::filesystem::path& path);

  // The points of the index's move (see the constructor) in their order, told to the
  // observer as each is passed; tests stop the process there. Copied: every old row is in
  // the new file's transaction, not yet committed. Committed: the new file is complete, the
  // old tables are still there. Dropped: the old tables are gone.
  enum class IndexMoveStep { Copied, Committed, Dropped };
  static void setIndexMoveObserver(std::function<void(IndexMoveStep)> observer);

  // Watches the root and every folder below it with inotify, telling onChange once per
  // burst of changes (creations, completed writes, deletions, moves, a folder's own
  // deletion), from the watcher's thread. Replaces an earlier watch.
  bool startWatching(std::function<void()> onChange);
  void stopWatching();

 private:
  struct Row;
  struct RowCache;
  struct Scan;
  // The steps of scan(): the index's rows for the library, the walk of its folders (EXIF
  // dates read meanwhile), the match of found files to rows, the dates and durations of new
  // and changed files, the index's update in one transaction, the rows kept for the next
  // scan, the groups. A false step ends the scan without groups.
  bool readIndex(Scan& scan);
  static bool walkLibrary(Scan& scan, const std::function<bool()>& stop);
  static void matchIndex(Scan& scan);
  static bool readChangedFiles(Scan& scan, const std::function<bool()>& stop);
  bool writeIndex(Scan& scan);
  void keepRows(const Scan& scan);
  static std::vector<AssetGroup> groupsOf(const Scan& scan);
  void openIndex();
  // Sets up the index file's tables, moving the old ones over from mMovedFrom; under
  // mIndexLock, with mDb open. Throws what SQLite throws.
  void prepareIndex();
  // A random id; the index's key refuses one that any row has ever had.
  static std::string newId();
  std::optional<Asset> assetWhere(const char* column, const std::string& value);
  void watchLoop(int inotifyFd, int stopFd);
  void addWatches(int inotifyFd);
  std::optional<Asset> writeInto(const std::string& album, const std::string& fileName,
                                 const std::string& sourceKey, std::uint64_t sourceSize,
                                 const std::function<bool(int fd, std::error_code*)>& fill,
                                 const std::function<bool(const std::filesystem::path&)>& sameBytes,
                                 std::error_code* error);
  std::optional<Asset> indexWritten(const std::string& rootKey, const std::string& id,
                                    const std::string& relative);
  bool recordWrite(const std::string& rootKey, Asset& asset, const struct stat& st, int64_t birth,
                   const std::string& sourceKey, std::uint64_t sourceSize);
  void forgetWrite(const std::string& id);

  std::filesystem::path mRoot;
  std::filesystem::path mIndexPath;
  std::filesystem::path mMovedFrom;
  // One scan at a time: two scans that met the same new file would each give it an id.
  std::mutex mScanLock;
  std::mutex mIndexLock;  // guards mDb and mGeneration: one statement sequence at a time
  std::unique_ptr<SQLite::Database> mDb;
  // The rows the last scan left in the index, so that a rescan reads none while no one else
  // has written it (checked by the database's data version and mGeneration, which every
  // other write of this object moves). Guarded by mScanLock.
  std::unique_ptr<RowCache> mRowCache;
  uint64_t mGeneration = 0;

  std::mutex mWatchLock;  // guards the watcher's start and stop
  std::thread mWatcher;
  int mStopFd = -1;
  std::function<void()> mOnChange;
  std::mutex mWatchTableLock;  // guards mWatched (watch descriptor -> relative folder)
  std::vector<std::pair<int, std::string>> mWatched;
};

}  // namespace platform::photos
