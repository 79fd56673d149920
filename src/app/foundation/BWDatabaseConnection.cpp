/*
 * Runs SQL on one SQLite connection that belongs to the thread that made it, and turns SQLite's
 * codes into a small set of error kinds. Statements go through checkUsable and prepare, then are
 * either stepped to their end or handed to a result set as a cursor. Failures come back as false,
 * a null pointer or an empty result set, with the reason in the connection's last error. A
 * successful statement does not clear that error, so a caller that judges by it has to clear it
 * first. Transactions nest by means of savepoints.
 */
#include "app/foundation/BWDatabaseConnection.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace {
const char* kTag = "BWDatabase";
}  // namespace

// Absent text becomes SQL NULL while empty text stays an empty string; BWDbTextOrNull stores NULL
// for empty text as well.
BWDbValue BWDbText(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

BWDbValue BWDbTextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

// Values are bound by position, so the parts must come in the order of the statement's
// placeholders.
BWDbArgs BWDbConcat(std::initializer_list<BWDbArgs> parts) {
  BWDbArgs args;
  for (const BWDbArgs& part : parts) args.insert(args.end(), part.begin(), part.end());
  return args;
}

BWDatabaseErrorKind BWDatabaseError::kindOfCode(int sqliteCode) {
  // Extended codes hold the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // which is SQLITE_BUSY.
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

BWResultSet::BWResultSet(BWDatabaseConnection* owner, std::unique_ptr<SQLite::Statement> statement)
    : mOwner(owner), mStatement(std::move(statement)) {}

BWResultSet::BWResultSet(BWResultSet&& other) noexcept
    : mOwner(other.mOwner), mStatement(std::move(other.mStatement)), mHasRow(other.mHasRow) {
  // The source is left without owner and row, so it behaves like a closed cursor.
  other.mOwner = nullptr;
  other.mHasRow = false;
}

BWResultSet& BWResultSet::operator=(BWResultSet&& other) noexcept {
  if (this != &other) {
    // Must come before the owner is replaced, so that the old statement is checked against its own
    // connection.
    close();
    mOwner = other.mOwner;
    mStatement = std::move(other.mStatement);
    mHasRow = other.mHasRow;
    other.mOwner = nullptr;
    other.mHasRow = false;
  }
  return *this;
}

BWResultSet::~BWResultSet() { close(); }

void BWResultSet::close() {
  // A cursor belongs on the thread that owns its connection; finalising it elsewhere is still
  // safe (the connection is opened serialised), but it is a misuse worth reporting.
  if (mStatement && mOwner) {
    BW_ASSERT(mOwner->ownedByCurrentThread(), "a result set is closed on the database thread");
  }
  // Destroying the statement finalises it, which also ends a read it still had open.
  mStatement.reset();
  mHasRow = false;
}

bool BWResultSet::next() {
  // Cleared first, so that after the end or a failed step the column getters read as absent
  // instead of using a row that is gone.
  mHasRow = false;
  if (!mStatement || !mOwner) return false;
  // The connection's state belongs to its thread: report without touching it.
  if (!BW_ASSERT(mOwner->ownedByCurrentThread(), "a cursor steps on the database thread")) {
    return false;
  }
  int rc = mStatement->tryExecuteStep();
  if (rc == SQLITE_ROW) {
    mHasRow = true;
    return true;
  }
  // Both the end of the rows and a failure return false; only a failure is recorded, so the
  // connection's last error tells them apart.
  if (rc != SQLITE_DONE) {
    mOwner->recordError(mStatement->getExtendedErrorCode(), mStatement->getErrorMsg());
  }
  return false;
}

int BWResultSet::columnIndex(const std::string& name) const {
  // The getters all come through here, so without a current row they give null, 0, false or no
  // text. Of two columns with the same name the first one wins.
  if (!mStatement || !mHasRow) return -1;
  int count = mStatement->getColumnCount();
  for (int i = 0; i < count; ++i) {
    const char* columnName = mStatement->getColumnName(i);
    if (columnName && equalsNoCase(columnName, name)) return i;
  }
  return -1;
}

bool BWResultSet::hasColumn(const std::string& name) const { return columnIndex(name) >= 0; }

bool BWResultSet::columnIsNull(const std::string& name) const {
  int i = columnIndex(name);
  return i < 0 || mStatement->getColumn(i).isNull();
}

int32_t BWResultSet::intForColumn(const std::string& name) const {
  // Keeps the low 32 bits: a stored 4294967297 reads as 1.
  return static_cast<int32_t>(longLongIntForColumn(name));
}

int64_t BWResultSet::longLongIntForColumn(const std::string& name) const {
  int i = columnIndex(name);
  if (i < 0) return 0;
  return mStatement->getColumn(i).getInt64();
}

uint64_t BWResultSet::unsignedLongLongIntForColumn(const std::string& name) const {
  // Reads the same 64 bits as unsigned, so a stored -1 gives 18446744073709551615.
  return static_cast<uint64_t>(longLongIntForColumn(name));
}

bool BWResultSet::boolForColumn(const std::string& name) const {
  return longLongIntForColumn(name) != 0;
}

std::optional<std::string> BWResultSet::stringForColumn(const std::string& name) const {
  int i = columnIndex(name);
  if (i < 0) return std::nullopt;
  SQLite::Column column = mStatement->getColumn(i);
  // Keeps NULL apart from an empty string, which comes back as present but empty.
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

// ---------------------------------------------------------------------------------------------

BWDatabaseConnection::BWDatabaseConnection(const std::filesystem::path& path, int busyTimeoutMs)
    : mPath(path), mOwner(std::this_thread::get_id()) {
  // A failed open does not throw to the caller: mDb stays null and the reason is kept in
  // mOpenError for later calls.
  try {
    mDb = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                             busyTimeoutMs);
  } catch (const SQLite::Exception& e) {
    mOpenError = {BWDatabaseError::kindOfCode(e.getExtendedErrorCode()), e.getExtendedErrorCode(),
                  e.what()};
    // An exception whose code maps to no error must still count as a failure to open.
    if (!mOpenError) mOpenError.kind = BWDatabaseErrorKind::CannotOpen;
    mLastError = mOpenError;
    LogMgr::error(kTag, "cannot open %s: %s", path.c_str(), e.what());
  }
}

BWDatabaseConnection::~BWDatabaseConnection() {
  if (mDb) BW_ASSERT(ownedByCurrentThread(), "a database connection is closed on its thread");
}

void BWDatabaseConnection::recordError(int code, const std::string& message) {
  BWDatabaseErrorKind kind = BWDatabaseError::kindOfCode(code);
  // A recorded failure must never look like success, even when SQLite's code for it is OK or DONE.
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
    // Set again at each use, so the reason for the failed open is reported even after the last
    // error was cleared.
    mLastError = mOpenError;
    if (!mLastError) mLastError = {BWDatabaseErrorKind::NotOpen, 0, "no open connection"};
    return false;
  }
  return true;
}

// Needs an open connection, so callers run checkUsable first. Returns null with the error recorded
// when the SQL does not compile or a value cannot be bound.
std::unique_ptr<SQLite::Statement> BWDatabaseConnection::prepare(const std::string& sql,
                                                                 const BWDbArgs& args) {
  try {
    auto statement = std::make_unique<SQLite::Statement>(*mDb, sql);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers its parameters from 1, the vector from 0.
      int index = static_cast<int>(i) + 1;
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Binding an index without a value sets the parameter to NULL.
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              statement->bind(index);
            } else {
              statement->bind(index, value);
            }
          },
          args[i]);
    }
    return statement;
  } catch (const SQLite::Exception& e) {
    // An exception raised without an SQLite code carries a negative one; the connection's own
    // latest code is used then.
    int code = e.getExtendedErrorCode() >= 0 ? e.getExtendedErrorCode() : mDb->getExtendedErrorCode();
    recordError(code, e.what());
    return nullptr;
  }
}

