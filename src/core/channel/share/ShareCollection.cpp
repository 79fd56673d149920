/*
 * Builds the tree of files and folders behind a shared album or folder, and carries it between
 * disk, memory and JSON. On the offering side a container picks the class, buildTree() fills the
 * tree and its totals through addFile(), and write() turns both into JSON. On the receiving side
 * create() picks the class from the JSON's type and read() rebuilds the tree, refusing one that
 * breaks a bound. Lookups of a file by its id go through an index made from the tree on first use.
 * Each node guards its children with its own lock, the index has another, and the replaceable
 * clock has one for the whole process.
 */
#include "core/channel/share/ShareCollection.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/channel/share/FolderNames.h"
#include "core/common/DisplayText.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentJson.h"

namespace fs = std::filesystem;

namespace sdk::channel {

using sdk::common::FileUtils;
using sdk::common::StringToWString;
using sdk::common::WStringToString;
namespace wire = sdk::content::wire;

namespace {
const char* const kTag = "ShareCollection";

// A static inside the function is built on first use, so the clock can be read or replaced even
// while other static objects are still being initialised.
std::mutex& clockLock() {
  static std::mutex lock;
  return lock;
}
// Read or assign the returned reference only with clockLock() held. It starts out empty, which
// now() takes to mean the system clock.
ShareClock::Clock& installedClock() {
  static ShareClock::Clock clock;
  return clock;
}

// What a received tree has used of its bounds so far.
struct ReadBudget {
  // Counts folders and files alike, the root included. One budget is passed by reference through
  // the whole recursion, so the bounds hold for the tree and not for each folder.
  int32_t nodes = 0;
  int32_t files = 0;
};

// Reads one node and its children. False when the tree breaks a bound; the whole
// collection is then refused.
bool readNode(const Json::Value& json, int depth, ReadBudget& budget, CollectionObjectPtr* out) {
  // Checked before anything else of the node is read, so an oversized tree stops costing work at
  // once. The node that reaches the limit exactly is still accepted.
  if (++budget.nodes > kMaxCollectionNodes) {
    LogMgr::warn(kTag, "tree has more than %d nodes; refused", kMaxCollectionNodes);
    return false;
  }
  // Read without a bound so that the id's real length can be judged below.
  std::string id = wire::getString(json, "id", wire::kUnbounded).value_or("");
  if (id.size() > kMaxContentIdBytes) {
    LogMgr::warn(kTag, "node id of %zu bytes; refused", id.size());
    return false;
  }
  const bool isCollection = wire::getBool(json, "is_collection").value_or(false);
  // The receiver stores the member under this name: one safe component, never empty, short
  // enough for its temporary file beside it.
  std::wstring name = wire::getWString(json, "name", wire::kMaxNameBytes).value_or(L"");
  // The inner call makes a stand-by name from the id's last path component. This has to happen
  // before the node is created, because the id is moved into it.
  name = sdk::common::toSafeFileName(
      name, sdk::common::toSafeFileName(sdk::common::getFileNameFromPath(StringToWString(id))),
      sdk::common::kMaxReceivedNameBytes);
  // The wire has milliseconds, the node whole seconds: 1700000000999 becomes 1700000000. A
  // negative time becomes 0, the same as no time at all.
  int64_t lastModified = wire::getInt64(json, "last_modified").value_or(0) / 1000;
  if (lastModified < 0) lastModified = 0;

  auto node = std::make_shared<CollectionObject>(std::move(id), std::move(name), isCollection,
                                                 lastModified);
  if (!isCollection && ++budget.files >= kMaxCollectionItems) {
    LogMgr::warn(kTag, "tree has %d files or more; refused", kMaxCollectionItems);
    return false;
  }
  // A file node's children are passed over without a warning, and a null list counts as no list.
  if (isCollection && wire::has(json, "children") && !json["children"].isNull()) {
    const Json::Value& children = json["children"];
    if (!children.isArray()) {
      LogMgr::warn(kTag, "children of node %s is not an array; ignored", node->mId.c_str());
    } else if (!children.empty()) {
      // The root is at depth 0. With a limit of 2, a folder at depth 2 is accepted when empty, but
      // one with children there would put them at depth 3 and the tree is refused.
      if (depth + 1 > kMaxCollectionDepth) {
        LogMgr::warn(kTag, "tree is nested deeper than %d levels; refused", kMaxCollectionDepth);
        return false;
      }
      for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        const Json::Value& element = children[i];
        // A skipped element does not reach readNode(), so it uses up none of the budget.
        if (!element.isObject()) {
          LogMgr::warn(kTag, "child %u of node %s is not an object; skipped", i,
                       node->mId.c_str());
          continue;
        }
        CollectionObjectPtr child;
        // One refusal anywhere below unwinds the whole recursion. `out` is set only at the very
        // end, so a caller never receives a partly read node.
        if (!readNode(element, depth + 1, budget, &child)) return false;
        node->addChildren(child);
      }
    }
  }
  *out = std::move(node);
  return true;
}

// The last component as the node's name.
std::wstring lastComponent(const std::wstring& path) {
  return sdk::common::getFileNameFromPath(path);
}
}  // namespace

