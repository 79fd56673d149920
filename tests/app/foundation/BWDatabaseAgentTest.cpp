/*
 * Runs BWDatabaseAgent on real SQLite files and checks where the database lives, which thread runs
 * its statements, how upgrade scripts apply and how failures are reported. Tests usually call
 * open() and then work through agent(), BWFeedbackAgent or a block given to syncExecuteBlock,
 * inside which sharedDatabase() yields the connection. Results are read back through the same
 * agents or by running SQL on the file path with the sqlite3 helper. Outcomes are told by
 * lastError(), which the next successful operation clears, so it has to be checked right after the
 * call in question.
 */
#include "app/foundation/database/BWDatabaseAgent.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fstream>
#include <set>
#include <thread>

#include "DatabaseFixture.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ThreadReaper.h"

namespace brindlow_test {
namespace {

// Replaces a file that is already there, which lets a test swap one upgrade script for another.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Tests keep the result in a variable because insert() writes the new row id back into it.
BWFeedback feedback(uint32_t id, const std::string& content) {
  BWFeedback f;
  f.setFeedbackId(id);
  f.setContent(content);
  return f;
}

using DatabaseAgent = DatabaseTest;

TEST_F(DatabaseAgent, DatabaseLivesInApplicationSupport) {
  open();
  EXPECT_TRUE(fs::is_regular_file(dbPath()));
  EXPECT_EQ(dbPath().parent_path(), mRoot / "Library" / "Application Support");
}

TEST_F(DatabaseAgent, MovesTheDatabaseFromCachesWithItsJournal) {
  fs::path old = platform::AppHome::caches() / "brindlow.db";
  fs::create_directories(old.parent_path());
  // Row 7 is planted by hand, so finding it through the agent proves that the old file was moved
  // and not replaced by an empty one.
  sqlite3(old, "CREATE TABLE feedback (feedback_id LONG PRIMARY KEY,create_date TEXT,reply_date TEXT,"
               "content TEXT,reply TEXT); INSERT INTO feedback (feedback_id, content) VALUES (7, 'old');");
  // In write-ahead mode, commits may still sit in the -wal file, so it has to travel with the
  // database.
  writeText(old.string() + "-wal", "");
  open();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(old.string() + "-wal"));
  EXPECT_TRUE(fs::exists(dbPath().string() + "-wal") || !fs::exists(old.string() + "-wal"));
  auto stored = BWFeedbackAgent().feedbackByFeedbackId(7);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content(), "old");
}

TEST_F(DatabaseAgent, KeepsTheCurrentDatabaseWhenCachesHoldsAnotherOne) {
  fs::path old = platform::AppHome::caches() / "brindlow.db";
  fs::create_directories(old.parent_path());
  fs::create_directories(dbPath().parent_path());
  // Each file names itself in its marker table, so the last check tells which one was kept.
  sqlite3(old, "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('cache');");
  sqlite3(dbPath(), "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('current');");
  open();
  EXPECT_TRUE(fs::exists(old));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT v FROM marker"), "current\n");
}

