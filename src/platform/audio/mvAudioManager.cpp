#include "platform/audio/mvAudioManager.h"

#include <SDL.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/audio/AlsaLog.h"
#include "platform/dynload/SdlLibrary.h"

namespace dynload = platform::dynload;

mvAudioManager& mvAudioManager::audioManager() {
  // A function-local static is made exactly once even when first reached from several
  // threads at the same time.
  static mvAudioManagerImpl shared;
  return shared;
}

namespace {

void renderCallback(void* userdata, Uint8* stream, int len) {
  static_cast<mvAudioManagerImpl*>(userdata)->render(stream, len);
}

// Float to signed 16-bit, rounding toward zero. Values outside [-1, 1] are clipped first:
// a callback that overshoots must give a loud sample, not an undefined conversion.
inline int16_t toInt16(float sample) {
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(scaled);
}

}  // namespace

mvAudioManagerImpl::mvAudioManagerImpl(Options options)
    : mOptions(options), mOutData(kStagingSamples, 0.0f) {}

mvAudioManagerImpl::~mvAudioManagerImpl() {
  deactivateAudioSession();
  if (mInitialized) dynload::sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool mvAudioManagerImpl::openDevice() {
  SDL_AudioSpec want{};
  want.freq = mOptions.preferredRate;
  want.format = mOptions.preferredFormat == SampleFormat::Int16 ? AUDIO_S16SYS : AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(mOptions.preferredChannels);
  want.samples = static_cast<Uint16>(mOptions.bufferFrames);
  want.callback = renderCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The sample format is held to the one asked for (SDL converts if the device differs),
  // so the render path only ever meets 16-bit or float. Rate, channels and buffer size
  // follow the device.
  const SDL_AudioDeviceID device = dynload::sdl().SDL_OpenAudioDevice(
      nullptr, 0, &want, &have,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
          SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) return false;
  if (have.channels == 0 || have.freq <= 0) {
    dynload::sdl().SDL_CloseAudioDevice(device);
    return false;
  }
  mDevice = device;
  mNumOutputChannels = have.channels;
  mNumBytesPerSample = SDL_AUDIO_BITSIZE(have.format) / 8;
  mSamplingRate = static_cast<double>(have.freq);
  const char* driver = dynload::sdl().SDL_GetCurrentAudioDriver();
  const char* name = dynload::sdl().SDL_GetAudioDeviceName(0, 0);
  {
    std::lock_guard<std::mutex> lock(mRouteLock);
    mAudioRoute = std::string(driver ? driver : "") + ": " + (name ? name : "default");
  }
  // The device has no volume of its own to read: it plays at full scale.
  mOutputVolume = 1.0f;
  return true;
}

bool mvAudioManagerImpl::activateAudioSession() {
  std::lock_guard<std::mutex> lock(mStateLock);
  if (mActivated) return true;
  if (!mInitialized) {
    platform::audio::routeAlsaMessagesToLog();
    if (dynload::sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    mInitialized = true;
  }
  if (!openDevice()) {
    // The driver SDL chose has no device: the subsystem starts again at the next attempt,
    // which may then pick another driver (SDL_AUDIODRIVER).
    dynload::sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mInitialized = false;
    return false;
  }
  mFramesConsumed = 0;
  mActivated = true;
  return true;
}

void mvAudioManagerImpl::deactivateAudioSession() {
  std::lock_guard<std::mutex> lock(mStateLock);
  if (!mActivated) return;
  // Closing waits for a running callback to return.
  dynload::sdl().SDL_CloseAudioDevice(mDevice);
  mDevice = 0;
  mPlaying = false;
  mActivated = false;
  // The subsystem is held only for the session: the next one picks its driver afresh
  // (SDL_AUDIODRIVER as it is then), instead of the one chosen when the first session began.
  if (mInitialized) {
    dynload::sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mInitialized = false;
  }
}

bool mvAudioManagerImpl::play() {
  if (mPlaying) return true;
  if (!activateAudioSession()) return false;
  std::lock_guard<std::mutex> lock(mStateLock);
  if (!mActivated) return false;  // deactivated meanwhile
  mPlaying = true;
  dynload::sdl().SDL_PauseAudioDevice(mDevice, 0);
  return mPlaying;
}

void mvAudioManagerImpl::pause() {
  std::lock_guard<std::mutex> lock(mStateLock);
  if (!mPlaying) return;
  if (mActivated) dynload::sdl().SDL_PauseAudioDevice(mDevice, 1);
  mPlaying = false;
}

std::string mvAudioManagerImpl::audioRoute() const {
  std::lock_guard<std::mutex> lock(mRouteLock);
  return mAudioRoute;
}

mvAudioManager::OutputBlock mvAudioManagerImpl::outputBlock() const {
  std::lock_guard<std::mutex> lock(mBlockLock);
  return mOutputBlock;
}

void mvAudioManagerImpl::setOutputBlock(OutputBlock block) {
  OutputBlock old;
  {
    std::lock_guard<std::mutex> lock(mBlockLock);
    old = std::move(mOutputBlock);
    mOutputBlock = std::move(block);
  }
  // `old` is released here, outside the lock: its captures may take locks of their own.
}

void mvAudioManagerImpl::interruptionBegan() {
  mPlayAfterSessionEndInterruption = mPlaying.load();
  pause();
}

void mvAudioManagerImpl::interruptionEnded() {
  if (mPlayAfterSessionEndInterruption.exchange(false)) play();
}

void mvAudioManagerImpl::render(uint8_t* stream, int len) {
  if (len <= 0) return;
  std::memset(stream, 0, static_cast<size_t>(len));
  const uint32_t channels = mNumOutputChannels;
  const uint32_t bytesPerSample = mNumBytesPerSample;
  if (!mPlaying || channels == 0 || (bytesPerSample != 2 && bytesPerSample != 4)) return;
  const uint32_t frameBytes = channels * bytesPerSample;
  const uint32_t frames = static_cast<uint32_t>(len) / frameBytes;
  // The staging buffer bounds each call of the callback: a device that asks for more
  // frames than it holds at this channel count is served in several chunks.
  const uint32_t chunkFrames = kStagingSamples / channels;
  if (chunkFrames == 0) return;  // more channels than the staging buffer holds samples

  std::lock_guard<std::mutex> lock(mBlockLock);
  if (!mOutputBlock) return;
  float* staging = mOutData.data();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(chunkFrames, frames - done);
    const size_t samples = static_cast<size_t>(n) * channels;
    assert(samples <= mOutData.size() && "a chunk fits the staging buffer");
    uint8_t* out = stream + static_cast<size_t>(done) * frameBytes;
    if (bytesPerSample == 2) {
      std::fill_n(staging, samples, 0.0f);
      mOutputBlock(staging, n, channels);
      int16_t* dst = reinterpret_cast<int16_t*>(out);
      for (size_t i = 0; i < samples; ++i) dst[i] = toInt16(staging[i]);
    } else {
      // The device takes floats as they are: the callback fills the zeroed stream itself
      // (SDL's buffers are aligned for any sample type).
      mOutputBlock(reinterpret_cast<float*>(out), n, channels);
    }
    done += n;
  }
  mFramesConsumed += frames;
}
