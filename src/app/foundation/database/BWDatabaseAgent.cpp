#include "app/foundation/database/BWDatabaseAgent.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>

#include "app/foundation/utils/BWUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace fs = std::filesystem;

namespace {

const char* kTag = "BWDatabaseAgent";

// The connection of the database thread running on this thread, and its agent.
thread_local BWDatabaseConnection* tConnection = nullptr;
thread_local const BWDatabaseAgent* tAgent = nullptr;
// The failure of this thread's latest request.
thread_local BWDatabaseError tLastError;
// Set on a database thread whose agent was destroyed by a block it ran: from there on the
// thread unwinds to its end touching nothing of the freed agent.
thread_local bool tAgentGone = false;

// The tables of the application; the generic operations accept no other name.
const std::set<std::string> kKnownTables = {"history", "user", "feedback", "item",
                                            "collection", "media", "save"};

bool isPlainIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// True when a script piece holds no statement: only white space and "--" comments.
bool holdsNoStatement(const std::string& piece) {
  std::istringstream lines(piece);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t start = line.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) continue;
    if (line.compare(start, 2, "--") == 0) continue;
    return false;
  }
  return true;
}

// Moves a file when it exists, never over an existing target (false then); across devices
// it is copied and removed.
bool moveFile(const fs::path& from, const fs::path& to) {
  if (!platform::files::fileExists(from)) return true;
  return platform::files::moveNoReplace(from, to);
}

// Whether a database file holds no table: empty, or with only the header an open writes
// (the write-ahead log's mode is recorded there, so a database opened once and never written
// is no longer empty). A file that cannot be read as a database counts as holding something.
bool holdsNoTable(const fs::path& file) {
  std::error_code ec;
  if (fs::file_size(file, ec) == 0 && !ec) return true;
  sqlite3* db = nullptr;
  bool none = false;
  // Read-write without create: reading a database in write-ahead mode may need its shared
  // memory file made.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      none = sqlite3_column_int(query, 0) == 0;
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return none;
}

// Moves an old database (with its journal files, the journal first) from Caches to its folder.
void moveDatabaseFromCaches(const fs::path& oldPath, const fs::path& newPath) {
  std::error_code ec;
  if (!fs::exists(oldPath, ec)) return;
  // A database that holds no table (opened once, never written) holds nothing worth keeping
  // over the old data.
  if (fs::is_regular_file(newPath, ec) && holdsNoTable(newPath)) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(newPath.string() + suffix, ec);
    fs::remove(newPath, ec);
  }
  if (fs::exists(newPath, ec)) {
    LogMgr::warn(kTag, "a database exists in both %s and %s; the one in Caches is left alone",
                 oldPath.c_str(), newPath.c_str());
    return;
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path oldCompanion = oldPath.string() + suffix;
    fs::path newCompanion = newPath.string() + suffix;
    if (fs::exists(oldCompanion, ec) && !moveFile(oldCompanion, newCompanion)) {
      LogMgr::error(kTag, "cannot move %s; the old database stays in Caches", oldCompanion.c_str());
      return;
    }
  }
  if (!moveFile(oldPath, newPath)) {
    LogMgr::error(kTag, "cannot move %s to %s", oldPath.c_str(), newPath.c_str());
  }
}

}  // namespace

struct BWDatabaseAgent::Request {
  std::function<void()> block;
  std::promise<BWDatabaseError> done;
};

namespace {
std::atomic<BWDatabaseAgent*> gProcessAgent{nullptr};
}  // namespace

BWDatabaseAgent& BWDatabaseAgent::databaseAgent() {
  // Created once, safely against concurrent first calls, and never destroyed: blocks queued at
  // the process's very end find a stopped agent, never a destroyed one.
  static BWDatabaseAgent* agent = [] {
    auto* made = new BWDatabaseAgent();
    gProcessAgent = made;
    return made;
  }();
  return *agent;
}

void BWDatabaseAgent::closeDatabaseAgent() {
  BWDatabaseAgent* agent = gProcessAgent.load();
  if (!agent || agent->isOnDatabaseThread()) return;
  agent->setCancel(true);
  if (agent->mThread.joinable()) agent->mThread.join();
}

BWDatabaseAgent::BWDatabaseAgent(fs::path databaseFile) : mFixedPath(std::move(databaseFile)) {
  mThread = std::thread([this] { threadMain(); });
}

BWDatabaseAgent::~BWDatabaseAgent() {
  setCancel(true);
  if (isOnDatabaseThread()) {
    // Destroyed by a block it runs: the thread cannot finish its work after the block (close
    // the connection, answer the requests left) once this object is gone, so it is done here,
    // and the thread only unwinds afterwards. The reaper joins it.
    stopWork();
    tAgentGone = true;
  }
  platform::dispatch::joinOrHandOver(mThread);
}

