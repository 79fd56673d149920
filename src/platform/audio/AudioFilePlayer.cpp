#include "platform/audio/AudioFilePlayer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/mvAudioManager.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dynload/FFmpegLibrary.h"
#include "platform/media/MediaProbe.h"

namespace dynload = platform::dynload;

namespace platform::audio {

namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxRate = 1'000'000;
// Decoded sound kept ahead of the device, in seconds: enough to ride out a slow read,
// small enough that a long file is never decoded far ahead.
constexpr double kRingSeconds = 0.5;
// The hand-over between the decode thread and the device thread works in batches, so
// that neither is woken for every small chunk: a full ring puts the decoder to sleep
// until the device has drained it to this fraction, and a device that finds the ring
// short waits until the decoder has refilled this fraction (or the item has ended).
constexpr double kRefillBelow = 0.5;
constexpr double kResumeAbove = 0.5;
// Frames of the music device's buffer (at 48 kHz, 85.3 ms). The device's thread wakes once
// per buffer, so a larger one costs less CPU for long play; the silence between items does
// not depend on it, as the next item carries on inside the buffer where one ends.
constexpr int kDeviceBufferFrames = 4096;
// How long the device waits, inside the buffer where an item ended, for the owner to start
// the next one (a hop through the main loop and an open), as a fraction of the buffer's
// time: the sound already handed over keeps a device that plays in real time going.
constexpr double kHandOverWaitBuffers = 0.5;
// Packets the decoder may refuse in a row before the item counts as unreadable.
constexpr int kMaxDecodeErrorsInARow = 64;
// How long a pull waits for a lagging decoder before it plays silence.
constexpr std::chrono::milliseconds kUnderrunWait{10};
// Packets read at most while looking for the first sound at open.
constexpr int kMaxPacketsForFirstSound = 4096;

// The player that feeds the music device. The device's thread holds the lock while it
// pulls from it, so that a player that stops being the source (or goes) is no longer read
// once it has taken the lock; `gActiveSerial` grows at every start of a player, which a
// pull waiting for the next item watches.
std::mutex gActiveLock;
std::condition_variable gActiveChanged;
AudioFilePlayer::State* gActive = nullptr;
uint64_t gActiveSerial = 0;

}  // namespace

struct AudioFilePlayer::State {
  // Decoder side: used at open on the owner's thread, afterwards by the decode thread only.
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int streamIndex = -1;
  AVRational timeBase{1, 1};
  // The input format the resampler was made for.
  int inRate = 0;
  int inChannels = 0;
  int inFormat = -1;
  int decodeErrors = 0;
  double skipUntil = -1;         // after a seek: samples before this second are dropped
  std::vector<float> converted;  // one frame's resampled samples
  std::vector<float> pending;    // samples decoded at open that did not fit the ring

  int outRate = 0;
  std::optional<std::chrono::milliseconds> handOverWait;  // Options::handOverWait
  std::chrono::milliseconds underrunWait = kUnderrunWait;
  int outChannels = 0;
  double durationSeconds = 0;
  std::function<void(std::function<void()>)> post;

  // Shared by the decode thread, the device thread and the owner.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<float> ring;
  size_t head = 0;   // index of the oldest sample
  size_t count = 0;  // samples held, always whole frames
  size_t refillBelow = 0;    // the decoder sleeps while the ring holds more than this
  size_t resumeAbove = 0;    // a starved pull is woken once the ring holds this much
  bool decoderAsleep = false;  // the decode thread waits for room
  size_t pullWaitsFor = 0;     // samples a waiting pull needs; 0 when none waits
  bool stopping = false;
  bool eof = false;     // nothing more will be decoded until a seek
  bool failed = false;  // reading or decoding failed before the end
  bool finishPosted = false;
  uint64_t generation = 0;  // grows at every seek: samples of an older one are dropped
  double seekTarget = -1;   // a seek the decode thread has yet to make
  double baseTime = 0;
  uint64_t framesPlayed = 0;  // since baseTime
  std::atomic<bool> playing{false};
  std::atomic<float> gain{1.0f};

  FinishHandler finishHandler;  // owner's thread only
  std::weak_ptr<State> self;
  std::thread thread;

