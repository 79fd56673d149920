/*
 * Reads a media file or network stream with FFmpeg and hands it out as timed video, audio,
 * subtitle and artwork frames. openFileError opens the input, then the first video and first audio
 * stream that will open; subtitles are opened on request. decodeFrames reads packets until enough
 * playing time is gathered: decodePacket feeds a decoder, receiveFrames empties it, and
 * handleVideoFrame or handleAudioFrame makes the frames. They share one State, whose FFmpeg
 * objects the close methods free. setPosition moves the reader and clears the decoders, after
 * which sound and pictures before the target are decoded but dropped.
 */
#include "platform/media/mvMovieDecoder.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/audio/mvAudioManager.h"
#include "platform/dynload/FFmpegLibrary.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PictureBuffers.h"
#include "platform/media/RgbConversion.h"
#include "platform/media/VideoDeinterlacer.h"
#include "platform/media/mvMovieSubtitleASSParser.h"

namespace dynload = platform::dynload;

// Channel counts and sample rates past these are not sound but a broken or hostile header.
static constexpr int kMaxAudioChannels = 64;
static constexpr int kMaxAudioRate = 1'000'000;
// The fields of an event line as the library hands them out:
// ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect, Text.
static constexpr int kLibraryEventFields = 9;

// The FFmpeg pointers here are owned but have no destructor of their own: closeVideoStream,
// closeAudioStream, closeSubtitleStream and closeFile free them. A new pointer needs its line in
// one of those. Null means that the part is not open.
struct mvMovieDecoder::State {
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  AVCodecContext* video = nullptr;
  AVFrame* videoFrame = nullptr;
  AVCodecContext* audio = nullptr;
  AVFrame* audioFrame = nullptr;
  SwrContext* resampler = nullptr;
  std::vector<float> resampled;  // only grows
  int outRate = 0;
  int outChannels = 0;
  AVCodecContext* subtitle = nullptr;
  SwsContext* scaler = nullptr;
  // The rows of RGB32 pictures, reused as the frames holding them let go.
  std::shared_ptr<platform::media::PictureBuffers> pictures;
  VideoDeinterlacer deinterlacer;
  // The reader reached the end of the file; the decoders are told once and then emptied a
  // batch at a time.
  bool draining = false;
  bool videoDrained = false;
  bool audioDrained = false;
  // Where the last picture, and below the last sound, ended, in seconds. A frame without a time
  // stamp is placed there.
  float lastVideoEnd = 0;
  float lastAudioEnd = 0;
};

const char* mvMovieErrorMessage(int code) {
  switch (code) {
    case mvMovieErrorNone: return "";
    case mvMovieErrorOpenFile: return "Unable to open file";
    case mvMovieErrorStreamInfoNotFound: return "Unable to find stream information";
    case mvMovieErrorStreamNotFound: return "Unable to find stream";
    case mvMovieErrorCodecNotFound: return "Unable to find codec";
    case mvMovieErrorOpenCodec: return "Unable to open codec";
    case mvMovieErrorAllocateFrame: return "Unable to allocate frame";
    case mvMovieErrorSetupScaler: return "Unable to setup scaler";
    case mvMovieErrorReSampler: return "Unable to setup resampler";
    case mvMovieErrorUnsupported: return "The ability is not supported";
    default: return "";
  }
}

