// The one connection to the application database and its row cursors.
//
// A connection belongs to the thread that opened it (the database thread): every operation
// called from any other thread fails with BWDatabaseErrorKind::WrongThread and touches nothing.
// Every statement takes positional "?" arguments bound from BWDbValue values; nothing is ever
// formatted into statement text here. No operation throws: a failure is a false / empty result
// and the connection's lastError() says what went wrong (locked, read-only, corrupt, ...).
//
// The connection keeps the statements it prepared, by their text, for the next call with the
// same text: the application runs a few dozen statements over and over (a page of the history,
// a record's item and peer), and preparing one costs more than running it. Kept statements are
// reset and stripped of their arguments when put back, so none holds a read open or a value
// alive; the least recently used goes when the cache is full; all are finalised before the
// file closes. SQLite prepares a kept statement again by itself when the schema has changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}  // namespace SQLite
typedef struct sqlite3_stmt sqlite3_stmt;

// An argument of a statement: NULL, an integer, a real number or a text.
using BWDbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using BWDbArgs = std::vector<BWDbValue>;

// A text argument that is NULL when absent.
BWDbValue BWDbText(const std::optional<std::string>& text);
// A text argument that is NULL when empty.
BWDbValue BWDbTextOrNull(const std::string& text);
// The arguments of the parts, one part after the other.
BWDbArgs BWDbConcat(std::initializer_list<BWDbArgs> parts);

enum class BWDatabaseErrorKind {
  None,
  Locked,      // another connection or process holds a lock (SQLITE_BUSY / SQLITE_LOCKED)
  ReadOnly,    // the file or its folder cannot be written
  Corrupt,     // the file is damaged or is not a database
  CannotOpen,  // the file cannot be opened or created
  Full,        // the disk is full
  Constraint,  // a key or constraint refused the change
  NotOpen,     // no connection is open
  WrongThread, // called from a thread other than the database thread
  Stopped,     // the database thread has ended
  InvalidName, // a table or column name that is not one of the application's
  Other,
};

struct BWDatabaseError {
  BWDatabaseErrorKind kind = BWDatabaseErrorKind::None;
  int code = 0;  // SQLite's extended result code, 0 when none applies
  std::string message;

  explicit operator bool() const { return kind != BWDatabaseErrorKind::None; }
  static BWDatabaseErrorKind kindOfCode(int sqliteCode);
  static const char* kindName(BWDatabaseErrorKind kind);
};

class BWDatabaseConnection;

// A cursor over the rows of one query. Columns are read by name (case-insensitive);
// a NULL column reads as 0, false or an absent text.
class BWResultSet {
 public:
  BWResultSet() = default;
  BWResultSet(BWResultSet&&) noexcept;
  BWResultSet& operator=(BWResultSet&&) noexcept;
  ~BWResultSet();

  // Steps to the next row; false at the end or on failure (recorded on the connection).
  bool next();
  bool columnIsNull(const std::string& name) const;
  int32_t intForColumn(const std::string& name) const;
  int64_t longLongIntForColumn(const std::string& name) const;
  uint64_t unsignedLongLongIntForColumn(const std::string& name) const;
  bool boolForColumn(const std::string& name) const;
  std::optional<std::string> stringForColumn(const std::string& name) const;
  void close();

 private:
  friend class BWDatabaseConnection;
  BWResultSet(BWDatabaseConnection* owner, sqlite3_stmt* statement, std::string sql);
  int columnIndex(const std::string& name) const;

  BWDatabaseConnection* mOwner = nullptr;
  // Prepared by the owner and handed back to it at close (kept for reuse, or finalised).
  sqlite3_stmt* mStatement = nullptr;
  std::string mSql;
  bool mHasRow = false;
};

class BWDatabaseConnection {
 public:
  // Opens (creating when missing) the file at path on the calling thread, which becomes the
  // connection's owner. Check isOpen() / lastError() for the outcome.
  BWDatabaseConnection(const std::filesystem::path& path, int busyTimeoutMs);
  ~BWDatabaseConnection();
  BWDatabaseConnection(const BWDatabaseConnection&) = delete;
  BWDatabaseConnection& operator=(const BWDatabaseConnection&) = delete;

