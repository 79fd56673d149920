#include "platform/music/SongExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <lame/lame.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "platform/log/PlatformLog.h"
#include "platform/music/MusicLibrary.h"

#include "platform/dynload/LameLibrary.h"

namespace dynload = platform::dynload;

namespace fs = std::filesystem;

namespace platform::music {
namespace {

constexpr const char* kLogTag = "music";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool readAt(int fd, uint64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

uint32_t littleEndian32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The end of the audio once one trailing block is taken off; end itself when none is there.
uint64_t withoutTrailingBlock(int fd, uint64_t begin, uint64_t end) {
  unsigned char tail[32];
  if (end - begin >= 128) {
    unsigned char tag[3];
    if (readAt(fd, end - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) return end - 128;
  }
  if (end - begin >= 32 && readAt(fd, end - 32, tail, 32) && std::memcmp(tail, "APETAGEX", 8) == 0) {
    const uint64_t size = littleEndian32(tail + 12);  // items and footer
    const bool hasHeader = (littleEndian32(tail + 20) & 0x80000000u) != 0;
    const uint64_t whole = size + (hasHeader ? 32 : 0);
    if (size >= 32 && whole <= end - begin) return end - whole;
  }
  if (end - begin >= 15) {
    unsigned char lyrics[15];
    if (readAt(fd, end - 15, lyrics, 15) && std::memcmp(lyrics + 6, "LYRICS200", 9) == 0) {
      uint64_t size = 0;
      bool digits = true;
      for (int i = 0; i < 6; ++i) {
        if (lyrics[i] < '0' || lyrics[i] > '9') digits = false;
        size = size * 10 + (lyrics[i] - '0');
      }
      if (digits && size + 15 <= end - begin) {
        unsigned char begins[11];
        if (readAt(fd, end - 15 - size, begins, 11) && std::memcmp(begins, "LYRICSBEGIN", 11) == 0) {
          return end - 15 - size;
        }
      }
    }
    if (readAt(fd, end - 9, lyrics, 9) && std::memcmp(lyrics, "LYRICSEND", 9) == 0) {
      // Lyrics3 v1: at most 5100 bytes of lyrics after "LYRICSBEGIN".
      const uint64_t window = std::min<uint64_t>(end - begin, 5100 + 11 + 9);
      std::vector<unsigned char> bytes(window);
      if (readAt(fd, end - window, bytes.data(), window)) {
        static const char kBegin[] = "LYRICSBEGIN";
        auto found = std::search(bytes.begin(), bytes.end(), kBegin, kBegin + 11);
        if (found != bytes.end()) return end - window + static_cast<uint64_t>(found - bytes.begin());
      }
    }
  }
  return end;
}

std::vector<unsigned short> utf16WithBom(const icu::UnicodeString& text) {
  std::vector<unsigned short> units;
  units.reserve(static_cast<std::size_t>(text.length()) + 2);
  units.push_back(0xFEFF);
  for (int32_t i = 0; i < text.length(); ++i) units.push_back(text.charAt(i));
  units.push_back(0);
  return units;
}

// The text in GB 18030, cut to at most max bytes without splitting a character.
std::string gb18030(const std::string& utf8, std::size_t max) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("GB18030", &status);
  if (U_FAILURE(status)) return {};
  std::string out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    const int32_t next = text.moveIndex32(i, 1);
    const icu::UnicodeString one(text, i, next - i);
    char buffer[8];
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter, buffer, sizeof buffer, one.getBuffer(), one.length(), &status);
    if (U_FAILURE(status) || c == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max) break;
    out.append(buffer, static_cast<std::size_t>(n));
    i = next;
  }
  ucnv_close(converter);
  return out;
}

struct LameContext {
  lame_t gfp = dynload::lame().lame_init();
  LameContext() {
    if (!gfp) return;
    dynload::lame().lame_set_write_id3tag_automatic(gfp, 0);
    dynload::lame().id3tag_init(gfp);
    // The tag calls need a context whose parameters were accepted.
    if (dynload::lame().lame_init_params(gfp) < 0) {
      dynload::lame().lame_close(gfp);
      gfp = nullptr;
    }
  }
  ~LameContext() {
    if (gfp) dynload::lame().lame_close(gfp);
  }
};

}  // namespace

