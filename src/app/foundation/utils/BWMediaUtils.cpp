/*
 * Works out the kind of a local file and collects a song's title, artist, album, genre, cover and
 * length. Classification asks the media probe for the file's tracks first and turns to a table of
 * extensions only when the probe finds neither video nor audio. Construction does all the tag
 * reading at once: the tag library's entries, then the ID3v1 block if there were no entries, then
 * a title from the media facts, then the file name. Each text passes through cleanTagText before
 * it is stored, and texts from the library's ID3 entries go through repairLatin1Text before that.
 */
#include "app/foundation/utils/BWMediaUtils.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"
#include "platform/media/AudioTags.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/ProbeScope.h"
#include "platform/media/TextDecoding.h"

namespace {

// Extension lists in their order of lookup.
struct ExtensionList {
  int32_t type;
  std::vector<std::string> extensions;
};

// No audio or video extension is listed: those kinds come from the probe in getMediaType, so an
// "mp3" without readable tracks ends as Unknown. Entries must be lower case and without a dot,
// because mediaTypeFromExtension lowers only its argument.
const std::vector<ExtensionList>& extensionLists() {
  static const std::vector<ExtensionList> lists = {
      {BWMediaType::Contact, {"vcf"}},
      {BWMediaType::Image,
       {"bmp", "png", "jpg", "jpeg", "tiff", "tif", "ico", "pic", "pct", "pict", "pntg", "gif"}},
      {BWMediaType::Word, {"docx", "docm", "dotx", "dotm", "doc"}},
      {BWMediaType::Spreadsheet, {"xls", "xlsx", "xlsm", "xltx", "xltm", "xlsb", "xlam"}},
      {BWMediaType::Presentation, {"pptx", "pptm", "ppsx", "potx", "potm", "ppam"}},
      {BWMediaType::Pdf, {"pdf"}},
      {BWMediaType::Text, {"txt"}},
  };
  return lists;
}

// Audio and video extensions that neither the containers' own list nor the content model's
// audio and video lists hold. Generous on purpose: a name here costs only a probe.
constexpr std::array<const char*, 30> kOtherMediaExtensions = {
    "wav", "wave", "w64",  "wma", "wmv",  "asf", "caf",  "amr", "awb",  "wv",
    "mxf", "voc",  "dsf",  "dff", "rm",   "ts",  "m2ts", "mts", "m2t",  "vob",
    "ogv", "oga",  "opus", "spx", "xwma", "mpc", "snd",  "ape", "aiff", "mka"};

// The position is the ID3v1 genre number, so the order is fixed: entry 0 is "Blues", entry 17 is
// "Rock". Inserting or sorting would rename the genres that follow. Removing an entry still
// compiles but leaves a null pointer at the end, which id3v1GenreName could not turn into a
// string.
constexpr std::array<const char*, 128> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening",
    "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass"};

// One 30-byte ID3v1 field: up to its first zero byte, decoded as GB 18030.
std::optional<std::string> id3v1Field(const char* bytes) {
  // The length is given because a field that fills its 30 bytes has no closing zero; reading up to
  // a zero would run on into the next field.
  std::string raw(bytes, 30);
  auto zero = raw.find('\0');
  if (zero != std::string::npos) raw.resize(zero);
  auto decoded = platform::media::decodeGb18030(raw);
  if (!decoded) return std::nullopt;
  return BWMediaUtils::cleanTagText(*decoded);
}

}  // namespace

int32_t BWMediaUtils::mediaTypeFromExtension(const std::string& extension) {
  const std::string ext = sdk::common::toLowerAscii(extension);
  if (ext.empty()) return BWMediaType::Unknown;
  for (const auto& list : extensionLists()) {
    for (const auto& candidate : list.extensions) {
      if (candidate == ext) return list.type;
    }
  }
  return BWMediaType::Unknown;
}

// Judges by the name alone and never opens the file. A name without an extension passes only if
// the container check accepts it.
bool BWMediaUtils::nameMayBeAudioOrVideo(const std::string& path) {
  if (platform::media::hasContainerExtension(BWLastPathComponent(path))) return true;
  const std::string ext = sdk::common::toLowerAscii(BWPathExtension(path));
  if (ext.empty()) return false;
  const sdk::content::ContentType core = sdk::content::contentTypeFromExtension(ext);
  if (core == sdk::content::CONTENT_TYPE_MUSIC || core == sdk::content::CONTENT_TYPE_VIDEO) {
    return true;
  }
  for (const char* candidate : kOtherMediaExtensions) {
    if (ext == candidate) return true;
  }
  return false;
}

// Content outranks the name: a song named "a.pdf" gives Music, while "a.docx" without tracks gives
// Word. An empty absolute path skips the probe and leaves the decision to the extension.
int32_t BWMediaUtils::getMediaType(const OptString& path) {
  if (!path) return BWMediaType::Unknown;
  const std::string absolute = BWUtils::absolutePath(*path);
  if (!absolute.empty()) {
    if (auto tracks = platform::media::probeTracks(absolute)) {
      // Video is tested before audio because a film usually has both kinds of track and would
      // otherwise be typed as music.
      if (tracks->hasVideo) {
        return tracks->videoLibraryCompatible ? BWMediaType::LibraryVideo : BWMediaType::Video;
      }
      if (tracks->hasAudio) return BWMediaType::Music;
    }
  }
  return mediaTypeFromExtension(BWPathExtension(*path));
}