bool BWDatabaseConnection::executeUpdate(const std::string& sql, const BWDbArgs& args) {
  if (!checkUsable()) return false;
  auto statement = prepare(sql, args);
  if (!statement) return false;
  for (;;) {
    int rc = statement->tryExecuteStep();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      recordError(statement->getExtendedErrorCode(), statement->getErrorMsg());
      return false;
    }
  }
}

BWResultSet BWDatabaseConnection::executeQuery(const std::string& sql, const BWDbArgs& args) {
  if (!checkUsable()) return BWResultSet();
  auto statement = prepare(sql, args);
  if (!statement) return BWResultSet();
  // The result set keeps a plain pointer to this connection and must not be used after it is
  // destroyed.
  return BWResultSet(this, std::move(statement));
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
  // The depth keeps nested savepoint names distinct. The outermost call raises it from 0 to 1 and
  // does not use its name, so the first nested one is "bw_tx_2" and one inside that "bw_tx_3".
  const std::string name = "bw_tx_" + std::to_string(mSavepointDepth + 1);
  const std::string begin =
      outermost ? (writable ? "BEGIN IMMEDIATE" : "BEGIN") : "SAVEPOINT " + name;
  // Releasing a savepoint only merges its work into the transaction around it; nothing is final
  // until the outermost COMMIT.
  const std::string commit = outermost ? "COMMIT" : "RELEASE " + name;
  auto undo = [&] {
    BWDatabaseError kept = mLastError;
    if (outermost) {
      executeUpdate("ROLLBACK");
    } else {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be released as
      // well. The outer transaction goes on, and its body decides whether to fail too.
      executeUpdate("ROLLBACK TO " + name);
      executeUpdate("RELEASE " + name);
    }
    // The rollback may record an error of its own, for instance when SQLite has already ended the
    // transaction after a full disk; the first cause is put back.
    mLastError = kept;
  };
  // Nothing has been opened when this fails, so there is nothing to undo and the depth stays as it
  // was.
  if (!executeUpdate(begin)) return false;
  ++mSavepointDepth;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    // The depth and the transaction are both put back before the exception travels on.
    --mSavepointDepth;
    undo();
    throw;
  }
  --mSavepointDepth;
  // A failed commit can leave the transaction open, so it takes the same way out as a body that
  // returned false.
  if (ok && executeUpdate(commit)) return true;
  // Undo everything the body did; keep the failure that caused it as the error to report.
  undo();
  return false;
}

std::optional<int64_t> BWDatabaseConnection::rowIdOfFirstRow(const std::string& sql,
                                                             const BWDbArgs& args) {
  // Without this an earlier failure would make the test at the end report an error for a query
  // that went well.
  clearError();
  int64_t rowId = 0;
  BWResultSet rs = executeQuery(sql, args);
  // The query has to deliver a column named ROWID, in any case; without a row the result is 0,
  // which differs from the absent value of a failure.
  if (rs.next()) rowId = rs.longLongIntForColumn("ROWID");
  rs.close();
  if (mLastError) return std::nullopt;
  return rowId;
}

int64_t BWDatabaseConnection::lastInsertRowId() const {
  // On another thread, or without an open database, this gives 0 and leaves the connection
  // untouched.
  return mDb && ownedByCurrentThread() ? mDb->getLastInsertRowid() : 0;
}

int BWDatabaseConnection::changes() const {
  return mDb && ownedByCurrentThread() ? mDb->getChanges() : 0;
}

void BWDatabaseConnection::setBusyTimeout(int ms) {
  // A call from another thread, or without an open database, changes nothing and records no error.
  if (mDb && ownedByCurrentThread()) mDb->setBusyTimeout(ms);
}