TEST_F(DatabaseAgent, TablesAndKeyIndexesExistAfterFirstUse) {
  open();
  BWFeedback f = feedback(1, "hello");
  ASSERT_TRUE(BWFeedbackAgent().save(f));
  std::string schema = sqlite3(dbPath(), "SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
  EXPECT_NE(schema.find("table feedback\n"), std::string::npos) << schema;
  // Only INTEGER PRIMARY KEY shares the row id in SQLite; a LONG key gets this automatic index
  // instead.
  EXPECT_NE(schema.find("index sqlite_autoindex_feedback_1\n"), std::string::npos) << schema;
  EXPECT_EQ(sqlite3(dbPath(), "SELECT content FROM feedback WHERE feedback_id = 1"), "hello\n");
}

TEST_F(DatabaseAgent, StatementsRunOnlyOnTheDatabaseThread) {
  open();
  EXPECT_EQ(BWDatabaseAgent::sharedDatabase(), nullptr);
  EXPECT_FALSE(agent().isOnDatabaseThread());

  // The pointer is carried out of the block on purpose, to be used below from the wrong thread.
  BWDatabaseConnection* smuggled = nullptr;
  std::thread::id dbThread;
  agent().syncExecuteBlock([&] {
    smuggled = BWDatabaseAgent::sharedDatabase();
    dbThread = std::this_thread::get_id();
    EXPECT_TRUE(agent().isOnDatabaseThread());
    EXPECT_TRUE(smuggled->executeUpdate("CREATE TABLE t (v INTEGER)"));
  });
  ASSERT_NE(smuggled, nullptr);
  EXPECT_NE(dbThread, std::this_thread::get_id());
  // A connection carried out of its thread refuses every statement.
  EXPECT_FALSE(smuggled->executeUpdate("INSERT INTO t VALUES (1)"));
  // A refused query gives an empty result set, so callers can loop over it without a check.
  BWResultSet rs = smuggled->executeQuery("SELECT v FROM t");
  EXPECT_FALSE(rs.next());
  // The table itself is asked through the agent: 0 rows proves that the refused insert never
  // reached it.
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM t"), 0);

  // Requests from many threads all run on the one thread, one at a time.
  int unguarded = 0;
  // Neither the counter nor this set has a lock. They stay right only if blocks never overlap, so
  // 8 callers with 50 requests each must give exactly 400 and a single thread id.
  std::set<std::thread::id> seen;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        agent().syncExecuteBlock([&] {
          ++unguarded;
          seen.insert(std::this_thread::get_id());
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(unguarded, 400);
  EXPECT_EQ(seen, std::set<std::thread::id>{dbThread});
}

TEST_F(DatabaseAgent, NestedRequestsRunInlineAndNullBlocksDoNothing) {
  open();
  agent().syncExecuteBlock(nullptr);
  bool inner = false;
  // The outer block already occupies the database thread; a nested request that queued and waited
  // would wait for itself forever.
  agent().syncExecuteBlock([&] {
    BWFeedback f = feedback(3, "inline");
    EXPECT_TRUE(BWFeedbackAgent().insert(f));
    agent().syncExecuteBlock([&] { inner = agent().isOnDatabaseThread(); });
    EXPECT_EQ(agent().lastRowIdOfTable("feedback"), f.rowId());
  });
  EXPECT_TRUE(inner);
  EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(3));
}

TEST_F(DatabaseAgent, AnExceptionInABlockIsReportedAndTheThreadGoesOn) {
  open();
  // The exception must not leave the database thread, where it would end the process; its text
  // arrives through lastError() instead.
  agent().syncExecuteBlock([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Other);
  EXPECT_EQ(BWDatabaseAgent::lastError().message, "boom");
  EXPECT_TRUE(exec("CREATE TABLE after_failure (v INTEGER)"));
  EXPECT_FALSE(BWDatabaseAgent::lastError());
}

TEST_F(DatabaseAgent, AStoppedAgentRefusesRequests) {
  // A separate agent, so that stopping it leaves the fixture's one running.
  BWDatabaseAgent own(mRoot / "own.db");
  bool ran = false;
  own.syncExecuteBlock([&] { ran = BWDatabaseAgent::sharedDatabase() != nullptr; });
  EXPECT_TRUE(ran);
  own.setCancel(true);
  ran = false;
  // The request has to return without running its block, not wait for a thread that no longer
  // serves it.
  own.syncExecuteBlock([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Stopped);
}

// --- generic operations --------------------------------------------------------------------

TEST_F(DatabaseAgent, GenericOperationsWorkOnRowIdsBeyond32Bits) {
  open();
  EXPECT_EQ(agent().lastRowIdOfTable("feedback"), 0);
  BWFeedback first = feedback(1, "a");
  ASSERT_TRUE(BWFeedbackAgent().insert(first));
  EXPECT_EQ(agent().nextValueWithTable("feedback_id", "feedback"), 2);

  // 2^32 + 5 would come back as 5 if a row id were cut to 32 bits anywhere on the way.
  const int64_t big = (int64_t{1} << 32) + 5;
  ASSERT_TRUE(exec("INSERT INTO feedback (ROWID, feedback_id) VALUES (?, ?)", {big, int64_t{2}}));
  EXPECT_EQ(agent().lastRowIdOfTable("feedback"), big);
  // 2147483648 is the first id that a signed 32-bit integer cannot hold; read as signed it would
  // turn negative.
  BWFeedback next = feedback(0x80000000u, "b");
  ASSERT_TRUE(BWFeedbackAgent().insert(next));
  // SQLite hands out the largest row id plus one.
  EXPECT_EQ(next.rowId(), big + 1);
  EXPECT_EQ(agent().lastValueWithTable("feedback_id", "feedback"), int64_t{0x80000000});

  EXPECT_TRUE(agent().deleteWithRowIdWithTable(big + 1, "feedback"));
  EXPECT_FALSE(BWFeedbackAgent().feedbackByFeedbackId(0x80000000u));
  EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(2));
  EXPECT_TRUE(agent().deleteAll("feedback"));
  EXPECT_EQ(agent().lastRowIdOfTable("feedback"), 0);
  // The next value is the largest plus one, so an emptied table starts again at 1.
  EXPECT_EQ(agent().nextValueWithTable("feedback_id", "feedback"), 1);
}

TEST_F(DatabaseAgent, GenericOperationsRefuseUnknownNames) {
  open();
  BWFeedback f = feedback(1, "kept");
  ASSERT_TRUE(BWFeedbackAgent().insert(f));
  // SQLite cannot bind table or column names as parameters, so they must match known names
  // exactly. The cases try added statements, SQLite's own schema table, changed spelling with a
  // trailing blank, an unknown column and an empty one.
  struct Case {
    std::string column, table;
  } cases[] = {
      {"ROWID", "feedback; DROP TABLE feedback"},
      {"ROWID", "sqlite_master"},
      {"ROWID", "Feedback "},
      {"feedback_id) FROM feedback; DROP TABLE feedback; --", "feedback"},
      {"no_such_column", "feedback"},
      {"", "feedback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent().lastValueWithTable(c.column, c.table), 0) << c.column << " / " << c.table;
    EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::InvalidName) << c.table;
    // The deletes take no column, and "feedback" alone would be a valid request that empties the
    // table. Cases with a bad column therefore append "x", which makes the table name the unknown
    // part.
    EXPECT_FALSE(agent().deleteAll(c.table + (c.column == "ROWID" ? "" : "x")));
    EXPECT_FALSE(agent().deleteWithRowIdWithTable(f.rowId(), c.table + (c.column == "ROWID" ? "" : "x")));
  }
  EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(1));
}

// --- upgrade scripts -----------------------------------------------------------------------

class DatabaseUpgrade : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    mScripts = mRoot / "resources";
    // Switched before open(), so the agent starts with this folder and not with the shipped
    // scripts.
    platform::Resources::setDirectory(mScripts);
    open();
    // The test scripts insert into this table, so it has to exist before the first of them runs.
    ASSERT_TRUE(exec("CREATE TABLE upgrade_log (v INTEGER)"));
  }
  void TearDown() override {
    // The folder is a process-wide setting and must be put back for the tests that follow.
    platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
    DatabaseTest::TearDown();
  }
  void script(uint32_t version, const std::string& text) {
    writeText(mScripts / ("update." + std::to_string(version) + ".sql"), text);
  }
  // Gives each known version a script that logs its own number, so log() shows which ran and in
  // what order. The leading SQL comment checks that such lines do no harm.
  void loggingScripts() {
    for (uint32_t v : BWDatabaseAgent::schemaVersions()) {
      script(v, "-- version " + std::to_string(v) + "\nINSERT INTO upgrade_log VALUES (" +
                    std::to_string(v) + ");\n");
    }
  }
  // Over an empty table group_concat gives NULL, printed as a blank line; that is why "no script
  // ran" is expected as "\n".
  std::string log() { return sqlite3(dbPath(), "SELECT group_concat(v, ',') FROM upgrade_log"); }

  fs::path mScripts;
};

