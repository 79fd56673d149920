// The photo library's index: its tables in a database file of their own, and their move out
// of a database they once shared with other tables.
//
// The index has a file of its own so that its commits never hold a lock on the file of
// another connection (the application's database thread would wait behind every write into
// the library). Homes from before hold the tables in that other file, with the marks saying
// which files this program wrote; deletion trusts only those marks, so they must arrive
// whole. The move is made safe against a process ended at any point by its order:
//
//   1. In one transaction of the new file: the tables, every row of the old ones, and the
//      file's version (PRAGMA user_version). Until this commits, the new file holds no
//      version (or is not there) and the old tables are whole: the next open moves again.
//   2. After that commit, the old tables are dropped in a transaction of the old file. Ended
//      before, the next open finds the version and only drops what is left.
//
// So at every moment one complete copy of the index is the one in use: the old tables while
// the new file has no version, the new file once it has one.
#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/PlatformLog.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;

namespace platform::photos {

namespace {

constexpr const char* kTag = "PhotoLibrary";

// PRAGMA user_version of an index file whose tables are complete; 0 in a file never set up.
constexpr int kIndexVersion = 1;

const char* const kSchema[] = {
    // Rows of deleted files stay (gone = 1) so that their ids are never handed out again.
    ("CREATE TABLE IF NOT EXISTS main.photo_asset (id TEXT PRIMARY KEY, root TEXT NOT NULL, "
     "path TEXT NOT NULL, kind INTEGER NOT NULL, dev INTEGER, ino INTEGER, size INTEGER, "
     "mtime INTEGER, birth INTEGER, date REAL, duration REAL, gone INTEGER NOT NULL DEFAULT 0)"),
    "CREATE INDEX IF NOT EXISTS main.photo_asset_path ON photo_asset (root, path) WHERE gone = 0",
    // The files this program wrote (by asset id), with the source each was copied from; a
    // row is made before the file's final rename, so a copy cut short is found again.
    ("CREATE TABLE IF NOT EXISTS main.photo_written (id TEXT PRIMARY KEY, root TEXT NOT NULL, "
     "path TEXT NOT NULL, source TEXT, source_size INTEGER)"),
    "CREATE INDEX IF NOT EXISTS main.photo_written_source ON photo_written (root, source)",
};

// The tables that move, with the columns of each. An older table may lack a later column
// (it is then left to its default); the ones every version had are the keys.
struct MovedTable {
  const char* name;
  std::vector<std::string> columns;
};
const MovedTable kMoved[] = {
    {"photo_asset",
     {"id", "root", "path", "kind", "dev", "ino", "size", "mtime", "birth", "date", "duration",
      "gone"}},
    {"photo_written", {"id", "root", "path", "source", "source_size"}},
};

std::mutex gObserverLock;
std::function<void(PhotoLibrary::IndexMoveStep)> gObserver;

void passed(PhotoLibrary::IndexMoveStep step) {
  std::function<void(PhotoLibrary::IndexMoveStep)> observer;
  {
    std::lock_guard<std::mutex> lock(gObserverLock);
    observer = gObserver;
  }
  if (observer) observer(step);
}

bool hasOldTable(SQLite::Database& db, const char* table) {
  SQLite::Statement q(db, "SELECT 1 FROM moved.sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, table);
  return q.executeStep();
}

// The columns of the old table that the new one has too, comma-separated.
std::string sharedColumns(SQLite::Database& db, const MovedTable& table) {
  SQLite::Statement q(db, std::string("PRAGMA moved.table_info(") + table.name + ")");
  std::string list;
  while (q.executeStep()) {
    const std::string column = q.getColumn(1).getString();
    for (const std::string& known : table.columns) {
      if (known != column) continue;
      if (!list.empty()) list += ", ";
      list += column;
    }
  }
  return list;
}

// Detaches the old file however the set-up ends.
class Attached {
 public:
  Attached(SQLite::Database& db, const fs::path& file) : mDb(db) {
    SQLite::Statement attach(db, "ATTACH DATABASE ? AS moved");
    attach.bind(1, file.string());
    attach.exec();
  }
  ~Attached() {
    try {
      mDb.exec("DETACH DATABASE moved");
    } catch (const std::exception& e) {
      logWarning(kTag, "cannot detach the old index: %s", e.what());
    }
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  SQLite::Database& mDb;
};

}  // namespace

void PhotoLibrary::setIndexMoveObserver(std::function<void(IndexMoveStep)> observer) {
  std::lock_guard<std::mutex> lock(gObserverLock);
  gObserver = std::move(observer);
}

void PhotoLibrary::openIndex() {
  std::lock_guard<std::mutex> lock(mIndexLock);
  try {
    std::error_code ec;
    fs::create_directories(mIndexPath.parent_path(), ec);
    mDb = std::make_unique<SQLite::Database>(
        mIndexPath.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
        10000);
    prepareIndex();
  } catch (const std::exception& e) {
    // Without its index the library answers no ids and writes nothing; the next open tries
    // again, with the old tables (if any) still whole.
    logWarning(kTag, "cannot open the index %s: %s", mIndexPath.c_str(), e.what());
    mDb.reset();
  }
}

void PhotoLibrary::prepareIndex() {
  std::error_code ec;
  // Only a file that exists is looked into: attaching would make an empty one.
  const bool haveOld = !mMovedFrom.empty() && fs::is_regular_file(mMovedFrom, ec) &&
                       !fs::equivalent(mMovedFrom, mIndexPath, ec);
  std::optional<Attached> old;
  if (haveOld) old.emplace(*mDb, mMovedFrom);

  if (mDb->execAndGet("PRAGMA main.user_version").getInt() != kIndexVersion) {
    // Immediate: the version is read again under the write lock, since another library
    // over the same file may have set it up meanwhile.
    SQLite::Transaction transaction(*mDb, SQLite::TransactionBehavior::IMMEDIATE);
    if (mDb->execAndGet("PRAGMA main.user_version").getInt() != kIndexVersion) {
      for (const char* statement : kSchema) mDb->exec(statement);
      if (haveOld) {
        for (const MovedTable& table : kMoved) {
          if (!hasOldTable(*mDb, table.name)) continue;
          const std::string columns = sharedColumns(*mDb, table);
          if (columns.empty()) continue;
          // Or ignore: a row the new file already holds under that id stays as it is.
          mDb->exec(std::string("INSERT OR IGNORE INTO main.") + table.name + " (" + columns +
                    ") SELECT " + columns + " FROM moved." + table.name);
        }
      }
      passed(IndexMoveStep::Copied);
      mDb->exec("PRAGMA main.user_version = " + std::to_string(kIndexVersion));
      transaction.commit();
    }
  }
  passed(IndexMoveStep::Committed);

  if (!haveOld) return;
  bool leftOver = false;
  for (const MovedTable& table : kMoved) leftOver = leftOver || hasOldTable(*mDb, table.name);
  if (!leftOver) return;
  // Dropped rather than left unused: nothing reads them again, and kept they would be a
  // second, stale answer to which files this program wrote.
  SQLite::Transaction transaction(*mDb, SQLite::TransactionBehavior::IMMEDIATE);
  for (const MovedTable& table : kMoved) {
    mDb->exec(std::string("DROP TABLE IF EXISTS moved.") + table.name);
  }
  transaction.commit();
  passed(IndexMoveStep::Dropped);
}

}  // namespace platform::photos