  ~State() {
    if (resampler) dynload::ffmpeg().swr_free(&resampler);
    if (frame) dynload::ffmpeg().av_frame_free(&frame);
    if (packet) dynload::ffmpeg().av_packet_free(&packet);
    if (codec) dynload::ffmpeg().avcodec_free_context(&codec);
    if (format) dynload::ffmpeg().avformat_close_input(&format);
  }

  bool configureResampler(const AVFrame* input) {
    const int channels = input->ch_layout.nb_channels;
    if (channels <= 0 || channels > kMaxChannels || input->sample_rate <= 0 ||
        input->sample_rate > kMaxRate) {
      return false;
    }
    if (resampler && channels == inChannels && input->sample_rate == inRate &&
        input->format == inFormat) {
      return true;
    }
    dynload::ffmpeg().swr_free(&resampler);
    // Zeroed: av_channel_layout_copy first releases what its destination holds, and an
    // uninitialised layout would make it free a stray pointer.
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      dynload::ffmpeg().av_channel_layout_default(&inLayout, channels);
    } else if (dynload::ffmpeg().av_channel_layout_copy(&inLayout, &input->ch_layout) < 0) {
      return false;
    }
    dynload::ffmpeg().av_channel_layout_default(&outLayout, outChannels);
    // Any channel count is mixed to the device's and any rate resampled to its rate.
    const bool made =
        dynload::ffmpeg().swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_FLT, outRate,
                                              &inLayout, static_cast<AVSampleFormat>(input->format),
                                              input->sample_rate, 0, nullptr) >= 0 &&
        dynload::ffmpeg().swr_init(resampler) >= 0;
    dynload::ffmpeg().av_channel_layout_uninit(&inLayout);
    dynload::ffmpeg().av_channel_layout_uninit(&outLayout);
    if (!made) {
      dynload::ffmpeg().swr_free(&resampler);
      return false;
    }
    inChannels = channels;
    inRate = input->sample_rate;
    inFormat = input->format;
    return true;
  }

  // Appends whole frames to the ring. Blocking: waits for room, and gives up (false) when
  // the player stops or seeks meanwhile. Not blocking (at open): what does not fit waits in
  // `pending`.
  bool push(const float* data, size_t samples, uint64_t gen, bool blocking) {
    assert(samples % static_cast<size_t>(outChannels) == 0 && "the ring holds whole frames");
    const size_t capacity = ring.size();
    std::unique_lock<std::mutex> lock(mutex);
    while (samples > 0) {
      if (count == capacity) {
        if (!blocking) {
          pending.insert(pending.end(), data, data + samples);
          return true;
        }
        if (pullFed()) {
          lock.unlock();
          wake.notify_all();
          lock.lock();
        }
        waitForRoom(lock, gen);
        if (stopping || generation != gen) return false;
      }
      const size_t n = std::min(capacity - count, samples);
      assert(n % static_cast<size_t>(outChannels) == 0 &&
             "the ring's room is whole frames, as its capacity and content are");
      // Into the ring in at most two pieces: up to its end, then from its start.
      const size_t tail = (head + count) % capacity;
      const size_t first = std::min(n, capacity - tail);
      std::copy_n(data, first, ring.begin() + static_cast<std::ptrdiff_t>(tail));
      std::copy_n(data + first, n - first, ring.begin());
      count += n;
      data += n;
      samples -= n;
    }
    const bool fed = pullFed();
    lock.unlock();
    if (fed) wake.notify_all();
    return true;
  }

  // Decode thread, with the lock held: sleeps until the device has drained the ring to
  // the refill level, or the player stops or seeks.
  void waitForRoom(std::unique_lock<std::mutex>& lock, uint64_t gen) {
    while (!stopping && generation == gen && seekTarget < 0 && count > refillBelow) {
      decoderAsleep = true;
      wake.wait(lock);
    }
    decoderAsleep = false;
  }

  // With the lock held: whether a pull that waits for sound is to be woken, as the ring
  // now holds what it needs and a batch beyond it, or the item has ended. The caller
  // wakes it after letting the lock go, so that it does not wake only to wait for the lock.
  bool pullFed() {
    if (pullWaitsFor > 0 && (eof || count >= std::max(pullWaitsFor, resumeAbove) ||
                             count == ring.size())) {
      pullWaitsFor = 0;
      return true;
    }
    return false;
  }

  void markEnd(uint64_t gen, bool failure) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (generation != gen) return;
      eof = true;
      failed = failure;
      pullWaitsFor = 0;
    }
    wake.notify_all();
  }

  // Converts the decoded frame and hands it to the ring; false when the samples were
  // refused (stop or seek) or cannot be converted.
  bool deliver(uint64_t gen, bool blocking) {
    if (!configureResampler(frame)) {
      markEnd(gen, true);
      return false;
    }
    const int capacity = dynload::ffmpeg().swr_get_out_samples(resampler, frame->nb_samples);
    if (capacity <= 0) return true;
    const size_t channels = static_cast<size_t>(outChannels);
    if (blocking && skipUntil < 0) {
      // Most frames are resampled straight into the ring's free space, sparing a copy of
      // every sample. Only this thread adds to the ring: the room past its content is
      // read by no one until `count` grows, so it is written without the lock.
      float* room = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || generation != gen) return false;
        const size_t tail = (head + count) % ring.size();
        const size_t need = static_cast<size_t>(capacity) * channels;
        if (need <= ring.size() - count && need <= ring.size() - tail) room = ring.data() + tail;
      }
      if (room) {
        uint8_t* target = reinterpret_cast<uint8_t*>(room);
        const int made = dynload::ffmpeg().swr_convert(
            resampler, &target, capacity, const_cast<const uint8_t**>(frame->extended_data),
            frame->nb_samples);
        if (made <= 0) return made == 0;
        bool fed = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          // A seek or stop meanwhile emptied the ring: these samples are of the old place.
          if (stopping || generation != gen) return false;
          count += static_cast<size_t>(made) * channels;
          fed = pullFed();
        }
        if (fed) wake.notify_all();
        return true;
      }
    }
    converted.resize(static_cast<size_t>(capacity) * static_cast<size_t>(outChannels));
    uint8_t* target = reinterpret_cast<uint8_t*>(converted.data());
    const int made = dynload::ffmpeg().swr_convert(
        resampler, &target, capacity, const_cast<const uint8_t**>(frame->extended_data),
        frame->nb_samples);
    if (made <= 0) return made == 0;
    size_t skip = 0;
    if (skipUntil >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) {
        const double start = static_cast<double>(pts) * av_q2d(timeBase);
        const double drop = (skipUntil - start) * outRate;
        skip = drop > 0 ? std::min(static_cast<size_t>(drop), static_cast<size_t>(made)) : 0;
      }
      if (skip < static_cast<size_t>(made)) skipUntil = -1;
    }
    return push(converted.data() + skip * channels, (static_cast<size_t>(made) - skip) * channels,
                gen, blocking);
  }

  // Reads one packet and hands its sound on. At the end of the file the decoder and the
  // resampler are drained and the end is marked.
  void decodeStep(uint64_t gen, bool blocking) {
    const int rc = dynload::ffmpeg().av_read_frame(format, packet);
    if (rc == AVERROR(EAGAIN)) return;
    if (rc < 0) {
      // The end of the file, or a read error: what the decoder still holds plays out.
      dynload::ffmpeg().avcodec_send_packet(codec, nullptr);
      while (dynload::ffmpeg().avcodec_receive_frame(codec, frame) == 0) {
        const bool delivered = deliver(gen, blocking);
        dynload::ffmpeg().av_frame_unref(frame);
        if (!delivered) return;
      }
      markEnd(gen, rc != AVERROR_EOF);
      return;
    }
    if (packet->stream_index != streamIndex) {
      dynload::ffmpeg().av_packet_unref(packet);
      return;
    }
    const int sent = dynload::ffmpeg().avcodec_send_packet(codec, packet);
    dynload::ffmpeg().av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // A damaged packet is skipped; a file that keeps failing ends as unreadable.
      if (++decodeErrors >= kMaxDecodeErrorsInARow) markEnd(gen, true);
      return;
    }
    int received;
    while ((received = dynload::ffmpeg().avcodec_receive_frame(codec, frame)) == 0) {
      decodeErrors = 0;
      const bool delivered = deliver(gen, blocking);
      dynload::ffmpeg().av_frame_unref(frame);
      if (!delivered) return;
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF &&
        ++decodeErrors >= kMaxDecodeErrorsInARow) {
      markEnd(gen, true);
    }
  }

  void seekTo(double seconds) {
    const int64_t ts = static_cast<int64_t>(seconds * AV_TIME_BASE);
    dynload::ffmpeg().avformat_seek_file(format, -1, INT64_MIN, ts, ts, 0);
    dynload::ffmpeg().avcodec_flush_buffers(codec);
    if (resampler) {
      // Drops what the resampler buffered from before the seek.
      dynload::ffmpeg().swr_close(resampler);
      dynload::ffmpeg().swr_init(resampler);
    }
    pending.clear();
    decodeErrors = 0;
    skipUntil = seconds;
  }

  void run() {
    // Sound decoded at open beyond the ring's room goes first.
    uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(mutex);
      gen = generation;
    }
    if (!pending.empty()) {
      std::vector<float> first;
      first.swap(pending);
      push(first.data(), first.size(), gen, true);
    }
    for (;;) {
      double target = -1;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Here the decoder sleeps only at the end of the item. A full ring puts it to sleep
        // inside push() until the device has drained the ring to the refill level, so the
        // two threads take turns once per half ring rather than once per device buffer.
        while (!stopping && seekTarget < 0 && eof) {
          decoderAsleep = true;
          wake.wait(lock);
        }
        decoderAsleep = false;
        if (stopping) return;
        target = seekTarget;
        seekTarget = -1;
        gen = generation;
      }
      if (target >= 0) {
        seekTo(target);
        continue;
      }
      decodeStep(gen, true);
    }
  }

  // The device thread's pull: the next samples, scaled by the gain; silence while paused
  // or when the decoder lags. The first pull that finds the item played out reports its
  // end to the owner and sets `endedNow`. Returns the frames filled.
  uint32_t pull(float* data, uint32_t frames, uint32_t channels, bool* endedNow) {
    *endedNow = false;
    if (!playing.load() || channels != static_cast<uint32_t>(outChannels)) return 0;
    const size_t want = static_cast<size_t>(frames) * channels;
    bool ended = false;
    bool success = true;
    uint64_t gen = 0;
    bool wakeDecoder = false;
    size_t n = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // A decoder that lags (a slow disk, a device that pulls faster than real time) gets
      // a moment before silence is played in place of the sound.
      if (count < want && !eof && seekTarget < 0 && !stopping) {
        pullWaitsFor = want;
        if (decoderAsleep) wake.notify_all();  // asleep with less than a pull's worth
        wake.wait_for(lock, underrunWait, [&] {
          return stopping || count >= want || eof || seekTarget >= 0 || !playing.load();
        });
        pullWaitsFor = 0;
      }
      n = std::min(want, count);
      const float g = gain.load();
      const size_t capacity = ring.size();
      const size_t first = std::min(n, capacity - head);
      if (g == 1.0f) {
        std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(head), first, data);
        std::copy_n(ring.begin(), n - first, data + first);
      } else {
        for (size_t i = 0; i < first; ++i) data[i] = ring[head + i] * g;
        for (size_t i = first; i < n; ++i) data[i] = ring[i - first] * g;
      }
      head = capacity ? (head + n) % capacity : 0;
      count -= n;
      framesPlayed += n / channels;
      if (count == 0 && eof && seekTarget < 0 && !finishPosted && n < want) {
        finishPosted = true;
        ended = true;
        success = !failed;
        gen = generation;
        playing = false;
      }
      // The decoder sleeps until the ring has drained to its refill level.
      wakeDecoder = decoderAsleep && count <= refillBelow && !eof;
      if (wakeDecoder) decoderAsleep = false;
    }
    if (wakeDecoder) wake.notify_all();
    *endedNow = ended;
    if (ended) {
      std::weak_ptr<State> weak = self;
      post([weak, success, gen] {
        const auto state = weak.lock();
        if (!state) return;
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (state->generation != gen) return;  // rewound since: the end is void
        }
        if (state->finishHandler) {
          const FinishHandler handler = state->finishHandler;
          handler(success);
        }
      });
    }
    return static_cast<uint32_t>(n / channels);
  }
};