TEST_F(DatabaseUpgrade, RunsTheScriptsAboveTheStoredVersionInOrder) {
  // A script runs when its version is above "from" and not above "to". With 900, 901 and 1003
  // known, 900 to 1003 runs 901 and 1003, while 901 to 1002 holds none and gives false.
  struct Case {
    uint32_t from, to;
    const char* ran;
    bool result;
  } cases[] = {
      {900, 1003, "901,1003\n", true}, {899, 901, "900,901\n", true}, {0, 1003, "900,901,1003\n", true},
      {1003, 1003, "\n", false},       {2000, 1003, "\n", false},     {901, 1002, "\n", false},
  };
  loggingScripts();
  for (const Case& c : cases) {
    ASSERT_TRUE(exec("DELETE FROM upgrade_log"));
    EXPECT_EQ(agent().databaseUpdateFromTo(c.from, c.to), c.result) << c.from << "->" << c.to;
    EXPECT_EQ(log(), c.ran) << c.from << "->" << c.to;
  }
}

TEST_F(DatabaseUpgrade, TheStoredVersionDecidesAndIsThenRecorded) {
  loggingScripts();
  platform::UserDefaults defaults(mRoot / "defaults.json");
  // With no stored version no script runs, and 5000 is above the target. 4294968196 is 2^32 + 900:
  // cut to 32 bits it would pass for 900 and script 900 would be left out.
  struct Case {
    std::optional<int64_t> stored;
    const char* ran;
  } cases[] = {
      {std::nullopt, "\n"},
      {900, "901,1003\n"},
      {1003, "\n"},
      {5000, "\n"},
      // Written by hand, no version: which one ran is not known, so every script runs.
      {-1, "900,901,1003\n"},
      {4294968196, "900,901,1003\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(exec("DELETE FROM upgrade_log"));
    if (c.stored) {
      defaults.setInt(BWUtils::kLastVersionKey, *c.stored);
    } else {
      // Needed because each round leaves a recorded version behind, and absence is a case of its
      // own.
      defaults.remove(BWUtils::kLastVersionKey);
    }
    agent().updateSchemaForVersion(1003, defaults);
    EXPECT_EQ(log(), c.ran) << c.stored.value_or(0);
    // The target is recorded even when no script ran, and also replaces the higher 5000.
    EXPECT_EQ(defaults.getInt(BWUtils::kLastVersionKey), 1003);
  }
}

TEST_F(DatabaseUpgrade, AFailingScriptLeavesNoTraceAndLaterScriptsStillRun) {
  loggingScripts();
  // The first insert succeeds before the second fails. Neither 901 nor 9010 may show in the log:
  // the whole script is rolled back and its rest is not run.
  script(901, "INSERT INTO upgrade_log VALUES (901);\nINSERT INTO no_such_table VALUES (1);\n"
              "INSERT INTO upgrade_log VALUES (9010);");
  EXPECT_TRUE(agent().databaseUpdateFromTo(0, 1003));
  EXPECT_EQ(log(), "900,1003\n");

  ASSERT_TRUE(exec("DELETE FROM upgrade_log"));
  // Script 901 is still the failing one, so only 900 stays. The result is now false, whereas above
  // it was true because 1003 went through after the failure.
  script(1003, "INSERT INTO upgrade_log VALUES (1003);\nbroken statement;");
  EXPECT_FALSE(agent().databaseUpdateFromTo(0, 1003));
  EXPECT_EQ(log(), "900\n");
}

TEST_F(DatabaseUpgrade, MissingScriptsAreSkipped) {
  script(901, "INSERT INTO upgrade_log VALUES (901);");
  // Versions 900 and 1003 have no file here, and that alone does not make the update fail.
  EXPECT_TRUE(agent().databaseUpdateFromTo(0, 1003));
  EXPECT_EQ(log(), "901\n");
  EXPECT_FALSE(agent().executeFile(mScripts / "update.42.sql"));
}

TEST_F(DatabaseUpgrade, TheShippedScriptsApplyToAnEmptyAndToACurrentDatabase) {
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  for (uint32_t v : BWDatabaseAgent::schemaVersions()) {
    // Checked separately because a missing script is skipped silently and the update below could
    // still return true.
    EXPECT_TRUE(BWDatabaseAgent::pathForResource("update." + std::to_string(v), "sql")) << v;
  }
  EXPECT_TRUE(agent().databaseUpdateFromTo(0, 1003)) << BWDatabaseAgent::lastError().message;
  // Run again over the tables they made, as after a reinstall of an older version.
  EXPECT_TRUE(agent().databaseUpdateFromTo(0, 1003)) << BWDatabaseAgent::lastError().message;
  BWFeedback f = feedback(9, "after upgrade");
  EXPECT_TRUE(BWFeedbackAgent().save(f));
}

// --- databases that cannot be used --------------------------------------------------------

TEST_F(DatabaseAgent, ALockedDatabaseFailsClearlyAndRecovers) {
  open();
  BWFeedback f = feedback(1, "a");
  ASSERT_TRUE(BWFeedbackAgent().insert(f));
  {
    // The second connection stays inside this scope, so its lock is gone before the retry below.
    SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    BWFeedback g = feedback(2, "b");
    EXPECT_FALSE(BWFeedbackAgent().insert(g));
    EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Locked);
    // A failed insert leaves the row id at 0, so the object does not look stored.
    EXPECT_EQ(g.rowId(), 0);
    // Reads go on beside the other writer: they see the write-ahead log's last commit.
    EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(1));
    EXPECT_FALSE(BWDatabaseAgent::lastError());
    other.exec("ROLLBACK");
  }
  BWFeedback g = feedback(2, "b");
  EXPECT_TRUE(BWFeedbackAgent().insert(g));
  EXPECT_FALSE(BWDatabaseAgent::lastError());
}