// An installed clock is called with the lock held, and the lock is not recursive: the clock must
// not call now() or setClock() itself, or it would deadlock.
ShareClock::TimePoint ShareClock::now() {
  {
    std::lock_guard lock(clockLock());
    if (installedClock()) return installedClock()();
  }
  return std::chrono::system_clock::now();
}

// Passing an empty clock brings the system clock back.
void ShareClock::setClock(Clock clock) {
  std::lock_guard lock(clockLock());
  installedClock() = std::move(clock);
}

// The text is UTC without a zone mark: the epoch itself gives 19700101T000000. Boost writes the
// fraction only when it is not zero, so the length of the result varies.
std::string toIsoString(ShareClock::TimePoint time) {
  namespace pt = boost::posix_time;
  const int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return pt::to_iso_string(epoch + pt::microseconds(micros));
}

// CollectionObject

CollectionObject::CollectionObject(std::string id, std::wstring name, bool isCollection)
    : CollectionObject(std::move(id), std::move(name), isCollection, 0) {}

// `lastModified` is in seconds. Zero stands for a time that is not known, and write() then leaves
// the field out.
CollectionObject::CollectionObject(std::string id, std::wstring name, bool isCollection,
                                   int64_t lastModified)
    : mIsCollection(isCollection),
      mId(std::move(id)),
      mName(std::move(name)),
      mLastModified(lastModified) {}

// Null children are dropped here, so the recursion in write() can follow each pointer without a
// check.
void CollectionObject::addChildren(const CollectionObjectPtr& child) {
  if (!child) return;
  std::unique_lock lock(mChildrenMutex);
  mChildren.push_back(child);
}

// Returns a copy of the list, so the caller can walk it without holding the lock. The nodes
// themselves are shared with the tree, not copied.
std::list<CollectionObjectPtr> CollectionObject::getChildren() const {
  std::shared_lock lock(mChildrenMutex);
  return mChildren;
}

std::size_t CollectionObject::childCount() const {
  std::shared_lock lock(mChildrenMutex);
  return mChildren.size();
}

// The node's shared lock is held while its whole branch is written, and locks are taken from
// parent to child. Code that takes a child's lock first and then its parent's could deadlock with
// this.
void CollectionObject::write(Json::Value& json) const {
  json["is_collection"] = mIsCollection;
  json["id"] = mId;
  json["name"] = WStringToString(mName);
  if (mIsCollection) {
    std::shared_lock lock(mChildrenMutex);
    // An empty folder is written without a "children" key, which readNode() takes as a folder with
    // no members.
    if (!mChildren.empty()) {
      Json::Value children(Json::arrayValue);
      for (const CollectionObjectPtr& child : mChildren) {
        Json::Value element(Json::objectValue);
        child->write(element);
        children.append(std::move(element));
      }
      json["children"] = std::move(children);
    }
  } else if (mLastModified != 0) {
    // Back to the milliseconds that readNode() divides by 1000, so whole seconds survive the round
    // trip.
    json["last_modified"] = Json::Int64(wire::secondsToMillis(mLastModified));
  }
}