namespace {

// The music device's one source, on the device's thread: the active player's samples.
// When the item ends inside the buffer, the rest of the buffer waits a moment for the
// owner to start the next item (it hears of the end through its main loop) and is filled
// from it, so that one item follows another without the silence of a part-filled buffer.
void feedDevice(float* data, uint32_t frames, uint32_t channels) {
  std::unique_lock<std::mutex> lock(gActiveLock);
  uint32_t done = 0;
  while (gActive && done < frames) {
    bool ended = false;
    done +=
        gActive->pull(data + static_cast<size_t>(done) * channels, frames - done, channels, &ended);
    if (!ended || done == frames) break;
    const uint64_t serial = gActiveSerial;
    const AudioFilePlayer::State* const endedPlayer = gActive;
    // The buffer being filled is the one the device asked for (the driver may have chosen
    // another size than the one asked for at open).
    const std::chrono::duration<double> limit =
        gActive->handOverWait ? std::chrono::duration<double>(*gActive->handOverWait)
                              : std::chrono::duration<double>(kHandOverWaitBuffers * frames /
                                                              gActive->outRate);
    // The player that ended may go meanwhile: only the serial tells that another started.
    // The wait also ends when the player that ended goes without a successor: nothing
    // will follow it into this buffer.
    if (!gActiveChanged.wait_for(
            lock, limit, [&] { return gActiveSerial != serial || gActive != endedPlayer; })) {
      break;
    }
  }
}

}  // namespace

