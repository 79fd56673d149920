// How much of a file the media probe has to read, decided from its name and its first
// bytes alone (without the media libraries).
//
// A file's kind comes from a probe of up to its first MiB by every demuxer, the best
// score winning; a file of no container at all is read that far by all of them, which
// costs milliseconds per file. Most of those files say at once what they are: a picture,
// a PDF, a ZIP archive (and the office documents built on it), plain text. For them no
// accepted container can win the probe, so the probe is not run. For the rest, the first
// kBoundedProbeBytes decide as the whole MiB would, except where the name or the first
// bytes say that the decisive bytes may lie further: those files get the full probe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform::media {

enum class ProbeScope {
  NotMedia,  // a picture, a document, an archive or plain text: no container's probe wins
  Bounded,   // the first kBoundedProbeBytes decide
  Full,      // the probe reads as far as it would for any file (up to its own limit of a MiB)
};

// The bytes a bounded probe reads. A stray frame header in random bytes scores a little
// for MP3 while the probe holds fewer than ten of its frames' worth (about 17 KiB), and
// the last round of a probe takes any score above zero: the bound stays well above that.
inline constexpr std::size_t kBoundedProbeBytes = 64 * 1024;

// The most the full probe reads: the text check reads no further than it would.
inline constexpr std::size_t kFullProbeBytes = 1024 * 1024;

// The scope for the file at path (read from its start); Full when it cannot be read, so
// that the probe itself says what it says of such a file today.
ProbeScope probeScopeOf(const std::filesystem::path& path);

// The scope for a file whose name is `name` and whose first bytes are `head` (at most
// kFullProbeBytes; the whole file when shorter).
ProbeScope probeScopeOf(std::string_view name, std::string_view head);

// Whether the name ends in an extension one of the accepted containers claims (as the
// probe matches it: the text after the name's last dot, case-free). The probe adds to
// that container's score for such a name, so such a file is probed in full.
bool hasContainerExtension(std::string_view name);

// Whether the first bytes of a file (at least kSignatureBytes when the file has them) begin
// the way an audio or video file begins: a tag or container signature, or an MPEG audio
// frame. Cheap enough for every file, it lets a file whose name says nothing of media skip
// the probe unless it may be a misnamed song or film. Random bytes pass it about once in two
// thousand (a frame sync by chance); those are then probed, as before.
inline constexpr std::size_t kSignatureBytes = 192 + 1;
bool headLooksLikeAudioOrVideo(std::string_view head);
// The same for the file at path; false when it cannot be read.
bool startsLikeAudioOrVideo(const std::filesystem::path& path);

// The extensions of the accepted containers, as a list ("mov,mp4,..."). Exposed for tests.
const char* containerExtensions();

}  // namespace platform::media
