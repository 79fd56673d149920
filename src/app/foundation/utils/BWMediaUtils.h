// What kind of local file a path holds (the file media type every part uses for local
// files), and what the tags of a song file say.
//
// Tags come from files of any origin (received, uploaded), so every text read here is
// treated as untrusted: valid UTF-8, no control characters, bounded, blank counts as
// absent; cover pictures are bounded in bytes and pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.h"

// File media types of local files.
namespace BWMediaType {
inline constexpr int32_t Music = 1;
inline constexpr int32_t Video = 2;
inline constexpr int32_t LibraryVideo = 3;  // a video the photo library accepts
inline constexpr int32_t Image = 4;
inline constexpr int32_t Contact = 5;
inline constexpr int32_t Word = 6;
inline constexpr int32_t Spreadsheet = 7;
inline constexpr int32_t Presentation = 8;
inline constexpr int32_t Pdf = 9;
inline constexpr int32_t Text = 10;
inline constexpr int32_t Unknown = 999;
}  // namespace BWMediaType

class BWMediaUtils {
 public:
  using OptString = std::optional<std::string>;

  // Longest tag text kept, in bytes (cut at a character boundary).
  static constexpr std::size_t kMaxTagTextBytes = 256;

  // The file media type of a stored or absolute path (absent: 999). The file's tracks
  // decide first: its first video track gives 3 or 2, else an audio track gives 1; a
  // file that is not audio or video media is typed by its extension (case-free): vcf 5;
  // pictures 4; word-processor 6, spreadsheet 7, presentation 8 documents; pdf 9; txt
  // 10; anything else 999.
  static int32_t getMediaType(const OptString& path);
  // Whether the name of the stored or absolute path leaves room for audio or video: its
  // extension (case-free) is one an accepted container claims or one of the other audio and
  // video extensions. A file of any other name is audio or video only when misnamed.
  static bool nameMayBeAudioOrVideo(const std::string& path);
  // The extension lookup alone (extension without its dot).
  static int32_t mediaTypeFromExtension(const std::string& extension);

  // Reads the tags of the file at the stored or absolute path: the ID3v2 title, artist,
  // album and genre (Latin-1 texts repaired as GB 18030) and attached picture, or the
  // other formats' title, artist, album and cover; without any of these, the ID3v1 block
  // at the file's end (GB 18030 texts, genre by number). The title falls back to the
  // file name without extension. An absent path gives an empty object.
  explicit BWMediaUtils(const OptString& path);

  const OptString& title() const { return mTitle; }
  const OptString& artist() const { return mArtist; }
  const OptString& album() const { return mAlbum; }
  const OptString& genre() const { return mGenre; }
  const std::optional<platform::Image>& thumbnail() const { return mThumbnail; }
  // Seconds; 0 when unknown.
  double duration() const { return mDuration; }

  // The ID3v1 genre name of a genre byte: 0 "Blues" .. 127 "Drum & Bass" (a byte of 128
  // or more names no genre); absent otherwise.
  static OptString id3v1GenreName(int number);
  // Untrusted tag text made safe to show and store (see the file comment); absent for
  // text that is blank once cleaned.
  static OptString cleanTagText(const std::string& text);
  // Latin-1 text re-read as GB 18030 when that decodes; otherwise the text unchanged.
  static std::string repairLatin1Text(const std::string& text);

 private:
  void readId3v1(const std::string& absolutePath);

  OptString mTitle;
  OptString mArtist;
  OptString mAlbum;
  OptString mGenre;
  std::optional<platform::Image> mThumbnail;
  double mDuration = 0;
};
