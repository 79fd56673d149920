#include "app/foundation/database/BWDatabaseConnection.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

#include <algorithm>
#include <utility>

namespace {
const char* kTag = "BWDatabase";

// SQLite's SQLITE_TRANSIENT (it copies the value at once), without the macro's C cast.
const sqlite3_destructor_type kCopyValue =
    reinterpret_cast<sqlite3_destructor_type>(static_cast<intptr_t>(-1));
}  // namespace

BWDbValue BWDbText(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

BWDbValue BWDbTextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

BWDbArgs BWDbConcat(std::initializer_list<BWDbArgs> parts) {
  BWDbArgs args;
  for (const BWDbArgs& part : parts) args.insert(args.end(), part.begin(), part.end());
  return args;
}

BWDatabaseErrorKind BWDatabaseError::kindOfCode(int sqliteCode) {
  switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return BWDatabaseErrorKind::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return BWDatabaseErrorKind::Locked;
    case SQLITE_READONLY:
      return BWDatabaseErrorKind::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return BWDatabaseErrorKind::Corrupt;
    case SQLITE_CANTOPEN:
      return BWDatabaseErrorKind::CannotOpen;
    case SQLITE_FULL:
      return BWDatabaseErrorKind::Full;
    case SQLITE_CONSTRAINT:
      return BWDatabaseErrorKind::Constraint;
    default:
      return BWDatabaseErrorKind::Other;
  }
}

const char* BWDatabaseError::kindName(BWDatabaseErrorKind kind) {
  switch (kind) {
    case BWDatabaseErrorKind::None: return "none";
    case BWDatabaseErrorKind::Locked: return "database is locked";
    case BWDatabaseErrorKind::ReadOnly: return "database is read-only";
    case BWDatabaseErrorKind::Corrupt: return "database is damaged";
    case BWDatabaseErrorKind::CannotOpen: return "database cannot be opened";
    case BWDatabaseErrorKind::Full: return "disk is full";
    case BWDatabaseErrorKind::Constraint: return "constraint failed";
    case BWDatabaseErrorKind::NotOpen: return "database is not open";
    case BWDatabaseErrorKind::WrongThread: return "not on the database thread";
    case BWDatabaseErrorKind::Stopped: return "database thread has stopped";
    case BWDatabaseErrorKind::InvalidName: return "unknown table or column name";
    case BWDatabaseErrorKind::Other: return "database error";
  }
  return "database error";
}

// ---------------------------------------------------------------------------------------------

BWResultSet::BWResultSet(BWDatabaseConnection* owner, sqlite3_stmt* statement, std::string sql)
    : mOwner(owner), mStatement(statement), mSql(std::move(sql)) {}

BWResultSet::BWResultSet(BWResultSet&& other) noexcept
    : mOwner(other.mOwner),
      mStatement(std::exchange(other.mStatement, nullptr)),
      mSql(std::move(other.mSql)),
      mHasRow(other.mHasRow) {
  other.mOwner = nullptr;
  other.mHasRow = false;
}

BWResultSet& BWResultSet::operator=(BWResultSet&& other) noexcept {
  if (this != &other) {
    close();
    mOwner = other.mOwner;
    mStatement = std::exchange(other.mStatement, nullptr);
    mSql = std::move(other.mSql);
    mHasRow = other.mHasRow;
    other.mOwner = nullptr;
    other.mHasRow = false;
  }
  return *this;
}

BWResultSet::~BWResultSet() { close(); }

void BWResultSet::close() {
  mHasRow = false;
  sqlite3_stmt* statement = std::exchange(mStatement, nullptr);
  if (!statement) return;
  // A cursor belongs on the thread that owns its connection; finalising it elsewhere is still
  // safe (the connection is opened serialised), but it is a misuse worth reporting, and the
  // connection's cache is not touched from there.
  if (mOwner &&
      BW_ASSERT(mOwner->ownedByCurrentThread(), "a result set is closed on the database thread")) {
    mOwner->giveBack(statement, mSql);
  } else {
    sqlite3_finalize(statement);
  }
}

bool BWResultSet::next() {
  mHasRow = false;
  if (!mStatement || !mOwner) return false;
  // The connection's state belongs to its thread: report without touching it.
  if (!BW_ASSERT(mOwner->ownedByCurrentThread(), "a cursor steps on the database thread")) {
    return false;
  }
  int rc = sqlite3_step(mStatement);
  if (rc == SQLITE_ROW) {
    mHasRow = true;
    return true;
  }
  if (rc != SQLITE_DONE) mOwner->recordStatementError(rc);
  return false;
}

int BWResultSet::columnIndex(const std::string& name) const {
  if (!mStatement || !mHasRow) return -1;
  // Counted on each call: a statement prepared again after a schema change may have gained
  // or lost columns.
  const int count = sqlite3_column_count(mStatement);
  for (int i = 0; i < count; ++i) {
    const char* columnName = sqlite3_column_name(mStatement, i);
    if (columnName && equalsNoCase(columnName, name)) return i;
  }
  return -1;
}

