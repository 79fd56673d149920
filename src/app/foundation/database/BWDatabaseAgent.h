// The database thread: the one thread that owns the application database connection and runs
// every SQL statement of the application.
//
// Callers hand blocks to syncExecuteBlock and wait until the block has run on that thread; a block
// that calls another data-access operation runs it inline. Inside a block, sharedDatabase() gives
// the connection; on any other thread it is null, so no statement can run anywhere else.
//
// After every syncExecuteBlock (and so after every data-access operation) lastError() tells the
// calling thread what failed during it: a locked, read-only or damaged database, a refused name,
// a stopped thread, ...
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWDatabaseModel.h"

namespace platform {
class UserDefaults;
}

class BWDatabaseAgent {
 public:
  static constexpr const char* kDatabaseFileName = "brindlow.db";
  static constexpr int kDefaultBusyTimeoutMs = 2000;

  // The process's agent over "brindlow.db" in the application home's Application Support
  // folder. The first call creates it and starts its thread; it lives as long as the process.
  static BWDatabaseAgent& databaseAgent();
  // The process's end: the process's agent, when it was made, finishes the block under way,
  // closes its connection (the write-ahead log folded into the file) and ends its thread;
  // later requests fail with Stopped. Returns once the connection is closed.
  static void closeDatabaseAgent();

  // An agent of its own over the given file (an empty path: the application home's database,
  // moved there from Caches when found there). Its thread starts at once and opens the file.
  explicit BWDatabaseAgent(std::filesystem::path databaseFile = {});
  ~BWDatabaseAgent();
  BWDatabaseAgent(const BWDatabaseAgent&) = delete;
  BWDatabaseAgent& operator=(const BWDatabaseAgent&) = delete;

  // Runs the block on the database thread and returns after it has run. On the database thread
  // itself the block runs at once. A null block does nothing. An exception escaping the block is
  // caught on the database thread and reported through lastError(). After the thread has
  // stopped the block does not run and lastError() says Stopped.
  void syncExecuteBlock(const std::function<void()>& block);

  // The blocks of the table operations. Each runs on the database thread: first prepare (a
  // table's prepareTable; null for none), whose answer is not looked at (a statement on a table
  // that could not be created fails by itself), then the work, given the thread's connection.
  // Without a connection the work does not run and the answer is false / nothing read.
  // syncUpdate answers write's answer.
  bool syncUpdate(const std::function<bool()>& prepare,
                  const std::function<bool(BWDatabaseConnection&)>& write);
  // One statement with its arguments; true when it succeeded.
  bool syncExecuteUpdate(const std::function<bool()>& prepare, const std::string& sql,
                         const BWDbArgs& args = {});
  // Runs the query and hands its cursor to read (which may step it, read it and close it).
  void syncQuery(const std::function<bool()>& prepare, const std::string& sql,
                 const BWDbArgs& args, const std::function<void(BWResultSet&)>& read);

  // The pieces of saving a model object; on the database thread only, inside a block.
  // Runs an INSERT; on success the object's row id becomes the new row's. False without a
  // connection.
  static bool insertRow(BWDatabaseConnection* db, BWDatabaseModel& model, const std::string& sql,
                        const BWDbArgs& args);
  // Runs body in one transaction; when the transaction is undone (body false, or the commit
  // failed) the object's row id is put back as it was, since an undone insert owns no row.
  static bool saveInTransaction(BWDatabaseConnection& db, BWDatabaseModel& model,
                                const std::function<bool()>& body);
  // The save by key, in one transaction: looks up the row of the key (lookupSql selects its
  // ROWID; a failed lookup fails the save rather than guess), then runs update when there is one,
  // the object then taking that row's id, and insert otherwise.
  static bool saveByKey(BWDatabaseConnection& db, BWDatabaseModel& model,
                        const std::string& lookupSql, const BWDbArgs& key,
                        const std::function<bool()>& update, const std::function<bool()>& insert);

