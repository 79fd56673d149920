// A song file that came from elsewhere (received, or put in the music folder), read as the
// music library reads it and exported for sending as the music exporter does: its tags read
// by the tag library and copied into a new ID3v2 block (or an ID3v1 block made of its texts)
// around its untouched MPEG frames; any other format copied byte for byte. The first byte
// of the input picks the file's extension; the rest is the file. Files live in a scratch
// folder per run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/library/BWMusicExporter.h"
#include "core/common/DisplayText.h"
#include "platform/media/AudioTags.h"
#include "platform/music/MusicLibrary.h"
#include "platform/music/SongExport.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

const char* const kExtensions[] = {"mp3", "m4a", "flac", "ogg", "wav", "MP3"};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path folder = fuzz::Scratch::fresh("music");
  const fs::path source = folder / ("song." + extension);
  std::ofstream(source, std::ios::binary) << bytes;

  // The tags as the library and the players read them.
  const platform::media::AudioTagSet tags = platform::media::readAudioTags(source);
  for (const platform::media::TagEntry& entry : tags.entries) {
    check(entry.data.size() <= platform::media::kMaxTagPictureBytes, "tag pictures are bounded");
  }
  const std::optional<platform::music::Song> song = platform::music::MusicLibrary::readSong(source);
  if (!song) return 0;
  for (const auto* text :
       {&song->title, &song->artist, &song->album, &song->genre, &song->comment}) {
    if (!*text) continue;
    check((*text)->size() <= platform::music::kMaxSongTextBytes, "a song's texts are bounded");
    check(sdk::common::isValidUtf8(**text), "a song's texts are valid UTF-8", **text);
  }
  // The tag library types a file by its bytes when its name's type does not read: the
  // export goes by the name (an MP3 is rebuilt, anything else copied).
  const bool mp3 = song->extension() == "mp3";

  const fs::path target = folder / "exported" / ("song." + extension);
  const bool exported = BWMusicExporter::exportSongTo(*song, target);
  check(readAll(source) == bytes, "the library's file is only read");
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    check(entry.path() == target, "an export leaves no temporary file", entry.path().native());
  }
  if (!exported) {
    check(!fs::exists(target), "a failed export leaves nothing at the target");
    return 0;
  }
  const std::string written = readAll(target);
  if (!mp3) {
    check(written == bytes, "a song of another format is copied byte for byte");
    return 0;
  }
  // The MPEG frames pass through unchanged between the rebuilt tags.
  const std::optional<platform::music::AudioSpan> span = platform::music::findMpegAudio(source);
  check(span && span->begin < span->end && span->end <= bytes.size(), "an exported MP3 has audio");
  const std::string audio = bytes.substr(span->begin, span->end - span->begin);
  check(written.find(audio) != std::string::npos, "an export holds the song's frames unchanged");
  check(written.size() >= audio.size() && written.size() - audio.size() <= (1u << 26),
        "the rebuilt tags are bounded");
  const platform::music::Id3Source copied = platform::music::readId3Source(target);
  check(copied.texts.size() <= platform::music::kMaxExportTextFrames, "copied frames are bounded");
  return 0;
}