mvAudioManagerImpl& AudioFilePlayer::outputDevice() {
  // The device is woken once per buffer, and each wake costs a timed sleep in the driver's
  // thread: four times the video output's buffer quarters that cost for long play.
  static mvAudioManagerImpl& device = []() -> mvAudioManagerImpl& {
    static mvAudioManagerImpl made([] {
      mvAudioManagerImpl::Options options;
      options.bufferFrames = kDeviceBufferFrames;
      return options;
    }());
    made.setOutputBlock(feedDevice);
    return made;
  }();
  return device;
}

AudioFilePlayer::AudioFilePlayer(std::shared_ptr<State> state) : mState(std::move(state)) {}

std::shared_ptr<AudioFilePlayer> AudioFilePlayer::open(const std::filesystem::path& path,
                                                       std::string* error, Options options) {
  auto fail = [&](const std::string& text) -> std::shared_ptr<AudioFilePlayer> {
    if (error) *error = text;
    return nullptr;
  };
  // Files come from peers: FFmpeg's remarks about them go to the log, never the terminal
  // (FFmpegLog.h, installed as the library loads).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail("The file does not exist");
  if (std::filesystem::file_size(path, ec) == 0 || ec) return fail("The file is empty");

  mvAudioManagerImpl& device = outputDevice();
  if (!device.activateAudioSession()) return fail(kNoSoundOutput);

  auto state = std::make_shared<State>();
  state->self = state;
  state->post = options.post ? std::move(options.post) : [](std::function<void()> task) {
    platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
  };
  state->outRate = static_cast<int>(device.samplingRate());
  state->handOverWait = options.handOverWait;
  if (options.underrunWait) state->underrunWait = *options.underrunWait;
  state->outChannels = static_cast<int>(device.numOutputChannels());
  if (state->outRate <= 0 || state->outChannels <= 0) return fail(kNoSoundOutput);

  state->format = platform::media::openContainer(path);
  if (!state->format) return fail("The file is not a playable audio file");
  const AVCodec* decoder = nullptr;
  const int index =
      dynload::ffmpeg().av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return fail("The file has no playable sound track");
  const AVStream* stream = state->format->streams[index];
  const int channels = stream->codecpar->ch_layout.nb_channels;
  const int rate = stream->codecpar->sample_rate;
  if (channels <= 0 || channels > kMaxChannels || rate <= 0 || rate > kMaxRate) {
    return fail("The sound track's format is not supported");
  }
  state->codec = dynload::ffmpeg().avcodec_alloc_context3(decoder);
  if (!state->codec ||
      dynload::ffmpeg().avcodec_parameters_to_context(state->codec, stream->codecpar) < 0 ||
      dynload::ffmpeg().avcodec_open2(state->codec, decoder, nullptr) < 0) {
    return fail("The sound track cannot be decoded");
  }
  state->frame = dynload::ffmpeg().av_frame_alloc();
  state->packet = dynload::ffmpeg().av_packet_alloc();
  if (!state->frame || !state->packet) return fail("Out of memory");
  state->streamIndex = index;
  state->timeBase = stream->time_base;
  if (state->format->duration > 0) {
    state->durationSeconds = static_cast<double>(state->format->duration) / AV_TIME_BASE;
  } else if (stream->duration > 0) {
    state->durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  if (!std::isfinite(state->durationSeconds) || state->durationSeconds < 0) {
    state->durationSeconds = 0;
  }
  // At a low device rate (a headset's 8 kHz) half a second is less than two device
  // buffers: the refill level, half the ring, must still hold a whole buffer, or every
  // pull would wait for sound the ring cannot hold and play part of it as silence.
  const size_t ringFrames = std::max(static_cast<size_t>(kRingSeconds * state->outRate),
                                     2 * static_cast<size_t>(kDeviceBufferFrames));
  state->ring.assign(ringFrames * static_cast<size_t>(state->outChannels), 0.0f);
  // Both levels in whole frames, so that the ring's room always is too.
  const auto frames = [&](double fraction) {
    const size_t width = static_cast<size_t>(state->outChannels);
    return static_cast<size_t>(fraction * static_cast<double>(state->ring.size() / width)) * width;
  };
  state->refillBelow = frames(kRefillBelow);
  state->resumeAbove = frames(kResumeAbove);

  // The first sound is decoded here: a file whose data cannot be decoded (truncated,
  // mislabelled) fails at open rather than playing nothing.
  for (int i = 0; i < kMaxPacketsForFirstSound; ++i) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->count > 0 || state->eof) break;
    }
    state->decodeStep(0, false);
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->count == 0) return fail("The file holds no playable sound");
  }
  State* raw = state.get();
  state->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "bw-music-decode");
    raw->run();
  });
  return std::shared_ptr<AudioFilePlayer>(new AudioFilePlayer(std::move(state)));
}

