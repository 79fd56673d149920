// A received video's subtitle tracks as the player reads them: the file opened by the movie
// decoder, each text track selected in turn and decoded to its end, the texts taken out of
// what the subtitle decoders hand over (plain, styled event lines with or without "Dialogue:").
// The first byte of the input picks the file's name; the rest is the file, in a scratch folder.
// Seeds: a second of silence or a few pictures with a SubRip, a styled, a WebVTT and a
// QuickTime text track.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MediaFuzz.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/media/mvMovieDecoder.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

const char* const kNames[] = {"movie.mkv", "clip.mp4", "film.mov", "received"};

// Batches read per track at most: a file of endless packets still ends its input.
constexpr int kMaxBatches = 64;

// An output that plays nothing: the decoder only asks it the format to convert sound to.
class SilentOutput : public mvAudioManager {
 public:
  bool activateAudioSession() override { return true; }
  void deactivateAudioSession() override {}
  bool play() override { return true; }
  void pause() override {}
  uint32_t numOutputChannels() const override { return 1; }
  double samplingRate() const override { return 8000; }
  uint32_t numBytesPerSample() const override { return 4; }
  float outputVolume() const override { return 1; }
  bool playing() const override { return false; }
  std::string audioRoute() const override { return "none"; }
  OutputBlock outputBlock() const override { return {}; }
  void setOutputBlock(OutputBlock) override {}
  uint64_t framesConsumed() const override { return 0; }
};

void readTrack(mvMovieDecoder& decoder, int track) {
  // A picture track stays closed (9); a text track opens or fails to like any stream.
  if (decoder.setSelectedSubtitleStream(track) != 0) {
    check(!decoder.validSubtitles(), "a track that did not open is not selected");
    return;
  }
  check(decoder.selectedSubtitleStream() == track, "the selected track is the one asked for");
  for (int batch = 0; batch < kMaxBatches && !decoder.isEOF(); ++batch) {
    for (const auto& frame : decoder.decodeFrames(0.5f)) {
      if (frame->type() != mvMovieFrameType::Subtitle) continue;
      const auto& subtitle = static_cast<const mvSubtitleFrame&>(*frame);
      // A subtitle is shown only when it says something, at a time, for a time.
      check(!subtitle.text.empty(), "a subtitle frame has a text");
      check(std::isfinite(subtitle.position), "a subtitle has a time", subtitle.text);
      check(std::isfinite(subtitle.duration) && subtitle.duration >= 0, "a subtitle lasts a length",
            subtitle.text);
    }
  }
  decoder.setPosition(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietMediaLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = fuzz::inputFile("video", data, size, kNames).path;

  static SilentOutput output;
  mvMovieDecoder decoder(&output);
  mvMovieDecoderError error;
  if (!decoder.openFileError(path.string(), &error)) {
    check(error.code != mvMovieErrorNone, "a file that does not open says why");
    return 0;
  }
  check(!decoder.validSubtitles(), "no subtitle track is selected on opening");
  const int tracks = static_cast<int>(decoder.subtitleStreamsCount());
  for (int track = 0; track < tracks; ++track) readTrack(decoder, track);
  decoder.setSelectedSubtitleStream(-1);
  check(!decoder.validSubtitles(), "no track is selected after -1");
  return 0;
}
