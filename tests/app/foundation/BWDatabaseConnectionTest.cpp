#include "app/foundation/database/BWDatabaseConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace brindlow_test {
namespace {

namespace fs = std::filesystem;

// A connection of the test's thread over a database file of its own.
class DatabaseConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    mFolder = fs::temp_directory_path() /
              ("brindlow-connection-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(mFolder);
    fs::create_directories(mFolder);
    db = std::make_unique<BWDatabaseConnection>(mFolder / "test.db", 100);
    ASSERT_TRUE(db->isOpen());
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)"));
  }

  void TearDown() override {
    db.reset();
    std::error_code ec;
    fs::remove_all(mFolder, ec);
  }

  // The values of column b, ordered by a.
  std::vector<std::string> column(const std::string& name = "b") {
    std::vector<std::string> values;
    BWResultSet rs = db->executeQuery("SELECT * FROM t ORDER BY a");
    while (rs.next()) values.push_back(rs.stringForColumn(name).value_or("<null>"));
    return values;
  }

  fs::path mFolder;
  std::unique_ptr<BWDatabaseConnection> db;
};

TEST_F(DatabaseConnection, AStatementIsPreparedOnceAndKeepsNoArgumentOfAnEarlierUse) {
  const uint64_t before = db->statementsPrepared();
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?)";
  ASSERT_TRUE(db->executeUpdate(insert, {int64_t{1}, std::string("one")}));
  // Fewer arguments than before: the missing one is NULL, not the earlier use's value.
  ASSERT_TRUE(db->executeUpdate(insert, {int64_t{2}}));
  ASSERT_TRUE(db->executeUpdate(insert, {int64_t{3}, std::string("three")}));
  EXPECT_EQ(column(), (std::vector<std::string>{"one", "<null>", "three"}));
  EXPECT_EQ(column(), (std::vector<std::string>{"one", "<null>", "three"}));
  // The insert and the query: each text prepared once.
  EXPECT_EQ(db->statementsPrepared() - before, 2u);
  EXPECT_EQ(db->liveStatementCount(), static_cast<int>(db->cachedStatementCount()));
}

TEST_F(DatabaseConnection, TheSameQueryNestedInItsOwnLoopReadsOnItsOwn) {
  for (int64_t a : {1, 2, 3}) {
    ASSERT_TRUE(db->executeUpdate("INSERT INTO t (a, b) VALUES (?, ?)", {a, std::to_string(a)}));
  }
  const std::string query = "SELECT a FROM t WHERE a >= ? ORDER BY a";
  std::vector<std::string> pairs;
  BWResultSet outer = db->executeQuery(query, {int64_t{2}});
  while (outer.next()) {
    BWResultSet inner = db->executeQuery(query, {int64_t{1}});
    while (inner.next()) {
      pairs.push_back(std::to_string(outer.intForColumn("a")) +
                      std::to_string(inner.intForColumn("a")));
    }
  }
  outer.close();
  EXPECT_EQ(pairs, (std::vector<std::string>{"21", "22", "23", "31", "32", "33"}));
  // Both copies came back; one is kept, the other finalised.
  EXPECT_EQ(db->liveStatementCount(), static_cast<int>(db->cachedStatementCount()));
}

TEST_F(DatabaseConnection, TheCacheKeepsTheMostRecentlyUsedStatementsUpToItsCapacity) {
  db->setStatementCacheCapacity(4);
  EXPECT_LE(db->cachedStatementCount(), 4u);
  auto query = [&](int n) {
    BWResultSet rs = db->executeQuery("SELECT " + std::to_string(n) + " AS n");
    return rs.next() ? rs.intForColumn("n") : -1;
  };
  for (int n = 0; n < 10; ++n) EXPECT_EQ(query(n), n);
  EXPECT_EQ(db->cachedStatementCount(), 4u);
  EXPECT_EQ(db->liveStatementCount(), 4);
  uint64_t prepared = db->statementsPrepared();
  EXPECT_EQ(query(9), 9);  // among the last four: reused
  EXPECT_EQ(db->statementsPrepared(), prepared);
  EXPECT_EQ(query(0), 0);  // long evicted: prepared again
  EXPECT_EQ(db->statementsPrepared(), prepared + 1);
  EXPECT_EQ(db->cachedStatementCount(), 4u);

  // A capacity of none keeps nothing, and everything still runs.
  db->setStatementCacheCapacity(0);
  EXPECT_EQ(db->cachedStatementCount(), 0u);
  EXPECT_EQ(db->liveStatementCount(), 0);
  prepared = db->statementsPrepared();
  EXPECT_EQ(query(9), 9);
  EXPECT_EQ(query(9), 9);
  EXPECT_EQ(db->statementsPrepared(), prepared + 2);
  EXPECT_EQ(db->liveStatementCount(), 0);
}

