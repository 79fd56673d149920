// The one connection to the application database and its row cursors.
//
// A connection belongs to the thread that opened it (the database thread): every operation
// called from any other thread fails with BWDatabaseErrorKind::WrongThread and touches nothing.
// Every statement takes positional "?" arguments bound from BWDbValue values; nothing is ever
// formatted into statement text here. No operation throws: a failure is a false / empty result
// and the connection's lastError() says what went wrong (locked, read-only, corrupt, ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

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
  bool hasColumn(const std::string& name) const;
  bool columnIsNull(const std::string& name) const;
  int32_t intForColumn(const std::string& name) const;
  int64_t longLongIntForColumn(const std::string& name) const;
  uint64_t unsignedLongLongIntForColumn(const std::string& name) const;
  bool boolForColumn(const std::string& name) const;
  std::optional<std::string> stringForColumn(const std::string& name) const;
  void close();

 private:
  friend class BWDatabaseConnection;
  BWResultSet(BWDatabaseConnection* owner, std::unique_ptr<SQLite::Statement> statement);
  int columnIndex(const std::string& name) const;

  BWDatabaseConnection* mOwner = nullptr;
  std::unique_ptr<SQLite::Statement> mStatement;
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
  std::unique_ptr<SQLite::Statement> prepare(const std::string& sql, const BWDbArgs& args);

  std::filesystem::path mPath;
  std::thread::id mOwner;
  std::unique_ptr<SQLite::Database> mDb;
  BWDatabaseError mOpenError;
  BWDatabaseError mLastError;
  int mSavepointDepth = 0;
};