bool BWResultSet::columnIsNull(const std::string& name) const {
  int i = columnIndex(name);
  return i < 0 || sqlite3_column_type(mStatement, i) == SQLITE_NULL;
}

int32_t BWResultSet::intForColumn(const std::string& name) const {
  return static_cast<int32_t>(longLongIntForColumn(name));
}

int64_t BWResultSet::longLongIntForColumn(const std::string& name) const {
  int i = columnIndex(name);
  if (i < 0) return 0;
  return sqlite3_column_int64(mStatement, i);
}

uint64_t BWResultSet::unsignedLongLongIntForColumn(const std::string& name) const {
  return static_cast<uint64_t>(longLongIntForColumn(name));
}

bool BWResultSet::boolForColumn(const std::string& name) const {
  return longLongIntForColumn(name) != 0;
}

std::optional<std::string> BWResultSet::stringForColumn(const std::string& name) const {
  int i = columnIndex(name);
  if (i < 0 || sqlite3_column_type(mStatement, i) == SQLITE_NULL) return std::nullopt;
  // The value's bytes as stored (a text's without conversion, a blob's as they are).
  const auto* data = static_cast<const char*>(sqlite3_column_blob(mStatement, i));
  const int size = sqlite3_column_bytes(mStatement, i);
  if (!data || size <= 0) return std::string();
  return std::string(data, static_cast<std::size_t>(size));
}

// ---------------------------------------------------------------------------------------------

BWDatabaseConnection::BWDatabaseConnection(const std::filesystem::path& path, int busyTimeoutMs)
    : mPath(path), mOwner(std::this_thread::get_id()) {
  try {
    mDb = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                             busyTimeoutMs);
  } catch (const SQLite::Exception& e) {
    mOpenError = {BWDatabaseError::kindOfCode(e.getExtendedErrorCode()), e.getExtendedErrorCode(),
                  e.what()};
    if (!mOpenError) mOpenError.kind = BWDatabaseErrorKind::CannotOpen;
    mLastError = mOpenError;
    LogMgr::error(kTag, "cannot open %s: %s", path.c_str(), e.what());
  }
}

BWDatabaseConnection::~BWDatabaseConnection() { close(); }

void BWDatabaseConnection::close() {
  if (!mDb) return;
  BW_ASSERT(ownedByCurrentThread(), "a database connection is closed on its thread");
  evictDownTo(0);
  // A statement still lent to a result set keeps the file open (SQLite refuses to close it).
  BW_ASSERT(liveStatementCount() == 0, "every result set is closed before its connection");
  mDb.reset();
}

int BWDatabaseConnection::liveStatementCount() const {
  if (!mDb) return 0;
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(mDb->getHandle(), nullptr); s;
       s = sqlite3_next_stmt(mDb->getHandle(), s)) {
    ++count;
  }
  return count;
}

void BWDatabaseConnection::setStatementCacheCapacity(std::size_t capacity) {
  mCacheCapacity = capacity;
  if (mCache.size() > capacity) evictDownTo(capacity);
}

void BWDatabaseConnection::evictDownTo(std::size_t count) {
  while (mCache.size() > count) {
    const auto oldest = std::min_element(
        mCache.begin(), mCache.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    if (oldest == mCache.end()) break;
    sqlite3_finalize(oldest->second.statement);
    mCache.erase(oldest);
  }
}

void BWDatabaseConnection::recordStatementError(int code) {
  if (!mDb) return;
  sqlite3* handle = mDb->getHandle();
  // The connection's extended code tells a locked from a busy file, a damaged page from a
  // missing table; the step's own code stands in when the connection has none.
  const int extended = sqlite3_extended_errcode(handle);
  recordError(extended != SQLITE_OK ? extended : code, sqlite3_errmsg(handle));
}

void BWDatabaseConnection::recordError(int code, const std::string& message) {
  BWDatabaseErrorKind kind = BWDatabaseError::kindOfCode(code);
  if (kind == BWDatabaseErrorKind::None) kind = BWDatabaseErrorKind::Other;
  mLastError = {kind, code, message};
}

void BWDatabaseConnection::recordError(BWDatabaseErrorKind kind, const std::string& message) {
  mLastError = {kind, 0, message};
}

bool BWDatabaseConnection::checkUsable() {
  // The connection's state belongs to its thread: report without touching it.
  if (!BW_ASSERT(ownedByCurrentThread(), "a statement runs on the database thread")) {
    return false;
  }
  if (!mDb) {
    mLastError = mOpenError;
    if (!mLastError) mLastError = {BWDatabaseErrorKind::NotOpen, 0, "no open connection"};
    return false;
  }
  return true;
}

sqlite3_stmt* BWDatabaseConnection::prepare(const std::string& sql, const BWDbArgs& args) {
  sqlite3_stmt* statement = nullptr;
  if (auto kept = mCache.find(sql); kept != mCache.end()) {
    statement = kept->second.statement;
    mCache.erase(kept);
  } else {
    // Kept statements are long-lived: SQLite places them where they do not crowd its
    // short-term memory.
    const unsigned flags = mCacheCapacity > 0 ? SQLITE_PREPARE_PERSISTENT : 0;
    const int rc = sqlite3_prepare_v3(mDb->getHandle(), sql.c_str(), static_cast<int>(sql.size()),
                                      flags, &statement, nullptr);
    if (rc != SQLITE_OK) {
      recordStatementError(rc);
      sqlite3_finalize(statement);
      return nullptr;
    }
    if (!statement) {
      // Text without a statement (blank, or only a comment): nothing to run.
      recordError(BWDatabaseErrorKind::Other, "no statement in \"" + sql + "\"");
      return nullptr;
    }
    ++mPrepared;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(statement, index);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(statement, index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(statement, index, value);
          } else {
            return sqlite3_bind_text64(statement, index, value.data(), value.size(), kCopyValue,
                                       SQLITE_UTF8);
          }
        },
        args[i]);
    if (rc != SQLITE_OK) {
      recordStatementError(rc);
      giveBack(statement, sql);
      return nullptr;
    }
  }
  return statement;
}