TEST_F(DatabaseConnection, KeptStatementsFollowChangesOfTheSchema) {
  ASSERT_TRUE(db->executeUpdate("INSERT INTO t (a, b) VALUES (1, 'x')"));
  EXPECT_EQ(column(), std::vector<std::string>{"x"});

  // A column added after the query was kept is one of its columns at the next use.
  ASSERT_TRUE(db->executeUpdate("ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'new'"));
  EXPECT_EQ(column("c"), std::vector<std::string>{"new"});

  // A kept statement does not hold its table: the table can go, and the query then fails
  // clearly, then reads the table made again under the same name.
  ASSERT_TRUE(db->executeUpdate("DROP TABLE t")) << db->lastError().message;
  EXPECT_TRUE(column().empty());
  EXPECT_EQ(db->lastError().kind, BWDatabaseErrorKind::Other);
  EXPECT_NE(db->lastError().message.find("no such table"), std::string::npos);
  db->clearError();
  ASSERT_TRUE(db->executeUpdate("CREATE TABLE t (a INTEGER PRIMARY KEY, d TEXT)"));
  ASSERT_TRUE(db->executeUpdate("INSERT INTO t (a, d) VALUES (1, 'y')"));
  EXPECT_EQ(column("d"), std::vector<std::string>{"y"});
  EXPECT_EQ(column("b"), std::vector<std::string>{"<null>"});  // no such column any more
  EXPECT_FALSE(db->lastError());
}

TEST_F(DatabaseConnection, AFailedUseLeavesTheStatementUsable) {
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?)";
  ASSERT_TRUE(db->executeUpdate(insert, {int64_t{1}, std::string("one")}));
  EXPECT_FALSE(db->executeUpdate(insert, {int64_t{1}, std::string("again")}));
  EXPECT_EQ(db->lastError().kind, BWDatabaseErrorKind::Constraint);
  // More arguments than the statement takes: refused before it runs.
  EXPECT_FALSE(db->executeUpdate(insert, {int64_t{5}, std::string("five"), int64_t{0}}));
  EXPECT_NE(db->lastError().kind, BWDatabaseErrorKind::None);
  db->clearError();
  EXPECT_TRUE(db->executeUpdate(insert, {int64_t{2}, std::string("two")}));
  EXPECT_EQ(column(), (std::vector<std::string>{"one", "two"}));
  // Text that holds no statement, and text that is no statement, fail without a throw.
  EXPECT_FALSE(db->executeUpdate("  -- nothing"));
  EXPECT_FALSE(db->executeUpdate("SELEKT 1"));
  BWResultSet bad = db->executeQuery("SELECT * FROM missing");
  EXPECT_FALSE(bad.next());
  EXPECT_TRUE(db->lastError());
}

TEST_F(DatabaseConnection, ClosingFinalisesEveryKeptStatement) {
  {
    BWResultSet mode = db->executeQuery("PRAGMA journal_mode = WAL");
    ASSERT_TRUE(mode.next());
    ASSERT_EQ(mode.stringForColumn("journal_mode").value_or(""), "wal");
  }
  ASSERT_TRUE(db->executeUpdate("INSERT INTO t (a, b) VALUES (1, 'x')"));
  EXPECT_EQ(column(), std::vector<std::string>{"x"});
  ASSERT_GT(db->cachedStatementCount(), 0u);
  ASSERT_EQ(db->liveStatementCount(), static_cast<int>(db->cachedStatementCount()));
  ASSERT_TRUE(fs::exists(mFolder / "test.db-wal"));
  db->close();
  EXPECT_FALSE(db->isOpen());
  EXPECT_EQ(db->cachedStatementCount(), 0u);
  // The last connection to a logged database removes its log only when it really closes,
  // which SQLite refuses while any statement of it is left.
  EXPECT_FALSE(fs::exists(mFolder / "test.db-wal"));
  EXPECT_FALSE(db->executeUpdate("INSERT INTO t (a, b) VALUES (2, 'y')"));
  EXPECT_EQ(db->lastError().kind, BWDatabaseErrorKind::NotOpen);
}

}  // namespace
}  // namespace brindlow_test
