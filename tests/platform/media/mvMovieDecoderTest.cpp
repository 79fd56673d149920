/*
 * Runs mvMovieDecoder over clips generated with ffmpeg and checks the pictures, sound, subtitles,
 * positions and errors that come out. A test typically opens a file, picks a picture format, then
 * asks for batches of frames until the decoder reports the end; seeks and size changes happen
 * between batches. The temporary folder and the audio output are static and shared by a whole
 * suite, and the decoders take their sound format from that output. Files that an ffmpeg command
 * does not readily give, with a false picture size or a picture subtitle track, are muxed here
 * through remuxVideo. The subtitle suite extends the first one and adds its own clips to the same
 * folder.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/media/mvMovieDecoder.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Clips are made once for the whole suite: ffmpeg runs are the slow part.
class MovieDecoder : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The folder and the output must exist before the
  // clips are made and before a test builds its decoder from `output`.
  static void SetUpTestSuite() {
    dir = new TempDir();
    // SDL chooses its driver when audio starts, so this has to come before the session is
    // activated. The dummy driver lets the tests run on a machine without a sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    output = new mvAudioManagerImpl(mvAudioManagerImpl::Options{});
    ASSERT_TRUE(output->activateAudioSession());
    const std::string d = dir->path().string() + "/";
    // Colour bars and a tone, H.264/AAC, a key frame every second.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -g 25 "
                          "-pix_fmt yuv420p -c:a aac -movflags +faststart " + d + "bars.mp4"));
    // One key frame only, the first.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=6 -c:v libx264 "
                          "-x264-params keyint=1000:min-keyint=1000:scenecut=0 -pix_fmt yuv420p " +
                          d + "onekey.mp4"));
    // Key frames every 2 s in Matroska.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=12 -c:v libx264 -g 50 "
                          "-pix_fmt yuv420p " + d + "keys.mkv"));
  }
  // The derived suite inherits this function and runs the set-up again for itself, so the pointers
  // are cleared and the environment is put back for whichever suite comes next.
  static void TearDownTestSuite() {
    delete output;
    output = nullptr;
    delete dir;
    dir = nullptr;
    unsetenv("SDL_AUDIODRIVER");
  }
  static fs::path at(const std::string& name) { return dir->path() / name; }

  // Every frame until the end of the file.
  static mvMovieDecoder::Frames decodeAll(mvMovieDecoder& decoder, float minimum = 0.1f) {
    mvMovieDecoder::Frames all;
    // The count is a stop for a decoder that never reports the end: the test then fails on its
    // results instead of hanging. `minimum` is the number of seconds asked of each batch.
    for (int i = 0; i < 100000 && !decoder.isEOF(); ++i) {
      auto batch = decoder.decodeFrames(minimum);
      all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
  }
  static std::vector<std::shared_ptr<mvMovieFrame>> ofType(const mvMovieDecoder::Frames& frames,
                                                           mvMovieFrameType type) {
    // The result shares the frames with the input and keeps their order, so tests can compare
    // neighbours and still hold frames after the full list is gone.
    std::vector<std::shared_ptr<mvMovieFrame>> out;
    for (const auto& f : frames) if (f->type() == type) out.push_back(f);
    return out;
  }
  // Position of the first picture decoded after a seek to `target`.
  static float firstPictureAfterSeek(mvMovieDecoder& decoder, float target) {
    // The frames after the first picture in its batch are dropped, so the decoder has usually
    // moved beyond the position returned. A result of -1 means that the file ended before a
    // picture came, which a real position, counted from zero, cannot be mistaken for.
    decoder.setPosition(target);
    for (int i = 0; i < 10000 && !decoder.isEOF(); ++i) {
      for (const auto& f : decoder.decodeFrames(0.1f)) {
        if (f->type() == mvMovieFrameType::Video) return f->position;
      }
    }
    return -1;
  }

  // Static because the suite's set-up and tear-down are static and googletest creates a new
  // fixture object for each test.
  static TempDir* dir;
  static mvAudioManagerImpl* output;
};
TempDir* MovieDecoder::dir = nullptr;
mvAudioManagerImpl* MovieDecoder::output = nullptr;

TEST_F(MovieDecoder, BarsAndToneDecodeToRisingPicturesAndFloatSoundAtTheOutputFormat) {
  mvMovieDecoder decoder(output);
  mvMovieDecoderError error;
  ASSERT_TRUE(decoder.openFileError(at("bars.mp4").string(), &error)) << error.message;
  EXPECT_FALSE(decoder.isNetwork());
  EXPECT_TRUE(decoder.validVideo());
  EXPECT_TRUE(decoder.validAudio());
  EXPECT_FALSE(decoder.validSubtitles());
  EXPECT_EQ(decoder.frameWidth(), 320u);
  EXPECT_EQ(decoder.frameHeight(), 240u);
  EXPECT_NEAR(decoder.fps(), 25.0f, 0.01f);
  EXPECT_NEAR(decoder.duration(), 3.0f, 0.1f);
  EXPECT_TRUE(decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV));

  const auto frames = decodeAll(decoder);
  const auto pictures = ofType(frames, mvMovieFrameType::Video);
  // Every picture, the ones the decoder still held at the end of the file included.
  EXPECT_EQ(pictures.size(), 75u);
  // Starting below zero lets the first picture, at position 0, pass the same strictly rising check
  // as the others.
  float last = -1;
  for (const auto& f : pictures) {
    EXPECT_GT(f->position, last);
    last = f->position;
    EXPECT_NEAR(f->duration, 0.04f, 0.001f);
    const auto& yuv = static_cast<const mvVideoFrameYUV&>(*f);
    ASSERT_EQ(yuv.format(), mvVideoFrameFormat::YUV);
    // The planes carry no row padding: luma is 320 x 240 = 76,800 bytes, and each chroma plane has
    // half the width and half the height, 160 x 120 = 19,200 bytes.
    EXPECT_EQ(yuv.luma.size(), 320u * 240u);
    EXPECT_EQ(yuv.chromaB.size(), 160u * 120u);
    EXPECT_EQ(yuv.chromaR.size(), 160u * 120u);
  }
  // At 25 pictures a second the 75 pictures are numbered 0 to 74, so the last starts at 74 x 0.04
  // = 2.96 s, not at the clip's length of 3 s.
  EXPECT_NEAR(last, 2.96f, 0.01f);
  // When there is a picture track the position follows the pictures, although sound frames were
  // decoded alongside them.
  EXPECT_NEAR(decoder.position(), last, 1e-6f);

  const auto sounds = ofType(frames, mvMovieFrameType::Audio);
  ASSERT_FALSE(sounds.empty());
  size_t samples = 0;
  float loudest = 0;
  for (const auto& f : sounds) {
    const auto& audio = static_cast<const mvAudioFrame&>(*f);
    // Samples of the channels are interleaved, so a remainder would mean a frame that ends between
    // two channels and shifts the channels of what follows.
    EXPECT_EQ(audio.samples.size() % output->numOutputChannels(), 0u);
    for (float v : audio.samples) {
      // These also catch a sample that is not a number, since any comparison with NaN is false.
      ASSERT_GE(v, -1.0f);
      ASSERT_LE(v, 1.0f);
      loudest = std::max(loudest, std::fabs(v));
    }
    samples += audio.samples.size();
  }
  EXPECT_GT(loudest, 0.05f) << "the tone is heard";
  // The count covers the samples of all channels, so it is divided by the channels as well as the
  // rate. With two channels at 48,000 Hz, 288,000 samples make 3 s.
  const double seconds =
      static_cast<double>(samples) / output->numOutputChannels() / output->samplingRate();
  EXPECT_NEAR(seconds, 3.0, 0.1) << "resampled from 44.1 kHz to the output's rate";
}

TEST_F(MovieDecoder, RgbPicturesKeepTheFirstRowAtTheTop) {
  ASSERT_TRUE(makeSplitVideo(at("split.mp4")));
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("split.mp4").string()));
  EXPECT_TRUE(decoder.setupVideoFrameFormat(mvVideoFrameFormat::RGB));
  const auto pictures = ofType(decodeAll(decoder), mvMovieFrameType::Video);
  ASSERT_FALSE(pictures.empty());
  const auto& rgb = static_cast<const mvVideoFrameRGB&>(*pictures.front());
  ASSERT_EQ(rgb.width, 160u);
  ASSERT_EQ(rgb.height, 80u);
  // A row needs at least 160 x 3 = 480 bytes and may be longer, which is why the lookup below
  // steps by linesize and not by the width.
  ASSERT_GE(rgb.linesize, 160u * 3);
  ASSERT_EQ(rgb.rgb.size(), static_cast<size_t>(rgb.linesize) * 80);
  const auto pixel = [&](unsigned x, unsigned y) { return &rgb.rgb[y * rgb.linesize + x * 3]; };
  // Rows near the top, in the middle and near the bottom of 80. The limits of 180 and 90 leave
  // room for the shift that lossy coding and the colour conversion give pure red and blue.
  for (unsigned y : {2u, 40u, 77u}) {
    EXPECT_GT(pixel(10, y)[0], 180) << "red on the left, row " << y;
    EXPECT_LT(pixel(10, y)[2], 90);
    EXPECT_GT(pixel(150, y)[2], 180) << "blue on the right, row " << y;
    EXPECT_LT(pixel(150, y)[0], 90);
  }
}

// The colour of a converted picture's pixel: packed RGB, or 32-bit words 0xFFRRGGBB.
platform::Rgba convertedPixel(const mvVideoFrame& frame, unsigned x, unsigned y) {
  // A frame that is not RGB32 is read as packed RGB, so a YUV frame must not be passed in.
  if (frame.format() == mvVideoFrameFormat::RGB32) {
    const auto& drawn = static_cast<const mvVideoFrameRGB32&>(frame);
    // The word is copied out instead of read through a cast pointer, which keeps clear of
    // alignment and aliasing rules. Its byte order is the machine's: 0xFFFF0000 gives red 255,
    // green 0, blue 0 and alpha 255 by shifting.
    uint32_t word = 0;
    std::memcpy(&word, drawn.pixels.data() + y * drawn.linesize + x * 4, 4);
    return {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 24)};
  }
  const auto& rgb = static_cast<const mvVideoFrameRGB&>(frame);
  const uint8_t* p = &rgb.rgb[y * rgb.linesize + x * 3];
  return {p[0], p[1], p[2], 255};
}

// The rows of a converted picture: their length, and the bytes the frame holds for them.
void expectWholeRows(const mvVideoFrame& frame) {
  if (frame.format() == mvVideoFrameFormat::RGB32) {
    const auto& drawn = static_cast<const mvVideoFrameRGB32&>(frame);
    // RGB32 rows may be padded but start on a whole 32-bit word, and the storage must include the
    // padding of the last row too. Otherwise code that reads linesize x height bytes would run
    // past the end.
    EXPECT_GE(drawn.linesize, drawn.width * 4);
    EXPECT_EQ(drawn.linesize % 4, 0u);
    EXPECT_EQ(drawn.pixels.size(), static_cast<size_t>(drawn.linesize) * drawn.height);
    EXPECT_EQ(drawn.bytes(), drawn.pixels.size());
  } else {
    const auto& rgb = static_cast<const mvVideoFrameRGB&>(frame);
    // Packed RGB has no padding at all: a row of 242 pixels is exactly 726 bytes, which is not a
    // multiple of four.
    EXPECT_EQ(rgb.linesize, rgb.width * 3);
    EXPECT_EQ(rgb.rgb.size(), static_cast<size_t>(rgb.linesize) * rgb.height);
  }
}

// Converted pictures come at the size asked for, smaller or larger than their own and of
// another shape too (whoever shows them asks for the size they are drawn at), their content
// in place; 0 x 0 leaves them at their own size. The size may change between batches: the next
// picture follows it. RGB32 pictures are opaque words in the drawing library's order.
TEST_F(MovieDecoder, ConvertedPicturesComeAtTheSizeAskedFor) {
  ASSERT_TRUE(makeSplitVideo(at("split.mp4")));
  for (const auto format : {mvVideoFrameFormat::RGB, mvVideoFrameFormat::RGB32}) {
    SCOPED_TRACE(format == mvVideoFrameFormat::RGB ? "RGB" : "RGB32");
    mvMovieDecoder decoder(output);
    ASSERT_TRUE(decoder.openFileError(at("split.mp4").string()));
    ASSERT_TRUE(decoder.setupVideoFrameFormat(format));
    // The first pair is what the test asks for and the second what must come out; they differ only
    // in the last row, where 0 x 0 means the clip's own 160 x 80.
    struct Case {
      unsigned askedWidth, askedHeight, width, height;
    } cases[] = {
        {80, 40, 80, 40},      // smaller
        {40, 36, 40, 36},      // another shape
        {330, 161, 330, 161},  // larger, an odd width
        {0, 0, 160, 80},       // its own size
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.askedWidth) + "x" + std::to_string(c.askedHeight));
      decoder.setVideoFrameSize(c.askedWidth, c.askedHeight);
      // The same decoder serves each size in turn. Going back to the start gives each case a fresh
      // picture, converted after the new size was set.
      decoder.setPosition(0);
      std::shared_ptr<mvMovieFrame> first;
      // A batch may hold no picture, so several are tried, with a limit in case none ever comes.
      for (int i = 0; i < 100 && !first && !decoder.isEOF(); ++i) {
        const auto pictures = ofType(decoder.decodeFrames(0.1f), mvMovieFrameType::Video);
        if (!pictures.empty()) first = pictures.front();
      }
      ASSERT_TRUE(first);
      const auto& picture = static_cast<const mvVideoFrame&>(*first);
      ASSERT_EQ(picture.format(), format);
      EXPECT_EQ(picture.width, c.width);
      EXPECT_EQ(picture.height, c.height);
      expectWholeRows(picture);
      // Samples are taken at a tenth and nine tenths of the width, so they scale with the size:
      // columns 33 and 297 for a width of 330, 4 and 36 for a width of 40.
      const unsigned y = picture.height / 2;
      const platform::Rgba left = convertedPixel(picture, picture.width / 10, y);
      const platform::Rgba right = convertedPixel(picture, picture.width * 9 / 10, y);
      EXPECT_GT(left.r, 180) << "red on the left";
      EXPECT_LT(left.b, 90);
      EXPECT_GT(right.b, 180) << "blue on the right";
      EXPECT_EQ(left.a, 255) << "opaque";
    }
  }
}

// The scaler converts blocks of pixels at a time; whatever the width, every pixel of every
// row comes out, to the last one of the last row.
TEST_F(MovieDecoder, RgbPicturesAreWholeWhateverTheirWidth) {
  // None of the widths is a multiple of 16, 6 x 2 is smaller than one such block, and 15 rows give
  // an odd height. A converter that leaves out the remainder of a row or the last row shows up
  // here.
  for (const auto& [width, height] : {std::pair{242, 16}, {250, 16}, {6, 2}, {250, 15}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    const fs::path clip = at("blue-" + size + ".mkv");
    ASSERT_TRUE(makeSolidVideo(clip, width, height));
    for (const auto format : {mvVideoFrameFormat::RGB, mvVideoFrameFormat::RGB32}) {
      SCOPED_TRACE(format == mvVideoFrameFormat::RGB ? "RGB" : "RGB32");
      mvMovieDecoder decoder(output);
      ASSERT_TRUE(decoder.openFileError(clip.string()));
      ASSERT_TRUE(decoder.setupVideoFrameFormat(format));
      const auto pictures = ofType(decodeAll(decoder), mvMovieFrameType::Video);
      ASSERT_FALSE(pictures.empty());
      for (const auto& f : pictures) {
        const auto& picture = static_cast<const mvVideoFrame&>(*f);
        ASSERT_EQ(picture.format(), format);
        // These stop the test before the loops below, and expectWholeRows then ties the storage to
        // the same dimensions.
        ASSERT_EQ(picture.width, static_cast<unsigned>(width));
        ASSERT_EQ(picture.height, static_cast<unsigned>(height));
        expectWholeRows(picture);
        // The clip is one solid colour, so each pixel can be checked without knowing its place,
        // and a row end left unwritten is counted.
        size_t notBlue = 0;
        for (unsigned y = 0; y < picture.height; ++y) {
          for (unsigned x = 0; x < picture.width; ++x) {
            notBlue += !isBlue(convertedPixel(picture, x, y));
          }
        }
        EXPECT_EQ(notBlue, 0u) << "pixels of another colour";
      }
    }
  }
}

// Halving 321 x 241 and rounding down gives 160 x 120. The library itself rounds chroma up, to 161
// x 121, so the decoder has to leave out the last column and row when it fills its planes.
TEST_F(MovieDecoder, OddSizesGiveChromaOfHalfTheSizeRoundedDown) {
  // Two codecs because their buffers differ: mpeg4 codes in blocks of 16 x 16 pixels, so its
  // decoded area extends past an odd-sized picture, while ffv1 is lossless and does not code in
  // such blocks.
  for (const char* codec : {"ffv1", "mpeg4"}) {
    const fs::path clip = at(std::string("odd-") + codec + ".mkv");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=321x241:r=10:d=0.5 -c:v " + std::string(codec) +
                          " -pix_fmt yuv420p " + clip.string()));
    mvMovieDecoder decoder(output);
    ASSERT_TRUE(decoder.openFileError(clip.string())) << codec;
    ASSERT_TRUE(decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV)) << codec;
    const auto pictures = ofType(decodeAll(decoder), mvMovieFrameType::Video);
    // Half a second at 10 pictures a second.
    ASSERT_EQ(pictures.size(), 5u) << codec;
    for (const auto& f : pictures) {
      const auto& yuv = static_cast<const mvVideoFrameYUV&>(*f);
      EXPECT_EQ(yuv.width, 321u);
      EXPECT_EQ(yuv.height, 241u);
      EXPECT_EQ(yuv.luma.size(), 321u * 241u) << codec;
      EXPECT_EQ(yuv.chromaB.size(), 160u * 120u) << codec;
      EXPECT_EQ(yuv.chromaR.size(), 160u * 120u) << codec;
    }
  }
}

// YUV pictures share the decoder's buffers, RGB32 ones come from buffers it reuses once they
// are let go: neither is reused while a frame holds it, nor freed when the decoder closes.
TEST_F(MovieDecoder, PicturesKeepTheirBytesWhileHeldEvenAfterTheDecoderCloses) {
  // 256 wide: rows come unpadded from the decoder and the frames share its buffers.
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=256x128:r=25:d=2 -c:v libx264 -pix_fmt yuv420p " +
                        at("shared.mp4").string()));
  for (const auto format : {mvVideoFrameFormat::YUV, mvVideoFrameFormat::RGB32}) {
    SCOPED_TRACE(format == mvVideoFrameFormat::YUV ? "YUV" : "RGB32");
    // Makes an independent copy, so that a later change to the frame's memory cannot change the
    // reference as well. It handles only the two formats of this loop: what is not YUV is taken as
    // RGB32.
    const auto bytesOf = [](const mvMovieFrame& f) {
      const mvPlane& plane = static_cast<const mvVideoFrame&>(f).format() == mvVideoFrameFormat::YUV
                                 ? static_cast<const mvVideoFrameYUV&>(f).luma
                                 : static_cast<const mvVideoFrameRGB32&>(f).pixels;
      return std::string(reinterpret_cast<const char*>(plane.data()), plane.size());
    };
    // Declared outside the block below so that the frames outlive the decoder that made them.
    std::vector<std::shared_ptr<mvMovieFrame>> held;
    std::vector<std::string> seen;  // each picture's bytes when it was handed out
    {
      mvMovieDecoder decoder(output);
      ASSERT_TRUE(decoder.openFileError(at("shared.mp4").string()));
      ASSERT_TRUE(decoder.setupVideoFrameFormat(format));
      for (const auto& f : ofType(decodeAll(decoder), mvMovieFrameType::Video)) {
        seen.push_back(bytesOf(*f));
        held.push_back(f);
      }
      // The file is closed while the frames are still held, and the decoder is then destroyed at
      // the end of the block. The frames have to survive both.
      decoder.closeFile();
    }
    ASSERT_EQ(held.size(), 50u);
    // One byte per pixel for luma, 32,768 in all, and four for RGB32, 131,072 in all.
    EXPECT_EQ(seen.front().size(),
              format == mvVideoFrameFormat::YUV ? 256u * 128u : 256u * 4 * 128u);
    // All 50 pictures were held at once, so a buffer handed out a second time would now show a
    // later picture's bytes in an earlier frame.
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(bytesOf(*held[i]), seen[i])
          << "picture " << i << " changed after it was handed out";
    }
    // Confirms that the clip really moves. If the pictures were identical, a reused buffer would
    // pass the comparison above unnoticed.
    EXPECT_NE(seen.front(), seen.back());
  }
}

// At the end of the file the decoders hand out the pictures they still hold a batch at a time,
// like the rest: batches of 0 s carry one picture each to the last, and the end comes with it.
TEST_F(MovieDecoder, TheEndOfTheFileIsDrainedABatchAtATime) {
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("bars.mp4").string()));
  ASSERT_TRUE(decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV));
  size_t pictures = 0;
  // The total alone would not show a flush that returns the remaining pictures together; the
  // largest batch does.
  size_t mostInABatch = 0;
  float last = -1;
  for (int i = 0; i < 100000 && !decoder.isEOF(); ++i) {
    const auto batch = ofType(decoder.decodeFrames(0), mvMovieFrameType::Video);
    mostInABatch = std::max(mostInABatch, batch.size());
    pictures += batch.size();
    for (const auto& f : batch) {
      EXPECT_GT(f->position, last);
      last = f->position;
    }
  }
  EXPECT_EQ(pictures, 75u);
  EXPECT_EQ(mostInABatch, 1u);
  // Asking again after the end is allowed: it gives nothing and leaves the end state as it is.
  EXPECT_TRUE(decoder.decodeFrames(0).empty());
  EXPECT_TRUE(decoder.isEOF());
}

TEST_F(MovieDecoder, InterlacedPicturesAreDeinterlacedUnlessSwitchedOff) {
  // Moving content coded as interlaced fields.
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=1 -vf tinterlace=interleave_top "
                        "-c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 2 " +
                        at("interlaced.mkv").string()));
  // Filled in the order of the loop below: index 0 has deinterlacing switched off, index 1 has it
  // on. The frames stay valid after their decoders go out of scope.
  std::vector<std::vector<std::shared_ptr<mvMovieFrame>>> runs;
  for (bool disable : {true, false}) {
    mvMovieDecoder decoder(output);
    decoder.setDisableDeinterlacing(disable);
    ASSERT_TRUE(decoder.openFileError(at("interlaced.mkv").string()));
    ASSERT_TRUE(decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV));
    runs.push_back(ofType(decodeAll(decoder), mvMovieFrameType::Video));
  }
  const auto& plain = runs[0];
  const auto& deinterlaced = runs[1];
  // Two empty runs would match in size and make the comparison meaningless.
  ASSERT_FALSE(plain.empty());
  // The filter's picture of delay is given back at the end: every picture, in order.
  ASSERT_EQ(deinterlaced.size(), plain.size());
  // Positions must agree picture by picture while the bytes differ. More than half is enough,
  // since a filter may leave a picture as it was where its two fields agree.
  size_t changed = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_NEAR(deinterlaced[i]->position, plain[i]->position, 1e-4f) << i;
    const auto& a = static_cast<const mvVideoFrameYUV&>(*plain[i]);
    const auto& b = static_cast<const mvVideoFrameYUV&>(*deinterlaced[i]);
    ASSERT_EQ(a.luma.size(), b.luma.size());
    if (a.luma != b.luma) ++changed;
  }
  EXPECT_GT(changed, plain.size() / 2) << "interlaced pictures are rebuilt from both fields";
}

// The cover is stored as an attached picture, which the library lists as a video stream. The
// decoder must hand it out as artwork and still report that the file has no video.
TEST_F(MovieDecoder, ACoverPictureArrivesOnceAndDoesNotCount) {
  ASSERT_TRUE(makeSong(at("tone.mp3")));
  ASSERT_TRUE(splitPicture(40, 20).saveJpeg(at("cover.jpg"), 90));
  ASSERT_TRUE(runFfmpeg("-i " + at("tone.mp3").string() + " -i " + at("cover.jpg").string() +
                        " -map 0 -map 1 -c copy -id3v2_version 3 " + at("covered.mp3").string()));
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("covered.mp3").string()));
  EXPECT_FALSE(decoder.validVideo());
  EXPECT_TRUE(decoder.validAudio());
  // The first batch is kept apart because its sound is measured below. decodeAll then carries on
  // from where it stopped, so the two together hold the whole file.
  const auto first = decoder.decodeFrames(0.1f);
  const auto rest = decodeAll(decoder);
  auto all = first;
  all.insert(all.end(), rest.begin(), rest.end());
  const auto artwork = ofType(all, mvMovieFrameType::Artwork);
  ASSERT_EQ(artwork.size(), 1u);
  const auto& picture = static_cast<const mvArtworkFrame&>(*artwork.front()).picture;
  ASSERT_GE(picture.size(), 2u);
  // 0xFF 0xD8 opens a JPEG file. The cover was copied without re-encoding, so these bytes show
  // that the artwork frame carries the encoded file and not decoded pixels.
  EXPECT_EQ(picture[0], 0xFF);
  EXPECT_EQ(picture[1], 0xD8);
  // The first batch still holds more than its minimum of sound: the cover did not count.
  float sound = 0;
  for (const auto& f : ofType(first, mvMovieFrameType::Audio)) sound += f->duration;
  EXPECT_GT(sound, 0.1f);
  EXPECT_GT(decoder.position(), 0.8f) << "sound positions count without a picture";
}

// A container can only start decoding at a key frame, so reaching a target between two of them
// means decoding from the earlier one and dropping the pictures before the target. In onekey.mp4 a
// seek to 4.0 s has to pass over 4 x 25 = 100 pictures, counted from the very first.
TEST_F(MovieDecoder, SeeksLandOnTheTargetWhateverTheKeyFrames) {
  struct Case {
    const char* clip;
    float target;
    float expected;  // the picture shown at the target; -1 for none (past the end)
  } cases[] = {
      {"onekey.mp4", 4.0f, 4.0f},   // the only key frame is the first
      {"onekey.mp4", 1.02f, 1.0f},  // inside a picture: that picture
      {"onekey.mp4", -3.0f, 0.0f},  // below zero counts as zero
      {"keys.mkv", 5.0f, 5.0f},     // between key frames at 4 and 6
      {"keys.mkv", 11.0f, 11.0f},
      {"keys.mkv", 30.0f, -1.0f},   // past the end
      {"bars.mp4", 2.5f, 2.5f},
  };
  for (const auto& c : cases) {
    mvMovieDecoder decoder(output);
    ASSERT_TRUE(decoder.openFileError(at(c.clip).string())) << c.clip;
    // Forward and then back again, from the middle of the file.
    decoder.decodeFrames(1.0f);
    const float landed = firstPictureAfterSeek(decoder, c.target);
    if (c.expected < 0) {
      // An exact comparison works here because -1 is the helper's own constant, not a computed
      // time.
      EXPECT_EQ(landed, -1.0f) << c.clip << " " << c.target;
      EXPECT_TRUE(decoder.isEOF());
    } else {
      // One picture lasts 0.04 s at 25 a second; the extra 0.001 absorbs float rounding.
      EXPECT_NEAR(landed, c.expected, 0.041f) << c.clip << " " << c.target;
    }
    // A rewind to the start always works and shows the first picture.
    EXPECT_NEAR(firstPictureAfterSeek(decoder, 0.0f), 0.0f, 0.041f) << c.clip;
    // After the target past the end the decoder had reported the end of the file, so the seek back
    // to the start has to clear that state.
    EXPECT_FALSE(decoder.isEOF());
  }
}

TEST_F(MovieDecoder, BrokenAndForeignFilesGiveTheirOpenErrorAndNoCrash) {
  // 4,096 equal bytes match no container's signature, so the file name is the one hint of a format
  // and must not be enough.
  writeText(at("garbage.mp4"), std::string(4096, '\x5a'));
  writeText(at("empty.mp4"), "");
  // Playlists must not reach the files (or hosts) they name.
  writeText(at("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" +
                                 at("bars.mp4").string() + "\n#EXT-X-ENDLIST\n");
  // The same playlist under a video name: the refusal has to go by what the file contains, not by
  // its extension.
  fs::copy_file(at("list.m3u8"), at("list.mp4"), fs::copy_options::overwrite_existing);
  writeText(at("concat.mp4"), "ffconcat version 1.0\nfile '" + at("bars.mp4").string() + "'\n");
  // Only a subtitle track: nothing to play.
  writeText(at("only.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
  // Matroska itself is readable here, so this file gets past the container stage and must fail
  // with its own code, 3, unlike the unreadable ones with 1.
  ASSERT_TRUE(runFfmpeg("-i " + at("only.srt").string() + " -c:s srt " + at("subsonly.mkv").string()));
  // Index at the end, cut before it: unreadable.
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=2 -c:v libx264 " +
                        at("indexlast.mp4").string()));
  {
    // Without the faststart flag ffmpeg writes the MP4 index after the media data, so keeping the
    // first half loses the index.
    const auto size = fs::file_size(at("indexlast.mp4"));
    fs::copy_file(at("indexlast.mp4"), at("cutindex.mp4"), fs::copy_options::overwrite_existing);
    fs::resize_file(at("cutindex.mp4"), size / 2);
  }
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"garbage.mp4", 1}, {"empty.mp4", 1}, {"missing.mp4", 1}, {"list.m3u8", 1},
      {"list.mp4", 1},    {"concat.mp4", 1}, {"subsonly.mkv", 3}, {"cutindex.mp4", 1},
  };
  for (const auto& c : cases) {
    mvMovieDecoder decoder(output);
    mvMovieDecoderError error;
    EXPECT_FALSE(decoder.openFileError(at(c.name).string(), &error)) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    // The message must be the text belonging to the code, so that the two cannot drift apart.
    EXPECT_EQ(error.message, mvMovieErrorMessage(c.code)) << c.name;
    // A failed open has to leave the decoder in a state that can still be queried: no streams,
    // empty batches and a duration of zero.
    EXPECT_FALSE(decoder.validVideo() || decoder.validAudio()) << c.name;
    EXPECT_TRUE(decoder.decodeFrames(0.1f).empty()) << c.name;
    EXPECT_EQ(decoder.duration(), 0.0f);
  }
}

TEST_F(MovieDecoder, AbsurdSoundHeadersGiveAnOpenErrorNotACrash) {
  ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=duration=0.5 -c:a pcm_s16le " + at("tone.wav").string()));
  std::ifstream in(at("tone.wav"), std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The format chunk of ffmpeg's WAV: channels at byte 22 (16 bits), rate at 24 (32 bits).
  struct Case {
    // `bytes` overwrites the header at `offset`. The strings are built with an explicit length
    // because they contain zero bytes, which would otherwise end them early. WAV numbers are
    // little-endian, so \xc8\x00 is 200.
    const char* name;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"nochannels.wav", 22, std::string("\x00\x00", 2)},
      {"manychannels.wav", 22, std::string("\xc8\x00", 2)},      // 200
      {"norate.wav", 24, std::string("\x00\x00\x00\x00", 4)},
      {"hugerate.wav", 24, std::string("\x00\x00\x00\x7f", 4)},  // 2^31 Hz
  };
  for (const auto& c : cases) {
    std::string patched = wav;
    // The replacement has the same length as what it replaces, so the other header fields and the
    // sound data keep their places.
    patched.replace(c.offset, c.bytes.size(), c.bytes);
    writeText(at(c.name), patched);
    mvMovieDecoder decoder(output);
    mvMovieDecoderError error;
    EXPECT_FALSE(decoder.openFileError(at(c.name).string(), &error)) << c.name;
    // The exact code is left open, because the reader and the later set-up of the sound may each
    // be the one to refuse such a header.
    EXPECT_NE(error.code, 0) << c.name;
    EXPECT_TRUE(decoder.decodeFrames(0.1f).empty()) << c.name;
  }
}

// Copies the video stream of `from` into Matroska at `to`. `prepare` changes the output once
// its video stream has the input's parameters and before the header is written (other streams
// are added there); `afterPicture` runs after each video packet is written. False when any
// step fails.
bool remuxVideo(const fs::path& from, const fs::path& to,
                const std::function<bool(AVFormatContext& out, AVStream& video)>& prepare,
                const std::function<bool(AVFormatContext& out)>& afterPicture = {}) {
  // Must be null, so that the library allocates the context. When the open fails it leaves nothing
  // to release, which is why the next line can return at once.
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(in, nullptr) >= 0;
  AVFormatContext* out = nullptr;
  // From here on each step runs only if the ones before it worked, and nothing returns early, so
  // the clean-up at the end is reached on every path.
  ok = ok && avformat_alloc_output_context2(&out, nullptr, "matroska", to.c_str()) >= 0;
  AVStream* video = ok ? avformat_new_stream(out, nullptr) : nullptr;
  // The input's first stream is taken to be the video, so `from` must be a file made that way.
  ok = ok && video && avcodec_parameters_copy(video->codecpar, in->streams[0]->codecpar) >= 0;
  if (ok) {
    // The tag belongs to the source container and may mean nothing in Matroska. Zero lets the
    // muxer choose its own.
    video->codecpar->codec_tag = 0;
    video->time_base = in->streams[0]->time_base;
    // The order matters: streams and their parameters are fixed once the header is written, so
    // `prepare` runs first, and the output must be open before the header can go out.
    ok = prepare(*out, *video) && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(out, nullptr) >= 0;
  }
  AVPacket* packet = av_packet_alloc();
  while (ok && av_read_frame(in, packet) >= 0) {
    // Packets of other input streams are dropped; the output has no stream for them.
    if (packet->stream_index == 0) {
      // Writing the header may replace the time base requested above, so the times are converted
      // with the value the stream holds now. Otherwise the copied clip could play at the wrong
      // speed.
      av_packet_rescale_ts(packet, in->streams[0]->time_base, video->time_base);
      // The write takes over the packet's data and leaves the packet blank, so the unref below
      // matters for skipped packets and does no harm after a write.
      ok = av_interleaved_write_frame(out, packet) >= 0 && (!afterPicture || afterPicture(*out));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // The trailer is written only after a header and packets that worked.
  if (ok) ok = av_write_trailer(out) >= 0;
  if (out) {
    // Freeing an output context does not close its file, so that comes first. Closing accepts a
    // null handle, which is what remains when the file was never opened.
    avio_closep(&out->pb);
    avformat_free_context(out);
  }
  avformat_close_input(&in);
  return ok;
}

// Copies the video of `from` into Matroska with the picture size its header announces
// replaced by width x height.
bool remuxWithAnnouncedSize(const fs::path& from, const fs::path& to, int width, int height) {
  // Only the announced size changes. The packets are copied untouched and still hold the small
  // picture, so the file stays tiny while its header claims a huge one.
  return remuxVideo(from, to, [width, height](AVFormatContext&, AVStream& video) {
    video.codecpar->width = width;
    video.codecpar->height = height;
    return true;
  });
}

TEST_F(MovieDecoder, APictureSizeOverTheLimitIsRefused) {
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=0.5 -c:v ffv1 " + at("small.mkv").string()));
  // 72 million pixels: within what the library itself accepts, over our limit of 64 million.
  ASSERT_TRUE(remuxWithAnnouncedSize(at("small.mkv"), at("huge.mkv"), 9000, 8000));
  mvMovieDecoder decoder(output);
  mvMovieDecoderError error;
  EXPECT_FALSE(decoder.openFileError(at("huge.mkv").string(), &error));
  // Code 5 keeps this refusal apart from 1 for files that cannot be read and 3 for files with
  // nothing to play. The refused size is not kept either, as the next check shows.
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(decoder.frameWidth(), 0u);
}

TEST_F(MovieDecoder, AFileCutMidwayPlaysToTheCut) {
  const auto size = fs::file_size(at("bars.mp4"));  // index first: the cut loses only data
  fs::copy_file(at("bars.mp4"), at("cut.mp4"), fs::copy_options::overwrite_existing);
  fs::resize_file(at("cut.mp4"), size / 2);
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("cut.mp4").string()));
  decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV);
  const auto pictures = ofType(decodeAll(decoder), mvMovieFrameType::Video);
  ASSERT_FALSE(pictures.empty());
  // Bytes are not spread evenly over time, so half of the file need not be half of the 3 s. The
  // bounds ask that a good part plays and that the end, whose last picture starts at 2.96 s, is
  // missing.
  EXPECT_GT(pictures.back()->position, 0.8f);
  EXPECT_LT(pictures.back()->position, 2.9f);
  EXPECT_TRUE(decoder.isEOF());
}

TEST_F(MovieDecoder, PacketsThatGiveNothingStillHandBackControlBetweenBatches) {
  // One picture, then 10,000 packets of a subtitle track nobody selected: each batch reads
  // 4,096 packets at most, however little they give.
  {
    std::ofstream cues(at("cues.srt"));
    for (int i = 0; i < 10000; ++i) {
      // Cue i starts at i milliseconds, padded to the two and three digits that SubRip expects: i
      // = 1234 gives 00:00:01,234 with the number 1235. The last starts at 9.999 s, before the
      // common end at 10.999 s.
      cues << i + 1 << "\n00:00:" << (i / 1000 < 10 ? "0" : "") << i / 1000 << "," << (i % 1000 < 100 ? "0" : "")
           << (i % 1000 < 10 ? "0" : "") << i % 1000 << " --> 00:00:10,999\nx\n\n";
    }
  }
  ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=0.04 -i " + at("cues.srt").string() +
                        " -c:v libx264 -pix_fmt yuv420p -c:s srt " + at("cues.mkv").string()));
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("cues.mkv").string()));
  decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV);
  // Subtitles are not selected on opening, so the packets of this track are read and thrown away,
  // giving the batch no frames to count.
  ASSERT_EQ(decoder.selectedSubtitleStream(), -1);
  size_t pictures = 0;
  int batches = 0;
  // The limit of 10 stops the loop if the end is never reported; the exact count is checked
  // afterwards.
  while (!decoder.isEOF() && batches < 10) {
    pictures += ofType(decoder.decodeFrames(0.1f), mvMovieFrameType::Video).size();
    ++batches;
    if (batches == 1) {
      EXPECT_FALSE(decoder.isEOF()) << "the first batch stopped at the cap";
    }
  }
  EXPECT_TRUE(decoder.isEOF());
  // 4,096 + 4,096 + 1,809 = 10,001: two batches stop at the cap and the third reaches the end of
  // the file.
  EXPECT_EQ(batches, 3) << "10,001 packets in batches of 4,096";
  EXPECT_EQ(pictures, 1u);
}

TEST_F(MovieDecoder, FramesWithoutTimesOrDurationsGetTheRatesOwn) {
  // A raw H.264 stream carries no time stamps or durations: pictures get the frame rate's;
  // sound gets its packets' durations or else its sample count's.
  struct Case {
    const char* name;
    const char* make;
    mvMovieFrameType type;
    float step;  // seconds between frames (0: only rising and positive)
  } cases[] = {
      {"raw.h264", "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 -pix_fmt yuv420p -f h264",
       mvMovieFrameType::Video, 0.04f},
      {"raw.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a pcm_s16le",
       mvMovieFrameType::Audio, 0.0f},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(runFfmpeg(std::string(c.make) + " " + at(c.name).string())) << c.name;
    mvMovieDecoder decoder(output);
    ASSERT_TRUE(decoder.openFileError(at(c.name).string())) << c.name;
    // The result is not asserted because the same loop also opens a sound file, which has no
    // pictures to format.
    decoder.setupVideoFrameFormat(mvVideoFrameFormat::YUV);
    const auto frames = ofType(decodeAll(decoder), c.type);
    ASSERT_GT(frames.size(), 5u) << c.name;
    float total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_GT(frames[i]->duration, 0.0f) << c.name << " frame " << i;
      total += frames[i]->duration;
      // The first frame has no predecessor to compare with; its duration has already been checked
      // and added.
      if (i == 0) continue;
      EXPECT_GT(frames[i]->position, frames[i - 1]->position) << c.name << " frame " << i;
      if (c.step > 0) {
        EXPECT_NEAR(frames[i]->position - frames[i - 1]->position, c.step, 1e-3f) << c.name;
      }
    }
    // 25 pictures of 0.04 s make 1 s. The tolerance of 0.06 would let one picture be missing, but
    // not two.
    EXPECT_NEAR(total, 1.0f, 0.06f) << c.name << ": the durations add up to the clip";
  }
}

TEST_F(MovieDecoder, ALocalPathWithAColonIsLocal) {
  fs::copy_file(at("bars.mp4"), at("take:1.mp4"), fs::copy_options::overwrite_existing);
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("take:1.mp4").string()));
  EXPECT_FALSE(decoder.isNetwork());
  // The same decoder opens a second file without an explicit close in between.
  ASSERT_TRUE(decoder.openFileError("file:" + at("bars.mp4").string()));
  EXPECT_FALSE(decoder.isNetwork());

  // The rows show the rule: what stands before the first colon counts as a scheme if it starts
  // with a letter and goes on with letters, digits, plus, minus or dot. Hence 9p, an empty name, a
  // name with a space and a path with a slash before the colon are local, while clip:2.mp4 counts
  // as network. The scheme file is local in either case of letters.
  struct Case {
    const char* path;
    bool network;
  } cases[] = {
      {"/videos/clip.mp4", false},  {"/videos/take:1.mp4", false}, {"clip:2.mp4", true},
      {"file:/videos/a.mp4", false}, {"FILE:/a.mp4", false},        {"http://host/a.mp4", true},
      {"rtsp://host/a", true},       {"a+b-c.d:x", true},           {"./a:b.mp4", false},
      {":a.mp4", false},             {"9p:/a", false},              {"my clip:1.mp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mvMovieIsNetworkPath(c.path), c.network) << c.path;
}

TEST_F(MovieDecoder, ANetworkSourceThatStallsIsAbandonedWhenInterrupted) {
  // A server on the loopback that takes the connection and never answers.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  // The port is left at zero, so the system picks a free one and parallel test runs do not
  // collide.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The connection is never accepted by this code, but the system completes it from the backlog.
  // The client therefore connects, sends its request and waits.
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t length = sizeof address;
  // Reads back the port the system chose, for use in the address below.
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.mp4";

  mvMovieDecoder decoder(output);
  const auto start = std::chrono::steady_clock::now();
  // Has to be set before the open, since the open is the call that stalls. Returning true asks the
  // decoder to give up, which happens once 300 ms have passed since `start`; that value is
  // captured by copy.
  decoder.setInterruptCallback([start] {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
  });
  mvMovieDecoderError error;
  EXPECT_FALSE(decoder.openFileError(url, &error));
  // The kind of source is known from the path alone, so it is reported even though the open
  // failed.
  EXPECT_TRUE(decoder.isNetwork());
  EXPECT_EQ(error.code, 1);
  // Ended by the callback: without it the open would wait for an answer that never comes.
  // (The bound leaves a loaded machine the time to load the media libraries on first use.)
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  close(server);
}

// Subtitles: a text track and a styled track in Matroska, and a picture track muxed here.
class MovieSubtitles : public MovieDecoder {
 protected:
  // This hides the base function, so it has to call it first: that creates the folder the files
  // below go into. Googletest uses the inherited tear-down for this suite.
  static void SetUpTestSuite() {
    MovieDecoder::SetUpTestSuite();
    writeText(at("subs.srt"),
              "1\n00:00:00,500 --> 00:00:01,500\nHello, world\n\n"
              "2\n00:00:02,000 --> 00:00:02,800\nLine one\n<b>line two</b>\n\n");
    writeText(at("subs.ass"),
              "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
              "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
              "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
              "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
              "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,"
              "100,0,0,1,2,2,2,10,10,10,1\n\n[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1}Bold{\\b0}, then "
              "plain\\Nsecond line\n"
              "Dialogue: 0,0:00:03.00,0:00:03.50,Default,,0,0,0,,Last, one\n");
    // The mapping order fixes the track numbers used by the tests: 0 is the English SubRip track,
    // 1 the French ASS one. The video lasts 4 s, longer than the last cue, which ends at 3.5 s.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -i " + at("subs.srt").string() +
                          " -i " + at("subs.ass").string() +
                          " -map 0 -map 1 -map 2 -c:v mpeg4 -c:s:0 srt -c:s:1 ass "
                          "-metadata:s:s:0 language=eng -metadata:s:s:1 language=fre "
                          "-metadata title=Subtitled " + at("subs.mkv").string()));
    // Comes last because it copies the video of subs.mkv.
    ASSERT_TRUE(muxPictureSubtitles(at("subs.mkv"), at("picturesubs.mkv")));
  }

  // Copies the video of `from` and adds a picture subtitle track of one packet.
  static bool muxPictureSubtitles(const fs::path& from, const fs::path& to) {
    // Both variables are captured by reference and shared by the two callbacks: the first stores
    // the new stream, the second writes to it. They live long enough, since remuxVideo calls both
    // before it returns.
    AVStream* subs = nullptr;
    bool first = true;
    return remuxVideo(
        from, to,
        [&subs](AVFormatContext& out, AVStream&) {
          subs = avformat_new_stream(&out, nullptr);
          if (!subs) return false;
          subs->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
          subs->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
          subs->time_base = AVRational{1, 1000};
          return true;
        },
        [&subs, &first](AVFormatContext& out) {
          // Called after each video packet, but the track gets one packet only.
          if (!first) return true;
          first = false;
          AVPacket* sub = av_packet_alloc();
          av_new_packet(sub, 16);
          // The content is a mere filler. The test that uses this file relies on the track's
          // codec, not on a picture that can be decoded.
          std::fill_n(sub->data, 16, 0);
          // remuxVideo creates the video stream first, as number 0, so the track added in the
          // first callback is number 1.
          sub->stream_index = 1;
          sub->pts = sub->dts = 100;
          sub->duration = 500;
          // The times above are in milliseconds, 0.1 s with a length of 0.5 s. They are converted
          // because the header may have changed the stream's time base since it was requested.
          av_packet_rescale_ts(sub, AVRational{1, 1000}, subs->time_base);
          const bool written = av_interleaved_write_frame(&out, sub) >= 0;
          av_packet_free(&sub);
          return written;
        });
  }

  // Each entry is position, then duration and text. `track` counts among the subtitle tracks, not
  // among the streams of the file.
  static std::vector<std::pair<float, std::pair<float, std::string>>> subtitlesOf(int track) {
    mvMovieDecoder decoder(output);
    // EXPECT is used throughout because the fatal ASSERT forms work only in functions that return
    // void.
    EXPECT_TRUE(decoder.openFileError(at("subs.mkv").string()));
    EXPECT_EQ(decoder.subtitleStreamsCount(), 2u);
    EXPECT_EQ(decoder.selectedSubtitleStream(), -1);
    // Zero means success. The track is chosen before decoding starts, so its first cue is not
    // passed over.
    EXPECT_EQ(decoder.setSelectedSubtitleStream(track), 0);
    EXPECT_EQ(decoder.selectedSubtitleStream(), track);
    EXPECT_TRUE(decoder.validSubtitles());
    std::vector<std::pair<float, std::pair<float, std::string>>> out;
    for (const auto& f : ofType(decodeAll(decoder), mvMovieFrameType::Subtitle)) {
      out.push_back({f->position, {f->duration, static_cast<const mvSubtitleFrame&>(*f).text}});
    }
    return out;
  }
};

TEST_F(MovieSubtitles, TextTracksGiveWholeTextsAtTheirTimes) {
  struct Expected {
    float position;
    float duration;
    const char* text;
  };
  // One list per track, in track order. Formatting is stripped and line breaks become plain
  // newlines: both the SubRip tags and the ASS codes in braces disappear, and \\N turns into a new
  // line. The comma in \"Last, one\" must survive although ASS separates its fields with commas,
  // because the text is the last field.
  const std::vector<std::vector<Expected>> tracks = {
      {{0.5f, 1.0f, "Hello, world"}, {2.0f, 0.8f, "Line one\nline two"}},
      {{1.0f, 1.0f, "Bold, then plain\nsecond line"}, {3.0f, 0.5f, "Last, one"}},
  };
  for (int track = 0; track < 2; ++track) {
    const auto got = subtitlesOf(track);
    // Fatal, so that the loop below cannot index past the expected list.
    ASSERT_EQ(got.size(), tracks[static_cast<size_t>(track)].size()) << "track " << track;
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& e = tracks[static_cast<size_t>(track)][i];
      EXPECT_NEAR(got[i].first, e.position, 0.05f) << e.text;
      EXPECT_NEAR(got[i].second.first, e.duration, 0.05f) << e.text;
      EXPECT_EQ(got[i].second.second, e.text);
    }
  }
}

TEST_F(MovieSubtitles, SelectionSwitchesAndInfoDescribesTheFile) {
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("subs.mkv").string()));
  ASSERT_EQ(decoder.setSelectedSubtitleStream(1), 0);
  // -1 is a valid request that switches subtitles off, so it succeeds. The out-of-range 7 below is
  // an error and leaves them off.
  EXPECT_EQ(decoder.setSelectedSubtitleStream(-1), 0);
  EXPECT_EQ(decoder.selectedSubtitleStream(), -1);
  EXPECT_FALSE(decoder.validSubtitles());
  EXPECT_NE(decoder.setSelectedSubtitleStream(7), 0);
  EXPECT_FALSE(decoder.validSubtitles());

  const Json::Value& info = decoder.info();
  EXPECT_EQ(info["format"].asString(), "matroska,webm");
  EXPECT_EQ(info["metadata"]["title"].asString(), "Subtitled");
  ASSERT_EQ(info["video"].size(), 1u);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix. The rest of the description is left open.
  EXPECT_EQ(info["video"][0].asString().rfind("mpeg4", 0), 0u) << info["video"][0].asString();
  // A kind of stream that the file lacks has no key at all, not an empty list.
  EXPECT_FALSE(info.isMember("audio"));
  ASSERT_EQ(info["subtitles"].size(), 2u);
  EXPECT_EQ(info["subtitles"][0].asString().rfind("eng subrip", 0), 0u) << info["subtitles"][0].asString();
  EXPECT_EQ(info["subtitles"][1].asString().rfind("fre ass", 0), 0u) << info["subtitles"][1].asString();

  // A file without container metadata or bit rate has neither key.
  mvMovieDecoder bare(output);
  ASSERT_TRUE(bare.openFileError(at("bars.mp4").string()));
  EXPECT_EQ(bare.info()["audio"].size(), 1u);
  // The first sound track is selected on opening, whereas subtitles wait for an explicit choice.
  EXPECT_EQ(bare.selectedAudioStream(), 0);
}

TEST_F(MovieSubtitles, PictureSubtitlesAreRefused) {
  mvMovieDecoder decoder(output);
  ASSERT_TRUE(decoder.openFileError(at("picturesubs.mkv").string()));
  ASSERT_EQ(decoder.subtitleStreamsCount(), 1u);
  // Picture subtitles have a code of their own, 9. The track is still counted above, but choosing
  // it fails, leaves no track selected and does not disturb the pictures.
  EXPECT_EQ(decoder.setSelectedSubtitleStream(0), 9);
  EXPECT_EQ(decoder.selectedSubtitleStream(), -1);
  EXPECT_FALSE(decoder.validSubtitles());
  EXPECT_FALSE(ofType(decodeAll(decoder), mvMovieFrameType::Video).empty());
}

}  // namespace