AudioFilePlayer::~AudioFilePlayer() {
  {
    // Once the lock is taken the device thread no longer pulls from this player.
    std::lock_guard<std::mutex> lock(gActiveLock);
    if (gActive == mState.get()) gActive = nullptr;
  }
  gActiveChanged.notify_all();  // a device waiting for this player's successor stops waiting
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stopping = true;
  }
  mState->wake.notify_all();
  if (mState->thread.joinable()) mState->thread.join();
}

void AudioFilePlayer::setFinishHandler(FinishHandler handler) {
  mState->finishHandler = std::move(handler);
}

bool AudioFilePlayer::prepareToPlay() { return true; }

bool AudioFilePlayer::play() {
  mvAudioManagerImpl& device = outputDevice();
  {
    // An item that has played out starts again from its beginning.
    std::unique_lock<std::mutex> lock(mState->mutex);
    const bool over = mState->finishPosted;
    lock.unlock();
    if (over) setCurrentTime(0);
  }
  mState->playing = true;
  {
    std::lock_guard<std::mutex> lock(gActiveLock);
    gActive = mState.get();
    ++gActiveSerial;
  }
  // A device waiting inside the buffer where the previous item ended carries on with this.
  gActiveChanged.notify_all();
  if (!device.play()) {
    mState->playing = false;
    return false;
  }
  return true;
}