void BWDatabaseAgent::setCancel(bool cancel) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancel = cancel;
  }
  mCondition.notify_all();
}

void BWDatabaseAgent::setJobObserver(JobObserver observer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mJobObserver = std::move(observer);
}

bool BWDatabaseAgent::isOnDatabaseThread() const { return tAgent == this; }

BWDatabaseConnection* BWDatabaseAgent::sharedDatabase() { return tConnection; }

BWDatabaseError BWDatabaseAgent::lastError() { return tLastError; }

void BWDatabaseAgent::threadMain() {
  tAgent = this;
  openDb();
  for (;;) {
    std::shared_ptr<Request> request;
    JobObserver observer;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mCondition.wait(lock, [this] { return mCancel.load() || !mQueue.empty(); });
      if (mCancel.load()) break;
      request = std::move(mQueue.front());
      mQueue.pop_front();
      observer = mJobObserver;
    }
    const auto start = std::chrono::steady_clock::now();
    runInline(request->block);
    if (observer) observer(std::chrono::steady_clock::now() - start);
    request->done.set_value(tLastError);
    // (The block destroyed the agent, which did what is left below.)
    if (tAgentGone) return;
  }
  stopWork();
}

void BWDatabaseAgent::stopWork() {
  closeDb();
  std::deque<std::shared_ptr<Request>> left;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    left.swap(mQueue);
  }
  for (auto& request : left) {
    request->done.set_value({BWDatabaseErrorKind::Stopped, 0, "the database thread has stopped"});
  }
  tAgent = nullptr;
}

void BWDatabaseAgent::runInline(const std::function<void()>& block) {
  // Each request reports the failures that happen while it runs; an enclosing block keeps
  // seeing its own earlier failure when the nested request succeeds.
  BWDatabaseError enclosing = mConnection ? mConnection->lastError() : BWDatabaseError{};
  if (mConnection) mConnection->clearError();
  BWDatabaseError thrown;
  try {
    block();
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "a database block failed: %s", e.what());
    thrown = {BWDatabaseErrorKind::Other, 0, e.what()};
  } catch (...) {
    LogMgr::error(kTag, "a database block failed");
    thrown = {BWDatabaseErrorKind::Other, 0, "unknown exception"};
  }
  if (tAgentGone) {
    tLastError = thrown;
    return;
  }
  BWDatabaseError own = thrown;
  if (!own && mConnection) own = mConnection->lastError();
  if (!own && !mConnection) own = {BWDatabaseErrorKind::NotOpen, 0, "no open connection"};
  if (mConnection) mConnection->setLastError(own ? own : enclosing);
  tLastError = own;
}

void BWDatabaseAgent::syncExecuteBlock(const std::function<void()>& block) {
  if (!block) return;
  if (isOnDatabaseThread()) {
    runInline(block);
    return;
  }
  auto request = std::make_shared<Request>();
  request->block = block;
  std::future<BWDatabaseError> done = request->done.get_future();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped || mCancel.load()) {
      tLastError = {BWDatabaseErrorKind::Stopped, 0, "the database thread has stopped"};
      return;
    }
    mQueue.push_back(request);
    // Woken under the lock: the block may destroy the agent as soon as the lock is let go,
    // and nothing of the agent is touched here after that.
    mCondition.notify_all();
  }
  tLastError = done.get();
}

bool BWDatabaseAgent::syncUpdate(const std::function<bool()>& prepare,
                                 const std::function<bool(BWDatabaseConnection&)>& write) {
  bool ok = false;
  syncExecuteBlock([&] {
    if (prepare) prepare();
    BWDatabaseConnection* db = sharedDatabase();
    if (db) ok = write(*db);
  });
  return ok;
}

bool BWDatabaseAgent::syncExecuteUpdate(const std::function<bool()>& prepare,
                                        const std::string& sql, const BWDbArgs& args) {
  return syncUpdate(prepare, [&](BWDatabaseConnection& db) { return db.executeUpdate(sql, args); });
}

void BWDatabaseAgent::syncQuery(const std::function<bool()>& prepare, const std::string& sql,
                                const BWDbArgs& args,
                                const std::function<void(BWResultSet&)>& read) {
  syncExecuteBlock([&] {
    if (prepare) prepare();
    BWDatabaseConnection* db = sharedDatabase();
    if (!db) return;
    BWResultSet rs = db->executeQuery(sql, args);
    read(rs);
  });
}

bool BWDatabaseAgent::insertRow(BWDatabaseConnection* db, BWDatabaseModel& model,
                                const std::string& sql, const BWDbArgs& args) {
  if (!db) return false;
  bool ok = db->executeUpdate(sql, args);
  if (ok) model.setRowId(db->lastInsertRowId());
  return ok;
}