bool mvMovieIsNetworkPath(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(path[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string scheme = path.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme != "file";
}

namespace {

// FFmpeg polls this while it waits for data, and gives the operation up when the answer is not
// zero. That is how interruptDecoder ends an open or a read that hangs.
int interruptCallback(void* opaque) {
  return static_cast<const mvMovieDecoder*>(opaque)->interruptDecoder() ? 1 : 0;
}

// FFmpeg leaves a rational at zero when the value is unknown. Checking both parts also keeps the
// divisions below from dividing by zero.
bool usable(AVRational r) { return r.num != 0 && r.den != 0; }

// Seconds per tick of a stream's time stamps, and its frame rate.
void timeBaseAndFps(const AVStream* stream, const AVCodecContext* context, float fallback,
                    float* timeBase, float* fps) {
  double tb = fallback;
  if (usable(stream->time_base)) {
    tb = av_q2d(stream->time_base);
  } else if (usable(context->time_base)) {
    tb = av_q2d(context->time_base);
  }
  if (timeBase) *timeBase = static_cast<float>(tb);
  if (fps) {
    // The measured average is preferred, then the guessed base rate. With neither, one picture per
    // tick is assumed, so a tick of 1/25 gives 25.
    if (usable(stream->avg_frame_rate)) {
      *fps = static_cast<float>(av_q2d(stream->avg_frame_rate));
    } else if (usable(stream->r_frame_rate)) {
      *fps = static_cast<float>(av_q2d(stream->r_frame_rate));
    } else {
      *fps = static_cast<float>(1.0 / tb);
    }
  }
}

// A decoding context of our own from the stream's parameters. The packet time base is set
// so that subtitle times and best-effort time stamps come out.
AVCodecContext* makeCodecContext(const AVStream* stream, const AVCodec* codec, bool threads) {
  // The caller owns the context returned and still has to open it. On failure nothing is left
  // allocated.
  AVCodecContext* context = dynload::ffmpeg().avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  if (dynload::ffmpeg().avcodec_parameters_to_context(context, stream->codecpar) < 0) {
    dynload::ffmpeg().avcodec_free_context(&context);
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  if (threads) {
    context->thread_count = 0;  // one per core
    // With frame threads the decoder works on several pictures at once and answers some packets
    // late. The frames still inside at the end of the file come out through drain.
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  return context;
}

// Copies `height` rows of at most `width` bytes from a padded plane into packed rows, straight
// into the plane's own bytes.
void copyPlane(const uint8_t* source, int linesize, int width, int height, mvPlane& out) {
  // A negative line size or width becomes zero here; cast to size_t as it is, it would turn into a
  // huge length. With a line size of 1984 and a width of 1920, 1920 bytes of each row are copied
  // and 64 skipped.
  const size_t rowBytes = static_cast<size_t>(std::max(0, std::min(linesize, width)));
  const int rows = std::max(0, height);
  uint8_t* packed = out.allocate(rowBytes * static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::memcpy(packed + rowBytes * static_cast<size_t>(row),
                source + static_cast<ptrdiff_t>(row) * linesize, rowBytes);
  }
}

float clampSample(float v) {
  // NaN fails both comparisons in the next line and would pass through unchanged, so it is caught
  // first and becomes silence.
  if (!(v == v)) return 0.0f;  // NaN
  return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

// Describes a stream without opening its decoder: a throwaway context filled with the stream's
// parameters is enough for avcodec_string. Its text starts with the kind, as in "Video: h264
// (High), ...", and the prefix is cut off because info() already files the text under a key for
// that kind.
std::string codecText(const AVStream* stream, const char* prefix) {
  AVCodecContext* context = dynload::ffmpeg().avcodec_alloc_context3(nullptr);
  if (!context) return "";
  std::string text;
  if (dynload::ffmpeg().avcodec_parameters_to_context(context, stream->codecpar) >= 0) {
    char buffer[256] = {0};
    dynload::ffmpeg().avcodec_string(buffer, sizeof buffer, context, 1);
    text = buffer;
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
  }
  dynload::ffmpeg().avcodec_free_context(&context);
  return text;
}

}  // namespace

// With no output given the shared audio manager is used. Its sampling rate and channel count
// decide what openAudioStream converts to. The State is made here, so the methods use it without a
// null check.
mvMovieDecoder::mvMovieDecoder(mvAudioManager* output)
    : mOutput(output ? output : &mvAudioManager::audioManager()), mState(std::make_unique<State>()) {}

mvMovieDecoder::~mvMovieDecoder() {
  // A decoder that never opened has nothing to close, and loads no library to say so.
  if (mState->format || mState->packet) closeFile();
}

// Opens a file in place of the current one. It succeeds when at least one video or audio stream
// can be decoded; if none can, the code reported is the video's, everything opened so far is
// closed again, and `error` is filled in when given.
bool mvMovieDecoder::openFileError(const std::string& path, mvMovieDecoderError* error) {
  // The libraries load with the first file opened, on the thread that opens it (the player's
  // worker): a hundred libraries bound at once, which would hold up the main loop a good part of
  // a second.
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's log goes to ours as the table loads (FFmpegLog.h).
    dynload::ffmpeg().avformat_network_init();
  });
  // Also empties the stream lists, which are appended to below, and clears the seek target and the
  // end marks of the last file.
  closeFile();
  // Has to be set before openInput, which reads it to choose how the path may be opened.
  mIsNetwork = mvMovieIsNetworkPath(path);
  mPath = path;
  int code = openInput(path);
  if (code == 0) {
    AVFormatContext* format = mState->format;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      switch (format->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: mVideoStreams.push_back(static_cast<int>(i)); break;
        case AVMEDIA_TYPE_AUDIO: mAudioStreams.push_back(static_cast<int>(i)); break;
        case AVMEDIA_TYPE_SUBTITLE: mSubtitleStreams.push_back(static_cast<int>(i)); break;
        default: break;
      }
    }
    int videoCode = mvMovieErrorStreamNotFound;
    for (int index : mVideoStreams) {
      // A song's cover is stored as a video stream holding a single picture. Opened as video it
      // would make validVideo() true and let the picture, not the sound, decide position and batch
      // length. Its index is only noted, and decodeFrames passes its packet on undecoded.
      if (format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        mArtworkStream = index;
        continue;
      }
      videoCode = openVideoStream(index);
      if (videoCode == 0) break;
    }
    int audioCode = mvMovieErrorStreamNotFound;
    for (int index : mAudioStreams) {
      audioCode = openAudioStream(index);
      if (audioCode == 0) break;
    }
    // Sound alone or pictures alone are enough to play.
    code = (videoCode == 0 || audioCode == 0) ? 0 : videoCode;
    if (code == 0) {
      // The container counts in AV_TIME_BASE units of a microsecond: 90,500,000 becomes 90.5
      // seconds. FLT_MAX stands for an unknown length, as with a live stream.
      mDuration = format->duration == AV_NOPTS_VALUE
                      ? FLT_MAX
                      : static_cast<float>(static_cast<double>(format->duration) / AV_TIME_BASE);
      const int timed = validVideo() ? mVideoStream.load() : mAudioStream.load();
      const AVStream* stream = format->streams[timed];
      // The stream's first time stamp in seconds, from the video if there is one: 9000 ticks of
      // 1/90000 give 0.1. The product is made in double, since a float holds only 24 bits of a
      // large tick count exactly.
      mStartTime = stream->start_time == AV_NOPTS_VALUE
                       ? 0.0f
                       : static_cast<float>(static_cast<double>(stream->start_time) *
                                            av_q2d(stream->time_base));
    }
  }
  if (code != 0) {
    closeFile();
    if (error) {
      error->code = code;
      error->message = mvMovieErrorMessage(code);
    }
    return false;
  }
  return true;
}

// Returns 0 with format and packet stored in the State, or an error code. After a failure the
// State may already hold the format, so the caller must run closeFile.
int mvMovieDecoder::openInput(const std::string& path) {
  AVFormatContext* format = dynload::ffmpeg().avformat_alloc_context();
  if (!format) return mvMovieErrorOpenFile;
  // Set before opening, so that the opening itself can be interrupted. This is why the context is
  // allocated here rather than by avformat_open_input.
  format->interrupt_callback.callback = interruptCallback;
  format->interrupt_callback.opaque = this;
  AVDictionary* options = nullptr;
  std::string url = path;
  if (!mIsNetwork) {
    // A local file is read by the file protocol alone and only by the ordinary container
    // demuxers: a received file that is really a playlist must not open other files or
    // hosts. The "file:" prefix keeps a colon in the name from reading as a protocol.
    if (url.rfind("file:", 0) != 0) url = "file:" + url;
    dynload::ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
    dynload::ffmpeg().av_dict_set(&options, "format_whitelist",
                                  platform::media::containerDemuxers(), 0);
  }
  const int rc = dynload::ffmpeg().avformat_open_input(&format, url.c_str(), nullptr, &options);
  // The call leaves the options it did not use in the dictionary, whether it succeeded or not, so
  // it is freed before the result is looked at.
  dynload::ffmpeg().av_dict_free(&options);
  if (rc < 0) return mvMovieErrorOpenFile;  // the context is freed on failure
  // Some containers say little in their header, so this reads and partly decodes the start of the
  // file to fill in sizes, rates and formats that the stream openers rely on.
  if (dynload::ffmpeg().avformat_find_stream_info(format, nullptr) < 0) {
    dynload::ffmpeg().avformat_close_input(&format);
    return mvMovieErrorStreamInfoNotFound;
  }
  mState->format = format;
  mState->packet = dynload::ffmpeg().av_packet_alloc();
  if (!mState->packet) return mvMovieErrorAllocateFrame;
  return 0;
}

// Nothing is stored until decoder and frame both exist, so after a failure the caller can simply
// try the next stream.
int mvMovieDecoder::openVideoStream(int index) {
  const AVStream* stream = mState->format->streams[index];
  const AVCodec* codec = dynload::ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return mvMovieErrorCodecNotFound;
  // Checked before the decoder can allocate for the size the header claims. The product is 64 bits
  // wide because 65536 x 65536 would be 0 in 32 bits and pass. presentPicture checks again, as the
  // size can change within a stream.
  const uint64_t pixels = static_cast<uint64_t>(std::max(0, stream->codecpar->width)) *
                          static_cast<uint64_t>(std::max(0, stream->codecpar->height));
  if (pixels > kMaxPicturePixels) return mvMovieErrorOpenCodec;
  AVCodecContext* context = makeCodecContext(stream, codec, true);
  if (!context) return mvMovieErrorOpenCodec;
  if (dynload::ffmpeg().avcodec_open2(context, codec, nullptr) < 0) {
    dynload::ffmpeg().avcodec_free_context(&context);
    return mvMovieErrorOpenCodec;
  }
  AVFrame* frame = dynload::ffmpeg().av_frame_alloc();
  if (!frame) {
    dynload::ffmpeg().avcodec_free_context(&context);
    return mvMovieErrorAllocateFrame;
  }
  mState->video = context;
  mState->videoFrame = frame;
  float timeBase = 0.04f;
  float fps = 0;
  timeBaseAndFps(stream, context, 0.04f, &timeBase, &fps);
  mVideoTimeBase = timeBase;
  mFps = fps;
  mFrameWidth = static_cast<unsigned>(std::max(0, context->width));
  mFrameHeight = static_cast<unsigned>(std::max(0, context->height));
  mRotation = platform::media::streamDisplayRotation(stream);
  // The index is set last, after the values that go with it; closeVideoStream clears it first.
  mVideoStream = index;
  return 0;
}

// Opens the decoder and, unless its output already fits the audio manager, a resampler to
// interleaved floats at the manager's rate and channel count. As with video, the State changes
// only when all of it worked.
int mvMovieDecoder::openAudioStream(int index) {
  const AVStream* stream = mState->format->streams[index];
  const AVCodec* codec = dynload::ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return mvMovieErrorCodecNotFound;
  const int channels = stream->codecpar->ch_layout.nb_channels;
  const int rate = stream->codecpar->sample_rate;
  if (channels <= 0 || channels > kMaxAudioChannels || rate <= 0 || rate > kMaxAudioRate) {
    return mvMovieErrorOpenCodec;
  }
  AVCodecContext* context = makeCodecContext(stream, codec, false);
  if (!context) return mvMovieErrorOpenCodec;
  // Opening the decoder may correct the rate and channel count the container gave, so the limits
  // are applied again to the values that will be used.
  if (dynload::ffmpeg().avcodec_open2(context, codec, nullptr) < 0 ||
      context->ch_layout.nb_channels <= 0 || context->ch_layout.nb_channels > kMaxAudioChannels ||
      context->sample_rate <= 0 || context->sample_rate > kMaxAudioRate) {
    dynload::ffmpeg().avcodec_free_context(&context);
    return mvMovieErrorOpenCodec;
  }
  const int outRate = static_cast<int>(mOutput->samplingRate());
  const int outChannels = static_cast<int>(mOutput->numOutputChannels());
  SwrContext* resampler = nullptr;
  // When this holds no resampler is made, and the null pointer tells handleAudioFrame to read the
  // samples as they are. AV_SAMPLE_FMT_FLT is the interleaved format; planar floats keep each
  // channel apart and still need converting.
  const bool same = context->sample_fmt == AV_SAMPLE_FMT_FLT && context->sample_rate == outRate &&
                    context->ch_layout.nb_channels == outChannels;
  if (!same) {
    // Zeroed: copying into a layout frees what it held, and an uninitialised one holds a
    // stray pointer.
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    dynload::ffmpeg().av_channel_layout_default(&outLayout, outChannels);
    // Such a layout has a channel count but no speaker positions. The usual layout for that count
    // is assumed, stereo for two, so that the resampler knows how to mix.
    if (context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      dynload::ffmpeg().av_channel_layout_default(&inLayout, context->ch_layout.nb_channels);
    } else {
      dynload::ffmpeg().av_channel_layout_copy(&inLayout, &context->ch_layout);
    }
    // The checks run in order and stop at the first failure, so swr_init is reached only with a
    // resampler that was allocated.
    const bool made = outRate > 0 && outChannels > 0 &&
                      dynload::ffmpeg().swr_alloc_set_opts2(
                          &resampler, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                          context->sample_fmt, context->sample_rate, 0, nullptr) >= 0 &&
                      dynload::ffmpeg().swr_init(resampler) >= 0;
    // The resampler has its own copies by now, so both layouts are released whether it was made or
    // not.
    dynload::ffmpeg().av_channel_layout_uninit(&inLayout);
    dynload::ffmpeg().av_channel_layout_uninit(&outLayout);
    if (!made) {
      dynload::ffmpeg().swr_free(&resampler);
      dynload::ffmpeg().avcodec_free_context(&context);
      return mvMovieErrorReSampler;
    }
  }
  AVFrame* frame = dynload::ffmpeg().av_frame_alloc();
  if (!frame) {
    dynload::ffmpeg().swr_free(&resampler);
    dynload::ffmpeg().avcodec_free_context(&context);
    return mvMovieErrorAllocateFrame;
  }
  mState->audio = context;
  mState->audioFrame = frame;
  mState->resampler = resampler;
  // The rate and channel count converted to are remembered, because handleAudioFrame works out
  // sizes and durations from them. They describe the samples even if the output is set up
  // differently later.
  mState->outRate = outRate;
  mState->outChannels = outChannels;
  float timeBase = 0.025f;
  timeBaseAndFps(stream, context, 0.025f, &timeBase, nullptr);
  mAudioTimeBase = timeBase;
  mAudioStream = index;
  return 0;
}

int mvMovieDecoder::openSubtitleStream(int index) {
  const AVStream* stream = mState->format->streams[index];
  const AVCodec* codec = dynload::ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return mvMovieErrorCodecNotFound;
  const AVCodecDescriptor* descriptor =
      dynload::ffmpeg().avcodec_descriptor_get(stream->codecpar->codec_id);
  // Subtitles stored as pictures are turned away: decodeFrames takes only text and ASS lines from
  // what the decoder gives.
  if (descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB)) return mvMovieErrorUnsupported;
  AVCodecContext* context = makeCodecContext(stream, codec, false);
  if (!context) return mvMovieErrorOpenCodec;
  if (dynload::ffmpeg().avcodec_open2(context, codec, nullptr) < 0) {
    dynload::ffmpeg().avcodec_free_context(&context);
    return mvMovieErrorOpenCodec;
  }
  mState->subtitle = context;
  // Stays -1 until the header tells how many fields an event has; meanwhile decodeFrames skips
  // lines that start with "Dialogue:".
  mAssFieldCount = -1;
  if (context->subtitle_header && context->subtitle_header_size > 0) {
    const std::string header(reinterpret_cast<const char*>(context->subtitle_header),
                             static_cast<size_t>(context->subtitle_header_size));
    if (auto fields = mvMovieSubtitleASSParser::parseEvents(header)) {
      // decodeFrames takes the last field of a line as its text, so the count is used only when
      // the field list really ends in Text. A list of ten names ending that way gives 10.
      if (!fields->empty() && fields->back() == "Text") {
        mAssFieldCount = static_cast<int>(fields->size());
      }
    }
  }
  mSubtitleStream = index;
  return 0;
}

// The free functions accept null, so this also works when no video was opened, and twice in a row.
void mvMovieDecoder::closeVideoStream() {
  mVideoStream = -1;
  mState->deinterlacer.stop();
  dynload::ffmpeg().sws_freeContext(mState->scaler);
  mState->scaler = nullptr;
  // Frees the idle buffers at once. Frames still queued elsewhere keep theirs until they are
  // dropped.
  if (mState->pictures) mState->pictures->close();
  mState->pictures.reset();
  dynload::ffmpeg().av_frame_free(&mState->videoFrame);
  dynload::ffmpeg().avcodec_free_context(&mState->video);
  mFrameWidth = 0;
  mFrameHeight = 0;
  mFps = 0;
  mRotation = 0;
}

// Leaves lastAudioEnd as it is, so a track chosen next that has no time stamps carries on from
// where this one stopped.
void mvMovieDecoder::closeAudioStream() {
  mAudioStream = -1;
  dynload::ffmpeg().swr_free(&mState->resampler);
  mState->resampled.clear();
  // clear() alone would keep the memory.
  mState->resampled.shrink_to_fit();
  dynload::ffmpeg().av_frame_free(&mState->audioFrame);
  dynload::ffmpeg().avcodec_free_context(&mState->audio);
}

void mvMovieDecoder::closeSubtitleStream() {
  mSubtitleStream = -1;
  dynload::ffmpeg().avcodec_free_context(&mState->subtitle);
}

// Brings the decoder back to its state before any file. It is run before each open and after a
// failed one, so it has to cope with a State that is only partly filled.
void mvMovieDecoder::closeFile() {
  closeAudioStream();
  closeVideoStream();
  closeSubtitleStream();
  mArtworkStream = -1;
  mVideoStreams.clear();
  mAudioStreams.clear();
  mSubtitleStreams.clear();
  dynload::ffmpeg().av_packet_free(&mState->packet);
  if (mState->format) {
    mState->format->interrupt_callback.callback = nullptr;
    mState->format->interrupt_callback.opaque = nullptr;
    dynload::ffmpeg().avformat_close_input(&mState->format);
  }
  mDuration = 0;
  mStartTime = 0;
  mHaveInfo = false;
  mInfo = Json::Value();
  // Below zero means that no seek is in force and keepAfterSeek lets every frame through.
  mSeekTarget = -1;
  mState->lastVideoEnd = mState->lastAudioEnd = 0;
  mState->draining = mState->videoDrained = mState->audioDrained = false;
}

float mvMovieDecoder::duration() const { return mDuration; }
float mvMovieDecoder::startTime() const { return mStartTime; }

// Returns whether the wanted format was granted; if not, pictures come as RGB. YUV needs a decoder
// that gives 4:2:0 planes, since presentPicture hands on three planes with the colour ones at half
// width and height. The format is read for each picture, so a change applies from the next one.
bool mvMovieDecoder::setupVideoFrameFormat(mvVideoFrameFormat format) {
  if (format == mvVideoFrameFormat::RGB32 && mState->video) {
    mFormat = mvVideoFrameFormat::RGB32;
    return true;
  }
  if (format == mvVideoFrameFormat::YUV && mState->video &&
      (mState->video->pix_fmt == AV_PIX_FMT_YUV420P ||
       mState->video->pix_fmt == AV_PIX_FMT_YUVJ420P)) {
    mFormat = mvVideoFrameFormat::YUV;
    return true;
  }
  mFormat = mvVideoFrameFormat::RGB;
  return format == mvVideoFrameFormat::RGB;
}

// After a seek to 10.0, a picture at 9.96 lasting 0.04 is dropped, and one at 9.98 lasting 0.04 is
// kept because it is the one showing at 10.0. The small margin absorbs float rounding at the
// boundary.
bool mvMovieDecoder::keepAfterSeek(float position, float duration) const {
  // A frame that ends at or before the seek target lies wholly before it.
  return mSeekTarget < 0 || position + duration > mSeekTarget + 1e-4f;
}

// Returns the next batch of frames, in the order they were decoded, with sound, pictures and
// subtitles mixed. The batch ends when the time counted passes minDuration, at the end of the
// file, or after kMaxPacketsPerBatch packets. An empty batch therefore does not mean the end; mEOF
// does.
mvMovieDecoder::Frames mvMovieDecoder::decodeFrames(float minDuration) {
  Frames out;
  if (!validVideo() && !validAudio()) return out;
  // Kept in a member so that presentPicture and handleAudioFrame can tell when the batch is full.
  mBatchMinimum = minDuration;
  float counted = 0;
  bool finished = false;
  for (int packets = 0; !finished && packets < kMaxPacketsPerBatch; ++packets) {
    if (mState->draining) {
      if (drain(out, counted, finished)) mEOF = true;
      break;
    }
    AVPacket* packet = mState->packet;
    if (dynload::ffmpeg().av_read_frame(mState->format, packet) < 0) {
      // End of the file (or of what can be read): the decoders hand out the frames they
      // still hold (reordering and frame threads keep several).
      mState->draining = true;
      // A null packet tells a decoder that no more input will come. One that is not open, or
      // refuses this, counts as emptied already; otherwise drain would wait for it.
      mState->videoDrained =
          !mState->video || dynload::ffmpeg().avcodec_send_packet(mState->video, nullptr) < 0;
      mState->audioDrained =
          !mState->audio || dynload::ffmpeg().avcodec_send_packet(mState->audio, nullptr) < 0;
      // The next turn goes into the draining branch, so the remaining frames can still join this
      // batch. The packet needs no release, as a failed read leaves it blank.
      continue;
    }
    const int index = packet->stream_index;
    if (index == mVideoStream || index == mAudioStream) {
      decodePacket(index, out, counted, finished);
    } else if (index == mArtworkStream && packet->size > 0) {
      auto artwork = std::make_shared<mvArtworkFrame>();
      // The picture file as stored in the container, copied because the packet's memory is
      // released below.
      artwork->picture.assign(packet->data, packet->data + packet->size);
      out.push_back(std::move(artwork));
    } else if (index == mSubtitleStream && mState->subtitle) {
      AVSubtitle subtitle;
      int got = 0;
      if (dynload::ffmpeg().avcodec_decode_subtitle2(mState->subtitle, &subtitle, &got, packet) >=
              0 &&
          got) {
        std::string text;
        // One event can hold several pieces, which are joined into one text. Plain text is taken
        // as it is; an ASS line is split into fields and its last field is stripped of formatting
        // commands.
        for (unsigned i = 0; i < subtitle.num_rects; ++i) {
          const AVSubtitleRect* rect = subtitle.rects[i];
          if (rect->text && *rect->text) {
            text += rect->text;
            continue;
          }
          if (!rect->ass || !*rect->ass) continue;
          const std::string line = rect->ass;
          std::vector<std::string> fields;
          // A line comes in one of two shapes. A full "Dialogue:" line has the fields the file's
          // header listed, while the library's own form has nine, as in
          // "3,0,Default,,0,0,0,,Hello". A line with too few fields is skipped, because its last
          // field would not be the text.
          if (line.rfind("Dialogue:", 0) == 0) {
            if (mAssFieldCount <= 0) continue;
            fields = mvMovieSubtitleASSParser::parseDialogueNumFields(line, mAssFieldCount)
                         .value_or(std::vector<std::string>());
            if (static_cast<int>(fields.size()) < mAssFieldCount) continue;
          } else {
            fields = mvMovieSubtitleASSParser::parseFields(line, kLibraryEventFields);
            if (static_cast<int>(fields.size()) < kLibraryEventFields) continue;
          }
          if (fields.empty() || fields.back().empty()) continue;
          text += mvMovieSubtitleASSParser::removeCommandsFromEventText(fields.back());
        }
        if (!text.empty()) {
          auto frame = std::make_shared<mvSubtitleFrame>();
          frame->text = std::move(text);
          // The event's time is in microseconds, the packet's in stream ticks. With a pts of
          // 12,500,000 and a display start of 500 ms the position is 13.0 seconds.
          const double base =
              subtitle.pts != AV_NOPTS_VALUE
                  ? static_cast<double>(subtitle.pts) / 1000000.0
                  : (packet->pts != AV_NOPTS_VALUE
                         ? static_cast<double>(packet->pts) *
                               av_q2d(mState->format->streams[index]->time_base)
                         : 0.0);
          frame->position =
              static_cast<float>(base + subtitle.start_display_time / 1000.0);
          // Both times are unsigned, so they are compared before subtracting: an end before the
          // start would wrap to a huge length. Zero means that no usable end was given.
          frame->duration =
              subtitle.end_display_time > subtitle.start_display_time
                  ? static_cast<float>((subtitle.end_display_time - subtitle.start_display_time) / 1000.0)
                  : 0.0f;
          // Subtitles and artwork neither add to the time counted nor pass through keepAfterSeek.
          out.push_back(std::move(frame));
        }
        dynload::ffmpeg().avsubtitle_free(&subtitle);
      }
    }
    // The one packet is reused for each read, so its data has to be let go here.
    dynload::ffmpeg().av_packet_unref(packet);
  }
  return out;
}

void mvMovieDecoder::decodePacket(int streamIndex, Frames& out, float& counted, bool& finished) {
  AVCodecContext* context = streamIndex == mVideoStream ? mState->video : mState->audio;
  if (!context) return;
  const int sent = dynload::ffmpeg().avcodec_send_packet(context, mState->packet);
  if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) return;  // a bad packet
  // Every frame of the packet, whether the batch is finished or not: the next packet is only
  // taken once the decoder has handed out what it made.
  receiveFrames(streamIndex, out, counted, finished, false);
}

