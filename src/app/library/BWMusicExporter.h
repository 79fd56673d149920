// Exports library songs into files of the exported-music folder before they are sent, and
// remembers which file belongs to which song (content id -> stored path). An MP3 gets a
// rebuilt ID3v2 block (from the source's ID3v2 frames) or, for a song without ID3
// metadata, an ID3v1 block made from the library's texts, around its untouched MPEG
// frames; any other format is copied unchanged. A failed export answers nothing and
// leaves nothing at the target. The map is locked: the web server's threads read it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/content/BWMediaItem.h"
#include "platform/music/MusicLibrary.h"

class BWMusicExporter {
 public:
  using Completion = std::function<void(const std::optional<std::string>& path)>;

  static BWMusicExporter& defaultInstance();

  // Asked while a song is copied: true abandons the export (it then fails).
  using Stop = std::function<bool()>;

  // Exports the song and calls completion (optional) with its stored path, or nullopt
  // when the song is not in the library, cannot be read, or the export failed or was stopped.
  static void exportMediaItemFilePathOnCompletion(const BWMediaItem& song,
                                                  const Completion& completion,
                                                  const Stop& stop = {});
  // The same, waiting; a path is remembered under the song's content id.
  std::optional<std::string> exportMediaItem(const BWMediaItem& song, const Stop& stop = {});

  // Exports the library song into the file at the absolute path (made or replaced; its
  // folder made when missing); false when the export failed or was stopped.
  static bool exportSongTo(const platform::music::Song& source,
                           const std::filesystem::path& absolute, const Stop& stop = {});

  std::map<std::string, std::string> exportedMusics() const;
  std::optional<std::string> exportedPath(const std::string& contentId) const;

  // The size of the file the export of the library song makes (what its send carries), worked
  // out before the export as it will write it, and kept while the library file is unchanged;
  // none when the song is not in the library or cannot be read.
  std::optional<uint64_t> exportedSize(const BWMediaItem& song);

 private:
  mutable std::mutex mLock;
  std::map<std::string, std::string> mExportedMusics;
  // Library file -> its modification time when measured, and its export's size.
  std::map<std::string, std::pair<std::filesystem::file_time_type, uint64_t>> mExportSizes;
};