// ShareCollection

ShareCollection::ShareCollection(const sdk::container::ContentContainerPtr& container)
    : mVersion(toIsoString(ShareClock::now())), mContentType(sdk::content::CONTENT_TYPE_FILE) {
  // Without a container the object still exists, as a file collection with a version but no id,
  // name or tree.
  if (!BW_ASSERT(container, "a collection is made from a container")) {
    return;
  }
  mContentType = container->getContentType();
  mId = container->getId();
  mName = container->getName();
  mHasThumbnail = container->hasThumbnail();
}

ShareCollection::ShareCollection(sdk::content::ContentType type, std::string id,
                                 std::string version, std::wstring name)
    : mId(std::move(id)), mVersion(std::move(version)), mContentType(type), mName(std::move(name)) {}

ShareCollection::~ShareCollection() = default;

// Falls back step by step: the collection's own id, then the id of the tree's root, then the
// versioned id. With an empty mId and a root whose id is /a/b, the answer is /a/b.
std::string ShareCollection::knownId() const {
  if (!mId.empty()) return mId;
  if (mTree && !mTree->mId.empty()) return mTree->mId;
  return getVersionedId();
}

// The index is rebuilt only when mTree points to another root. Children added later to the same
// root do not show in it, so the tree has to be complete before the first lookup. The index holds
// its tree, so a new tree cannot get the old one's address and be mistaken for it.
std::shared_ptr<const ShareCollection::FileIndex> ShareCollection::fileIndex() const {
  std::lock_guard<std::mutex> guard(mFileIndexLock);
  if (!mFileIndex || mFileIndex->tree != mTree) {
    auto fresh = std::make_shared<FileIndex>();
    fresh->tree = mTree;
    // Iterative: trees from disk can be deep and wide.
    std::vector<CollectionObject*> pending;
    // Raw pointers are enough for the pending nodes, since `fresh->tree` keeps the root alive and
    // the root holds its descendants.
    if (mTree) pending.push_back(mTree.get());
    while (!pending.empty()) {
      CollectionObject* node = pending.back();
      pending.pop_back();
      if (!node->mIsCollection) {
        fresh->files.emplace(node->mId, node->mLastModified);
        continue;
      }
      for (const CollectionObjectPtr& child : node->getChildren()) {
        if (child) pending.push_back(child.get());
      }
    }
    mFileIndex = std::move(fresh);
  }
  return mFileIndex;
}

// Ids of folders are not in the index, so asking for one gives false even when the tree has it.
bool ShareCollection::holdsFile(const std::string& id) const {
  return fileIndex()->files.count(id) != 0;
}

// No value means the id is not a file of this collection; a value of 0 means it is one whose time
// is not known.
std::optional<int64_t> ShareCollection::fileModified(const std::string& id) const {
  // The local pointer keeps this index alive while the iterator is in use, even if another
  // thread's lookup replaces it meanwhile.
  const std::shared_ptr<const FileIndex> index = fileIndex();
  auto it = index->files.find(id);
  if (it == index->files.end()) return std::nullopt;
  return it->second;
}

// mEmptyFileCount is not written: it serves the offering side, where onSendCompleted() compares it
// with the empty servings.
void ShareCollection::write(Json::Value& json) const {
  json["type"] = sdk::content::contentTypeToName(mContentType);
  json["id"] = mId;
  json["version"] = mVersion;
  json["name"] = WStringToString(mName);
  json["path"] = WStringToString(mPath);
  json["size"] = Json::Int64(mSize);
  json["item_count"] = mItemCount;
  json["has_thumbnail"] = mHasThumbnail;
  if (mTree) {
    Json::Value tree(Json::objectValue);
    mTree->write(tree);
    json["tree"] = std::move(tree);
  } else {
    LogMgr::warn(kTag, "write: collection %s has no tree", mId.c_str());
    // The key is written as null, and read() refuses a collection whose tree is not an object.
    json["tree"] = Json::Value();
  }
}