// Returns a negative code when the decoder has nothing more to give now, and zero or more when it
// stopped because the batch was full. drain relies on that difference to know whether a decoder is
// empty.
int mvMovieDecoder::receiveFrames(int streamIndex, Frames& out, float& counted, bool& finished,
                                  bool untilFinished) {
  const bool isVideo = streamIndex == mVideoStream;
  AVCodecContext* context = isVideo ? mState->video : mState->audio;
  AVFrame* frame = isVideo ? mState->videoFrame : mState->audioFrame;
  // Reported as the end, so that drain does not wait for a stream that is not open.
  if (!context || !frame) return AVERROR_EOF;
  int received = 0;
  // The batch is checked before a frame is taken, so no frame is fetched and then lost.
  while (!(untilFinished && finished) &&
         (received = dynload::ffmpeg().avcodec_receive_frame(context, frame)) >= 0) {
    if (isVideo) {
      handleVideoFrame(out, counted, finished);
    } else {
      handleAudioFrame(out, counted, finished);
    }
    dynload::ffmpeg().av_frame_unref(frame);
  }
  return received;
}

// Empties the decoders after the last packet, over as many calls as the batch length asks for.
// True once both are empty, which decodeFrames turns into mEOF.
bool mvMovieDecoder::drain(Frames& out, float& counted, bool& finished) {
  State& s = *mState;
  if (!s.videoDrained) {
    if (receiveFrames(mVideoStream, out, counted, finished, true) < 0) {
      s.videoDrained = true;
      // Only after the decoder has given its last picture may the filter be told of the end, to
      // release the one it holds. It is then stopped, as a filter told of the end takes no more
      // pictures.
      if (s.deinterlacer.running()) {
        s.deinterlacer.push(
            nullptr, [&](AVFrame* picture) { presentPicture(picture, out, counted, finished); });
        s.deinterlacer.stop();
      }
    }
  }
  // The sound that is left is little: all of it behind the last picture (by batches only when
  // it is what counts).
  if (!s.audioDrained && s.videoDrained &&
      receiveFrames(mAudioStream, out, counted, finished, !validVideo()) < 0) {
    s.audioDrained = true;
  }
  return s.videoDrained && s.audioDrained;
}

