#include "platform/media/ProbeScope.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/http/HttpUtil.h"

namespace platform::media {

namespace {

// Every extension the probe credits to one of the accepted containers (their demuxers'
// own lists; a test holds this to the installed library's).
constexpr const char* kContainerExtensions =
    "mov,mp4,m4a,3gp,3g2,mj2,psp,m4b,ism,ismv,isma,f4v,avif,mkv,mk3d,mka,mks,webm,avi,flv,"
    "mp2,mp3,m2a,mpa,aac,ac3,eac3,dts,flac,ogg,ape,apl,mac,tta,mpc,dv,dif,nut,m4v,h26l,h264,"
    "264,avc,hevc,h265,265,thd,mlp,oma,omg,aa3,gsm";

// The first read: enough for every signature below and, for a binary file, nearly always
// for its first byte that is not text.
constexpr std::size_t kFirstRead = 4096;
// The reads after it, while the file is text.
constexpr std::size_t kTextRead = 64 * 1024;

// Pictures, PDF and ZIP by their first bytes. The probe gives each picture kind to its
// own image reader at once, and no demuxer reads PDF or ZIP, whose bodies are compressed:
// none of them is one of the accepted containers.
bool hasOtherSignature(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\xFF\xD8\xFF"sv)) return true;       // JPEG
  if (head.starts_with("\x89PNG\r\n\x1A\n"sv)) return true;  // PNG
  if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return true;
  if (head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv) return true;
  if (head.starts_with("%PDF-"sv)) return true;
  if (head.starts_with("PK\x03\x04"sv) || head.starts_with("PK\x05\x06"sv)) return true;  // ZIP
  return false;
}

// Plain text that the probe can still give to a container: the AMR header is text and is
// all that container needs, and QuickTime reads the first eight bytes as a box whatever
// they are (its size from text bytes points past any file, but the type is checked).
bool textOpensAContainer(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("#!AMR"sv)) return true;
  if (head.size() < 8) return false;
  static constexpr std::array<std::string_view, 12> kBoxTypes = {"moov", "mdat", "pnot", "udta",
                                                                 "ftyp", "wide", "free", "junk",
                                                                 "pict", "skip", "uuid", "prfl"};
  for (std::string_view type : kBoxTypes) {
    if (head.substr(4, 4) == type) return true;
  }
  return false;
}

// Reads bytes as plain text: printable ASCII, tab, line feed, form feed, carriage return
// and well-formed UTF-8. No NUL, no other control byte and no 0xFE/0xFF, which every
// accepted container's frame or start code holds (0xFF for MPEG audio and ADTS, a NUL in
// every MPEG start code and binary header, 0x0B for AC-3).
class TextScan {
 public:
  // False from the first byte that is not text on.
  bool feed(std::string_view bytes) {
    for (char ch : bytes) {
      if (!mText) return false;
      const auto c = static_cast<unsigned char>(ch);
      if (mContinuations > 0) {
        mText = (c & 0xC0) == 0x80;
        --mContinuations;
      } else if (c >= 0x20 && c < 0x7F) {
      } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      } else if (c >= 0xC2 && c <= 0xDF) {
        mContinuations = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        mContinuations = 2;
      } else if (c >= 0xF0 && c <= 0xF4) {
        mContinuations = 3;
      } else {
        mText = false;
      }
    }
    return mText;
  }

 private:
  bool mText = true;
  int mContinuations = 0;  // a character cut at the end of what was read is still text
};

std::string_view fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The scope once the head's first bytes are known: nullopt while the text check decides.
std::optional<ProbeScope> scopeBeforeText(std::string_view name, std::string_view head) {
  if (hasContainerExtension(name)) return ProbeScope::Full;
  // An ID3 tag (a song's cover may make it megabytes long) is stepped over by the probe,
  // which needs the bytes after it.
  if (head.starts_with("ID3")) return ProbeScope::Full;
  if (hasOtherSignature(head)) return ProbeScope::NotMedia;
  if (textOpensAContainer(head)) return ProbeScope::Bounded;
  return std::nullopt;
}

}  // namespace