BWMediaUtils::OptString BWMediaUtils::id3v1GenreName(int number) {
  if (number < 0 || number >= static_cast<int>(kGenres.size())) return std::nullopt;
  return std::string(kGenres[static_cast<std::size_t>(number)]);
}

BWMediaUtils::OptString BWMediaUtils::cleanTagText(const std::string& text) {
  // Valid UTF-8 first (bounded generously), then control characters out, then the bound.
  std::string valid = sdk::common::sanitizeUtf8(text, kMaxTagTextBytes * 4);
  std::string cleaned;
  cleaned.reserve(valid.size());
  // Character by character: the C1 controls and the bidi controls are more than one byte.
  for (std::size_t at = 0; at < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[at]);
    // The lead byte alone gives the length because sanitizeUtf8 has already left valid UTF-8. On
    // raw input a stray continuation byte, 0x80 to 0xBF, would be taken for the start of a
    // two-byte character.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. The bytes C2 85 give 2, then (2 << 6) | 5 = 0x85, a C1 control.
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length && at + i < valid.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3Fu);
    }
    if (sdk::common::isControlOrBidi(c)) {
      // A blank rather than nothing, so that words parted by a tab or line break do not run
      // together.
      cleaned.push_back(' ');
    } else {
      cleaned.append(valid, at, length);
    }
    at += length;
  }
  // Every control character is a blank by now, so trimming blanks trims them all.
  cleaned = sdk::common::trim(sdk::common::sanitizeUtf8(sdk::common::trim(cleaned), kMaxTagTextBytes));
  if (cleaned.empty() || cleaned.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return cleaned;
}

// Turns the characters back into the bytes they were read from and decodes those anew: "ÖÐ" gives
// the bytes D6 D0, which are "中" in GB 18030. Text with a character outside Latin-1 has no such
// bytes and is returned as it came; plain ASCII reads the same either way.
std::string BWMediaUtils::repairLatin1Text(const std::string& text) {
  auto latin1 = platform::media::toLatin1(text);
  if (!latin1) return text;
  auto decoded = platform::media::decodeGb18030(*latin1);
  return decoded ? *decoded : text;
}

BWMediaUtils::BWMediaUtils(const OptString& path) {
  if (!path) return;
  const std::string absolute = BWUtils::absolutePath(*path);
  if (!absolute.empty()) {
    const platform::media::MediaFacts facts = platform::media::mediaFacts(absolute);
    mDuration = facts.duration.value_or(0);
    const platform::media::AudioTagSet tags = platform::media::readAudioTags(absolute);
    for (const auto& entry : tags.entries) {
      using platform::media::TagField;
      if (entry.field == TagField::Picture) {
        auto image = platform::Image::decode(entry.data);
        // With several pictures the last one that decodes is kept; one that does not decode leaves
        // the earlier one in place.
        if (image && !image->empty()) mThumbnail = image;
        continue;
      }
      const std::string text = tags.id3 ? repairLatin1Text(entry.text) : entry.text;
      OptString value = cleanTagText(text);
      // Skipping here keeps a blank entry from wiping a value that an earlier entry for the same
      // field has set.
      if (!value) continue;
      switch (entry.field) {
        case TagField::Title: mTitle = value; break;
        case TagField::Artist: mArtist = value; break;
        case TagField::Album: mAlbum = value; break;
        case TagField::Genre:
          if (tags.id3) mGenre = value;
          break;
        case TagField::Picture: break;
      }
    }
    // Any entry at all keeps the ID3v1 block from being read, even a lone picture or texts that
    // were blank once cleaned.
    if (tags.entries.empty()) readId3v1(absolute);
    // A title the tag library could not decode (it reads text said to be UTF-8 that is not
    // as nothing) is taken as the file holds it and repaired, rather than given up for the
    // file's name: a faulty byte becomes U+FFFD, a text of no UTF-8 at all is read as
    // Latin-1.
    if (!mTitle && facts.title) {
      mTitle = cleanTagText(platform::media::latin1UnlessUtf8(*facts.title));
    }
  }
  // Also reached when the path has no absolute form, so the title stays absent only if the file
  // name itself is blank once cleaned.
  if (!mTitle) mTitle = cleanTagText(BWDeletingPathExtension(BWLastPathComponent(*path)));
}

void BWMediaUtils::readId3v1(const std::string& absolutePath) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(absolutePath, ec)) return;
  const auto size = std::filesystem::file_size(absolutePath, ec);
  // The size is unsigned, so for a shorter file the subtraction below would wrap to a huge offset.
  if (ec || size <= 128) return;
  std::ifstream in(absolutePath, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(size - 128))) return;
  char block[128];
  if (!in.read(block, sizeof block)) return;
  if (block[0] != 'T' || block[1] != 'A' || block[2] != 'G') return;
  // The three text fields lie end to end after the 3-byte mark: 3 + 30 = 33, 33 + 30 = 63. The
  // genre is the last byte of the block.
  mTitle = id3v1Field(block + 3);
  mArtist = id3v1Field(block + 33);
  mAlbum = id3v1Field(block + 63);
  const int genre = static_cast<unsigned char>(block[127]);
  mGenre = genre < 128 ? id3v1GenreName(genre) : std::nullopt;
}