void mvMovieDecoder::handleVideoFrame(Frames& out, float& counted, bool& finished) {
  AVFrame* decoded = mState->videoFrame;
  State& s = *mState;
  // Interlaced pictures go through the deinterlacer; once it runs every picture does, so
  // that its one picture of delay keeps them in order.
  if (!s.deinterlacer.running() && (mDisableDeinterlacing || !decoded->interlaced_frame)) {
    presentPicture(decoded, out, counted, finished);
    return;
  }
  // The filter is built at the first interlaced picture, from that picture's size and format. It
  // then runs until a seek, a close or the end of the file.
  if (!s.deinterlacer.running() && !s.deinterlacer.start(decoded, mState->format->streams[mVideoStream]->time_base)) {
    presentPicture(decoded, out, counted, finished);  // shown as it is rather than lost
    return;
  }
  // The references captured are good because push calls back before it returns.
  s.deinterlacer.push(decoded, [&](AVFrame* picture) { presentPicture(picture, out, counted, finished); });
}

// Both ways a picture can come, straight from the decoder or through the deinterlacer, end here.
// It gives the picture a time, drops it if it lies before a seek target, and converts it to the
// format chosen by setupVideoFrameFormat.
void mvMovieDecoder::presentPicture(AVFrame* picture, Frames& out, float& counted, bool& finished) {
  if (!picture->data[0] || picture->width <= 0 || picture->height <= 0) return;
  const uint64_t pixels = static_cast<uint64_t>(picture->width) * static_cast<uint64_t>(picture->height);
  if (pixels > kMaxPicturePixels) return;

  float duration = 0;
  if (picture->pkt_duration > 0) {
    duration = static_cast<float>(picture->pkt_duration) * mVideoTimeBase +
               static_cast<float>(picture->repeat_pict) * mVideoTimeBase * 0.5f;
  } else {
    const float fps = mFps;
    duration = fps > 0 && std::isfinite(fps) ? 1.0f / fps : 0.04f;
  }
  float position = picture->best_effort_timestamp != AV_NOPTS_VALUE
                       ? static_cast<float>(picture->best_effort_timestamp) * mVideoTimeBase
                       : mState->lastVideoEnd;
  // Moved on before the picture may be dropped, so that pictures without time stamps still advance
  // towards the seek target.
  mState->lastVideoEnd = position + duration;
  if (!keepAfterSeek(position, duration)) return;

  std::shared_ptr<mvVideoFrame> frame;
  const int width = picture->width;
  const int height = picture->height;
  if (mFormat == mvVideoFrameFormat::YUV) {
    // The format can change within a stream after YUV was agreed; other layouts would be misread
    // as three 4:2:0 planes.
    if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) return;
    auto yuv = std::make_shared<mvVideoFrameYUV>();
    // The YUVJ format implies full range (luma 0 to 255 rather than 16 to 235) even when the range
    // field does not say so.
    yuv->fullRange = picture->color_range == AVCOL_RANGE_JPEG || picture->format == AV_PIX_FMT_YUVJ420P;
    const int widths[3] = {width, width / 2, width / 2};
    const int heights[3] = {height, height / 2, height / 2};
    mvPlane* planes[3] = {&yuv->luma, &yuv->chromaB, &yuv->chromaR};
    // Sharing works only when no plane has padding, as the planes handed on carry no line size. A
    // width of 1920 with line sizes 1920, 960 and 960 is shared; 1984 for the first makes all
    // three be copied. A failed clone ends in the copy as well.
    const bool packed = picture->linesize[0] == widths[0] && picture->linesize[1] == widths[1] &&
                        picture->linesize[2] == widths[2];
    AVFrame* reference = packed ? dynload::ffmpeg().av_frame_clone(picture) : nullptr;
    if (reference) {
      // Rows already unpadded: the frame keeps a reference to the decoder's buffers, which
      // the decoder's pool hands out again once every holder let go (no copy, no fresh
      // memory to fault in for each picture).
      std::shared_ptr<const void> holder(reference, [](const void* held) {
        AVFrame* owned = static_cast<AVFrame*>(const_cast<void*>(held));
        dynload::ffmpeg().av_frame_free(&owned);
      });
      for (int i = 0; i < 3; ++i) {
        // The three planes share one holder, so the decoder's buffers stay alive until the last of
        // them lets go.
        planes[i]->share(holder, reference->data[i],
                         static_cast<size_t>(widths[i]) * static_cast<size_t>(heights[i]));
      }
    } else {
      for (int i = 0; i < 3; ++i) {
        copyPlane(picture->data[i], picture->linesize[i], widths[i], heights[i], *planes[i]);
      }
    }
    frame = std::move(yuv);
    frame->width = static_cast<unsigned>(width);
    frame->height = static_cast<unsigned>(height);
  } else {
    State& s = *mState;
    // At the size it is shown at, when one is set: converting, queueing and drawing a 1080p
    // picture shown in a window half its size costs four times what it need, and a picture
    // scaled where it is drawn costs the drawing thread its time.
    const unsigned askedWidth = mOutFrameWidth, askedHeight = mOutFrameHeight;
    // A size counts only when both sides are set; otherwise the picture keeps its own.
    const bool sized = askedWidth > 0 && askedHeight > 0;
    const int outWidth = sized ? static_cast<int>(askedWidth) : width;
    const int outHeight = sized ? static_cast<int>(askedHeight) : height;
    const bool scaled = outWidth != width || outHeight != height;
    const bool rgb32 = mFormat == mvVideoFrameFormat::RGB32;
    // Gives back the same scaler while nothing changed, and otherwise frees it and makes a new
    // one. The result must therefore replace the old pointer even when it is null.
    s.scaler = dynload::ffmpeg().sws_getCachedContext(
        s.scaler, width, height, static_cast<AVPixelFormat>(picture->format), outWidth, outHeight,
        rgb32 ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_RGB24, scaled ? SWS_BILINEAR : SWS_FAST_BILINEAR,
        nullptr, nullptr, nullptr);
    if (!s.scaler) return;
    if (rgb32) {
      // For a width of 854 and vectors of at most 64 bytes, a row takes 864 pixels or 3456 bytes,
      // and a buffer for 480 rows has 1,658,944 bytes including 64 spare.
      const int linesize = platform::media::rgb32Linesize(outWidth);
      const size_t size = platform::media::rgb32BufferSize(linesize, outHeight);
      // The pool deals in one size, so a new size needs a new pool. Comparing bytes is enough,
      // since each frame carries its own line size.
      if (!s.pictures || s.pictures->size() != size) {
        if (s.pictures) s.pictures->close();
        s.pictures = platform::media::PictureBuffers::make(size);
      }
      std::shared_ptr<uint8_t> buffer = s.pictures->take();
      if (!buffer ||
          !platform::media::convertToRgb32(s.scaler, picture, outHeight, buffer.get(), linesize)) {
        return;
      }
      auto drawn = std::make_shared<mvVideoFrameRGB32>();
      drawn->linesize = static_cast<unsigned>(linesize);
      // Read before the move below, which leaves `buffer` empty.
      uint8_t* rows = buffer.get();
      drawn->pixels.share(std::move(buffer), rows,
                          static_cast<size_t>(linesize) * static_cast<size_t>(outHeight));
      frame = std::move(drawn);
    } else {
      // Scaled straight into the frame's rows: no staging picture kept between frames.
      auto rgb = std::make_shared<mvVideoFrameRGB>();
      rgb->rgb = platform::media::convertToPackedRgb(s.scaler, picture, outWidth, outHeight);
      if (rgb->rgb.empty()) return;
      rgb->linesize = static_cast<unsigned>(outWidth) * 3;
      frame = std::move(rgb);
    }
    frame->width = static_cast<unsigned>(outWidth);
    frame->height = static_cast<unsigned>(outHeight);
  }
  frame->position = position;
  frame->duration = duration;
  // With video, the position reported follows the pictures; handleAudioFrame sets it only when
  // there is none.
  mPosition = position;
  counted += duration;
  // For a minimum of 0.1 and pictures of 0.04 seconds, the third one brings the count to 0.12 and
  // fills the batch.
  if (counted > mBatchMinimum) finished = true;
  out.push_back(std::move(frame));
}

