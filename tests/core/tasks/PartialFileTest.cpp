// The folders albums and folders are received into, the removal of partial downloads that
// nothing resumed for too long, and the writing of a partial file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/channel/wire/ErrorCode.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/PartialWriter.h"
#include "fixtures/LogCapture.h"
#include "fixtures/TempDir.h"

namespace {

namespace fs = std::filesystem;
using sdk::common::StringToWString;
using sdk::tasks::OfferIdentity;
using sdk::tasks::PartialFile;
using testing_support::LogCapture;
using testing_support::TempDir;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::wstring wide(const fs::path& path) { return StringToWString(path.string()); }

// Sets the last write of the entry (a link's own, not its target's).
void age(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::system_clock::to_time_t(when);
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// A folder is received under its name when that is free; a name taken by another offer's
// folder, or by a folder that is not ours at all, gives the next free "name (n)"; the same
// offer, cut short, continues in its own folder; once it completed (its record forgotten), the
// same offer again is a new folder.
TEST(ReceivedFolders, ATakenNameGivesTheNextFreeOneAndOnlyTheSameOfferContinues) {
  TempDir dir;
  const fs::path target = dir.path() / "file" / "pack";
  const OfferIdentity v1{"peer", "NSDocumentDirectory:/v1/pack", 10, 1600000000};
  const OfferIdentity v2{"peer", "NSDocumentDirectory:/v2/pack", 12, 1600000000};
  const OfferIdentity other{"someone-else", v1.contentId, v1.size, v1.modified};

  struct Step {
    const char* what;
    OfferIdentity offer;
    const char* folder;
    bool continued;
  } steps[] = {
      {"first offer: its name", v1, "pack", false},
      {"the same offer again: continued", v1, "pack", true},
      {"another folder of that name", v2, "pack (1)", false},
      {"the same folder from another device", other, "pack (2)", false},
      {"the second offer again: continued", v2, "pack (1)", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    bool continued = !step.continued;
    const std::wstring folder = PartialFile::folderFor(wide(target), step.offer, &continued);
    EXPECT_EQ(folder, wide(target.parent_path() / step.folder));
    EXPECT_EQ(continued, step.continued);
    EXPECT_TRUE(fs::is_directory(target.parent_path() / step.folder));
  }
  // Completed: the next offer of it is a new folder.
  PartialFile::forget(wide(target));
  bool continued = true;
  EXPECT_EQ(PartialFile::folderFor(wide(target), v1, &continued),
            wide(target.parent_path() / "pack (3)"));
  EXPECT_FALSE(continued);

  // A folder of someone else's (no record of ours beside it) is never received into, nor is
  // one whose "record" is not one of ours.
  const fs::path mine = dir.path() / "file" / "mine";
  fs::create_directories(mine);
  write(dir.path() / "file" / ".mine (1).offer", "not a record");
  fs::create_directories(dir.path() / "file" / "mine (1)");
  EXPECT_EQ(PartialFile::folderFor(wide(mine), v1, &continued),
            wide(dir.path() / "file" / "mine (2)"));
  EXPECT_FALSE(continued);
  EXPECT_EQ(testing_support::readText(dir.path() / "file" / ".mine (1).offer"), "not a record");
}

// At start, partial downloads untouched since the cutoff go (each logged), recent ones and
// what is not ours stay; an old received folder is only forgotten, never removed.
TEST(ReceivedFolders, PartialDownloadsOlderThanTheCutoffAreRemovedAndLogged) {
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const auto old = now - std::chrono::hours(24 * 8);
  const auto cutoff = now - std::chrono::hours(24 * 7);
  const OfferIdentity offer{"peer", "id", 5, 1600000000};
  auto partial = [&](const fs::path& temp, std::chrono::system_clock::time_point when) {
    const fs::path record = sdk::common::WStringToString(PartialFile::recordPath(wide(temp)));
    write(temp, "12");
    write(record, PartialFile::recordText(offer));
    age(temp, when);
    age(record, when);
  };
  const fs::path root = dir.path() / "Received";
  partial(root / "file" / "old.bin.tmp", old);
  partial(root / "file" / "deep" / "older.bin.tmp", old);
  partial(root / "file" / "new.bin.tmp", now);
  write(root / "file" / "user.bin.tmp", "mine");  // no record: not ours
  age(root / "file" / "user.bin.tmp", old);
  fs::create_directories(root / "file" / "pack");
  write(root / "file" / "pack" / "a.txt", "a");
  write(root / "file" / ".pack.offer", PartialFile::recordText(offer));
  age(root / "file" / ".pack.offer", old);
  age(root / "file" / "pack", old);

  LogCapture log;
  EXPECT_EQ(PartialFile::removeOlderThan(wide(root), cutoff, true), 2);
  EXPECT_FALSE(fs::exists(root / "file" / "old.bin.tmp"));
  EXPECT_FALSE(fs::exists(root / "file" / ".old.bin.tmp.offer"));
  EXPECT_FALSE(fs::exists(root / "file" / "deep" / "older.bin.tmp"));
  EXPECT_TRUE(fs::exists(root / "file" / "new.bin.tmp"));
  EXPECT_TRUE(fs::exists(root / "file" / ".new.bin.tmp.offer"));
  EXPECT_EQ(testing_support::readText(root / "file" / "user.bin.tmp"), "mine");
  EXPECT_EQ(testing_support::readText(root / "file" / "pack" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(root / "file" / ".pack.offer"));
  EXPECT_EQ(log.count("removed the partial download"), 2);

  // Not recursive: only the folder itself (the multipeer transport's temporary folder).
  partial(root / "top.tmp", old);
  partial(root / "file" / "again.tmp", old);
  EXPECT_EQ(PartialFile::removeOlderThan(wide(root), cutoff, false), 1);
  EXPECT_TRUE(fs::exists(root / "file" / "again.tmp"));
}

// The writer both transports write a received file's bytes with: it keeps exactly the bytes
// counted for the offer (cutting off what an earlier, longer attempt left after them), appends
// after them, refuses a file shorter than the count, and never writes through a link at the
// temporary file's name.
TEST(PartialWriter, KeepsTheCountedBytesAndAppendsAfterThem) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string before;  // the file's bytes; "@" for a link to another file
    int64_t kept;
    int result;
    std::string after;  // once "ab" was appended
  } cases[] = {
      {"a new file", "", 0, sdk::channel::ERROR_CODE_SUCCESS, "ab"},
      {"all bytes kept", "xyz", 3, sdk::channel::ERROR_CODE_SUCCESS, "xyzab"},
      {"bytes beyond the count", "xyz!!!", 3, sdk::channel::ERROR_CODE_SUCCESS, "xyzab"},
      {"fewer bytes than counted", "xy", 3, sdk::channel::ERROR_CODE_BAD_FILE, "xy"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path temp = dir.path() / ("f" + std::to_string(n++) + ".tmp");
    if (!c.before.empty()) write(temp, c.before);
    sdk::tasks::PartialWriter out;
    ASSERT_EQ(out.open(wide(temp)), 0);
    EXPECT_EQ(out.keep(c.kept), c.result);
    if (c.result == sdk::channel::ERROR_CODE_SUCCESS) {
      EXPECT_EQ(out.append("ab", 2), 0);
      EXPECT_EQ(out.length(), c.kept + 2);
      EXPECT_EQ(out.flush(), 0);
    }
    out.close();
    EXPECT_EQ(testing_support::readText(temp), c.after);
  }

  const fs::path elsewhere = dir.path() / "elsewhere";
  write(elsewhere, "mine");
  const fs::path link = dir.path() / "link.tmp";
  fs::create_symlink(elsewhere, link);
  sdk::tasks::PartialWriter out;
  EXPECT_EQ(out.open(wide(link)), ELOOP);
  EXPECT_FALSE(out.isOpen());
  EXPECT_EQ(testing_support::readText(elsewhere), "mine");
}

}  // namespace