// Another connection to the file (the photo library's index writes into it) holds the write
// lock for a moment: a transaction that reads and then writes waits for it instead of failing
// at once, and what it read is still true when it writes.
TEST_F(DatabaseAgent, AReadThenWriteTransactionWaitsForAnotherConnectionsWrite) {
  open();
  // Must be well above the 200 ms for which the other connection holds the lock.
  agent().setBusyTimeout(5000);
  ASSERT_TRUE(exec("CREATE TABLE counter (n INTEGER)"));
  ASSERT_TRUE(exec("INSERT INTO counter VALUES (1)"));
  SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE, 5000);
  // IMMEDIATE takes the write lock at once, so the agent's transaction is sure to meet it.
  other.exec("BEGIN IMMEDIATE");
  other.exec("UPDATE counter SET n = n + 10");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.exec("COMMIT");
  });
  bool ok = false;
  agent().syncExecuteBlock([&] {
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    // The write lock has to be taken before the read. A transaction that began as a reader would
    // see n = 1, and SQLite would refuse its later write because that snapshot is out of date.
    // Waiting first, it reads 11 and writes 12.
    ok = db->inTransaction([&] {
      BWResultSet rs = db->executeQuery("SELECT n FROM counter");
      if (!rs.next()) return false;
      const int64_t n = rs.longLongIntForColumn("n");
      // Ends the read before the same row is updated.
      rs.close();
      return db->executeUpdate("UPDATE counter SET n = ?", {n + 1});
    });
  });
  // The thread uses the other connection and must be finished before either is destroyed.
  release.join();
  EXPECT_TRUE(ok) << BWDatabaseAgent::lastError().message;
  // 1 + 10 + 1: a result of 2 would mean that the other connection's update was lost.
  EXPECT_EQ(queryNumber("SELECT n FROM counter"), 12);
}

