/*
 * Keeps the dead properties of WebDAV resources in an SQLite database. A resource row holds the
 * path together with the inode and birth time of the file it described; when these no longer match
 * the disk, the row is stale and its properties do not count. Clients read and change properties
 * through properties and apply, while moved, copied, removed and replaced keep the rows in step
 * with file operations. The public operations take mLock for their whole run, so one thread at a
 * time uses the connection.
 */
#include "app/web/DavPropertyStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <optional>

#include "core/common/Log.h"

namespace fs = std::filesystem;

namespace web::dav {

namespace {

constexpr char kTag[] = "WebDAV";

// Paths are bytes (a file placed by another program need not be UTF-8): kept as BLOBs,
// compared bytewise.
void bindPath(SQLite::Statement& statement, int index, const std::string& path) {
  // Passing pointer and length binds a BLOB. SQLite never finds a TEXT value equal to a BLOB, so a
  // path bound as text would match no row.
  statement.bind(index, path.data(), static_cast<int>(path.size()));
}

std::string blobOf(const SQLite::Column& column) {
  const char* data = static_cast<const char*>(column.getBlob());
  // SQLite returns a null pointer for an empty BLOB, which must not reach the string constructor.
  return data ? std::string(data, static_cast<size_t>(column.getBytes())) : std::string();
}

// The rows of a resource and everything below it: "path = ?1 OR path in [?2, ?3)". Every
// member of "/a" begins with "/a/", and "0" is the byte after "/".
struct TreeRange {
  // For "/a" the range runs from "/a/" up to but not including "/a0". It takes in "/a/b" but
  // neither "/a.txt", as "." sorts before "/", nor "/ab". The root gets "/" to "0", since adding a
  // slash would give "//".
  std::string low;
  std::string high;
  explicit TreeRange(const std::string& path)
      : low(path == "/" ? "/" : path + "/"), high(path == "/" ? "0" : path + "0") {}
  void bind(SQLite::Statement& statement, const std::string& path) const {
    bindPath(statement, 1, path);
    bindPath(statement, 2, low);
    bindPath(statement, 3, high);
  }
};
// The parameters are numbered to match TreeRange::bind, so a statement using this text must be
// bound through it.
constexpr char kInTree[] = "(path = ?1 OR (path >= ?2 AND path < ?3))";

// Forgets the properties of a resource and of everything below it.
void clearTree(SQLite::Database& db, const std::string& path) {
  // Only resource rows are named here; their properties go through the ON DELETE CASCADE of the
  // property table.
  SQLite::Statement clear(db, std::string("DELETE FROM resource WHERE ") + kInTree);
  TreeRange(path).bind(clear, path);
  clear.exec();
}

size_t sizeOf(const DeadProperty& p) {
  return p.name.ns.size() + p.name.name.size() + p.element.size();
}

}  // namespace

std::unique_ptr<DavPropertyStore> DavPropertyStore::open(const fs::path& file, const fs::path& root,
                                                         std::string* error) {
  try {
    std::error_code ec;
    // A failure here is not tested: if the directory is missing, opening the database throws and
    // the caller gets null and the message.
    fs::create_directories(file.parent_path(), ec);
    auto db = std::make_unique<SQLite::Database>(file.native(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    db->setBusyTimeout(5000);
    db->exec("PRAGMA journal_mode = WAL");
    // A property answered as set is on disk: every commit is synced.
    db->exec("PRAGMA synchronous = FULL");
    // SQLite applies foreign keys per connection and only when they are switched on. Without this,
    // deleting a resource would leave its properties behind, and a later resource given the same
    // id would inherit them.
    db->exec("PRAGMA foreign_keys = ON");
    db->exec(
        "CREATE TABLE IF NOT EXISTS resource ("
        "  id INTEGER PRIMARY KEY,"
        "  path BLOB NOT NULL UNIQUE,"
        "  inode INTEGER NOT NULL,"
        "  birth INTEGER NOT NULL)");
    db->exec(
        "CREATE TABLE IF NOT EXISTS property ("
        "  resource INTEGER NOT NULL REFERENCES resource(id) ON DELETE CASCADE,"
        "  ns TEXT NOT NULL,"
        "  name TEXT NOT NULL,"
        "  element TEXT NOT NULL,"
        "  PRIMARY KEY (resource, ns, name)) WITHOUT ROWID");
    std::error_code canonicalError;
    // Resolves symbolic links in the root once. If that fails, the root is used as given.
    fs::path canonical = fs::canonical(root, canonicalError);
    std::unique_ptr<DavPropertyStore> store(
        new DavPropertyStore(std::move(db), canonicalError ? root : canonical));
    // Runs inside the try block: forgetStale catches nothing itself, so a database error in it
    // makes open fail.
    store->forgetStale();
    return store;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

DavPropertyStore::DavPropertyStore(std::unique_ptr<SQLite::Database> db, fs::path root)
    : mDb(std::move(db)), mRoot(std::move(root)) {}

DavPropertyStore::~DavPropertyStore() = default;

DavPropertyStore::Identity DavPropertyStore::identify(const std::string& path) const {
  // The leading "/" is cut off because joining an absolute path would replace the root: with root
  // "/srv", "/a/b" becomes "/srv/a/b". A path must therefore begin with "/".
  fs::path absolute = path == "/" ? mRoot : mRoot / path.substr(1);
  struct statx st {};
  // Follows a symbolic link at the end of the path, so the identity is that of its target. Failure
  // gives the default Identity, which callers treat as no such resource.
  if (::statx(AT_FDCWD, absolute.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &st) != 0) {
    return {};
  }
  Identity identity;
  identity.inode = static_cast<int64_t>(st.stx_ino);
  // Inode numbers are reused as soon as they are freed; the birth time tells a new file
  // from an old one where the file system keeps it.
  if (st.stx_mask & STATX_BTIME) {
    // Nanoseconds in one number: 2 s and 5 ns give 2000000005. Without a birth time the field
    // keeps its default, and the inode alone tells files apart.
    identity.birth = static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  }
  return identity;
}

void DavPropertyStore::forgetStale() {
  std::lock_guard<std::mutex> guard(mLock);
  // Ids are gathered first and deleted after the SELECT has run to its end, so the table does not
  // change under the reading loop.
  std::vector<int64_t> stale;
  SQLite::Statement rows(*mDb, "SELECT id, path, inode, birth FROM resource");
  while (rows.executeStep()) {
    Identity stored{rows.getColumn(2).getInt64(), rows.getColumn(3).getInt64()};
    if (identify(blobOf(rows.getColumn(1))) != stored) stale.push_back(rows.getColumn(0).getInt64());
  }
  if (stale.empty()) return;
  // One transaction for all deletions, so there is one synced commit instead of one per row.
  SQLite::Transaction transaction(*mDb);
  SQLite::Statement remove(*mDb, "DELETE FROM resource WHERE id = ?");
  for (int64_t id : stale) {
    remove.bind(1, id);
    remove.exec();
    // A statement has to be reset before it can be bound and run again; the loops below do the
    // same.
    remove.reset();
  }
  transaction.commit();
  LogMgr::info(kTag, "forgot the properties of %zu resources changed by other programs", stale.size());
}

std::vector<DeadProperty> DavPropertyStore::properties(const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<DeadProperty> out;
  try {
    SQLite::Statement resource(*mDb, "SELECT id, inode, birth FROM resource WHERE path = ?");
    bindPath(resource, 1, path);
    if (!resource.executeStep()) return out;
    int64_t id = resource.getColumn(0).getInt64();
    Identity stored{resource.getColumn(1).getInt64(), resource.getColumn(2).getInt64()};
    resource.reset();
    // A file replaced or deleted by another program is noticed here. Its row is dropped on
    // reading, so the new file at that path does not show the old one's properties.
    if (identify(path) != stored) {
      SQLite::Statement remove(*mDb, "DELETE FROM resource WHERE id = ?");
      remove.bind(1, id);
      remove.exec();
      return out;
    }
    SQLite::Statement rows(*mDb,
                           "SELECT ns, name, element FROM property WHERE resource = ? "
                           "ORDER BY ns, name");
    rows.bind(1, id);
    while (rows.executeStep()) {
      out.push_back({{rows.getColumn(0).getString(), rows.getColumn(1).getString()},
                     rows.getColumn(2).getString()});
    }
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "reading properties failed: %s", e.what());
    // An error midway would leave a partial list; the caller gets an empty one instead.
    out.clear();
  }
  return out;
}

// Applies the changes in order to a copy of the properties in memory, then writes the result back
// in one transaction, so either all of them take effect or none do. The index in failing is set
// only for TooLarge.
DavPropertyStore::Outcome DavPropertyStore::apply(const std::string& path,
                                                  const std::vector<PropertyChange>& changes,
                                                  size_t* failing) {
  std::lock_guard<std::mutex> guard(mLock);
  try {
    Identity now = identify(path);
    // Properties are stored only for a resource that exists on disk.
    if (now == Identity{}) return Outcome::Failed;
    SQLite::Transaction transaction(*mDb);
    std::optional<int64_t> id;
    {
      SQLite::Statement resource(*mDb, "SELECT id, inode, birth FROM resource WHERE path = ?");
      bindPath(resource, 1, path);
      if (resource.executeStep()) {
        id = resource.getColumn(0).getInt64();
        Identity stored{resource.getColumn(1).getInt64(), resource.getColumn(2).getInt64()};
        // Only the properties are deleted. The row and its id are kept and get the new identity
        // further down, or the row is removed if no property is left.
        if (stored != now) {
          // Left by a file that is gone: start afresh.
          SQLite::Statement clear(*mDb, "DELETE FROM property WHERE resource = ?");
          clear.bind(1, *id);
          clear.exec();
        }
      }
    }
    std::map<PropertyName, DeadProperty> current;
    if (id) {
      SQLite::Statement rows(*mDb, "SELECT ns, name, element FROM property WHERE resource = ?");
      rows.bind(1, *id);
      while (rows.executeStep()) {
        PropertyName name{rows.getColumn(0).getString(), rows.getColumn(1).getString()};
        current[name] = {name, rows.getColumn(2).getString()};
      }
    }
    size_t total = 0;
    for (const auto& [name, p] : current) total += sizeOf(p);
    for (size_t i = 0; i < changes.size(); ++i) {
      const PropertyChange& change = changes[i];
      auto found = current.find(change.property.name);
      if (found != current.end()) {
        // The old value is taken off before the new one is added, so a replacement counts once:
        // with 90 bytes in all, replacing 30 by 50 gives 110.
        total -= sizeOf(found->second);
        current.erase(found);
      }
      if (!change.remove) {
        total += sizeOf(change.property);
        current[change.property.name] = change.property;
        // Tested after each set, so order matters: with a limit of 100, going from 90 to 110 fails
        // even if a later change would remove 40.
        if (total > kMaxBytesPerResource) {
          if (failing) *failing = i;
          return Outcome::TooLarge;  // the transaction rolls back
        }
      }
    }
    // A resource without properties has no row. With id unset there was none to begin with, and
    // the commit writes nothing.
    if (current.empty()) {
      if (id) {
        SQLite::Statement remove(*mDb, "DELETE FROM resource WHERE id = ?");
        remove.bind(1, *id);
        remove.exec();
      }
      transaction.commit();
      return Outcome::Done;
    }
    if (id) {
      SQLite::Statement update(*mDb, "UPDATE resource SET inode = ?, birth = ? WHERE id = ?");
      update.bind(1, now.inode);
      update.bind(2, now.birth);
      update.bind(3, *id);
      update.exec();
      // The stored set is deleted and written again from the map, so removed properties need no
      // statements of their own.
      SQLite::Statement clear(*mDb, "DELETE FROM property WHERE resource = ?");
      clear.bind(1, *id);
      clear.exec();
    } else {
      SQLite::Statement insert(*mDb, "INSERT INTO resource (path, inode, birth) VALUES (?, ?, ?)");
      bindPath(insert, 1, path);
      insert.bind(2, now.inode);
      insert.bind(3, now.birth);
      insert.exec();
      // id is an INTEGER PRIMARY KEY and so the rowid itself, which makes the last inserted rowid
      // the new resource's id.
      id = mDb->getLastInsertRowid();
    }
    SQLite::Statement insert(*mDb,
                             "INSERT INTO property (resource, ns, name, element) VALUES (?, ?, ?, ?)");
    for (const auto& [name, p] : current) {
      insert.bind(1, *id);
      insert.bind(2, name.ns);
      insert.bind(3, name.name);
      insert.bind(4, p.element);
      insert.exec();
      insert.reset();
    }
    transaction.commit();
    return Outcome::Done;
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "storing properties failed: %s", e.what());
    return Outcome::Failed;
  }
}

// Rewrites paths only and keeps the stored identity. That suits a rename, which keeps inode and
// birth time; if the move made new files instead, the rows no longer match and are dropped at the
// next read.
void DavPropertyStore::moved(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(mLock);
  try {
    SQLite::Transaction transaction(*mDb);
    // Paths are unique, so a row left at the destination would make the update fail. On an error
    // the rollback restores these rows too.
    clearTree(*mDb, to);
    TreeRange source(from);
    // Collected before the updates, because changing paths while the SELECT walks them could make
    // it skip rows or meet them twice.
    std::vector<std::pair<int64_t, std::string>> rows;
    SQLite::Statement select(*mDb, std::string("SELECT id, path FROM resource WHERE ") + kInTree);
    source.bind(select, from);
    while (select.executeStep()) {
      rows.emplace_back(select.getColumn(0).getInt64(), blobOf(select.getColumn(1)));
    }
    SQLite::Statement update(*mDb, "UPDATE resource SET path = ? WHERE id = ?");
    for (const auto& [id, path] : rows) {
      // Moving "/a" to "/b" turns "/a/c" into "/b" + "/c", and "/a" itself into "/b" with nothing
      // added.
      std::string moved = to + path.substr(from == "/" ? 0 : from.size());
      bindPath(update, 1, moved);
      update.bind(2, id);
      update.exec();
      update.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "moving properties from %s failed: %s", from.c_str(), e.what());
  }
}

// To be called once the copy is on disk: the new rows take the identity of the copied files, and a
// destination that cannot be found gets no row.
void DavPropertyStore::copied(const std::string& from, const std::string& to, bool withMembers) {
  std::lock_guard<std::mutex> guard(mLock);
  try {
    SQLite::Transaction transaction(*mDb);
    clearTree(*mDb, to);
    struct Row {
      int64_t id;
      std::string path;
      Identity identity;
    };
    std::vector<Row> rows;
    SQLite::Statement select(*mDb,
                             std::string("SELECT id, path, inode, birth FROM resource WHERE ") +
                                 (withMembers ? kInTree : "path = ?1"));
    // The short condition has only ?1, so binding the range to it would throw.
    if (withMembers) {
      TreeRange(from).bind(select, from);
    } else {
      bindPath(select, 1, from);
    }
    while (select.executeStep()) {
      rows.push_back({select.getColumn(0).getInt64(), blobOf(select.getColumn(1)),
                      {select.getColumn(2).getInt64(), select.getColumn(3).getInt64()}});
    }
    SQLite::Statement insert(*mDb, "INSERT INTO resource (path, inode, birth) VALUES (?, ?, ?)");
    SQLite::Statement copy(*mDb,
                           "INSERT INTO property (resource, ns, name, element) "
                           "SELECT ?, ns, name, element FROM property WHERE resource = ?");
    for (const Row& row : rows) {
      if (identify(row.path) != row.identity) continue;  // stale: not the source's own
      std::string path = to + row.path.substr(from == "/" ? 0 : from.size());
      Identity copyIdentity = identify(path);
      // A member that did not make it to the destination is left out; the others still get their
      // properties.
      if (copyIdentity == Identity{}) continue;
      bindPath(insert, 1, path);
      insert.bind(2, copyIdentity.inode);
      insert.bind(3, copyIdentity.birth);
      insert.exec();
      insert.reset();
      // The rowid just inserted is the copy's id. The SELECT then gives it the properties of
      // row.id without reading them into memory.
      copy.bind(1, mDb->getLastInsertRowid());
      copy.bind(2, row.id);
      copy.exec();
      copy.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "copying properties from %s failed: %s", from.c_str(), e.what());
  }
}

void DavPropertyStore::removed(const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  try {
    // A single DELETE is its own transaction, so the resource and its members go together or not
    // at all.
    clearTree(*mDb, path);
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "removing properties of %s failed: %s", path.c_str(), e.what());
  }
}

// Keeps the properties when a file's content is replaced by a new file at the same path, whose new
// inode would otherwise make the row stale. The caller must have taken before ahead of the
// replacement.
void DavPropertyStore::replaced(const std::string& path, const Identity& before) {
  std::lock_guard<std::mutex> guard(mLock);
  try {
    Identity now = identify(path);
    // The row must still carry the earlier identity. One that was already stale then does not
    // match, so its old properties are not handed to the new file.
    SQLite::Statement keep(*mDb,
                           "UPDATE resource SET inode = ?, birth = ? "
                           "WHERE path = ? AND inode = ? AND birth = ?");
    keep.bind(1, now.inode);
    keep.bind(2, now.birth);
    bindPath(keep, 3, path);
    keep.bind(4, before.inode);
    keep.bind(5, before.birth);
    keep.exec();
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "keeping properties of %s failed: %s", path.c_str(), e.what());
  }
}

}  // namespace web::dav
