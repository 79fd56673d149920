// Share collections: an album (music, video or photo) or a folder offered as one share,
// with the tree of its members, its JSON form, and the wall clock and time text that
// collections, records and offers are stamped with.
//
// A sender builds the tree once from a container (buildTree) before the collection is
// offered; a receiver reads it once from the peer's JSON (read). Neither changes it
// afterwards. Peer JSON is checked: every member is type-checked, the tree is bounded in
// depth and size, ids are bounded in length and member names are reduced to one safe
// path component, since the receiver stores each member under its name.
#pragma once

#include <json/json.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/container/ContentContainer.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

// The wall clock behind collection versions, record times and offer times. Tests
// install their own; a null function restores the system clock.
class ShareClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Clock = std::function<TimePoint()>;
  static TimePoint now();
  static void setClock(Clock clock);
};

// The UTC time as boost date_time's ISO text: "YYYYMMDDTHHMMSS", followed by "." and
// six digits of microseconds when they are not zero.
std::string toIsoString(ShareClock::TimePoint time);

// A collection of this many file members or more is neither offered nor accepted.
inline constexpr int32_t kMaxCollectionItems = 5000;
// Every node (files and folders, the root included) of an accepted tree.
inline constexpr int32_t kMaxCollectionNodes = 20000;
// Levels below the root: a built folder deeper than this fails, a received tree
// deeper than this is refused.
inline constexpr int kMaxCollectionDepth = 32;
// Longest content id (of a collection, a member or an item) accepted from a peer, in
// bytes; a longer one makes what holds it unreadable (a cut id would name another).
inline constexpr std::size_t kMaxContentIdBytes = 4096;

class CollectionObject;
using CollectionObjectPtr = std::shared_ptr<CollectionObject>;

// One node of a collection's tree: the root, a sub-folder or a file (album item).
class CollectionObject {
 public:
  CollectionObject(std::string id, std::wstring name, bool isCollection);
  // lastModified: seconds since 1970, 0 when unknown.
  CollectionObject(std::string id, std::wstring name, bool isCollection, int64_t lastModified);
  CollectionObject(const CollectionObject&) = delete;
  CollectionObject& operator=(const CollectionObject&) = delete;

  // Appends a child (a null child is ignored).
  void addChildren(const CollectionObjectPtr& child);
  // A copy of the child list, in insertion order.
  std::list<CollectionObjectPtr> getChildren() const;
  std::size_t childCount() const;

  // Adds "is_collection", "id", "name", "children" (a collection node with children
  // only) and "last_modified" (a file node with a time only, in milliseconds) to the
  // object.
  void write(Json::Value& json) const;

  bool mIsCollection;
  std::string mId;
  std::wstring mName;
  int64_t mLastModified;

 private:
  std::list<CollectionObjectPtr> mChildren;
  mutable std::shared_mutex mChildrenMutex;
};

class ShareCollection {
 public:
  // Type, id, name and thumbnail flag of the container; the current time as version;
  // no tree. A null container gives an empty file collection (reported).
  explicit ShareCollection(const sdk::container::ContentContainerPtr& container);
  // No tree, no thumbnail, empty path.
  ShareCollection(sdk::content::ContentType type, std::string id, std::string version,
                  std::wstring name);
  virtual ~ShareCollection();
  ShareCollection(const ShareCollection&) = delete;
  ShareCollection& operator=(const ShareCollection&) = delete;

  // Replaces the tree with one built from the container and fills mSize and
  // mItemCount. False when the tree could not be built (a folder that cannot be
  // listed, a null container); the collection must then not be offered.
  virtual bool buildTree(const sdk::container::ContentContainerPtr& container) = 0;

  // Adds the collection keys and "tree" to the object ("tree" is null, with a warning,
  // when no tree was built).
  void write(Json::Value& json) const;
  // Takes the collection from a peer's JSON object. False, with a warning, when the
  // value is not an object, has no "tree" object, or breaks a bound (id length, tree
  // depth, node count, file count); the collection must then be dropped.
  bool read(const Json::Value& json);

  // Id, "|" and version.
  std::string getVersionedId() const { return mId + "|" + mVersion; }
  // The id the collection is kept under in the history: its id; for one offered without
  // an id (a folder picked from disk has none), the id of its tree's root (the folder's
  // path on the sending device), else the versioned id (unique per offer). Two different
  // collections never share one.
  std::string knownId() const;
  sdk::content::ContentType getContentType() const { return mContentType; }

