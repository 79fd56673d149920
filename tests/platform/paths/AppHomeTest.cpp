#include "platform/paths/AppHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(AppHome, DefaultRootFollowsXdgThenHome) {
  EXPECT_EQ(platform::AppHome::defaultRoot("/x/data", "/home/u"), fs::path("/x/data/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot("", "/home/u"), fs::path("/home/u/.local/share/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot("relative", "/home/u"),
            fs::path("/home/u/.local/share/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot(nullptr, nullptr), fs::path("/tmp/.local/share/brindlow"));
}

TEST(AppHome, FoldersLieUnderTheChosenRoot) {
  fs::path root = fs::temp_directory_path() / ("brindlow-home-" + std::to_string(getpid()));
  platform::AppHome::setRoot(root / "." / "x" / "..");
  EXPECT_EQ(platform::AppHome::root(), root);
  ASSERT_TRUE(platform::AppHome::ensureFolders());
  for (const fs::path& dir : {platform::AppHome::documents(), platform::AppHome::applicationSupport(),
                              platform::AppHome::caches(), platform::AppHome::preferences(),
                              platform::AppHome::tmp()}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(dir.string().rfind(root.string(), 0), 0u) << dir;
  }
  EXPECT_EQ(platform::AppHome::applicationSupport(), platform::AppHome::root() / "Library" / "Application Support");
  fs::remove_all(root);
}
