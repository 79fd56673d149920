// The index's move out of a database it once shared with other tables, with the process
// killed at each point of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <set>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using namespace platform::photos;
using Step = PhotoLibrary::IndexMoveStep;
using testing_support::TempDir;

namespace {

// The ids a database file marks as written by this program; none when it holds no such
// table, or (index) when it is not a complete index file.
std::set<std::string> marks(const fs::path& db, bool index) {
  std::set<std::string> ids;
  if (!fs::exists(db)) return ids;
  // Read-write: a transaction a killed process left open is rolled back first.
  SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
  if (index && d.execAndGet("PRAGMA user_version").getInt() != 1) return ids;
  if (!d.tableExists("photo_written")) return ids;
  SQLite::Statement q(d, "SELECT id FROM photo_written");
  while (q.executeStep()) ids.insert(q.getColumn(0).getString());
  return ids;
}

bool hasIndexTables(const fs::path& db) {
  SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
  return d.tableExists("photo_asset") || d.tableExists("photo_written");
}

class PhotoLibraryIndexTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "lib"; }
  fs::path appDb() const { return dir.path() / "support" / "app.db"; }
  fs::path indexDb() const { return dir.path() / "support" / "index.db"; }
  std::unique_ptr<PhotoLibrary> open() {
    return std::make_unique<PhotoLibrary>(root(), indexDb(), appDb());
  }

  // A photo copied into the album Trip by the library; its asset.
  Asset write(PhotoLibrary& lib, const std::string& name, int width) {
    const fs::path source = dir.path() / "in" / name;
    fs::create_directories(source.parent_path());
    testing_support::writeBytes(source, *testing_support::splitPicture(width, 8).encodeJpeg(80));
    std::error_code ec;
    auto asset = lib.writeFile(source, "Trip", &ec);
    EXPECT_TRUE(asset) << ec.message();
    return asset.value_or(Asset{});
  }

  // A home from before the index had a file of its own: the index's tables in the
  // application's database beside a table of the application's, two photos this program
  // wrote and one of the user's in the same album.
  void makeOldHome() {
    {
      PhotoLibrary old(root(), appDb());
      ours = {write(old, "a.JPG", 16).id, write(old, "b.JPG", 24).id};
      testing_support::writeBytes(root() / "Trip" / "mine.JPG",
                                  *testing_support::splitPicture(32, 8).encodeJpeg(80));
      ASSERT_TRUE(old.scan());
      for (const Asset& asset : old.albumAssets("Trip")) {
        if (asset.name() == "mine.JPG") users = asset.id;
      }
      ASSERT_FALSE(users.empty());
    }
    SQLite::Database app(appDb().string(), SQLite::OPEN_READWRITE);
    app.exec("CREATE TABLE item (name TEXT); INSERT INTO item VALUES ('kept')");
  }

  // Opens the library in a child process that is killed (SIGKILL) when the move passes step.
  void openKilledAt(Step step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PhotoLibrary::setIndexMoveObserver([step](Step passed) {
        if (passed == step) ::raise(SIGKILL);
      });
      PhotoLibrary lib(root(), indexDb(), appDb());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached";
  }

  TempDir dir;
  std::set<std::string> ours;  // the old home's photos this program wrote
  std::string users;           // the old home's photo of the user's
};

TEST_F(PhotoLibraryIndexTest, TheIndexMovesToItsOwnFileWithItsMarksWhereverTheMoveIsCut) {
  struct Case {
    const char* name;
    bool oldHome;
    std::optional<Step> killedAt;
  };
  const Case cases[] = {
      {"a fresh home", false, std::nullopt},
      {"an old home", true, std::nullopt},
      {"killed with the rows copied, not committed", true, Step::Copied},
      {"killed after the commit, the old tables still there", true, Step::Committed},
      {"killed right after the old tables were dropped", true, Step::Dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    ours.clear();
    users.clear();
    if (c.oldHome) makeOldHome();

    if (c.killedAt) {
      openKilledAt(*c.killedAt);
      // At every point one complete copy of the marks is the one in use: the old tables
      // until the new file has its version, the new file from then on.
      const auto inIndex = marks(indexDb(), true);
      const bool moved = *c.killedAt != Step::Copied;
      EXPECT_EQ(inIndex, moved ? ours : std::set<std::string>{});
      EXPECT_EQ(marks(appDb(), false),
                *c.killedAt == Step::Dropped ? std::set<std::string>{} : ours);
    }

    auto lib = open();
    std::set<std::string> expected = ours;
    const std::string later = write(*lib, "c.JPG", 40).id;
    expected.insert(later);
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(lib->isWritten(later));
    for (const std::string& id : ours) {
      EXPECT_TRUE(lib->isWritten(id)) << id;
      const auto asset = lib->assetForId(id);
      ASSERT_TRUE(asset) << id;
      EXPECT_EQ(asset->relativePath.rfind("Trip/", 0), 0u) << asset->relativePath;
    }
    if (c.oldHome) {
      EXPECT_FALSE(hasIndexTables(appDb()));
      SQLite::Database app(appDb().string(), SQLite::OPEN_READONLY);
      EXPECT_EQ(app.execAndGet("SELECT name FROM item").getString(), "kept");
      // The marks still tell this program's copies from the user's photo.
      EXPECT_FALSE(lib->isWritten(users));
    } else {
      // Nothing to move from, and nothing made there.
      EXPECT_FALSE(fs::exists(appDb()));
    }
    lib.reset();

    // A second open finds the index complete: no copy, no drop, every mark as it was.
    std::vector<Step> steps;
    PhotoLibrary::setIndexMoveObserver([&steps](Step step) { steps.push_back(step); });
    auto again = open();
    PhotoLibrary::setIndexMoveObserver(nullptr);
    EXPECT_EQ(steps, std::vector<Step>{Step::Committed});
    again.reset();
    EXPECT_EQ(marks(indexDb(), true), expected);
  }
}

}  // namespace
