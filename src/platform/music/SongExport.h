// Exporting a library song into a file of its own, for sending: the audio passes through
// unchanged (no transcoding). An MP3 is rebuilt as a new ID3v2 block, exactly the MPEG
// frames of the source (what lies between its leading ID3v2 tags and its trailing
// ID3v1 / APEv2 / Lyrics3 blocks), and a new ID3v1 block; either block may be empty.
// Every other format is copied byte for byte. The library file is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::music {

// Where the MPEG frames of an MP3 lie: [begin, end) in bytes.
struct AudioSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The span between the leading ID3v2 tag(s) and the trailing tag blocks; nullopt when a
// leading tag reaches past the file's end, or nothing is left between the blocks.
std::optional<AudioSpan> findMpegAudio(const std::filesystem::path& path);

// One text frame of an ID3v2 tag: its four-character id and its text.
struct Id3TextFrame {
  std::string id;
  std::string text;  // UTF-8
};

struct Id3Source {
  std::vector<Id3TextFrame> texts;
  std::optional<std::vector<uint8_t>> picture;  // JPEG, PNG or GIF
};

// Caps on what is carried over from a source tag; frames beyond them are left out.
inline constexpr std::size_t kMaxExportTextFrames = 256;
inline constexpr std::size_t kMaxExportTextBytes = 64 * 1024;  // per frame

// The ID3v2 frames of an MP3 as the tag library reads them: text frames (T..., not TXXX)
// and the first attached picture. Frames whose text is not valid, holds a NUL, or passes
// the caps are left out (each noted in the log).
Id3Source readId3Source(const std::filesystem::path& path);

// A complete ID3v2 tag holding the frames as UTF-16 text and the picture as album art;
// empty when nothing could be set.
std::vector<uint8_t> buildId3v2(const Id3Source& source);

// The 128-byte ID3v1 tag of the texts, each written in GB 18030 (cut to the field);
// empty when all of them are absent.
struct Id3v1Fields {
  std::optional<std::string> title, artist, album, comment;
  std::optional<int> track;
};
std::vector<uint8_t> buildId3v1(const Id3v1Fields& fields);

// How many bytes writeExport makes of the source with tags of these sizes (what the export
// will weigh, before it is made); none when it would fail for want of audio or of the file.
std::optional<uint64_t> exportLength(const std::filesystem::path& source, std::size_t id3v2Size,
                                     std::size_t id3v1Size);

// Writes the export of source into target: under a temporary name in target's folder,
// flushed, then renamed over target. For an MP3 (by extension) the file is id3v2, the
// source's MPEG frames and id3v1; for anything else, the source's bytes. False (and
// nothing left at target or under the temporary name) on any failure. stop, when given, is
// asked before every block of the copy: true abandons the export as a failure.
bool writeExport(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::vector<uint8_t>& id3v2, const std::vector<uint8_t>& id3v1,
                 std::string* error = nullptr, const std::function<bool()>& stop = {});

}  // namespace platform::music
