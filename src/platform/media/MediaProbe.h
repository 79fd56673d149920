// What a media file holds, read with FFmpeg: its tracks, its duration and the picture
// of a video's first frame.
//
// Files are opened only as local files and only by the demuxers of ordinary audio and
// video containers: a picture, a text or a playlist is not media here (no image or text
// demuxer, no network or other protocol is ever used), so such files are typed by the
// caller by other means. How far into a file the probe reads, and which files it need not
// read at all, is ProbeScope.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/image/Image.h"

struct AVStream;
struct AVFormatContext;

namespace platform::media {

struct MediaTracks {
  // A real video track (a cover picture attached to a song does not count).
  bool hasVideo = false;
  bool hasAudio = false;
  // The first video track is H.264, HEVC or MPEG-4 video in an MP4/QuickTime
  // container: the kind of video a phone's photo library accepts.
  bool videoLibraryCompatible = false;
};

// The tracks of a regular file opened as media; nullopt when it is not a media file of
// the accepted containers (or cannot be read). Reads headers, not the data.
std::optional<MediaTracks> probeTracks(const std::filesystem::path& path);

// The duration in seconds; nullopt when the file is not media or gives none.
std::optional<double> mediaDuration(const std::filesystem::path& path);

// The duration (as mediaDuration) and the bytes of the title tag as the file holds them (the
// container's, else its first audio track's), which need not be UTF-8 (none when empty),
// from one reading of the file.
struct MediaFacts {
  std::optional<double> duration;
  std::optional<std::string> title;
};
MediaFacts mediaFacts(const std::filesystem::path& path);

// The first picture of the file's video track, turned by the track's display rotation
// (a portrait video recorded sideways comes out upright). nullopt when there is no video
// track, no frame can be decoded, or the frame is larger than Image::kMaxDecodedPixels.
std::optional<Image> videoFirstFrame(const std::filesystem::path& path);

// The clockwise angle (0, 90, 180 or 270) by which the video track's pictures must be
// turned to be shown; 0 without video. Exposed for tests.
std::optional<int> videoDisplayRotation(const std::filesystem::path& path);

// The file opened as media of the accepted containers, its stream information read (see
// probeTracks); the caller closes it with avformat_close_input. nullptr when it is not one.
AVFormatContext* openContainer(const std::filesystem::path& path);

// How many files the probe has opened with the media libraries in this process (each
// reading of a file's first bytes by them counts once). Files turned away by their name or
// first bytes alone (ProbeScope.h) do not count: callers and tests read it to see that a
// file the media libraries need not read was left alone.
std::uint64_t containerOpenCount();

// The demuxers every local media file is opened with, as an FFmpeg list ("a,b,c"): the
// ordinary audio and video containers, no image, text, playlist or concatenating ones.
const char* containerDemuxers();

// The clockwise angle (0, 90, 180 or 270) by which a video stream's pictures must be
// turned to be shown, from its display matrix or its "rotate" tag.
int streamDisplayRotation(const AVStream* stream);

}  // namespace platform::media