// Members are overwritten as they are parsed, so after a false return the object may mix new
// values with old ones and should be dropped, as create() does. On success mTree is set.
bool ShareCollection::read(const Json::Value& json) {
  if (!json.isObject()) {
    LogMgr::warn(kTag, "read: the collection is not an object");
    return false;
  }
  mContentType = sdk::content::contentTypeFromName(
      wire::getString(json, "type", wire::kMaxTextBytes).value_or(""));
  mId = wire::getString(json, "id", wire::kUnbounded).value_or("");
  if (mId.size() > kMaxContentIdBytes) {
    LogMgr::warn(kTag, "read: collection id of %zu bytes; refused", mId.size());
    return false;
  }
  if (auto version = wire::getString(json, "version", wire::kUnbounded)) {
    if (version->size() > kMaxContentIdBytes) {
      LogMgr::warn(kTag, "read: version of %zu bytes; refused", version->size());
      return false;
    }
    mVersion = *version;
  } else {
    // A collection sent without a version is given the time it was read as its version.
    mVersion = toIsoString(ShareClock::now());
  }
  mName = wire::getWString(json, "name", wire::kMaxNameBytes).value_or(L"");
  mPath = wire::getWString(json, "path", wire::kMaxPathBytes).value_or(L"");
  // Negative sizes and counts become 0 instead of entering the totals.
  mSize = std::max<int64_t>(0, wire::getInt64(json, "size").value_or(0));
  mItemCount = std::max<int32_t>(0, wire::getInt(json, "item_count").value_or(0));
  mHasThumbnail = wire::getBool(json, "has_thumbnail").value_or(false);

  mTree.reset();
  static constexpr char kTree[] = "tree";
  // find() gives a null pointer for a missing key and adds nothing to the JSON. The end pointer
  // leaves out the literal's terminator: 5 bytes less 1 gives the 4 of the key.
  const Json::Value* tree = json.find(kTree, kTree + sizeof kTree - 1);
  if (!tree || !tree->isObject()) {
    LogMgr::warn(kTag, "read: collection %s has no tree object; refused", mId.c_str());
    return false;
  }
  ReadBudget budget;
  CollectionObjectPtr root;
  if (!readNode(*tree, 0, budget, &root)) return false;
  // The files a receiver fetches are the tree's members: a count that says otherwise (more,
  // or fewer, which would end the collection before its last files) gives way to the tree's.
  const int32_t files = budget.files - (root->mIsCollection ? 0 : 1);
  // readNode() also counts a root that is itself a file, but such a root is not a member, so it is
  // subtracted: a lone file gives 1 - 1 = 0, a folder with three files gives 3. If the sender
  // claimed 5 for that folder, the count becomes 3.
  if (files != mItemCount) {
    LogMgr::warn(kTag, "read: collection %s counts %d files, its tree holds %d", mId.c_str(),
                 mItemCount, files);
    mItemCount = files;
  }
  mTree = std::move(root);
  return true;
}

// Sizes 10, 0 and 5 give 15 bytes, 3 items and 1 empty file. A negative size adds no bytes and
// counts as empty too. The empty count matters to onSendCompleted(), which keeps a record open
// until that many empty servings were seen, as bytes alone cannot show them.
void ShareCollection::addFile(int64_t size) {
  mSize += std::max<int64_t>(0, size);
  ++mItemCount;
  if (size <= 0) ++mEmptyFileCount;
}