std::optional<AudioSpan> findMpegAudio(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  const off_t length = ::lseek(file.fd, 0, SEEK_END);
  if (length <= 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(length);
  uint64_t begin = 0;
  unsigned char header[10];
  // Leading ID3v2 tags (a file may carry more than one in a row).
  while (size - begin >= 10 && readAt(file.fd, begin, header, 10) && std::memcmp(header, "ID3", 3) == 0) {
    if (header[3] == 0xFF || header[4] == 0xFF ||
        ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0) {
      break;  // not a tag header: audio begins here
    }
    const uint64_t body = (uint64_t(header[6]) << 21) | (uint64_t(header[7]) << 14) |
                          (uint64_t(header[8]) << 7) | uint64_t(header[9]);
    const uint64_t whole = 10 + body + ((header[5] & 0x10) ? 10 : 0);
    if (whole > size - begin) return std::nullopt;
    begin += whole;
  }
  uint64_t end = size;
  for (int blocks = 0; blocks < 8; ++blocks) {  // each block kind at most a few times
    const uint64_t shorter = withoutTrailingBlock(file.fd, begin, end);
    if (shorter == end) break;
    end = shorter;
  }
  if (end <= begin) return std::nullopt;
  return AudioSpan{begin, end};
}

Id3Source readId3Source(const fs::path& path) {
  Id3Source source;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return source;
  auto span = findMpegAudio(path);
  if (!span || span->begin > kMaxId3v2TagBytes) {
    if (span) platform::logWarning(kLogTag, "ID3v2 tag of %llu bytes not read", static_cast<unsigned long long>(span->begin));
    return source;
  }
  (void)size;
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return source;
  std::size_t skipped = 0;
  for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    if (id == "APIC") {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (!picture || source.picture) continue;
      const TagLib::ByteVector bytes = picture->picture();
      if (bytes.size() > kMaxCoverBytes) {
        ++skipped;
        continue;
      }
      source.picture.emplace(bytes.begin(), bytes.end());
      continue;
    }
    if (id.size() != 4 || id[0] != 'T' || id == "TXXX") continue;
    if (!dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) continue;
    const std::string text = frame->toString().to8Bit(true);
    const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(text);
    if (text.empty() || text.size() > kMaxExportTextBytes || text.find('\0') != std::string::npos ||
        decoded.indexOf(static_cast<UChar>(0xFFFD)) >= 0 || source.texts.size() >= kMaxExportTextFrames) {
      ++skipped;
      continue;
    }
    source.texts.push_back(Id3TextFrame{id, text});
  }
  if (skipped > 0) {
    platform::logWarning(kLogTag, "%zu ID3v2 frame(s) left out of an export (invalid or over the caps)", skipped);
  }
  return source;
}

std::vector<uint8_t> buildId3v2(const Id3Source& source) {
  LameContext lame;
  if (!lame.gfp) return {};
  dynload::lame().id3tag_v2_only(lame.gfp);
  bool any = false;
  for (const Id3TextFrame& frame : source.texts) {
    const std::vector<unsigned short> text = utf16WithBom(icu::UnicodeString::fromUTF8(frame.text));
    if (dynload::lame().id3tag_set_textinfo_utf16(lame.gfp, frame.id.c_str(), text.data()) == 0)
      any = true;
  }
  if (source.picture && !source.picture->empty() &&
      dynload::lame().id3tag_set_albumart(lame.gfp,
                                          reinterpret_cast<const char*>(source.picture->data()),
                                          source.picture->size()) == 0) {
    any = true;
  }
  if (!any) return {};
  const std::size_t size = dynload::lame().lame_get_id3v2_tag(lame.gfp, nullptr, 0);
  if (size == 0) return {};
  std::vector<uint8_t> tag(size);
  if (dynload::lame().lame_get_id3v2_tag(lame.gfp, tag.data(), tag.size()) != size) return {};
  return tag;
}