  // Runs the upgrade scripts "update.<v>.sql" of the schema versions v with from < v <= to, in
  // order. Each script is one transaction; a failing script leaves no trace and does not stop the
  // later ones. Answers the result of the last script run, false when none ran.
  bool databaseUpdateFromTo(uint32_t from, uint32_t to);
  // The upgrade of one start of the application: when the user default "last.version"
  // (BWUtils::getLastVersion) is set and below the current version, runs the scripts above it
  // up to the current version; then stores the current version in every case (a first start
  // runs no script). A stored value that is no version says an earlier version ran but not
  // which: every script up to the current version runs, as each applies to the database of
  // any earlier version. Answers whether scripts ran and the last one succeeded.
  bool updateSchemaForVersion(uint32_t currentVersion, platform::UserDefaults& defaults);
  // Executes the statements of a script file (separated by ";") as one transaction; true when
  // every statement succeeded, false (nothing applied) otherwise.
  bool executeFile(const std::filesystem::path& path);

  // Generic operations on one of the application's tables (knownTable); any other table or
  // column name is refused (false or 0, lastError() InvalidName) and no statement runs.
  bool deleteWithRowIdWithTable(int64_t rowId, const std::string& table);
  bool deleteAll(const std::string& table);
  // The largest value of a column (0 for an empty table or a NULL maximum).
  int64_t lastValueWithTable(const std::string& column, const std::string& table);
  int64_t lastRowIdOfTable(const std::string& table);
  int64_t nextValueWithTable(const std::string& column, const std::string& table);

  // The stop flag of the thread: once set, the thread finishes the block it runs, closes the
  // connection and ends; later requests fail with Stopped.
  bool cancel() const { return mCancel.load(); }
  void setCancel(bool cancel);

  // Closes the connection and opens it again (at the application home's current location for
  // the process's agent). True when the database opened and reads. Runs on the database thread.
  bool reopen();
  // How long a statement waits for a lock held elsewhere before failing as Locked.
  void setBusyTimeout(int ms);

  bool isOnDatabaseThread() const;

  // Called on the database thread after each block handed to it (not the nested ones that
  // run inline), with the time the block held the thread; null for none. For measurements:
  // how long any caller may have to wait behind one block.
  using JobObserver = std::function<void(std::chrono::nanoseconds)>;
  void setJobObserver(JobObserver observer);

  // Creates a table and its indexes once per opened connection: the statements run in one
  // transaction the first time the key is seen after the connection opened (again after a
  // failure). Must be called on the database thread, normally inside a block.
  bool ensureSchema(const std::string& key, const std::vector<std::string>& statements);

  // The connection of the database thread that calls it; null on every other thread.
  static BWDatabaseConnection* sharedDatabase();
  // What failed during the calling thread's latest syncExecuteBlock (None when nothing did).
  static BWDatabaseError lastError();

  // The schema versions that have upgrade scripts, in order.
  static const std::vector<uint32_t>& schemaVersions();
  // The names of the application's tables accepted by the generic operations.
  static bool knownTable(const std::string& table);

  // The file of the application resource "<name>.<type>" (platform::Resources), or nothing.
  static std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                              const std::string& type);

 private:
  struct Request;

  void threadMain();
  // The end of the thread's work: closes the connection and answers the requests left with
  // Stopped. On the database thread.
  void stopWork();
  bool openDb();
  // Commits append to a write-ahead log flushed at checkpoints, not the file at each commit.
  void useWriteAheadLog();
  void closeDb();
  void runInline(const std::function<void()>& block);
  bool knownColumn(const std::string& column, const std::string& table);
  bool refuseName(const std::string& what);

  std::filesystem::path mFixedPath;
  std::atomic<bool> mCancel{false};
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::deque<std::shared_ptr<Request>> mQueue;
  bool mStopped = false;
  std::atomic<int> mBusyTimeoutMs{kDefaultBusyTimeoutMs};
  JobObserver mJobObserver;           // guarded by mMutex

  // Used on the database thread only.
  std::unique_ptr<BWDatabaseConnection> mConnection;
  std::set<std::string> mSchemas;

  std::thread mThread;
};
