// The descriptive tags of an audio file, read with TagLib, in the order the file holds
// them. Texts come back as the tag library decoded them (UTF-8); whoever shows or stores
// them bounds and checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::media {

enum class TagField { Title, Artist, Album, Genre, Picture };

struct TagEntry {
  TagField field;
  std::string text;                 // the text of a text field
  std::vector<std::uint8_t> data;   // the picture bytes of a picture field
};

struct AudioTagSet {
  // True when the entries come from an ID3v2 tag (MP3, WAV, AIFF); false for the tags of
  // other formats (MP4 atoms, Vorbis comments, FLAC, APE...).
  bool id3 = false;
  // Title (TIT2), artist (TPE1), album (TALB), genre (TCON) and attached pictures
  // (APIC) of an ID3v2 tag in frame order; title, artist, album and cover art otherwise.
  // Empty texts and pictures are left out.
  std::vector<TagEntry> entries;
};

// Pictures larger than this are left out of the entries.
inline constexpr std::size_t kMaxTagPictureBytes = 16u * 1024 * 1024;

// The tags of the file; an empty set when it has none or cannot be read. An MPEG audio
// file gives only its ID3v2 tag: a trailing ID3v1 block is not read here.
AudioTagSet readAudioTags(const std::filesystem::path& path);

}  // namespace platform::media
