// The music library: the audio files at any depth below the user's Music folder, read
// once per process, with their tags, durations and a persistent id per file.
//
// The folder is the XDG user dir MUSIC (else ~/Music); the user's chosen folder (read where
// the application installs it) or setFolder() moves it. Hidden names are skipped and symlinked
// folders not followed. Files that cannot be read as songs (an .m4p, an encrypted MP4 track, an
// unreadable or oversized file, one with a real video track) count as protected and are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::music {

struct Song {
  // Signed, the same for a file across restarts (derived from its path below the
  // folder), never shared by two songs of one scan.
  int64_t persistentId = 0;
  std::filesystem::path path;            // absolute
  std::string relativePath;              // below the folder, "/" separated
  std::optional<std::string> title;      // clean UTF-8 as the tag library decoded it
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  std::optional<std::string> comment;
  std::optional<int> track;
  double duration = 0;                   // seconds
  uint64_t size = 0;
  // True when an MP3 holds ID3v2 metadata (its export rebuilds that tag).
  bool hasId3v2 = false;

  // "file://" and the percent-encoded absolute path.
  std::string assetUrl() const;
  // The lower-case extension without its dot.
  std::string extension() const;
};

// The leading ID3v2 tag of an MP3 larger than this makes the file unreadable here: a tag
// of that size is a broken or hostile file, and reading it would hold it all in memory.
inline constexpr uint64_t kMaxId3v2TagBytes = 32ull * 1024 * 1024;
// Cover pictures larger than this are ignored.
inline constexpr uint64_t kMaxCoverBytes = 16ull * 1024 * 1024;
// Tag texts are cut to this many bytes (at a character boundary).
inline constexpr std::size_t kMaxSongTextBytes = 1024;

class MusicLibrary {
 public:
  // The folder the library reads: the override, else the chosen folder, else XDG MUSIC, else
  // ~/Music.
  static std::filesystem::path folder();
  // Overrides the folder for this process (the --music option); empty clears it.
  static void setFolder(const std::filesystem::path& folder);
  // Where the user's chosen folder is read, each time folder() is asked: none when there is
  // no choice. The application installs its settings' reader, which checks what the user
  // wrote; without one nothing is chosen.
  using ChosenFolder = std::function<std::optional<std::filesystem::path>()>;
  static void setChosenFolder(ChosenFolder read);

  // The shared library of folder(), scanned on first use (once per process; no watch).
  static std::shared_ptr<const MusicLibrary> shared();
  // Reads the folder now (for tests and the shared instance).
  static std::shared_ptr<const MusicLibrary> scan(const std::filesystem::path& folder);

  const std::filesystem::path& root() const { return mRoot; }
  // The songs in the order of their relative paths (bytewise).
  const std::vector<Song>& songs() const { return mSongs; }
  const Song* songWithPersistentId(int64_t persistentId) const;

  // The persistent id a relative path hashes to (before collisions are resolved).
  static int64_t persistentIdForRelativePath(const std::string& relativePath, unsigned salt = 0);
  // Reads one file as a song; nullopt when it is not one (protected, unreadable, video).
  static std::optional<Song> readSong(const std::filesystem::path& path);
  // The cover of a song: the first picture of its tags, else cover.jpg or folder.jpg
  // beside it. Read each time (never held by the list).
  static std::optional<std::vector<uint8_t>> artwork(const std::filesystem::path& songPath);

 private:
  std::filesystem::path mRoot;
  std::vector<Song> mSongs;
};

}  // namespace platform::music
