/*
 * Checks where the application keeps its data: the root taken from environment values, the folders
 * made below it, and the choice between the desktop's download folder and a Documents folder
 * already in use. Most lookups take their inputs as arguments and are tried with plain values; the
 * folder test sets the root first, since the accessors depend on it. Files go under a temporary
 * path with the process id in its name and are removed at the end.
 */
#include "platform/paths/AppHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

// An empty, missing or relative data folder is passed over in favour of the home, and without a
// home /tmp stands in for it.
TEST(AppHome, DefaultRootFollowsXdgThenHome) {
  EXPECT_EQ(platform::AppHome::defaultRoot("/x/data", "/home/u"), fs::path("/x/data/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot("", "/home/u"), fs::path("/home/u/.local/share/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot("relative", "/home/u"),
            fs::path("/home/u/.local/share/brindlow"));
  EXPECT_EQ(platform::AppHome::defaultRoot(nullptr, nullptr), fs::path("/tmp/.local/share/brindlow"));
}

TEST(AppHome, FoldersLieUnderTheChosenRoot) {
  fs::path root = fs::temp_directory_path() / ("brindlow-home-" + std::to_string(getpid()));
  // The detour through "." and "x/.." must be resolved although x does not exist, and without
  // leaving a trailing slash, which would make the paths unequal.
  platform::AppHome::setRoot(root / "." / "x" / "..");
  EXPECT_EQ(platform::AppHome::root(), root);
  ASSERT_TRUE(platform::AppHome::ensureFolders());
  for (const fs::path& dir : {platform::AppHome::documents(), platform::AppHome::applicationSupport(),
                              platform::AppHome::caches(), platform::AppHome::preferences(),
                              platform::AppHome::tmp()}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(dir.string().rfind(root.string(), 0), 0u) << dir;
  }
  EXPECT_EQ(platform::AppHome::applicationSupport(), platform::AppHome::root() / "Library" / "Application Support");
  fs::remove_all(root);
}

// Where received files land without --home: the download folder the desktop names, unless the
// home's own Documents already holds files, which then stay where the user had them.
TEST(AppHome, DocumentsOfTheDefaultHome) {
  const fs::path base = fs::temp_directory_path() / ("brindlow-docs-" + std::to_string(getpid()));
  // Process ids are reused, so a folder left by an aborted run could be in the way.
  fs::remove_all(base);
  const fs::path home = base / "u";
  const fs::path config = base / "config";
  fs::create_directories(config);
  // Puts a comment line first, which the reader has to skip to reach the setting.
  auto userDirs = [&](const std::string& line) {
    std::FILE* f = std::fopen((config / "user-dirs.dirs").c_str(), "w");
    std::fprintf(f, "# written by the desktop\n%s\n", line.c_str());
    std::fclose(f);
  };
  struct Case {
    const char* userDirsLine;  // null: no file
    fs::path expected;
  };
  // $HOME is replaced by the home passed in, and a trailing slash is dropped: "/srv/in/" gives
  // /srv/in. A value that can't be used falls back to Downloads in the home.
  const Case cases[] = {
      {nullptr, home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"", home / "Telechargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/in/\"", "/srv/in"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home / "Downloads"},  // switched off
      {"XDG_DOWNLOAD_DIR=\"relative\"", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", home / "Downloads"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file, so a null line really means no file.
    fs::remove(config / "user-dirs.dirs");
    if (c.userDirsLine) userDirs(c.userDirsLine);
    EXPECT_EQ(platform::AppHome::downloadFolder(config.c_str(), home.c_str()), c.expected)
        << (c.userDirsLine ? c.userDirsLine : "no file");
  }

  const fs::path root = base / "data" / "brindlow";
  const fs::path downloads = home / "Downloads";
  // No Documents yet, or an empty one: the download folder's subfolder.
  EXPECT_EQ(platform::AppHome::defaultDocuments(root, downloads), downloads / "Brindlow");
  fs::create_directories(root / "Documents");
  EXPECT_EQ(platform::AppHome::defaultDocuments(root, downloads), downloads / "Brindlow");
  // Files already there keep Documents in the home.
  std::FILE* f = std::fopen((root / "Documents" / "photo.jpg").c_str(), "w");
  // The file is empty but still counts: what matters is an entry in Documents, not its size.
  std::fclose(f);
  EXPECT_EQ(platform::AppHome::defaultDocuments(root, downloads), root / "Documents");
  fs::remove_all(base);
}