bool BWDatabaseAgent::saveInTransaction(BWDatabaseConnection& db, BWDatabaseModel& model,
                                        const std::function<bool()>& body) {
  const int64_t before = model.rowId();
  bool ok = db.inTransaction(body);
  if (!ok) model.setRowId(before);
  return ok;
}

bool BWDatabaseAgent::saveByKey(BWDatabaseConnection& db, BWDatabaseModel& model,
                                const std::string& lookupSql, const BWDbArgs& key,
                                const std::function<bool()>& update,
                                const std::function<bool()>& insert) {
  return saveInTransaction(db, model, [&] {
    std::optional<int64_t> found = db.rowIdOfFirstRow(lookupSql, key);
    if (!found) return false;
    if (*found == 0) return insert();
    if (!update()) return false;
    model.setRowId(*found);
    return true;
  });
}

bool BWDatabaseAgent::openDb() {
  fs::path path = mFixedPath;
  if (path.empty()) {
    fs::path folder = platform::AppHome::applicationSupport();
    std::error_code ec;
    fs::create_directories(folder, ec);
    path = folder / kDatabaseFileName;
    moveDatabaseFromCaches(platform::AppHome::caches() / kDatabaseFileName, path);
  }
  mSchemas.clear();
  mConnection = std::make_unique<BWDatabaseConnection>(path, mBusyTimeoutMs.load());
  tConnection = mConnection.get();
  if (!mConnection->isOpen()) return false;
  // Reading the schema finds a file that is not a database, or a damaged one, at once.
  BWResultSet probe = mConnection->executeQuery("SELECT count(*) AS n FROM sqlite_master");
  probe.next();
  probe.close();
  const BWDatabaseError& error = mConnection->lastError();
  if (error) {
    LogMgr::error(kTag, "%s: %s (%s)", path.c_str(), BWDatabaseError::kindName(error.kind),
                  error.message.c_str());
    return false;
  }
  useWriteAheadLog();
  return true;
}

void BWDatabaseAgent::useWriteAheadLog() {
  // Rows are written one small transaction at a time (a received file's item and
  // received-item rows, a history record's progress); with a rollback journal each commit
  // flushes the journal, the file and the folder, several disk round trips per received
  // file. With a write-ahead log a commit appends to the log, and the log is flushed when
  // it is copied back into the file. A process killed at any point loses nothing (the log
  // is in the system's cache); a power cut may lose the last commits but never leaves a
  // damaged or half-written database. Rows that describe received files are only written
  // after the file is flushed and named, so a lost row leaves a file without its row,
  // never a row claiming a file that is not whole.
  BWResultSet mode = mConnection->executeQuery("PRAGMA journal_mode = WAL");
  const std::string name = mode.next() ? mode.stringForColumn("journal_mode").value_or("") : "";
  mode.close();
  if (name != "wal") {
    // A file that cannot take a log (read-only, or on a file system without shared memory)
    // keeps its journal and its full flushes.
    // (Not an error of the open: the database is usable as it is.)
    LogMgr::warn(
        kTag, "the database keeps its rollback journal (%s)",
        mConnection->lastError() ? mConnection->lastError().message.c_str() : name.c_str());
    mConnection->clearError();
    return;
  }
  if (!mConnection->executeUpdate("PRAGMA synchronous = NORMAL")) {
    LogMgr::warn(kTag, "the database keeps flushing every commit: %s",
                 mConnection->lastError().message.c_str());
    mConnection->clearError();
  }
}

void BWDatabaseAgent::closeDb() {
  mSchemas.clear();
  tConnection = nullptr;
  mConnection.reset();
}

bool BWDatabaseAgent::reopen() {
  bool ok = false;
  syncExecuteBlock([&] {
    closeDb();
    ok = openDb();
    // The outcome of opening is this request's outcome.
    if (mConnection && !mConnection->lastError() && !ok) {
      mConnection->noteError(BWDatabaseErrorKind::CannotOpen, "cannot open the database");
    }
  });
  return ok;
}

void BWDatabaseAgent::setBusyTimeout(int ms) {
  mBusyTimeoutMs = ms;
  syncExecuteBlock([&] {
    if (mConnection) mConnection->setBusyTimeout(ms);
  });
}

bool BWDatabaseAgent::ensureSchema(const std::string& key, const std::vector<std::string>& statements) {
  if (!BW_ASSERT(isOnDatabaseThread(), "the schema is made on the database thread")) {
    return false;
  }
  if (!mConnection) return false;
  if (mSchemas.count(key)) return true;
  bool ok = mConnection->inTransaction([&] {
    for (const std::string& statement : statements) {
      if (!mConnection->executeUpdate(statement)) return false;
    }
    return true;
  });
  if (ok) {
    mSchemas.insert(key);
  } else {
    LogMgr::error(kTag, "cannot create the table %s: %s", key.c_str(),
                  mConnection->lastError().message.c_str());
  }
  return ok;
}

