/*
 * Checks that work done through a held folder stays inside it: opening, classifying, renaming and
 * naming files by relative path. Each test builds a temporary tree, mostly with a second folder
 * outside it that links lead to, then opens the held folder and tries paths that stay, leave or
 * cross a link. Opens report failure by a negative descriptor and errno, while the rename and link
 * calls return the error number itself. After refusals the tests also look at the disk, since an
 * error code alone would not show that nothing was touched.
 */
#include "platform/files/HeldFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
namespace files = platform::files;
using files::HeldFolder;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// The kernel's walk and our own component walk must agree on every path.
using OpenFunction = int (*)(const HeldFolder&, const fs::path&, int, mode_t);

int openWithKernelWalk(const HeldFolder& held, const fs::path& relative, int flags, mode_t mode) {
  return held.openBelow(relative, flags, mode);
}
// Starts from the held descriptor rather than a path, and keeps the signature of the function
// above so that either one can be the test parameter.
int openByComponents(const HeldFolder& held, const fs::path& relative, int flags, mode_t mode) {
  return files::detail::openBelowByComponents(held.fd(), relative, flags, mode);
}

// The parameter is the walk under test, so the body runs once for each walk, with fresh temporary
// folders each time.
class OpenBelow : public ::testing::TestWithParam<OpenFunction> {};

