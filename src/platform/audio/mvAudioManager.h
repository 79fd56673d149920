// The sound output of the players: one process-wide output device that pulls interleaved
// 32-bit float samples from an installed callback on the device's own thread and converts
// them to the format the device was opened in (16-bit or float).
//
// The device is an SDL2 audio device. Its obtained rate, channel count and sample size are
// what decoders resample to; the "route" is the driver and device name. SDL_AUDIODRIVER
// picks the driver (dummy, or disk to have the stream written to a file).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class mvAudioManager {
 public:
  // Fills `data` with numFrames x numChannels interleaved floats in [-1, 1].
  using OutputBlock = std::function<void(float* data, uint32_t numFrames, uint32_t numChannels)>;

  // The shared output, made once however many threads ask at the same time.
  static mvAudioManager& audioManager();

  virtual ~mvAudioManager() = default;
  virtual bool activateAudioSession() = 0;
  virtual void deactivateAudioSession() = 0;
  virtual bool play() = 0;
  virtual void pause() = 0;
  virtual uint32_t numOutputChannels() const = 0;
  virtual double samplingRate() const = 0;
  virtual uint32_t numBytesPerSample() const = 0;
  virtual float outputVolume() const = 0;
  virtual bool playing() const = 0;
  virtual std::string audioRoute() const = 0;
  virtual OutputBlock outputBlock() const = 0;
  // Installs or (with an empty callback) removes the sample source. Once it returns, the
  // device thread no longer runs the callback it replaced.
  virtual void setOutputBlock(OutputBlock block) = 0;
  // Sample frames the device has consumed from the callback since activation: a clock that
  // follows the device rather than wall time (drivers may run off their nominal rate).
  virtual uint64_t framesConsumed() const = 0;
};

class mvAudioManagerImpl : public mvAudioManager {
 public:
  // Samples the staging buffer holds: the callback is asked for at most this many floats
  // at a time, whatever the device requests.
  static constexpr uint32_t kStagingSamples = 8192;

  enum class SampleFormat { Float32, Int16 };
  struct Options {
    SampleFormat preferredFormat = SampleFormat::Float32;
    int preferredRate = 48000;
    int preferredChannels = 2;
    int bufferFrames = 1024;  // about 0.0213 s at 48 kHz
  };

  mvAudioManagerImpl() : mvAudioManagerImpl(Options{}) {}
  explicit mvAudioManagerImpl(Options options);
  ~mvAudioManagerImpl() override;
  mvAudioManagerImpl(const mvAudioManagerImpl&) = delete;
  mvAudioManagerImpl& operator=(const mvAudioManagerImpl&) = delete;

  bool activateAudioSession() override;
  void deactivateAudioSession() override;
  bool play() override;
  void pause() override;
  uint32_t numOutputChannels() const override { return mNumOutputChannels; }
  double samplingRate() const override { return mSamplingRate; }
  uint32_t numBytesPerSample() const override { return mNumBytesPerSample; }
  float outputVolume() const override { return mOutputVolume; }
  void setOutputVolume(float volume) { mOutputVolume = volume; }
  bool playing() const override { return mPlaying; }
  // The device is open (between activation and deactivation).
  bool activated() const { return mActivated; }
  std::string audioRoute() const override;
  OutputBlock outputBlock() const override;
  void setOutputBlock(OutputBlock block) override;
  uint64_t framesConsumed() const override { return mFramesConsumed; }
  bool playAfterSessionEndInterruption() const { return mPlayAfterSessionEndInterruption; }

  // Interruptions (another program taking the sound): the platform has no such event, so
  // the owner or a test reports them. At the beginning the output pauses and remembers
  // whether it played; at the end it plays again only if it did.
  void interruptionBegan();
  void interruptionEnded();

  // Fills `stream` (len bytes in the device's format) from the output callback: the render
  // path of the device thread, public so the conversion can be driven without a device.
  void render(uint8_t* stream, int len);

 private:
  bool openDevice();

  const Options mOptions;
  bool mInitialized = false;  // the audio subsystem was started by this object
  std::atomic<bool> mActivated{false};
  uint32_t mDevice = 0;
  std::vector<float> mOutData;  // staging buffer, kStagingSamples floats
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mPlayAfterSessionEndInterruption{false};
  std::atomic<uint32_t> mNumOutputChannels{0};
  std::atomic<uint32_t> mNumBytesPerSample{0};
  std::atomic<double> mSamplingRate{0};
  std::atomic<float> mOutputVolume{0.5f};
  std::atomic<uint64_t> mFramesConsumed{0};
  mutable std::mutex mRouteLock;
  std::string mAudioRoute;
  // Held by the render path while it runs the callback, so that replacing the callback
  // waits for a running call to end.
  mutable std::mutex mBlockLock;
  OutputBlock mOutputBlock;
  std::mutex mStateLock;  // activation, play and pause from several threads
};
