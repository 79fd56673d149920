#include "platform/paths/UserDirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/TempDir.h"

namespace {

using testing_support::TempDir;
using testing_support::writeText;

// The music folder a user-dirs file of that text names, for the home /home/ann.
std::optional<std::string> musicFolder(const std::string& text,
                                       const std::optional<std::string>& home = "/home/ann") {
  TempDir dir;
  writeText(dir.path() / "user-dirs.dirs", text);
  const auto folder = platform::userDirsFolder(dir.path() / "user-dirs.dirs", "MUSIC", home);
  if (!folder) return std::nullopt;
  return folder->string();
}

TEST(UserDirs, TheFirstLineOfTheFolderNamesItAsTheShellReadsIt) {
  struct Case {
    std::string text;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"# the user's folders\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/ann/Music"},
      {"XDG_MUSIC_DIR=\"$HOME\"", "/home/ann"},
      {"XDG_MUSIC_DIR=\"/srv/music\"\nXDG_MUSIC_DIR=\"/srv/other\"\n", "/srv/music"},
      {"XDG_MUSICAL_DIR=\"/srv/music\"\n", std::nullopt},
      // Quoted as the shell quotes: the escaped quote and backslash are the name's own.
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"", "/home/ann/My \"Songs\""},
      {"XDG_MUSIC_DIR=\"/srv/a\\\\b\"", "/srv/a\\b"},
      {"XDG_MUSIC_DIR=\"\\$HOME/Music\"", std::nullopt},
      // "$HOME" is the home only as the first component (found by fuzz_home_state:
      // "$HOMER/Music" was read as the folder /home/annR/Music, outside the home).
      {"XDG_MUSIC_DIR=\"$HOMER/Music\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"relative/Music\"", std::nullopt},
      {std::string("XDG_MUSIC_DIR=\"/srv/a\0b\"", 24), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(musicFolder(c.text), c.folder) << c.text;
  EXPECT_EQ(musicFolder("XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt), std::nullopt);
  EXPECT_EQ(musicFolder("XDG_MUSIC_DIR=\"/srv/music\"", std::nullopt), "/srv/music");
}

}  // namespace