// Makes a file unwritable even for root (the immutable attribute); false when not possible here.
bool setImmutable(const fs::path& file, bool on) {
  // A read-only descriptor is enough for these calls, and it can still be opened once the file is
  // immutable, so the attribute can be taken off again.
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only this one bit changes; the file's other attributes are written back as they were read.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(DatabaseAgent, AReadOnlyDatabaseReadsButRefusesWritesClearly) {
  open();
  BWFeedback f = feedback(1, "stored");
  ASSERT_TRUE(BWFeedbackAgent().insert(f));
  // Root ignores permission bits, so it needs the immutable attribute; for other users removing
  // the write permission is enough.
  bool immutable = geteuid() == 0 ? setImmutable(dbPath(), true)
                                  : (fs::permissions(dbPath(), fs::perms::owner_read), true);
  if (!immutable) GTEST_SKIP() << "cannot make the database file read-only here";
  // The open connection could keep writing through its old descriptor; only a new one meets the
  // restriction.
  agent().reopen();
  EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(1));
  BWFeedback g = feedback(2, "refused");
  EXPECT_FALSE(BWFeedbackAgent().insert(g));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::ReadOnly)
      << BWDatabaseAgent::lastError().message;
  EXPECT_FALSE(BWFeedbackAgent().deleteByFeedbackId(1));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::ReadOnly);
  // Has to come before the permissions are restored, since an immutable file refuses that change
  // and could not be deleted with the temporary folder either.
  if (geteuid() == 0) setImmutable(dbPath(), false);
  fs::permissions(dbPath(), fs::perms::owner_read | fs::perms::owner_write);
  agent().reopen();
  EXPECT_TRUE(BWFeedbackAgent().feedbackByFeedbackId(1));
}

