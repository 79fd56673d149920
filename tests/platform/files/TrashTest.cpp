#include "platform/files/Trash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
using platform::files::Discarded;
using platform::files::discardToTrash;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// A file beside the home's data (on its disk) goes to the home's trash, whole, with the
// record of where it came from that a file manager restores it by; a second file of the same
// name takes a name of its own there. A file that is not there is not reported discarded.
TEST(Trash, AFileGoesToTheHomesTrashWithItsPlaceRecorded) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  fs::create_directories(data);
  TempDir place(data);
  ASSERT_TRUE(place.valid());
  const fs::path trash = data / "Trash";
  std::vector<fs::path> trashed;
  for (const std::string content : {"first\n", "second\n"}) {
    const fs::path file = place.path() / "song.mp3";
    writeText(file, content);
    std::error_code error;
    ASSERT_EQ(discardToTrash(file, &error), Discarded::Trashed) << error.message();
    EXPECT_FALSE(fs::exists(file));
    std::optional<fs::path> kept;
    for (const auto& info : fs::directory_iterator(trash / "info")) {
      const fs::path stored = trash / "files" / info.path().stem();
      if (readText(info.path()).find("Path=" + file.string()) != std::string::npos &&
          std::find(trashed.begin(), trashed.end(), stored) == trashed.end())
        kept = stored;
    }
    ASSERT_TRUE(kept) << content;
    EXPECT_EQ(readText(*kept), content);
    trashed.push_back(*kept);
  }
  EXPECT_NE(trashed[0], trashed[1]);
  for (const auto& stored : trashed) {
    fs::remove(stored);
    fs::remove(trash / "info" / (stored.filename().string() + ".trashinfo"));
  }

  std::error_code error;
  EXPECT_EQ(discardToTrash(place.path() / "never.mp3", &error), Discarded::Failed);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