// Makes one frame of interleaved floats from the decoded sound, through the resampler if
// openAudioStream made one.
void mvMovieDecoder::handleAudioFrame(Frames& out, float& counted, bool& finished) {
  AVFrame* decoded = mState->audioFrame;
  State& s = *mState;
  if (!decoded->data[0] || decoded->nb_samples <= 0 || s.outChannels <= 0) return;
  const size_t channels = static_cast<size_t>(s.outChannels);
  auto frame = std::make_shared<mvAudioFrame>();
  if (s.resampler) {
    // An upper bound per channel that includes samples held back from earlier calls: 1024 samples
    // from 44100 to 48000 Hz come to about 1115, plus those held. The buffer counts single floats,
    // hence the multiplication by the channel count.
    const int capacity = dynload::ffmpeg().swr_get_out_samples(s.resampler, decoded->nb_samples);
    if (capacity <= 0) return;
    const size_t needed = static_cast<size_t>(capacity) * channels;
    if (s.resampled.size() < needed) s.resampled.resize(needed);
    uint8_t* target = reinterpret_cast<uint8_t*>(s.resampled.data());
    // Planar sound with more than eight channels does not fit in `data`, so `extended_data` is
    // passed, which lists them all. The result counts samples per channel and can be zero when the
    // resampler keeps everything for later.
    const int made = dynload::ffmpeg().swr_convert(
        s.resampler, &target, capacity, const_cast<const uint8_t**>(decoded->extended_data),
        decoded->nb_samples);
    if (made <= 0) return;
    assert(static_cast<size_t>(made) * channels <= s.resampled.size() && "swr wrote within its capacity");
    frame->samples.assign(s.resampled.begin(),
                          s.resampled.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(made) * channels));
  } else {
    // Already interleaved floats at the output's rate and channel count.
    const float* samples = reinterpret_cast<const float*>(decoded->data[0]);
    frame->samples.assign(samples, samples + static_cast<size_t>(decoded->nb_samples) * channels);
  }
  // Full-scale input can come out a hair past full scale after resampling; the output
  // expects [-1, 1].
  for (float& v : frame->samples) v = clampSample(v);

  // 2048 floats in two channels at 48000 Hz last about 0.0213 seconds.
  const float bySamples = static_cast<float>(frame->samples.size()) /
                          (static_cast<float>(channels) * static_cast<float>(s.outRate));
  float duration = decoded->pkt_duration > 0
                       ? static_cast<float>(decoded->pkt_duration) * mAudioTimeBase
                       : bySamples;
  const float position = decoded->best_effort_timestamp != AV_NOPTS_VALUE
                             ? static_cast<float>(decoded->best_effort_timestamp) * mAudioTimeBase
                             : s.lastAudioEnd;
  s.lastAudioEnd = position + duration;
  if (!keepAfterSeek(position, duration)) return;
  frame->position = position;
  frame->duration = duration;
  // With video the pictures measure the batch; counting the sound too would fill it twice as fast.
  if (!validVideo()) {
    mPosition = position;
    counted += duration;
    if (counted > mBatchMinimum) finished = true;
  }
  out.push_back(std::move(frame));
}

