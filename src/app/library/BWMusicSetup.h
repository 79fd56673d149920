// Wires the songs into the application: how an added file is described in FILE_ADDED
// (its media type and file item, a song's thumbnail path from its media-table row), the
// content look-ups of songs (library songs, their exported files, local songs), and the
// file and music loaders of a process that serves or receives files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class BWMusicSetup {
 public:
  // Installs the describer, the song look-ups (other look-ups are kept) and the reader of the
  // music library's chosen folder. Idempotent.
  static void install();
  // The music library's folder for this process (the --music option).
  static void setLibraryFolder(const std::string& folder);
  // The folder the setting "library.music.folder" chooses, when it holds one the settings
  // take (an absolute path); none otherwise, and the library reads the desktop's.
  static std::optional<std::filesystem::path> chosenLibraryFolder();
  // Creates the shared file loader and music loader (once per process).
  static void startLoaders();
};