  // Whether a file node (not a folder) of the tree has this id. Answered from an index of
  // the tree's file ids, built on the first question about a tree and kept until mTree is
  // replaced, so that serving a member of a large folder does not walk the folder each
  // time. Safe to call from several threads at once while the tree is not being replaced.
  bool holdsFile(const std::string& id) const;
  // The modification time (seconds, 0 when unknown) of the file node with this id, from the
  // same index; none when no file node has it.
  std::optional<int64_t> fileModified(const std::string& id) const;

  std::string mId;
  std::string mVersion;
  sdk::content::ContentType mContentType;
  std::wstring mName;
  std::wstring mPath;
  int64_t mSize = 0;
  int32_t mItemCount = 0;
  // Members of no bytes, counted where the tree is built (the sending side; not part of
  // the offer): serving the collection's bytes does not serve them.
  int32_t mEmptyFileCount = 0;
  bool mHasThumbnail = false;
  CollectionObjectPtr mTree;

 protected:
  // Walks a folder into the node: every file and folder becomes a child (folders walked in
  // turn, files with their modification times), each file adds its size and one to the
  // counts. Hidden entries, links and anything but files and folders are left out: none of
  // them is ever served. The walk ends early, successfully, once kMaxCollectionItems files
  // are counted.
  bool walkFolder(const std::wstring& folder, CollectionObject& node, int depth,
                  int32_t& nodes);
  // Counts one member file of the size (a negative size as 0).
  void addFile(int64_t size);

 private:
  // The file ids of one tree, with their modification times. The ids are views of the nodes'
  // own ids: the index holds the tree, whose ids never change, so they stay valid as long as
  // the index lives.
  struct FileIndex {
    CollectionObjectPtr tree;
    std::unordered_map<std::string_view, int64_t> files;
  };
  // The index of the current tree, built on the first question about it.
  std::shared_ptr<const FileIndex> fileIndex() const;
  mutable std::mutex mFileIndexLock;
  mutable std::shared_ptr<const FileIndex> mFileIndex;
};

using ShareCollectionPtr = std::shared_ptr<ShareCollection>;

// An album of music, videos or photos: one file node per item.
class AlbumCollection : public ShareCollection {
 public:
  explicit AlbumCollection(const sdk::container::ContentContainerPtr& container);
  AlbumCollection(std::string id, sdk::content::ContentType type, std::string version,
                  std::wstring name);
  // Root: the container's id and name; one child per item (id and name of the item),
  // in the container's order. Items of unknown size count 0 bytes (and as empty).
  bool buildTree(const sdk::container::ContentContainerPtr& container) override;
};

// A folder: its whole tree on disk, or a fixed selection of files and folders.
class FolderCollection : public ShareCollection {
 public:
  // What a whole folder holds as buildTree walks it, without the file limit: the files it
  // offers and their bytes, and the entries it leaves out. `listed` is false when a folder
  // could not be listed or lies deeper than kMaxCollectionDepth.
  struct FolderCount {
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t hidden = 0;
    int64_t links = 0;
    int64_t other = 0;
    bool listed = true;
  };
  static FolderCount countFolder(const std::wstring& folder);

  // As the container constructor, plus the folder's path.
  explicit FolderCollection(const sdk::container::CFolderPtr& folder);
  // Content type file.
  FolderCollection(std::string id, std::string version, std::wstring name);
  // Root: id mPath, named by its last component. A fixed selection adds its files
  // (with their modification times) and then its folders (walked), in list order;
  // otherwise mPath is walked. Node ids of walked entries are app-relative paths.
  bool buildTree(const sdk::container::ContentContainerPtr& container) override;
};

class ShareCollectionFactory {
 public:
  // An album collection for an album container, a folder collection for a folder;
  // null (reported) for other kinds and for a null container. The tree is not built.
  static ShareCollectionPtr create(const sdk::container::ContentContainerPtr& container);
  // A received collection object by its "type" (missing or unknown: file): music,
  // video and photo give an album, file a folder; app and contact (reported) and JSON
  // that read refuses give null.
  static ShareCollectionPtr create(const Json::Value& json);
};

}  // namespace sdk::channel