void AudioFilePlayer::pause() { mState->playing = false; }

void AudioFilePlayer::stop() {
  mState->playing = false;
  setCurrentTime(0);
}

bool AudioFilePlayer::isPlaying() const { return mState->playing.load(); }

double AudioFilePlayer::duration() const { return mState->durationSeconds; }

double AudioFilePlayer::currentTime() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  double t = mState->baseTime + static_cast<double>(mState->framesPlayed) / mState->outRate;
  if (mState->durationSeconds > 0) t = std::min(t, mState->durationSeconds);
  return t;
}

void AudioFilePlayer::setCurrentTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (mState->durationSeconds > 0) seconds = std::min(seconds, mState->durationSeconds);
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    ++mState->generation;
    mState->head = 0;
    mState->count = 0;
    mState->baseTime = seconds;
    mState->framesPlayed = 0;
    mState->seekTarget = seconds;
    mState->eof = false;
    mState->failed = false;
    mState->finishPosted = false;
  }
  mState->wake.notify_all();
}

float AudioFilePlayer::volume() const { return mState->gain.load(); }

void AudioFilePlayer::setVolume(float gain) {
  if (!std::isfinite(gain)) return;
  mState->gain = std::clamp(gain, 0.0f, 1.0f);
}

}  // namespace platform::audio