  // Finalises every statement kept for reuse, then closes the file (the destructor does it
  // too). Every result set of the connection is closed before.
  void close();

  bool isOpen() const { return mDb != nullptr; }
  const std::filesystem::path& path() const { return mPath; }
  bool ownedByCurrentThread() const { return std::this_thread::get_id() == mOwner; }

  // Runs one statement with its arguments; true on success.
  bool executeUpdate(const std::string& sql, const BWDbArgs& args = {});
  // Runs a query; the result set is empty (next() false) on failure.
  BWResultSet executeQuery(const std::string& sql, const BWDbArgs& args = {});
  // Runs body inside one transaction (a savepoint when already inside one): the changes are
  // kept when body answers true, all undone otherwise. Answers body's answer, or false when
  // the transaction could not be begun or committed. The outermost one takes the write lock
  // as it begins (waiting up to the busy time-out for another connection's write), so that
  // a read followed by a write inside it never fails for a write another connection began.
  bool inTransaction(const std::function<bool()>& body);
  // The ROWID of the first row of a query that selects it: 0 when there is no row, nothing when
  // the query failed. Clears lastError() first, so that afterwards it tells this query's failure.
  std::optional<int64_t> rowIdOfFirstRow(const std::string& sql, const BWDbArgs& args);

  // The row id of the last row inserted on this connection, and the rows the last statement changed.
  int64_t lastInsertRowId() const;
  int changes() const;
  void setBusyTimeout(int ms);

  // The statements kept for reuse: at most this many, until setStatementCacheCapacity.
  static constexpr std::size_t kDefaultStatementCacheCapacity = 64;
  // A smaller capacity drops the least recently used statements at once; 0 keeps none.
  void setStatementCacheCapacity(std::size_t capacity);
  std::size_t cachedStatementCount() const { return mCache.size(); }
  // How many statements this connection has prepared from their text since it opened.
  uint64_t statementsPrepared() const { return mPrepared; }
  // Statements of this connection that SQLite still holds (kept, or lent to a result set).
  int liveStatementCount() const;

  const BWDatabaseError& lastError() const { return mLastError; }
  void clearError() { mLastError = {}; }
  void setLastError(const BWDatabaseError& error) { mLastError = error; }
  // Records a failure found outside SQLite (a refused name, an exception of a block, ...).
  void noteError(BWDatabaseErrorKind kind, const std::string& message) {
    mLastError = {kind, 0, message};
  }

 private:
  friend class BWResultSet;
  bool checkUsable();
  void recordError(int code, const std::string& message);
  void recordError(BWDatabaseErrorKind kind, const std::string& message);
  // The statement of the text, taken from the cache or prepared, with the arguments bound;
  // null on failure (recorded). The caller owns it until it gives it back.
  sqlite3_stmt* prepare(const std::string& sql, const BWDbArgs& args);
  // Takes a statement back after use: kept for the next use of its text, or finalised.
  void giveBack(sqlite3_stmt* statement, const std::string& sql);
  void evictDownTo(std::size_t count);
  void recordStatementError(int code);

  struct Cached {
    sqlite3_stmt* statement = nullptr;
    uint64_t lastUse = 0;
  };

  std::filesystem::path mPath;
  std::thread::id mOwner;
  std::unique_ptr<SQLite::Database> mDb;
  BWDatabaseError mOpenError;
  BWDatabaseError mLastError;
  int mSavepointDepth = 0;
  // Statements out of use by their text. One in use is out of the cache, so a second use of
  // the same text meanwhile (a query nested in another's loop) prepares one of its own.
  std::unordered_map<std::string, Cached> mCache;
  std::size_t mCacheCapacity = kDefaultStatementCacheCapacity;
  uint64_t mUseClock = 0;
  uint64_t mPrepared = 0;
};
