#include "platform/paths/Resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

// The program finds its resources in the build tree (a "resources" folder beside it) and where
// it is installed (the data folder of its prefix), whichever its real path is in.
TEST(Resources, BesideTheProgramInTheBuildTreeElseInTheInstalledDataFolder) {
  const fs::path base = fs::temp_directory_path() / ("brindlow-res-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "build" / "bin" / "resources");
  fs::create_directories(base / "usr" / "bin");
  fs::create_directories(base / "usr" / "share" / "brindlow");
  // A file named "resources" is not the folder.
  fs::create_directories(base / "odd" / "bin");
  std::ofstream(base / "odd" / "bin" / "resources") << "not a folder";

  EXPECT_EQ(platform::Resources::besideProgram(base / "build" / "bin" / "brindlow"),
            base / "build" / "bin" / "resources");
  EXPECT_EQ(platform::Resources::besideProgram(base / "usr" / "bin" / "brindlow"),
            base / "usr" / "share" / "brindlow");
  EXPECT_EQ(platform::Resources::besideProgram(base / "odd" / "bin" / "brindlow"),
            base / "odd" / "share" / "brindlow");
  fs::remove_all(base);
}

TEST(Resources, FindTakesOnlyOnePlainFileName) {
  const fs::path base = fs::temp_directory_path() / ("brindlow-find-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "images");
  std::ofstream(base / "update.900.sql") << "--";
  std::ofstream(base / "images" / "icon.png") << "png";
  platform::Resources::setDirectory(base);
  EXPECT_EQ(platform::Resources::find("update.900", "sql"), base / "update.900.sql");
  EXPECT_EQ(platform::Resources::find("icon", "png"), base / "images" / "icon.png");
  EXPECT_FALSE(platform::Resources::find("images", ""));  // a folder is no resource
  EXPECT_FALSE(platform::Resources::find("../images/icon", "png"));
  EXPECT_FALSE(platform::Resources::find("..", ""));
  EXPECT_FALSE(platform::Resources::find("missing", "png"));
  fs::remove_all(base);
}