// Moves the reader and makes every stage forget what it held. A negative or non-finite time means
// the beginning. The next decodeFrames starts at a key frame, and keepAfterSeek drops the sound
// and pictures that end before the target.
void mvMovieDecoder::setPosition(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  mPosition = seconds;
  mEOF = false;
  mSeekTarget = seconds;
  if (!mState->format) return;
  // To the key frame at or before the target (a seek that asks for the target exactly
  // fails, or lands after it, on files whose key frames are sparse); the frames between it
  // and the target are decoded and dropped.
  const int64_t target = static_cast<int64_t>(static_cast<double>(seconds) * AV_TIME_BASE);
  // Stream -1 means that the times are in AV_TIME_BASE units. The target is also the latest point
  // allowed, so the reader does not land after it.
  if (dynload::ffmpeg().avformat_seek_file(mState->format, -1, INT64_MIN, target, target, 0) < 0) {
    // Before the first key frame: back to the beginning.
    dynload::ffmpeg().av_seek_frame(mState->format, -1, 0, AVSEEK_FLAG_BACKWARD);
  }
  // Flushing drops frames from the old place, and also lets a decoder that was told of the end
  // take packets again.
  if (mState->video) dynload::ffmpeg().avcodec_flush_buffers(mState->video);
  mState->deinterlacer.stop();
  if (mState->audio) dynload::ffmpeg().avcodec_flush_buffers(mState->audio);
  if (mState->subtitle) dynload::ffmpeg().avcodec_flush_buffers(mState->subtitle);
  if (mState->resampler) {
    // Drop the samples the resampler holds from before the seek.
    dynload::ffmpeg().swr_close(mState->resampler);
    // Closing and initialising again keeps the settings, so the same resampler goes on.
    dynload::ffmpeg().swr_init(mState->resampler);
  }
  // Without this, a seek made after the end of the file would go on draining instead of reading.
  mState->draining = mState->videoDrained = mState->audioDrained = false;
  // Frames without time stamps are counted on from the target, as the true time of the key frame
  // is not known for them.
  mState->lastVideoEnd = mState->lastAudioEnd = seconds;
}

