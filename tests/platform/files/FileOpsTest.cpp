/*
 * Runs the platform::files operations on real files in temporary folders and checks both the
 * returned result and what is left on disk. Several rules recur: a refused move leaves both sides
 * unchanged, a copy or move keeps a symbolic link as a link, and finished or failed writes leave
 * no stray temporaries. The no-replace move is tested through two function pointers, so one test
 * body covers moveNoReplace and its fallback alike. The tests share no state, since each makes its
 * own folders.
 */
#include "platform/files/FileOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
namespace files = platform::files;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

using MoveFunction = bool (*)(const fs::path&, const fs::path&);

// The wrapper gives the call exactly two parameters: moveNoReplace also takes an optional error
// pointer, and a function pointer cannot carry a default argument.
bool moveWithRename(const fs::path& a, const fs::path& b) { return files::moveNoReplace(a, b); }
// Calls the fallback directly, so it is exercised whatever route moveNoReplace takes on this
// machine. Its result is 0 on success, turned here into the bool that MoveFunction expects.
bool moveWithFallback(const fs::path& a, const fs::path& b) {
  return files::detail::renameNoReplaceFallback(a, b) == 0;
}

class MoveNoReplace : public ::testing::TestWithParam<MoveFunction> {};

// After a refusal both files are read back: an intact target is not enough, because the source
// must not be lost either.
TEST_P(MoveNoReplace, NeverReplacesAFileOrFolderAndMovesIntoFreeNames) {
  TempDir dir;
  MoveFunction move = GetParam();
  writeText(dir.path() / "a.txt", "new");
  writeText(dir.path() / "b.txt", "old");
  EXPECT_FALSE(move(dir.path() / "a.txt", dir.path() / "b.txt"));
  EXPECT_EQ(readText(dir.path() / "b.txt"), "old");
  EXPECT_EQ(readText(dir.path() / "a.txt"), "new");

  // A folder onto an existing empty folder, and a file onto a folder: both refused.
  fs::create_directories(dir.path() / "src" / "inner");
  writeText(dir.path() / "src" / "inner" / "x", "x");
  fs::create_directories(dir.path() / "empty");
  // An empty folder is the telling target, because a plain POSIX rename() of a folder silently
  // replaces an empty one.
  EXPECT_FALSE(move(dir.path() / "src", dir.path() / "empty"));
  EXPECT_TRUE(fs::exists(dir.path() / "src" / "inner" / "x"));
  EXPECT_FALSE(move(dir.path() / "a.txt", dir.path() / "empty"));

  EXPECT_TRUE(move(dir.path() / "a.txt", dir.path() / "c.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(readText(dir.path() / "c.txt"), "new");
  EXPECT_TRUE(move(dir.path() / "src", dir.path() / "dst"));
  EXPECT_EQ(readText(dir.path() / "dst" / "inner" / "x"), "x");
  EXPECT_FALSE(move(dir.path() / "missing", dir.path() / "d.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.txt"));
}

INSTANTIATE_TEST_SUITE_P(Both, MoveNoReplace, ::testing::Values(&moveWithRename, &moveWithFallback));

// rename() cannot cross file systems, so a move from here to /dev/shm has to copy and then delete.
// The test is skipped where no folder can be made there.
TEST(FileOps, MoveAcrossFileSystemsCopiesThenRemovesAndStillRefusesToReplace) {
  TempDir here;
  TempDir there("/dev/shm");
  if (!there.valid()) GTEST_SKIP() << "no second file system";
  fs::create_directories(here.path() / "tree" / "sub");
  writeText(here.path() / "tree" / "sub" / "f", "data");
  // The link is relative, so its text still fits after the whole tree has moved. Had the copy
  // followed it, a regular file would stand at the new place and the is_symlink check would fail.
  fs::create_symlink("sub/f", here.path() / "tree" / "link");
  ASSERT_TRUE(files::moveNoReplace(here.path() / "tree", there.path() / "tree"));
  EXPECT_FALSE(fs::exists(here.path() / "tree"));
  EXPECT_EQ(readText(there.path() / "tree" / "sub" / "f"), "data");
  EXPECT_TRUE(fs::is_symlink(there.path() / "tree" / "link"));

  writeText(here.path() / "g", "mine");
  writeText(there.path() / "g", "theirs");
  std::error_code ec;
  // The source may be removed only after its copy has landed, so a refused move must leave "mine"
  // where it was.
  EXPECT_FALSE(files::moveNoReplace(here.path() / "g", there.path() / "g", &ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(readText(there.path() / "g"), "theirs");
  EXPECT_EQ(readText(here.path() / "g"), "mine");
}

TEST(FileOps, CopyKeepsBytesModeAndTimeAndNeverReplaces) {
  TempDir dir;
  writeText(dir.path() / "a", std::string(200000, 'z'));
  ::chmod((dir.path() / "a").c_str(), 0640);
  // Fifty hours back is far enough that a copy stamped with the current time could not match by
  // chance.
  fs::last_write_time(dir.path() / "a", fs::file_time_type::clock::now() - std::chrono::hours(50));
  ASSERT_TRUE(files::copyItem(dir.path() / "a", dir.path() / "b"));
  EXPECT_EQ(readText(dir.path() / "b"), std::string(200000, 'z'));
  EXPECT_EQ(fs::status(dir.path() / "b").permissions(), fs::status(dir.path() / "a").permissions());
  EXPECT_EQ(fs::last_write_time(dir.path() / "b"), fs::last_write_time(dir.path() / "a"));
  writeText(dir.path() / "c", "keep");
  EXPECT_FALSE(files::copyItem(dir.path() / "a", dir.path() / "c"));
  EXPECT_EQ(readText(dir.path() / "c"), "keep");
  // No temporary files are left behind by either call.
  EXPECT_EQ(files::list(dir.path())->size(), 3u);
}

TEST(FileOps, ListingSizesAndRemovalDoNotFollowLinksOutOfTheTree) {
  TempDir dir;
  TempDir outside;
  writeText(outside.path() / "big", std::string(5000, 'o'));
  writeText(dir.path() / "t" / "a", "12345");
  writeText(dir.path() / "t" / "d" / "b", "123");
  fs::create_directory_symlink(outside.path(), dir.path() / "t" / "out");
  auto all = files::subpaths(dir.path() / "t");
  ASSERT_TRUE(all);
  // The link itself is listed as "out", but "out/big" is absent because the walk does not enter
  // it. Paths are relative to the folder asked about.
  EXPECT_EQ(*all, (std::vector<std::string>{"a", "d", "d/b", "out"}));
  // 5 bytes in a plus 3 in d/b make 8; the 5000 bytes behind the link are not counted.
  EXPECT_EQ(files::folderSize(dir.path() / "t"), 8u);
  EXPECT_EQ(files::folderSize(dir.path() / "missing"), 0u);
  EXPECT_FALSE(files::subpaths(dir.path() / "missing"));

  auto attrs = files::attributes(dir.path() / "t" / "out");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->type, files::FileType::Symlink);
  EXPECT_EQ(files::attributes(dir.path() / "t" / "a")->size, 5u);
  EXPECT_FALSE(files::attributes(dir.path() / "nothing"));

  EXPECT_TRUE(files::removeItem(dir.path() / "t"));
  EXPECT_FALSE(fs::exists(dir.path() / "t"));
  EXPECT_TRUE(fs::exists(outside.path() / "big"));
  EXPECT_TRUE(files::removeItem(dir.path() / "t"));  // already gone
}

TEST(FileOps, CreateDirectory) {
  TempDir dir;
  // The last argument says whether missing parents may be made: x does not exist yet, so false
  // fails and true succeeds.
  EXPECT_FALSE(files::createDirectory(dir.path() / "x" / "y", false));
  EXPECT_TRUE(files::createDirectory(dir.path() / "x" / "y", true));
  EXPECT_TRUE(files::createDirectory(dir.path() / "x" / "y", false));  // exists already
  writeText(dir.path() / "f", "");
  EXPECT_FALSE(files::createDirectory(dir.path() / "f", true));
  bool isDir = false;
  EXPECT_TRUE(files::fileExists(dir.path() / "x", &isDir));
  EXPECT_TRUE(isDir);
  // isDir is still true from the call before, so this also checks that fileExists writes false for
  // a plain file rather than leaving the flag alone.
  EXPECT_TRUE(files::fileExists(dir.path() / "f", &isDir));
  EXPECT_FALSE(isDir);
}

TEST(FileOps, UniquePathAndNameSplitting) {
  TempDir dir;
  EXPECT_EQ(files::uniquePath(dir.path(), "a", "txt"), dir.path() / "a.txt");
  writeText(dir.path() / "a.txt", "");
  writeText(dir.path() / "a-1.txt", "");
  EXPECT_EQ(files::uniquePath(dir.path(), "a", "txt"), dir.path() / "a-2.txt");
  writeText(dir.path() / "n", "");
  // With an empty extension the number ends the name and no dot is added.
  EXPECT_EQ(files::uniquePath(dir.path(), "n", ""), dir.path() / "n-1");

  // The split is at the last dot, but a leading dot belongs to the base. A trailing dot is
  // dropped, so "dot." splits just as "dot" would.
  struct Case {
    std::string name, base, ext;
  } cases[] = {{"a.tar.gz", "a.tar", "gz"}, {".profile", ".profile", ""}, {"noext", "noext", ""},
               {"dot.", "dot", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(files::splitName(c.name), std::make_pair(c.base, c.ext)) << c.name;
  }
}

TEST(FileOps, AtomicWriteReplacesOnlyWhenAskedAndLeavesNoTemporaries) {
  TempDir dir;
  fs::path target = dir.path() / "data.json";
  EXPECT_TRUE(files::writeAtomically(target, std::string("one")));
  std::error_code ec;
  EXPECT_FALSE(files::writeAtomically(target, std::string("two"), files::WriteMode::NoReplace, &ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(readText(target), "one");
  EXPECT_TRUE(files::writeAtomically(target, std::string("three"), files::WriteMode::Replace));
  EXPECT_EQ(readText(target), "three");
  // Missing parent folders are not created; the write fails instead.
  EXPECT_FALSE(files::writeAtomically(dir.path() / "no" / "such" / "f", std::string("x")));
  EXPECT_EQ(*files::list(dir.path()), std::vector<std::string>{"data.json"});

  auto bytes = files::readFile(target);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "three");
  // The second argument is a size limit: "three" has 5 bytes, so a limit of 4 gives no result
  // rather than the first 4 bytes.
  EXPECT_FALSE(files::readFile(target, 4));
  EXPECT_FALSE(files::readFile(dir.path()));
}

TEST(FileOps, IsWithinResolvesDotsAndLinks) {
  TempDir dir;
  TempDir outside;
  fs::create_directories(dir.path() / "base" / "in");
  fs::create_directory_symlink(outside.path(), dir.path() / "base" / "escape");
  fs::create_directory_symlink(outside.path(), dir.path() / "base" / "in" / "deep-escape");
  fs::create_directory_symlink(dir.path() / "base" / "in", dir.path() / "base" / "inward");
  fs::create_directory_symlink(dir.path() / "base", dir.path() / "base-link");
  { std::ofstream(dir.path() / "base" / "in" / "plain.txt") << "x"; }
  fs::path base = dir.path() / "base";
  // Paths need not exist to be judged. in/../../other climbs to a sibling of base, and base2
  // shares base's leading characters without lying inside it, so comparing text prefixes would be
  // wrong. A link counts by where it leads: inward stays inside, escape does not.
  struct Case {
    fs::path path;
    bool within;
  } cases[] = {
      {base, true},
      {base / "in" / "x.jpg", true},
      {base / "missing" / "deeper", true},
      {base / "in" / "plain.txt" / "under-a-file", true},
      {base / "in" / ".." / ".." / "other", false},
      {base / "escape" / "x", false},
      {base / "in" / "deep-escape" / "x", false},
      {base / "inward" / "x", true},
      {dir.path() / "base-link" / "in" / "x", true},
      {dir.path() / "base2", false},
      {outside.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::isWithin(c.path, base), c.within) << c.path;
  // The base named through a link, or with a trailing separator, is the same base.
  EXPECT_TRUE(files::isWithin(base / "in" / "x", dir.path() / "base-link"));
  EXPECT_FALSE(files::isWithin(base / "escape" / "x", dir.path() / "base-link"));
  // A std::filesystem path ending in a separator has an empty last element, which would spoil a
  // plain element-by-element comparison.
  EXPECT_TRUE(files::isWithin(base / "in" / "x", base.string() + "/"));
  EXPECT_FALSE(files::isWithin(base / "in" / "deep-escape", base.string() + "/"));
}

}  // namespace

TEST(FileOps, MoveToFreeNameNumbersTheNameAndNeverReplaces) {
  TempDir dir;
  writeText(dir.path() / "edit.bin", "first");
  writeText(dir.path() / "edit (1).bin", "second");
  writeText(dir.path() / "incoming", "third");
  std::error_code error;
  auto landed = files::moveToFreeName(dir.path() / "incoming", dir.path() / "edit.bin", &error);
  ASSERT_TRUE(landed) << error.message();
  // edit.bin and "edit (1).bin" are taken, so 2 is the first free number. The returned path is the
  // only way for the caller to learn the final name.
  EXPECT_EQ(*landed, dir.path() / "edit (2).bin");
  EXPECT_EQ(readText(dir.path() / "edit.bin"), "first");
  EXPECT_EQ(readText(dir.path() / "edit (1).bin"), "second");
  EXPECT_EQ(readText(*landed), "third");

  // A missing source is reported as such, not mistaken for a taken name that calls for another
  // number.
  EXPECT_FALSE(files::moveToFreeName(dir.path() / "missing", dir.path() / "x", &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  struct Case {
    const char* name;
    unsigned i;
    const char* numbered;
  };
  // Number 0 leaves the name as it is; other numbers go before the extension, split off as
  // splitName does.
  const Case cases[] = {{"a.tar.gz", 1, "a.tar (1).gz"}, {".profile", 2, ".profile (2)"},
                        {"noext", 3, "noext (3)"},       {"a.txt", 0, "a.txt"}};
  for (const auto& c : cases) {
    EXPECT_EQ(files::numberedName(dir.path() / c.name, c.i), dir.path() / c.numbered);
  }
  // A long name of two-byte characters stays within 255 bytes and keeps whole characters.
  std::string longName;
  // 127 characters of 2 bytes plus ".jpg" make 258 bytes, already over the limit before a number
  // is added.
  for (int i = 0; i < 127; ++i) longName += "\xc3\xa9";
  longName += ".jpg";
  const std::string numbered = files::numberedName(dir.path() / longName, 12).filename().native();
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).jpg");
  // The ending " (12).jpg" takes 9 bytes and whole characters take an even number, so the total
  // must be odd. With 246 bytes left, 123 characters fit.
  EXPECT_EQ(numbered.size() % 2, 1u) << "a character was cut in half";
}