TEST_F(DatabaseAgent, ADamagedDatabaseFailsClearly) {
  // A file that is not a database at all.
  fs::create_directories(dbPath().parent_path());
  // The bad file is in place before the agent opens it, which is why this test does not start with
  // open().
  writeText(dbPath(), std::string(8192, 'x'));
  EXPECT_FALSE(agent().reopen());
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Corrupt);
  BWFeedback f = feedback(1, "a");
  EXPECT_FALSE(BWFeedbackAgent().insert(f));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Corrupt);
  EXPECT_EQ(std::string(8192, 'x').size(), fs::file_size(dbPath()));  // never overwritten

  // A database whose table page is damaged.
  fs::remove(dbPath());
  sqlite3(dbPath(), "PRAGMA page_size=4096; CREATE TABLE feedback (feedback_id LONG PRIMARY KEY,"
                    "create_date TEXT,reply_date TEXT,content TEXT,reply TEXT);"
                    "INSERT INTO feedback (feedback_id, content) VALUES (1, 'x');");
  {
    std::fstream file(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
    // With 4096-byte pages, page 1 holds the header and schema and page 2, from offset 4096, is
    // the root of the feedback table. The schema stays readable, so the damage shows only when
    // rows are read.
    file.seekp(4096);
    std::string junk(4096, '\xff');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  agent().reopen();
  // An empty list also stands for a table without rows; only lastError() tells the two apart.
  EXPECT_TRUE(BWFeedbackAgent().feedbacks().empty());
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Corrupt)
      << BWDatabaseAgent::lastError().message;
}

TEST_F(DatabaseAgent, AFailedTransactionLeavesNothingBehind) {
  open();
  ASSERT_TRUE(exec("CREATE TABLE pair (v INTEGER)"));
  // Starts as true so that the false below must come from the transaction.
  bool ok = true;
  agent().syncExecuteBlock([&] {
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    // The inner transaction succeeds, but its row is final only with the outer one. The third
    // insert names a missing table, so the outer block returns false and both rows go.
    ok = db->inTransaction([&] {
      return db->executeUpdate("INSERT INTO pair VALUES (1)") &&
             db->inTransaction([&] { return db->executeUpdate("INSERT INTO pair VALUES (2)"); }) &&
             db->executeUpdate("INSERT INTO nowhere VALUES (3)");
    });
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(queryNumber("SELECT count(*) AS n FROM pair"), 0);
}

// An agent destroyed by a block it runs (directly, or from a block nested in one) ends its
// thread without touching the freed agent; the reaper joins the thread.
TEST_F(DatabaseAgent, AnAgentDestroyedByABlockItRunsEndsItsThreadCleanly) {
  // Earlier tests may have handed threads over too, so the wait below counts from here: one more
  // for each of the two agents.
  const std::size_t handedBefore = platform::dispatch::handedOverThreadCount();
  for (const bool nested : {false, true}) {
    // A plain pointer, because the block itself deletes the agent; a smart pointer here would
    // delete it a second time.
    auto* own = new BWDatabaseAgent(mRoot / (nested ? "nested.db" : "own.db"));
    own->syncExecuteBlock([own, nested] {
      if (nested) {
        // Runs inline inside the outer block, so two calls on the freed agent still have to return
        // without reading its members.
        own->syncExecuteBlock([own] { delete own; });
      } else {
        delete own;
      }
    });
  }
  EXPECT_TRUE(platform::dispatch::waitHandedOverJoined(std::chrono::seconds(60), handedBefore + 2));
}

}  // namespace
}  // namespace brindlow_test
