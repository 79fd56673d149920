/*
 * Opens local files with FFmpeg and answers questions about them from their headers, or from one
 * decoded frame. The functions that take a path go through openMedia, which filters the file,
 * probes its format and then opens it with the format found. The resulting FormatPtr owns the
 * context, so streams, metadata and side data read from it are valid only while it lives.
 * videoFirstFrame goes furthest: it feeds packets to a decoder, converts the frame to RGB and
 * turns it upright. The one state shared between calls is an atomic count of openings.
 */
#include "platform/media/MediaProbe.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/dynload/FFmpegLibrary.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/ProbeScope.h"
#include "platform/media/RgbConversion.h"

namespace dynload = platform::dynload;

namespace platform::media {

// Demuxers of ordinary audio and video containers. Image, text, playlist and
// concatenating demuxers are left out: they would type pictures and texts as video or
// reach other files.
static constexpr const char* kContainerDemuxers =
    "mov,matroska,avi,asf,mpeg,mpegts,flv,mp3,aac,ac3,eac3,dts,flac,ogg,wav,w64,aiff,caf,"
    "amr,amrnb,amrwb,ape,wv,tta,mpc,mpc8,au,rm,mxf,dv,nut,m4v,h264,hevc,mpegvideo,truehd,"
    "mlp,oma,voc,dsf,gsm,xwma";

const char* containerDemuxers() { return kContainerDemuxers; }

int streamDisplayRotation(const AVStream* stream) {
  double clockwise = 0;
  // The display matrix takes precedence: the "rotate" tag is looked up only when the stream has no
  // matrix.
  const uint8_t* matrix =
      dynload::ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix) {
    double angle =
        dynload::ffmpeg().av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // av_display_rotation_get gives a counterclockwise angle, hence the sign change; the tag below
    // is already clockwise.
    if (std::isfinite(angle)) clockwise = -angle;
  } else if (AVDictionaryEntry* tag =
                 dynload::ffmpeg().av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
    char* end = nullptr;
    double value = std::strtod(tag->value, &end);
    // When the text does not start with a number strtod leaves end at its beginning, and the angle
    // stays 0.
    if (end != tag->value && std::isfinite(value)) clockwise = value;
  }
  long quarter = std::lround(clockwise / 90.0);
  // The remainder of a negative number is negative in C++, so 4 is added before the second
  // remainder: -90 gives quarter -1, then 3, then 270.
  int normalized = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
  return normalized;
}

namespace {

// Relaxed order is enough because the counter guards no other data.
std::atomic<std::uint64_t> gContainerOpens{0};

// Packets read at most while looking for the first picture.
constexpr int kMaxPacketsForFirstFrame = 4096;

// FFmpeg's closing functions take the address of a pointer and set it to null; the closers pass
// their own parameter's address. unique_ptr does not call them for a null pointer.
struct FormatCloser {
  void operator()(AVFormatContext* context) const {
    dynload::ffmpeg().avformat_close_input(&context);
  }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

struct CodecCloser {
  void operator()(AVCodecContext* context) const {
    dynload::ffmpeg().avcodec_free_context(&context);
  }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { dynload::ffmpeg().av_frame_free(&frame); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { dynload::ffmpeg().av_packet_free(&packet); }
};
struct SwsCloser {
  void operator()(SwsContext* context) const { dynload::ffmpeg().sws_freeContext(context); }
};

// Null means the file is not accepted media or could not be opened. Without withStreamInfo only
// the header is read, unless the header names no streams.
FormatPtr openMedia(const std::filesystem::path& path, bool withStreamInfo) {
  // Any file may come here to be typed: FFmpeg's remarks while it guesses are debug lines.
  const FFmpegQuietScope quiet;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const ProbeScope scope = probeScopeOf(path);
  if (scope == ProbeScope::NotMedia) return nullptr;
  const std::string url = "file:" + path.string();
  // Counted before the opening is tried, so a file that fails from here on counts too, while the
  // returns above do not.
  gContainerOpens.fetch_add(1, std::memory_order_relaxed);
  // Probe first, so that a file of another kind is turned away quietly rather than by
  // the demuxer whitelist (which logs each refusal).
  const AVInputFormat* probed = nullptr;
  {
    AVDictionary* ioOptions = nullptr;
    dynload::ffmpeg().av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    AVIOContext* io = nullptr;
    int rc = dynload::ffmpeg().avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &ioOptions);
    // avio_open2 leaves the entries it did not use in the dictionary, so it is freed before the
    // result is tested, on success and failure alike.
    dynload::ffmpeg().av_dict_free(&ioOptions);
    if (rc < 0) return nullptr;
    // 0: the library's own limit.
    const unsigned probeBytes =
        scope == ProbeScope::Bounded ? static_cast<unsigned>(kBoundedProbeBytes) : 0;
    rc = dynload::ffmpeg().av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, probeBytes);
    // Closed before the checks so that no return below leaks it; avformat_open_input opens the
    // file again by its URL.
    dynload::ffmpeg().avio_closep(&io);
    // A demuxer's name may itself be a list, such as "mov,mp4,m4a,..."; av_match_list accepts it
    // when one of its names is in the list.
    if (rc < 0 || !probed ||
        !dynload::ffmpeg().av_match_list(probed->name, kContainerDemuxers, ',')) {
      return nullptr;
    }
  }
  AVDictionary* options = nullptr;
  // The options given to the probe's own AVIOContext do not carry over to this second opening, so
  // the protocol limit is set again.
  dynload::ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
  dynload::ffmpeg().av_dict_set(&options, "format_whitelist", kContainerDemuxers, 0);
  AVFormatContext* context = nullptr;
  int rc = dynload::ffmpeg().avformat_open_input(&context, url.c_str(), probed, &options);
  dynload::ffmpeg().av_dict_free(&options);
  if (rc < 0) return nullptr;  // the context is freed on failure
  FormatPtr format(context);
  if (withStreamInfo || format->nb_streams == 0) {
    // A failure is tolerated when streams are already known, so a damaged or cut file can still
    // report its tracks.
    if (dynload::ffmpeg().avformat_find_stream_info(format.get(), nullptr) < 0 &&
        format->nb_streams == 0) {
      return nullptr;
    }
  }
  return format;
}

}  // namespace