// Translates the container's stream index into a position in the audio list: with audio streams 1
// and 2, stream 2 is position 1. The answer is -1 when no audio is open. setSelectedAudioStream
// takes the same kind of position.
int mvMovieDecoder::selectedAudioStream() const {
  const auto it = std::find(mAudioStreams.begin(), mAudioStreams.end(), mAudioStream.load());
  return it == mAudioStreams.end() ? -1 : static_cast<int>(it - mAudioStreams.begin());
}

// The old stream is closed before the position is checked, so a position out of range leaves the
// file without sound. The reader does not move: the new stream starts with the next packet read.
int mvMovieDecoder::setSelectedAudioStream(int position) {
  closeAudioStream();
  if (position < 0 || position >= static_cast<int>(mAudioStreams.size())) {
    return mvMovieErrorStreamNotFound;
  }
  return openAudioStream(mAudioStreams[static_cast<size_t>(position)]);
}

int mvMovieDecoder::selectedSubtitleStream() const {
  const auto it =
      std::find(mSubtitleStreams.begin(), mSubtitleStreams.end(), mSubtitleStream.load());
  return it == mSubtitleStreams.end() ? -1 : static_cast<int>(it - mSubtitleStreams.begin());
}

// Position -1 turns subtitles off and counts as success; other positions outside the list are an
// error, and they too leave subtitles off.
int mvMovieDecoder::setSelectedSubtitleStream(int position) {
  closeSubtitleStream();
  if (position == -1) return 0;
  if (position < 0 || position >= static_cast<int>(mSubtitleStreams.size())) {
    return mvMovieErrorStreamNotFound;
  }
  return openSubtitleStream(mSubtitleStreams[static_cast<size_t>(position)]);
}