TEST_P(OpenBelow, NoLinkIsFollowedAndNothingLeavesTheFolder) {
  TempDir dir;
  TempDir outside;
  const fs::path base = dir.path() / "base";
  writeText(base / "in" / "plain.txt", "inside");
  writeText(outside.path() / "secret.txt", "outside");
  fs::create_directory_symlink(outside.path(), base / "escape");
  fs::create_directory_symlink(base / "in", base / "inward");
  fs::create_symlink(outside.path() / "secret.txt", base / "in" / "file-link");
  // The target does not exist, so a walk that followed this link would report ENOENT; the ELOOP
  // expected below shows that the link itself was refused.
  fs::create_symlink(outside.path() / "new.txt", base / "in" / "dangling");
  std::shared_ptr<const HeldFolder> held = HeldFolder::open(base);
  ASSERT_TRUE(held);
  OpenFunction open = GetParam();

  struct Case {
    fs::path relative;
    int error;  // 0: opens
  } cases[] = {
      {"in/plain.txt", 0},
      {"./in/plain.txt", 0},
      {"in", 0},
      {"in/missing.txt", ENOENT},
      {"missing/deeper", ENOENT},
      {"in/plain.txt/under-a-file", ENOTDIR},
      {"escape/secret.txt", ELOOP},       // a folder that is a link, even one leading out
      {"inward/plain.txt", ELOOP},        // ... or one that stays inside
      {"in/file-link", ELOOP},            // the last component a link
      {"in/dangling", ELOOP},
      {"in/../in/plain.txt", EXDEV},
      {"../base/in/plain.txt", EXDEV},
      {outside.path() / "secret.txt", EXDEV},
      {"", EXDEV},
  };
  for (const Case& c : cases) {
    // O_PATH is tried as well because, combined with O_NOFOLLOW, it opens a final link itself
    // instead of failing. A walk relying on that flag alone would pass with O_RDONLY and still
    // hand out a descriptor for in/file-link.
    for (int flags : {O_RDONLY, O_PATH}) {
      errno = 0;
      const int fd = open(*held, c.relative, flags, 0);
      if (fd >= 0) ::close(fd);
      // errno counts only when the open failed, and in that case close was not called, so nothing
      // has overwritten it.
      EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.relative << " flags " << flags;
    }
  }

  // A file made through a dangling link would land outside: refused, nothing made.
  errno = 0;
  // O_EXCL is left out on purpose: with it a plain open already fails on the link with EEXIST, and
  // the refusal to follow would go untested.
  EXPECT_LT(open(*held, "in/dangling", O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
  // A new file in a plain folder is made there.
  const int made = open(*held, "in/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::write(made, "n", 1), 1);
  ::close(made);
  EXPECT_EQ(readText(base / "in" / "new.txt"), "n");
}

INSTANTIATE_TEST_SUITE_P(BothWalks, OpenBelow,
                         ::testing::Values(&openWithKernelWalk, &openByComponents));

TEST(HeldFolder, ReachTellsEntriesMissingNamesLinksAndPathsThatLeave) {
  TempDir dir;
  TempDir outside;
  writeText(dir.path() / "a" / "f", "x");
  fs::create_directory_symlink(outside.path(), dir.path() / "a" / "out");
  std::shared_ptr<const HeldFolder> held = HeldFolder::open(dir.path());
  ASSERT_TRUE(held);
  using Reach = HeldFolder::Reach;
  EXPECT_EQ(held->reach("a/f"), Reach::Entry);
  EXPECT_EQ(held->reach("a/g/h"), Reach::Missing);
  // Here the parent is a file, not an absent folder; both count as Missing.
  EXPECT_EQ(held->reach("a/f/under"), Reach::Missing);
  EXPECT_EQ(held->reach("a/out/x"), Reach::Link);
  EXPECT_EQ(held->reach("a/out"), Reach::Link);
  EXPECT_EQ(held->reach("a/../../x"), Reach::Outside);
  EXPECT_FALSE(HeldFolder::open(dir.path() / "a" / "f"));  // not a folder
  EXPECT_FALSE(HeldFolder::open(dir.path() / "none"));
}

TEST(HeldFolder, AFolderMovedAwayIsStillTheOneReachedAndNoLongerAtItsPath) {
  TempDir dir;
  TempDir outside;
  writeText(dir.path() / "store" / "sub" / "kept", "kept");
  std::shared_ptr<const HeldFolder> held = HeldFolder::open(dir.path() / "store");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->stillAtPath());
  // The store's name now leads elsewhere: a link put in its place is not walked into.
  fs::rename(dir.path() / "store", dir.path() / "moved");
  fs::create_directory_symlink(outside.path(), dir.path() / "store");
  // The path still leads to a folder, but through the link and to a different one, so existence
  // alone is not enough for a true result.
  EXPECT_FALSE(held->stillAtPath());
  // The lookup starts at the held folder, now named moved, so it finds the file although store/sub
  // no longer exists by path.
  const int fd = held->openBelow("sub/kept", O_RDONLY);
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 1);
  EXPECT_EQ(byte, 'k');
  ::close(fd);
  EXPECT_GE(held->openBelow("sub/new", O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "moved" / "sub" / "new"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(HeldFolder, RenameBelowNeverReplacesAndNeverGoesThroughALink) {
  TempDir dir;
  TempDir outside;
  writeText(dir.path() / "a" / "one.tmp", "one");
  writeText(dir.path() / "a" / "taken", "old");
  fs::create_directory_symlink(outside.path(), dir.path() / "a" / "out");
  std::shared_ptr<const HeldFolder> held = HeldFolder::open(dir.path());
  ASSERT_TRUE(held);
  // The three refused renames must leave a/one.tmp in place, because the last one moves that same
  // file.
  EXPECT_EQ(held->renameBelowNoReplace("a/one.tmp", "a/taken"), EEXIST);
  EXPECT_EQ(readText(dir.path() / "a" / "taken"), "old");
  EXPECT_EQ(held->renameBelowNoReplace("a/one.tmp", "a/out/one"), ELOOP);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(held->renameBelowNoReplace("a/one.tmp", "../one"), EXDEV);
  EXPECT_EQ(held->renameBelowNoReplace("a/one.tmp", "a/one"), 0);
  EXPECT_EQ(readText(dir.path() / "a" / "one"), "one");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "one.tmp"));
}

TEST(HeldFolder, AFileWithoutANameIsNamedBelowWithoutReplacingOrGoingThroughALink) {
  TempDir dir;
  TempDir outside;
  writeText(dir.path() / "a" / "taken", "old");
  fs::create_directory_symlink(outside.path(), dir.path() / "a" / "out");
  std::shared_ptr<const HeldFolder> held = HeldFolder::open(dir.path());
  ASSERT_TRUE(held);
  // O_TMPFILE takes the folder to create in, not a file name, and yields a file with no name.
  // Without O_EXCL it may be given one later.
  const int file = held->openBelow("a", O_TMPFILE | O_WRONLY, 0644);
  ASSERT_GE(file, 0) << std::strerror(errno);
  ASSERT_EQ(::write(file, "new", 3), 3);
  EXPECT_EQ(held->linkBelowNoReplace(file, "a/taken"), EEXIST);
  EXPECT_EQ(readText(dir.path() / "a" / "taken"), "old");
  EXPECT_EQ(held->linkBelowNoReplace(file, "a/out/one"), ELOOP);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(held->linkBelowNoReplace(file, "../one"), EXDEV);
  // The refusals above left the descriptor usable, so the same file can still be named. As the
  // only link that succeeds, it brings the folder to three entries: taken, out and one.
  EXPECT_EQ(held->linkBelowNoReplace(file, "a/one"), 0);
  ::close(file);
  EXPECT_EQ(readText(dir.path() / "a" / "one"), "new");
  // Nothing else was made in the folder on the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "a"), fs::directory_iterator()), 3);
}

}  // namespace
