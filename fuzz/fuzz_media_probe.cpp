// A received file as the media probe types it: how far its first bytes say it must be read,
// then its tracks, duration, display rotation and first picture as read through FFmpeg. The
// first byte of the input picks the file's name (the received name counts: an extension
// of a container makes the probe read on); the rest is the file, in a scratch folder.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MediaFuzz.h"
#include "platform/image/Image.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/ProbeScope.h"

namespace fs = std::filesystem;
namespace media = platform::media;
using fuzz::check;

namespace {

const char* const kNames[] = {"received",    "clip.mp4",  "song.mp3",  "photo.jpg", "notes.txt",
                              "archive.zip", "movie.MKV", "voice.amr", "film.mov",  "noise.wav"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietMediaLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [path, name, bytes] = fuzz::inputFile("media", data, size, kNames);

  // The scope from the bytes in memory is the scope from the file that holds them.
  const media::ProbeScope scope =
      media::probeScopeOf(name, bytes.substr(0, media::kFullProbeBytes));
  check(media::probeScopeOf(path) == scope, "a file's scope is the scope of its first bytes");
  if (media::hasContainerExtension(name))
    check(scope == media::ProbeScope::Full, "a container's name is probed in full");

  const std::optional<media::MediaTracks> tracks = media::probeTracks(path);
  if (scope == media::ProbeScope::NotMedia) check(!tracks, "a file that is no media has no tracks");
  if (!tracks) return 0;
  check(!tracks->videoLibraryCompatible || tracks->hasVideo, "only a video is one for the library");
  if (auto duration = media::mediaDuration(path)) {
    check(std::isfinite(*duration) && *duration >= 0, "a duration is a length of time");
  }
  if (auto rotation = media::videoDisplayRotation(path)) {
    check(*rotation % 90 == 0 && *rotation >= 0 && *rotation < 360, "a rotation is a quarter turn");
  }
  if (tracks->hasVideo) {
    if (auto picture = media::videoFirstFrame(path)) {
      check(picture->width() > 0 && picture->height() > 0, "a first picture has a size");
      check(static_cast<uint64_t>(picture->width()) * static_cast<uint64_t>(picture->height()) <=
                platform::Image::kMaxDecodedPixels,
            "a first picture is bounded");
    }
  }
  return 0;
}