std::vector<uint8_t> buildId3v1(const Id3v1Fields& fields) {
  if (!fields.title && !fields.artist && !fields.album && !fields.comment && !fields.track) return {};
  LameContext lame;
  if (!lame.gfp) return {};
  dynload::lame().id3tag_v1_only(lame.gfp);
  // LAME copies the texts; each is cut to its 30-byte field (28 for the comment when a
  // track number is set).
  const std::string title = gb18030(fields.title.value_or(""), 30);
  const std::string artist = gb18030(fields.artist.value_or(""), 30);
  const std::string album = gb18030(fields.album.value_or(""), 30);
  const std::string comment = gb18030(fields.comment.value_or(""), fields.track ? 28 : 30);
  if (fields.title) dynload::lame().id3tag_set_title(lame.gfp, title.c_str());
  if (fields.artist) dynload::lame().id3tag_set_artist(lame.gfp, artist.c_str());
  if (fields.album) dynload::lame().id3tag_set_album(lame.gfp, album.c_str());
  if (fields.comment) dynload::lame().id3tag_set_comment(lame.gfp, comment.c_str());
  if (fields.track)
    dynload::lame().id3tag_set_track(lame.gfp, std::to_string(*fields.track).c_str());
  std::vector<uint8_t> tag(128);
  if (dynload::lame().lame_get_id3v1_tag(lame.gfp, tag.data(), tag.size()) != 128) return {};
  return tag;
}

namespace {

bool isMp3(const fs::path& source) {
  std::string ext = source.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".mp3";
}

// What of the open source an export copies: an MP3's MPEG frames, anything else whole. None,
// with why, when there is nothing to copy.
std::optional<AudioSpan> spanToCopy(const fs::path& source, int fd, bool mp3, std::string* why) {
  if (mp3) {
    auto found = findMpegAudio(source);
    if (!found) *why = "the song holds no MPEG audio";
    return found;
  }
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) {
    *why = "cannot size the song";
    return std::nullopt;
  }
  return AudioSpan{0, static_cast<uint64_t>(length)};
}

}  // namespace

std::optional<uint64_t> exportLength(const fs::path& source, std::size_t id3v2Size,
                                     std::size_t id3v1Size) {
  const bool mp3 = isMp3(source);
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::nullopt;
  std::string why;
  const std::optional<AudioSpan> span = spanToCopy(source, in.fd, mp3, &why);
  if (!span) return std::nullopt;
  return (span->end - span->begin) + (mp3 ? id3v2Size + id3v1Size : 0);
}

bool writeExport(const fs::path& source, const fs::path& target, const std::vector<uint8_t>& id3v2,
                 const std::vector<uint8_t>& id3v1, std::string* error,
                 const std::function<bool()>& stop) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    platform::logWarning(kLogTag, "song export failed: %s", why.c_str());
    return false;
  };
  const bool mp3 = isMp3(source);
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail("cannot open the song: " + std::string(std::strerror(errno)));
  std::string noAudio;
  const std::optional<AudioSpan> found = spanToCopy(source, in.fd, mp3, &noAudio);
  if (!found) return fail(noAudio);
  const AudioSpan span = *found;
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.fd < 0) return fail("cannot create a temporary file: " + std::string(std::strerror(errno)));
  const fs::path temporary(name.data());
  auto failAndRemove = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return fail(why);
  };
  if (mp3 && !writeAll(out.fd, id3v2.data(), id3v2.size())) return failAndRemove("write failed");
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = span.begin; at < span.end;) {
    if (stop && stop()) return failAndRemove("stopped before the song was copied to its end");
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), span.end - at));
    if (!readAt(in.fd, at, buffer.data(), want)) return failAndRemove("the song could not be read to its end");
    if (!writeAll(out.fd, buffer.data(), want)) return failAndRemove("write failed");
    at += want;
  }
  if (mp3 && !writeAll(out.fd, id3v1.data(), id3v1.size())) return failAndRemove("write failed");
  if (::fsync(out.fd) != 0) return failAndRemove("fsync failed");
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return failAndRemove("cannot rename into place: " + std::string(std::strerror(errno)));
  }
  return true;
}

}  // namespace platform::music