void BWDatabaseConnection::giveBack(sqlite3_stmt* statement, const std::string& sql) {
  if (!statement) return;
  // Reset, it holds no read open and no lock; cleared, it keeps no argument alive. (The code
  // reset answers is the last step's, already recorded when it was a failure.)
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (!mDb || mCacheCapacity == 0 || mCache.count(sql) > 0) {
    // The same text was meanwhile prepared again and put back first: one copy is enough.
    sqlite3_finalize(statement);
    return;
  }
  if (mCache.size() >= mCacheCapacity) evictDownTo(mCacheCapacity - 1);
  mCache.emplace(sql, Cached{statement, ++mUseClock});
}

bool BWDatabaseConnection::executeUpdate(const std::string& sql, const BWDbArgs& args) {
  if (!checkUsable()) return false;
  sqlite3_stmt* statement = prepare(sql, args);
  if (!statement) return false;
  bool ok = false;
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
      ok = true;
      break;
    }
    if (rc != SQLITE_ROW) {
      recordStatementError(rc);
      break;
    }
  }
  giveBack(statement, sql);
  return ok;
}

BWResultSet BWDatabaseConnection::executeQuery(const std::string& sql, const BWDbArgs& args) {
  if (!checkUsable()) return BWResultSet();
  sqlite3_stmt* statement = prepare(sql, args);
  if (!statement) return BWResultSet();
  return BWResultSet(this, statement, sql);
}

bool BWDatabaseConnection::inTransaction(const std::function<bool()>& body) {
  if (!checkUsable()) return false;
  // The outermost transaction takes the write lock at its start. A deferred one reads first
  // and asks for the lock at its first write; while another connection to the file (the photo
  // library's index is one) holds that lock, SQLite then fails the write at once, without the
  // busy time-out, as waiting could deadlock. Taken at the start, the lock is waited for.
  // (A file opened read-only has no write lock to take: its transactions only read.)
  const bool outermost = sqlite3_get_autocommit(mDb->getHandle()) != 0;
  const bool writable = sqlite3_db_readonly(mDb->getHandle(), "main") == 0;
  const std::string name = "bw_tx_" + std::to_string(mSavepointDepth + 1);
  const std::string begin =
      outermost ? (writable ? "BEGIN IMMEDIATE" : "BEGIN") : "SAVEPOINT " + name;
  const std::string commit = outermost ? "COMMIT" : "RELEASE " + name;
  auto undo = [&] {
    BWDatabaseError kept = mLastError;
    if (outermost) {
      executeUpdate("ROLLBACK");
    } else {
      executeUpdate("ROLLBACK TO " + name);
      executeUpdate("RELEASE " + name);
    }
    mLastError = kept;
  };
  if (!executeUpdate(begin)) return false;
  ++mSavepointDepth;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    --mSavepointDepth;
    undo();
    throw;
  }
  --mSavepointDepth;
  if (ok && executeUpdate(commit)) return true;
  // Undo everything the body did; keep the failure that caused it as the error to report.
  undo();
  return false;
}

std::optional<int64_t> BWDatabaseConnection::rowIdOfFirstRow(const std::string& sql,
                                                             const BWDbArgs& args) {
  clearError();
  int64_t rowId = 0;
  BWResultSet rs = executeQuery(sql, args);
  if (rs.next()) rowId = rs.longLongIntForColumn("ROWID");
  rs.close();
  if (mLastError) return std::nullopt;
  return rowId;
}

int64_t BWDatabaseConnection::lastInsertRowId() const {
  return mDb && ownedByCurrentThread() ? mDb->getLastInsertRowid() : 0;
}

int BWDatabaseConnection::changes() const {
  return mDb && ownedByCurrentThread() ? mDb->getChanges() : 0;
}

void BWDatabaseConnection::setBusyTimeout(int ms) {
  if (mDb && ownedByCurrentThread()) mDb->setBusyTimeout(ms);
}