const char* containerExtensions() { return kContainerExtensions; }

bool hasContainerExtension(std::string_view name) {
  name = fileName(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  std::string_view list = kContainerExtensions;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view candidate = list.substr(0, comma);
    if (candidate.size() == extension.size() && http::lowerAscii(extension) == candidate)
      return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

ProbeScope probeScopeOf(std::string_view name, std::string_view head) {
  if (auto scope = scopeBeforeText(name, head)) return *scope;
  TextScan text;
  return text.feed(head.substr(0, kFullProbeBytes)) ? ProbeScope::NotMedia : ProbeScope::Bounded;
}

ProbeScope probeScopeOf(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (hasContainerExtension(name)) return ProbeScope::Full;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ProbeScope::Full;
  std::string buffer;
  // The next `size` bytes of the file (fewer only at its end); nullopt on a read error.
  auto next = [&](std::size_t size) -> std::optional<std::string_view> {
    buffer.resize(size);
    std::size_t have = 0;
    while (have < size) {
      const ssize_t got = ::read(fd, buffer.data() + have, size - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    return std::string_view(buffer.data(), have);
  };
  ProbeScope scope = ProbeScope::Full;
  if (auto first = next(kFirstRead)) {
    if (auto early = scopeBeforeText(name, *first)) {
      scope = *early;
    } else {
      // Text is text only if it is text as far as the probe would read.
      TextScan text;
      bool isText = text.feed(*first);
      bool atEnd = first->size() < kFirstRead;
      bool failed = false;
      for (std::size_t read = first->size(); isText && !atEnd && read < kFullProbeBytes;) {
        const std::size_t wanted = std::min(kTextRead, kFullProbeBytes - read);
        auto more = next(wanted);
        if (!more) {
          failed = true;
          break;
        }
        isText = text.feed(*more);
        atEnd = more->size() < wanted;
        read += more->size();
      }
      if (!failed) scope = isText ? ProbeScope::NotMedia : ProbeScope::Bounded;
    }
  }
  ::close(fd);
  return scope;
}

bool headLooksLikeAudioOrVideo(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
  };
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  using namespace std::string_view_literals;
  // Tags and containers that open with a fixed signature.
  for (std::string_view magic :
       {"ID3"sv, "fLaC"sv, "OggS"sv, "FORM"sv, "\x1a\x45\xdf\xa3"sv, "\x30\x26\xb2\x75"sv, "FLV"sv,
        "#!AMR"sv, "wvpk"sv, "MAC "sv, ".RMF"sv, "caff"sv, "DSD "sv, "FRM8"sv,
        "\x00\x00\x01\xba"sv, "\x00\x00\x01\xb3"sv}) {
    if (at(0, magic)) return true;
  }
  // RIFF holds sound and film, and pictures too (WebP).
  if (at(0, "RIFF") && !at(8, "WEBP")) return true;
  // The ISO family: films and sound, but not its still pictures.
  if (at(4, "ftyp")) {
    for (std::string_view still : {"heic"sv, "heix"sv, "mif1"sv, "msf1"sv, "avif"sv}) {
      if (at(8, still)) return false;
    }
    return true;
  }
  // An MPEG audio or ADTS frame: eleven set bits.
  if (head.size() >= 2 && byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0) return true;
  // A transport stream: a sync byte every 188 bytes.
  if (head.size() > 188 && byte(0) == 0x47 && byte(188) == 0x47) return true;
  return false;
}

bool startsLikeAudioOrVideo(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[kSignatureBytes];
  std::size_t have = 0;
  while (have < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + have, sizeof buffer - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return headLooksLikeAudioOrVideo(std::string_view(buffer, have));
}

}  // namespace platform::media
