// The song library the benchmarks share: 5,000 copies of one short MP3, each with its own tags
// (title, album, artist), twenty to an album folder. The picker's and the music screens'
// benchmarks read it from build/bench-data/picker/music (or $BRINDLOW_BENCH_DATA/picker/music).
#pragma once

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_songs {

namespace fs = std::filesystem;

constexpr int kSongs = 5000;

// Writes the library into the folder (which must exist and be empty).
inline void makeSongs(const fs::path& folder) {
  const fs::path first = folder / "template.mp3";
  const int made = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -c:a libmp3lame "
               "-id3v2_version 3 "
               "-metadata title=x '" +
               first.string() + "'")
                  .c_str());
  if (made != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", first.c_str());
  const char* words[] = {"Amber",  "Breeze", "Cinder", "Dawn",  "Echo",  "Fable",  "Glow",
                         "Harbor", "Ivory",  "Jade",   "Kite",  "Lumen", "Meadow", "Nova",
                         "Orbit",  "Pulse",  "Quartz", "River", "Sable", "Tide"};
  for (int i = 0; i < kSongs; ++i) {
    const fs::path dir = folder / ("album-" + std::to_string(i / 20));
    fs::create_directories(dir);
    const fs::path song = dir / ("song-" + std::to_string(i) + ".mp3");
    fs::copy_file(first, song, fs::copy_options::overwrite_existing);
    TagLib::FileRef ref(song.c_str());
    if (ref.isNull() || !ref.tag()) continue;
    ref.tag()->setTitle(std::string(words[i % 20]) + " " + words[(i / 20) % 20] + " " +
                        std::to_string(i));
    ref.tag()->setAlbum("Album " + std::to_string(i / 20));
    ref.tag()->setArtist("Artist " + std::to_string(i % 50));
    ref.save();
  }
  fs::remove(first);
}

}  // namespace bench_songs