namespace {

// What a folder's walk makes of one entry. Hidden entries and links are left out: they are
// never served (a peer would ask for them in vain and the folder would fail), and a link
// could lead out of the folder or round in a cycle. Anything but files and folders (sockets,
// pipes, devices) is left out too, and so is an entry whose name is not UTF-8: the tree
// names its members in text, from which such a name could not be found again to be served.
enum class EntryKind { File, Folder, Hidden, Link, Other, BadName };

// The name is judged before the disk is asked, so a dot name that is also not UTF-8 counts as
// hidden.
EntryKind classifyEntry(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (!name.empty() && name[0] == '.') return EntryKind::Hidden;
  if (!sdk::common::isValidUtf8(name)) return EntryKind::BadName;
  std::error_code ec;
  // symlink_status() does not follow links, so a link to a folder is seen as a link and not as a
  // folder. An entry removed since it was listed ends up as Other.
  const fs::file_status status = fs::symlink_status(entry, ec);
  if (ec) return EntryKind::Other;
  if (fs::is_symlink(status)) return EntryKind::Link;
  if (fs::is_directory(status)) return EntryKind::Folder;
  if (fs::is_regular_file(status)) return EntryKind::File;
  return EntryKind::Other;
}

// Counts the folder's entries into `count`, and those whose names are not UTF-8 into
// `badNames` when given.
void countInto(const fs::path& dir, int depth, FolderCollection::FolderCount& count,
               int64_t* badNames) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // Counting goes on with the other folders, unlike walkFolder(), which gives up at the first
    // failure. With `listed` false the numbers cover just what could be reached.
    count.listed = false;
    return;
  }
  // increment(ec) reports a failure without throwing and turns the iterator into the end one. The
  // loop then stops as if it were done, which is why `ec` is looked at after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    switch (classifyEntry(it->path())) {
      case EntryKind::File: {
        ++count.files;
        // A file whose size cannot be read still counts as a file; it adds no bytes and leaves
        // `listed` as it is.
        std::error_code sizeError;
        const auto size = fs::file_size(it->path(), sizeError);
        if (!sizeError) count.bytes += static_cast<int64_t>(size);
        break;
      }
      case EntryKind::Folder:
        // A folder beyond the depth limit is not entered, and the count is marked incomplete.
        if (depth + 1 > kMaxCollectionDepth) {
          count.listed = false;
        } else {
          countInto(it->path(), depth + 1, count, badNames);
        }
        break;
      case EntryKind::Hidden:
        ++count.hidden;
        break;
      case EntryKind::Link:
        ++count.links;
        break;
      case EntryKind::Other:
        ++count.other;
        break;
      case EntryKind::BadName:
        if (badNames) ++*badNames;
        break;
    }
  }
  if (ec) count.listed = false;
}

}  // namespace

// The item limit and the ignored paths of walkFolder() do not apply here, so `files` can exceed
// the mItemCount of a tree built from the same folder. Names that are not UTF-8 go uncounted,
// since no counter is passed for them.
FolderCollection::FolderCount FolderCollection::countFolder(const std::wstring& folder) {
  FolderCount count;
  const std::wstring absolute = FileUtils::getAbsolutePath(folder);
  if (absolute.empty()) {
    count.listed = false;
    return count;
  }
  countInto(fs::path(WStringToString(absolute)), 0, count, nullptr);
  return count;
}

// Zero also comes back when the folder has no absolute path or cannot be listed, so it does not
// prove that every name is valid.
int64_t countNamesNotUtf8(const std::wstring& folder) {
  const std::wstring absolute = FileUtils::getAbsolutePath(folder);
  if (absolute.empty()) return 0;
  FolderCollection::FolderCount count;
  int64_t badNames = 0;
  countInto(fs::path(WStringToString(absolute)), 0, count, &badNames);
  return badNames;
}