const std::vector<uint32_t>& BWDatabaseAgent::schemaVersions() {
  static const std::vector<uint32_t> versions = {900, 901, 1003};
  return versions;
}

bool BWDatabaseAgent::knownTable(const std::string& table) { return kKnownTables.count(table) > 0; }

std::optional<fs::path> BWDatabaseAgent::pathForResource(const std::string& name,
                                                        const std::string& type) {
  return platform::Resources::find(name, type);
}

bool BWDatabaseAgent::executeFile(const fs::path& path) {
  bool result = false;
  syncExecuteBlock([&] {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (mConnection) mConnection->noteError(BWDatabaseErrorKind::Other, "cannot read " + path.string());
      return;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> statements;
    std::string script = text.str();
    std::size_t start = 0;
    for (;;) {
      std::size_t end = script.find(';', start);
      std::string piece = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!holdsNoStatement(piece)) statements.push_back(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    BWDatabaseConnection* db = sharedDatabase();
    if (!db) return;
    result = db->inTransaction([&] {
      for (const std::string& statement : statements) {
        if (!db->executeUpdate(statement)) {
          LogMgr::error(kTag, "%s: %s", path.c_str(), db->lastError().message.c_str());
          return false;
        }
      }
      return true;
    });
  });
  return result;
}

bool BWDatabaseAgent::databaseUpdateFromTo(uint32_t from, uint32_t to) {
  bool result = false;
  syncExecuteBlock([&] {
    for (uint32_t version : schemaVersions()) {
      if (version <= from) continue;
      if (version > to) break;
      std::optional<fs::path> script = pathForResource("update." + std::to_string(version), "sql");
      if (!script) continue;
      result = executeFile(*script);
      LogMgr::info(kTag, "upgrade script %u: %s", version, result ? "applied" : "failed");
    }
  });
  return result;
}

bool BWDatabaseAgent::updateSchemaForVersion(uint32_t currentVersion,
                                             platform::UserDefaults& defaults) {
  const std::optional<uint32_t> last = BWUtils::getLastVersion(&defaults);
  bool result = false;
  if (last != 0u && last.value_or(0) < currentVersion) {
    result = databaseUpdateFromTo(last.value_or(0), currentVersion);
  }
  defaults.setInt(BWUtils::kLastVersionKey, currentVersion);
  return result;
}

bool BWDatabaseAgent::refuseName(const std::string& what) {
  if (mConnection) mConnection->noteError(BWDatabaseErrorKind::InvalidName, "refused name: " + what);
  return false;
}

bool BWDatabaseAgent::knownColumn(const std::string& column, const std::string& table) {
  if (!isPlainIdentifier(column)) return false;
  if (equalsNoCase(column, "ROWID")) return true;
  BWDatabaseConnection* db = sharedDatabase();
  if (!db) return false;
  BWResultSet columns = db->executeQuery("SELECT name FROM pragma_table_info(?)", {table});
  while (columns.next()) {
    std::optional<std::string> name = columns.stringForColumn("name");
    if (name && equalsNoCase(*name, column)) return true;
  }
  return false;
}

bool BWDatabaseAgent::deleteWithRowIdWithTable(int64_t rowId, const std::string& table) {
  return syncUpdate(nullptr, [&](BWDatabaseConnection& db) {
    if (!knownTable(table)) return refuseName(table);
    return db.executeUpdate("DELETE FROM " + table + " WHERE ROWID = ?", {rowId});
  });
}

bool BWDatabaseAgent::deleteAll(const std::string& table) {
  return syncUpdate(nullptr, [&](BWDatabaseConnection& db) {
    if (!knownTable(table)) return refuseName(table);
    return db.executeUpdate("DELETE FROM " + table);
  });
}

int64_t BWDatabaseAgent::lastValueWithTable(const std::string& column, const std::string& table) {
  int64_t value = 0;
  syncExecuteBlock([&] {
    if (!knownTable(table)) {
      refuseName(table);
      return;
    }
    if (!knownColumn(column, table)) {
      refuseName(table + "." + column);
      return;
    }
    BWDatabaseConnection* db = sharedDatabase();
    if (!db) return;
    BWResultSet rs = db->executeQuery("SELECT MAX(" + column + ") AS lastValue FROM " + table);
    if (rs.next()) value = rs.longLongIntForColumn("lastValue");
  });
  return value;
}

int64_t BWDatabaseAgent::lastRowIdOfTable(const std::string& table) {
  return lastValueWithTable("ROWID", table);
}

int64_t BWDatabaseAgent::nextValueWithTable(const std::string& column, const std::string& table) {
  int64_t last = lastValueWithTable(column, table);
  if (lastError()) return 0;
  return last + 1;
}