std::uint64_t containerOpenCount() { return gContainerOpens.load(std::memory_order_relaxed); }

AVFormatContext* openContainer(const std::filesystem::path& path) {
  // release() gives up ownership without closing, so the context stays open for the caller.
  return openMedia(path, true).release();
}

namespace {

bool isAttachedPicture(const AVStream* stream) {
  return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

bool isMp4Family(const AVFormatContext* format) {
  // The demuxer's name is a list that begins with "mov"; rfind at position 0 tests only the
  // beginning of the name.
  return format->iformat && std::string(format->iformat->name).rfind("mov", 0) == 0;
}

// Takes the first real video stream in container order, not the largest; null when there is none.
AVStream* bestVideoStream(AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(stream)) {
      return stream;
    }
  }
  return nullptr;
}

// Converts the decoded frame to an RGB pixbuf of the same size.
std::optional<Image> frameToImage(const AVFrame* frame) {
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0) return std::nullopt;
  // The product is taken in 64 bits, where two positive ints cannot overflow, and is checked
  // before the scaler and the RGB buffer are allocated.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
      Image::kMaxDecodedPixels) {
    return std::nullopt;
  }
  std::unique_ptr<SwsContext, SwsCloser> scaler(dynload::ffmpeg().sws_getContext(
      width, height, static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_RGB24,
      SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  const std::vector<uint8_t> rgb = convertToPackedRgb(scaler.get(), frame, width, height);
  // Rows are packed at three bytes a pixel with no padding: a width of 639 gives a stride of 1917.
  Image image =
      Image::fromRgb(rgb.data(), rgb.size(), width, height, static_cast<std::size_t>(width) * 3);
  if (image.empty()) return std::nullopt;
  return image;
}

// Expects an angle from streamDisplayRotation; 0, like any value without a case, returns the image
// unturned.
Image rotate(const Image& image, int clockwise) {
  GdkPixbufRotation rotation;
  switch (clockwise) {
    case 90: rotation = GDK_PIXBUF_ROTATE_CLOCKWISE; break;
    case 180: rotation = GDK_PIXBUF_ROTATE_UPSIDEDOWN; break;
    case 270: rotation = GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE; break;
    default: return image;
  }
  return Image::adopt(gdk_pixbuf_rotate_simple(image.pixbuf(), rotation));
}

}  // namespace

std::optional<MediaTracks> probeTracks(const std::filesystem::path& path) {
  FormatPtr format = openMedia(path, false);
  if (!format) return std::nullopt;
  MediaTracks tracks;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(stream)) {
      // Only the first real video track decides the compatibility; later ones leave it as it is.
      if (!tracks.hasVideo) {
        const AVCodecID codec = stream->codecpar->codec_id;
        tracks.videoLibraryCompatible =
            isMp4Family(format.get()) &&
            (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MPEG4);
      }
      tracks.hasVideo = true;
    } else if (type == AVMEDIA_TYPE_AUDIO) {
      tracks.hasAudio = true;
    }
  }
  return tracks;
}