// Built on the first call for a file and then kept until closeFile. The reference returned is to
// the member, so its content changes when the file is closed. Without a file it is the empty
// value.
const Json::Value& mvMovieDecoder::info() {
  if (mHaveInfo || !mState->format) return mInfo;
  mHaveInfo = true;
  const AVFormatContext* format = mState->format;
  Json::Value info(Json::objectValue);
  info["format"] = format->iformat && format->iformat->name ? format->iformat->name : "";
  if (format->bit_rate != 0) info["bitrate"] = static_cast<Json::Int64>(format->bit_rate);
  if (format->metadata && dynload::ffmpeg().av_dict_count(format->metadata) > 0) {
    Json::Value metadata(Json::objectValue);
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with this flag matches every entry, and passing the last entry found continues
    // after it. A key that occurs twice keeps its later value.
    while ((entry = dynload::ffmpeg().av_dict_get(format->metadata, "", entry,
                                                  AV_DICT_IGNORE_SUFFIX))) {
      metadata[entry->key] = entry->value;
    }
    info["metadata"] = metadata;
  }
  const auto describe = [&](const std::vector<int>& streams, const char* key, const char* prefix,
                            bool language) {
    // A kind of stream the file lacks gets no key at all, rather than an empty list.
    if (streams.empty()) return;
    Json::Value list(Json::arrayValue);
    for (int index : streams) {
      const AVStream* stream = format->streams[index];
      std::string text;
      if (language) {
        if (const AVDictionaryEntry* lang =
                dynload::ffmpeg().av_dict_get(stream->metadata, "language", nullptr, 0)) {
          // Gives entries such as "eng aac (LC), ...", so that tracks can be told apart by
          // language.
          text = std::string(lang->value) + " ";
        }
      }
      list.append(text + codecText(stream, prefix));
    }
    info[key] = list;
  };
  describe(mVideoStreams, "video", "Video: ", false);
  describe(mAudioStreams, "audio", "Audio: ", true);
  describe(mSubtitleStreams, "subtitles", "Subtitle: ", true);
  mInfo = info;
  return mInfo;
}