// `depth` is that of `node`, so the entries found here are one deeper. `nodes` is shared by the
// whole build. Children are attached as they are met, so a false return leaves a partly filled
// branch behind.
bool ShareCollection::walkFolder(const std::wstring& folder, CollectionObject& node, int depth,
                                 int32_t& nodes) {
  // Reaching the item limit is not a failure: the walk ends with true and the tree keeps the files
  // found so far. Too much depth, too many entries or a failed listing give false.
  if (mItemCount >= kMaxCollectionItems) return true;
  const std::wstring absolute = FileUtils::getAbsolutePath(folder);
  if (absolute.empty()) {
    LogMgr::error(kTag, "buildTree: no absolute path for %s", WStringToString(folder).c_str());
    return false;
  }
  const fs::path dir(WStringToString(absolute));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    LogMgr::error(kTag, "buildTree: cannot list %s: %s", dir.c_str(), ec.message().c_str());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (mItemCount >= kMaxCollectionItems) return true;
    const fs::path& entry = it->path();
    const std::wstring wide = StringToWString(entry.string());
    std::wstring relative = FileUtils::getRelativePath(wide);
    // The path becomes the member's id, so the full path stands in when no relative one is found.
    if (relative.empty()) relative = wide;
    // Ignored and left-out entries are skipped before the checks below, so they neither use up the
    // node limit nor trip the depth limit.
    if (FileUtils::isIgnoredPath(relative)) continue;
    const EntryKind kind = classifyEntry(entry);
    if (kind != EntryKind::File && kind != EntryKind::Folder) {
      LogMgr::debug(kTag, "buildTree: left out: %s", entry.c_str());
      continue;
    }
    const bool isDirectory = kind == EntryKind::Folder;
    if (depth + 1 > kMaxCollectionDepth) {
      LogMgr::error(kTag, "buildTree: %s is nested deeper than %d levels", dir.c_str(),
                    kMaxCollectionDepth);
      return false;
    }
    if (++nodes > kMaxCollectionNodes) {
      LogMgr::error(kTag, "buildTree: more than %d entries", kMaxCollectionNodes);
      return false;
    }
    // Folders get time 0, as write() puts out times for files alone. A negative file time becomes
    // 0 as well, meaning not known.
    auto child = std::make_shared<CollectionObject>(
        WStringToString(relative), lastComponent(relative), isDirectory,
        isDirectory ? 0 : std::max<int64_t>(0, FileUtils::getLastModifiedTime(wide)));
    node.addChildren(child);
    if (isDirectory) {
      if (!walkFolder(wide, *child, depth + 1, nodes)) return false;
    } else {
      addFile(FileUtils::getFileSize(wide));
    }
  }
  // A listing that broke off looks like a finished one to the loop. Without this check a folder
  // missing some of its files would be offered as whole.
  if (ec) {
    LogMgr::error(kTag, "buildTree: listing %s stopped: %s", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// AlbumCollection

AlbumCollection::AlbumCollection(const sdk::container::ContentContainerPtr& container)
    : ShareCollection(container) {}

AlbumCollection::AlbumCollection(std::string id, sdk::content::ContentType type,
                                 std::string version, std::wstring name)
    : ShareCollection(type, std::move(id), std::move(version), std::move(name)) {}

// The totals are cleared first, so building again does not add to the old ones. The tree is flat,
// with each item directly under the root. An album without items still succeeds, with a lone root.
bool AlbumCollection::buildTree(const sdk::container::ContentContainerPtr& container) {
  mSize = 0;
  mItemCount = 0;
  mEmptyFileCount = 0;
  if (!BW_ASSERT(container, "an album's tree is built from a container")) {
    mTree.reset();
    return false;
  }
  auto root = std::make_shared<CollectionObject>(container->getId(), container->getName(), true);
  if (const sdk::container::ContentItemList* items = container->getItems()) {
    for (const sdk::content::ContentItemPtr& item : *items) {
      if (!item) continue;
      // This constructor sets the time to 0, so album members are written without "last_modified".
      root->addChildren(std::make_shared<CollectionObject>(item->getId(), item->getName(), false));
      addFile(item->getFileSize());
    }
  }
  mTree = std::move(root);
  return true;
}

// FolderCollection

FolderCollection::FolderCollection(const sdk::container::CFolderPtr& folder)
    : ShareCollection(std::static_pointer_cast<sdk::container::ContentContainer>(folder)) {
  // buildTree() names the root after mPath and walks that path, so it has to be set before the
  // tree is built.
  if (folder) mPath = folder->getFilePath();
}

FolderCollection::FolderCollection(std::string id, std::string version, std::wstring name)
    : ShareCollection(sdk::content::CONTENT_TYPE_FILE, std::move(id), std::move(version),
                      std::move(name)) {}

// A folder with a fixed selection gets those files and folders as the root's children; otherwise,
// or when `container` is null or not a folder, mPath is walked. The tree is in place before it is
// filled, so after a failure a partial tree and its totals remain, and callers must go by the
// return value.
bool FolderCollection::buildTree(const sdk::container::ContentContainerPtr& container) {
  mSize = 0;
  mItemCount = 0;
  mEmptyFileCount = 0;
  auto root = std::make_shared<CollectionObject>(WStringToString(mPath), lastComponent(mPath),
                                                 true);
  mTree = root;
  // The root is counted from the start, as readNode() does, so both sides apply the node limit to
  // the same number.
  int32_t nodes = 1;
  auto folder = std::dynamic_pointer_cast<sdk::container::CFolder>(container);
  bool ok = true;
  if (folder && folder->isFixFile()) {
    for (const std::wstring& path : folder->getFixFiles()) {
      if (mItemCount >= kMaxCollectionItems) break;
      // The item limit bounds this loop. The files are still counted as nodes, which leaves fewer
      // for the folders that follow.
      ++nodes;
      root->addChildren(std::make_shared<CollectionObject>(
          WStringToString(path), lastComponent(path), false,
          FileUtils::getLastModifiedTime(path)));
      addFile(FileUtils::getFileSize(path));
    }
    for (const std::wstring& path : folder->getFixFolders()) {
      if (mItemCount >= kMaxCollectionItems) break;
      if (++nodes > kMaxCollectionNodes) {
        LogMgr::error(kTag, "buildTree: more than %d entries", kMaxCollectionNodes);
        ok = false;
        break;
      }
      auto child =
          std::make_shared<CollectionObject>(WStringToString(path), lastComponent(path), true);
      root->addChildren(child);
      // A chosen folder already lies one level below the root, so its walk starts at depth 1,
      // while the walk of mPath itself starts at 0.
      if (!walkFolder(path, *child, 1, nodes)) {
        ok = false;
        break;
      }
    }
  } else {
    ok = walkFolder(mPath, *root, 0, nodes);
  }
  if (!ok) LogMgr::error(kTag, "buildTree failed for %s", WStringToString(mPath).c_str());
  return ok;
}

// ShareCollectionFactory

ShareCollectionPtr ShareCollectionFactory::create(
    const sdk::container::ContentContainerPtr& container) {
  if (!BW_ASSERT(container, "a collection is made from a container")) {
    return nullptr;
  }
  switch (container->getContainerKind()) {
    case sdk::container::kContainerKindCategory:
      return std::make_shared<AlbumCollection>(container);
    case sdk::container::kContainerKindFolder:
      // The kind alone is not enough: an object that says it is a folder but is not a CFolder
      // falls through to the assertion and gives null.
      if (auto folder = std::dynamic_pointer_cast<sdk::container::CFolder>(container)) {
        return std::make_shared<FolderCollection>(folder);
      }
      break;
    default:
      break;
  }
  BW_ASSERT_NOT_REACHED("collections are made of albums and folders only");
  return nullptr;
}

ShareCollectionPtr ShareCollectionFactory::create(const Json::Value& json) {
  if (!json.isObject()) {
    LogMgr::warn(kTag, "create: the collection is not an object");
    return nullptr;
  }
  // The type is needed before the object exists, to choose its class; read() parses it once more
  // to store it.
  const auto type = sdk::content::contentTypeFromName(
      wire::getString(json, "type", wire::kMaxTextBytes).value_or(""));
  ShareCollectionPtr collection;
  switch (type) {
    case sdk::content::CONTENT_TYPE_MUSIC:
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
      // The empty id, version and name are placeholders that read() replaces.
      collection = std::make_shared<AlbumCollection>("", type, "", L"");
      break;
    case sdk::content::CONTENT_TYPE_FILE:
      collection = std::make_shared<FolderCollection>("", "", L"");
      break;
    default:
      BW_ASSERT_NOT_REACHED("collections are made of albums and folders only");
      return nullptr;
  }
  // A refused collection is dropped here, so a result that is not null has been read in full and
  // has a tree.
  if (!collection->read(json)) return nullptr;
  return collection;
}

}  // namespace sdk::channel
