// Every folder that arrives has one mode, that of any folder the user makes (0755 less the
// umask): a folder offer's own folder, the folders of its members, and the folders a received
// archive is unpacked into, its top one included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/library/BWArchiveUnpacker.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/ReceivedFile.h"
#include "fixtures/ArchiveFiles.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

namespace {

namespace fs = std::filesystem;
using sdk::tasks::PartialFile;
using sdk::tasks::ReceivedFile;

// Keeps the permission, set-ID and sticky bits (07777) and drops the file type, so a stray special
// bit fails the comparison too. A path that cannot be read answers 0, so a folder that was never
// made shows up as a wrong mode.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(ReceivedFolderMode, EveryFolderThatArrivesHasTheOneMode) {
  // With 0755 as the base, 022 and 002 both leave 0755 and 027 leaves 0750. Under 002, a folder
  // made with 0777 would come out as 0775 and be caught.
  for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(027)}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    testing_support::TempDir dir;
    platform::AppHome::setRoot(dir.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    const fs::path received = dir.path() / "Received";
    fs::create_directories(received);
    const std::string zip = (received / "pack.zip").string();
    // The folder inner has an entry of its own, while inner/deeper is only implied by the path of
    // x.txt, so both ways a folder can come out of an archive are checked.
    testing_support::writeBytes(
        zip, testing_support::storedZip({{"inner/", "", testing_support::ArchiveEntry::Folder},
                                         {"inner/deeper/x.txt", "x"}}));
    // The mask belongs to the whole process. It is put back before the first ASSERT, which could
    // otherwise leave the function with the changed mask still set.
    const mode_t old = ::umask(mask);
    bool continued = false;
    const std::wstring album =
        PartialFile::folderFor(sdk::common::StringToWString((received / "Album").string()),
                               {"device", "album-1", -1, 0}, &continued);
    const bool members = ReceivedFile::makeFolders((received / "Album" / "a" / "b").string());
    std::string unpacked;
    const bool unpackedOk = BWArchiveUnpacker::unpack(zip, std::nullopt, &unpacked);
    ::umask(old);
    ASSERT_FALSE(album.empty());
    ASSERT_TRUE(members);
    ASSERT_TRUE(unpackedOk);
    const mode_t expected = ReceivedFile::kFolderMode & ~mask;
    for (const fs::path& folder :
         {fs::path(sdk::common::WStringToString(album)), received / "Album" / "a",
          received / "Album" / "a" / "b", fs::path(unpacked), fs::path(unpacked) / "inner",
          fs::path(unpacked) / "inner" / "deeper"}) {
      EXPECT_EQ(modeOf(folder), expected) << folder;
    }
  }
}

}  // namespace