namespace {

std::optional<double> durationOf(const AVFormatContext* format) {
  // The container's duration counts in units of 1/AV_TIME_BASE second, so 2500000 is 2.5 seconds.
  if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  }
  // Otherwise the longest stream counts, each in its own time base: 90000 ticks of 1/45000 are 2
  // seconds. Starting at -1 keeps a real duration of zero apart from none at all.
  double longest = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
      longest = std::max(longest, static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    }
  }
  if (longest < 0) return std::nullopt;
  return longest;
}

std::optional<std::string> titleOf(const AVFormatContext* format) {
  const AVDictionaryEntry* title =
      dynload::ffmpeg().av_dict_get(format->metadata, "title", nullptr, 0);
  for (unsigned i = 0; !title && i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    title = dynload::ffmpeg().av_dict_get(stream->metadata, "title", nullptr, 0);
    // Only the first audio track is asked, whether it has a title or not.
    break;
  }
  if (!title || !title->value || !*title->value) return std::nullopt;
  // Copied because the dictionary entry belongs to the context, which the caller closes on
  // returning.
  return std::string(title->value);
}

}  // namespace

std::optional<double> mediaDuration(const std::filesystem::path& path) {
  // Stream information is read because some formats have no duration in their header and FFmpeg
  // must estimate it.
  FormatPtr format = openMedia(path, true);
  if (!format) return std::nullopt;
  return durationOf(format.get());
}

MediaFacts mediaFacts(const std::filesystem::path& path) {
  FormatPtr format = openMedia(path, true);
  if (!format) return {};
  return MediaFacts{durationOf(format.get()), titleOf(format.get())};
}

std::optional<int> videoDisplayRotation(const std::filesystem::path& path) {
  FormatPtr format = openMedia(path, false);
  if (!format) return std::nullopt;
  AVStream* stream = bestVideoStream(format.get());
  return stream ? streamDisplayRotation(stream) : 0;
}

std::optional<Image> videoFirstFrame(const std::filesystem::path& path) {
  FormatPtr format = openMedia(path, true);
  if (!format) return std::nullopt;
  AVStream* stream = bestVideoStream(format.get());
  if (!stream) return std::nullopt;
  const AVCodec* codec = dynload::ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder(
      dynload::ffmpeg().avcodec_alloc_context3(codec));
  if (!decoder ||
      dynload::ffmpeg().avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
    return std::nullopt;
  }
  // The declared size is checked before the decoder is opened. Negative sizes become 0 first, as
  // converting them to unsigned would give huge numbers. frameToImage checks again, since a
  // decoded frame may differ from the declared size.
  if (static_cast<std::uint64_t>(std::max(decoder->width, 0)) *
          static_cast<std::uint64_t>(std::max(decoder->height, 0)) >
      Image::kMaxDecodedPixels) {
    return std::nullopt;
  }
  // With frame threads a decoder takes in several packets before it gives out its first picture.
  decoder->thread_count = 1;
  if (dynload::ffmpeg().avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

  std::unique_ptr<AVPacket, PacketCloser> packet(dynload::ffmpeg().av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(dynload::ffmpeg().av_frame_alloc());
  if (!packet || !frame) return std::nullopt;

  bool decoded = false;
  bool flushing = false;
  // A turn reads at most one packet and then asks for a frame. Packets of other streams use up the
  // limit too, so a file with little video among much else still ends the loop.
  for (int packets = 0; !decoded && packets < kMaxPacketsForFirstFrame; ++packets) {
    if (!flushing) {
      int rc = dynload::ffmpeg().av_read_frame(format.get(), packet.get());
      if (rc < 0) {
        flushing = true;
        // A null packet starts draining: a decoder that holds pictures back for reordering now
        // gives them out. Nothing may be read or sent after it, which flushing ensures.
        dynload::ffmpeg().avcodec_send_packet(decoder.get(), nullptr);
      } else {
        bool ours = packet->stream_index == stream->index;
        if (ours) dynload::ffmpeg().avcodec_send_packet(decoder.get(), packet.get());
        // av_read_frame hands over a new reference with a packet, so it must be dropped before the
        // next read, also for other streams.
        dynload::ffmpeg().av_packet_unref(packet.get());
        if (!ours) continue;
      }
    }
    int rc = dynload::ffmpeg().avcodec_receive_frame(decoder.get(), frame.get());
    if (rc == 0) {
      decoded = true;
    } else if (rc == AVERROR_EOF || (flushing && rc != AVERROR(EAGAIN))) {
      // Before draining, an error is passed over and the next packet is tried, so a broken packet
      // at the start does not lose the picture; during draining it ends the search.
      break;
    }
  }
  if (!decoded) return std::nullopt;
  auto image = frameToImage(frame.get());
  if (!image) return std::nullopt;
  Image upright = rotate(*image, streamDisplayRotation(stream));
  if (upright.empty()) return std::nullopt;
  return upright;
}

}  // namespace platform::media
