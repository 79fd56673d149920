/*
 * Checks where and in what colours decoded video is drawn with OpenGL: first the corner arithmetic
 * alone, then real pictures rendered offscreen and read back as pixels. The fixture makes small
 * clips and one audio output for the whole suite, and every decoder is built on that output. The
 * drawing tests open a decoder, make a view from it, render what firstPicture() returns and
 * examine snapshot(). Most clips have plain red and blue halves, so a single pixel tells which
 * part of the picture landed there.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdlib>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/media/mvMovieGLView.h"

using namespace testing_support;

namespace {

// The expected w and h are half extents where 1 is the edge of the drawing area. Fitting 1280 x
// 720 into 1024 x 768 scales by 0.8, giving 576 rows and h = 576 / 768 = 0.75. Filling scales by
// 768 / 720, giving w = 1365.33 / 1024 = 1.3333, and what exceeds 1 is cut. Turned by 90 the
// picture counts as 720 x 1280, scales by 0.6 and gives w = 432 / 1024 = 0.421875.
TEST(MovieGLCorners, FitAndFillWithRotationsAndEmptySizes) {
  struct Case {
    unsigned width, height;
    int backingWidth, backingHeight;
    mvContentMode mode;
    int rotation;
    float w, h;
  } cases[] = {
      {1280, 720, 1024, 768, mvContentMode::AspectFit, 0, 1.0f, 0.75f},
      {1280, 720, 1024, 768, mvContentMode::AspectFill, 0, 1.3333f, 1.0f},
      {1280, 720, 1024, 768, mvContentMode::AspectFit, 90, 0.421875f, 1.0f},  // upright portrait
      {1280, 720, 1024, 768, mvContentMode::AspectFit, 180, 1.0f, 0.75f},
      {0, 0, 1024, 768, mvContentMode::AspectFit, 0, 1.0f, 1.0f},  // no picture size yet
      {1280, 720, 0, 0, mvContentMode::AspectFill, 0, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    const auto v = mvMovieGLView::cornersFor(c.width, c.height, c.backingWidth, c.backingHeight,
                                             c.mode, c.rotation);
    // Four x, y pairs: bottom left, bottom right, top left, top right, with y upwards. Rotation
    // changes the extents but not this order.
    const float expected[8] = {-c.w, -c.h, c.w, -c.h, -c.w, c.h, c.w, c.h};
    for (int i = 0; i < 8; ++i) {
      // An empty size could lead to a division by zero; the values must then still be finite and
      // cover the whole area.
      ASSERT_TRUE(std::isfinite(v[static_cast<size_t>(i)]));
      EXPECT_NEAR(v[static_cast<size_t>(i)], expected[i], 1e-4f)
          << c.width << "x" << c.height << " rotation " << c.rotation << " corner value " << i;
    }
  }
}

// GL through Mesa's software renderer in an offscreen window.
class MovieGLView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // Set before the audio session is activated, because SDL reads the variable when its audio
    // starts.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    output = new mvAudioManagerImpl();
    ASSERT_TRUE(output->activateAudioSession());
    const std::string d = dir->path().string() + "/";
    // Red above blue, and red left of blue.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i color=c=red:s=160x60:d=0.2 -f lavfi -i color=c=blue:s=160x60:d=0.2 "
                          "-filter_complex vstack -c:v libx264 -pix_fmt yuv420p " + d + "updown.mp4"));
    ASSERT_TRUE(makeSplitVideo(dir->path() / "sideways.mp4", 90));
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.2 -c:v libx264 -pix_fmt yuv420p " + d +
                          "bars.mp4"));
    // With 4:2:0 an odd size rounds the chroma planes up, here to 161 x 121. libx264 does not take
    // such sizes, so this clip uses ffv1.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=s=321x241:r=10:d=0.2 -c:v ffv1 -pix_fmt yuv420p " + d +
                          "odd.mkv"));
  }
  static void TearDownTestSuite() {
    delete output;
    output = nullptr;
    delete dir;
    dir = nullptr;
    unsetenv("SDL_AUDIODRIVER");
  }
  static std::string at(const char* name) { return (dir->path() / name).string(); }

  // Decodes in steps of 0.1 s and skips frames that are not video. The rest of the step is
  // dropped, so a second call on the same decoder does not return the same picture. Null means the
  // clip ended, or 100 steps passed, without a picture.
  static std::shared_ptr<mvVideoFrame> firstPicture(mvMovieDecoder& decoder) {
    for (int i = 0; i < 100 && !decoder.isEOF(); ++i) {
      for (const auto& f : decoder.decodeFrames(0.1f)) {
        if (f->type() == mvMovieFrameType::Video) return std::static_pointer_cast<mvVideoFrame>(f);
      }
    }
    return nullptr;
  }

  // The picture drawn 1:1 by the YUV shader next to the same picture converted by swscale:
  // the mean difference per channel, over the picture and over its last column.
  static void compareWithScaler(const char* clip, double* mean, int* rightColumn) {
    // A failed ASSERT marks the test as failed but returns only from this function, leaving the
    // caller's two values as they were.
    auto yuvDecoder = std::make_shared<mvMovieDecoder>(output);
    ASSERT_TRUE(yuvDecoder->openFileError(at(clip)));
    // The view has the size of the picture, so each drawn pixel has exactly one decoded pixel to
    // compare with.
    auto view = mvMovieGLView::initWithFrameDecoder(
        static_cast<int>(yuvDecoder->frameWidth()), static_cast<int>(yuvDecoder->frameHeight()), yuvDecoder);
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->usesYUV());
    view->render(firstPicture(*yuvDecoder));
    auto shot = view->snapshot();
    ASSERT_TRUE(shot);

    mvMovieDecoder rgbDecoder(output);
    ASSERT_TRUE(rgbDecoder.openFileError(at(clip)));
    // The format is set before the first decode; the cast to mvVideoFrameRGB below relies on it.
    ASSERT_TRUE(rgbDecoder.setupVideoFrameFormat(mvVideoFrameFormat::RGB));
    auto picture = firstPicture(rgbDecoder);
    ASSERT_TRUE(picture);
    const auto& rgb = static_cast<const mvVideoFrameRGB&>(*picture);
    ASSERT_EQ(shot->width(), static_cast<int>(rgb.width));
    ASSERT_EQ(shot->height(), static_cast<int>(rgb.height));
    double total = 0;
    int column = 0;
    for (unsigned y = 0; y < rgb.height; ++y) {
      for (unsigned x = 0; x < rgb.width; ++x) {
        const auto p = shot->pixel(static_cast<int>(x), static_cast<int>(y));
        // Rows are stepped by linesize, which may be more than width x 3 when rows are padded.
        const uint8_t* q = &rgb.rgb[y * rgb.linesize + x * 3];
        const int d = std::abs(p.r - q[0]) + std::abs(p.g - q[1]) + std::abs(p.b - q[2]);
        total += d / 3.0;
        // This sum uses whole levels: a difference of 5 over the three channels adds 1 here but
        // 1.67 to the total.
        if (x == rgb.width - 1) column += d / 3;
      }
    }
    *mean = total / (rgb.width * rgb.height);
    *rightColumn = column / static_cast<int>(rgb.height);
  }

  static TempDir* dir;
  static mvAudioManagerImpl* output;
};
TempDir* MovieGLView::dir = nullptr;
mvAudioManagerImpl* MovieGLView::output = nullptr;

TEST_F(MovieGLView, DrawsBlackBeforeAPictureAndThePictureFirstRowAtTheTop) {
  auto decoder = std::make_shared<mvMovieDecoder>(output);
  ASSERT_TRUE(decoder->openFileError(at("updown.mp4")));
  auto view = mvMovieGLView::initWithFrameDecoder(80, 60, decoder);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->backingWidth(), 80);
  EXPECT_EQ(view->backingHeight(), 60);
  view->render(nullptr);
  auto black = view->snapshot();
  ASSERT_TRUE(black);
  EXPECT_EQ(black->pixel(40, 30).r, 0);
  EXPECT_EQ(black->pixel(40, 30).b, 0);

  view->render(firstPicture(*decoder));
  auto shot = view->snapshot();
  ASSERT_TRUE(shot);
  // The 160 x 120 clip is drawn at half size, so red meets blue at row 30. A picture drawn upside
  // down would swap the colours of rows 10 and 50.
  EXPECT_TRUE(isRed(shot->pixel(40, 10)));
  EXPECT_TRUE(isBlue(shot->pixel(40, 50)));
  // Filled (the same proportions here), then redrawn without a new picture.
  view->setContentMode(mvContentMode::AspectFill);
  shot = view->snapshot();
  EXPECT_TRUE(isRed(shot->pixel(40, 10)));
}

// Fitted, the picture scales by 100 / 120 to about 133 x 100 and leaves bands some 33 pixels wide
// at the left and right. Filled, it scales by 1.25 to 200 x 150, so 25 rows are cut at the top and
// at the bottom and column 5 holds picture.
TEST_F(MovieGLView, FitLeavesBandsAndFillCutsTheSides) {
  auto decoder = std::make_shared<mvMovieDecoder>(output);
  ASSERT_TRUE(decoder->openFileError(at("updown.mp4")));  // 160 x 120
  auto view = mvMovieGLView::initWithFrameDecoder(200, 100, decoder);
  ASSERT_TRUE(view);
  view->render(firstPicture(*decoder));
  auto fit = view->snapshot();
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->pixel(5, 50).r, 0) << "band on the left";
  EXPECT_TRUE(isRed(fit->pixel(100, 5)));
  view->setContentMode(mvContentMode::AspectFill);
  auto fill = view->snapshot();
  EXPECT_TRUE(isRed(fill->pixel(5, 10))) << "no band";
  EXPECT_TRUE(isBlue(fill->pixel(5, 95)));
}

TEST_F(MovieGLView, ASidewaysRecordingIsShownUpright) {
  // ffmpeg's own turned output is the reference for "upright".
  ASSERT_TRUE(runFfmpeg("-i " + at("sideways.mp4") + " -frames:v 1 " + at("upright.png")));
  auto reference = platform::Image::decodeFile(at("upright.png"));
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->width(), 80);
  ASSERT_EQ(reference->height(), 160);

  auto decoder = std::make_shared<mvMovieDecoder>(output);
  ASSERT_TRUE(decoder->openFileError(at("sideways.mp4")));  // 160 x 80, red left, blue right
  EXPECT_NE(decoder->rotation(), 0);
  auto view = mvMovieGLView::initWithFrameDecoder(100, 100, decoder);
  ASSERT_TRUE(view);
  auto frame = firstPicture(*decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 160u) << "pictures stay as decoded";
  view->render(frame);
  auto shot = view->snapshot();
  ASSERT_TRUE(shot);
  // Upright it is 50 x 100 in the middle of the square, as tall as the reference.
  for (double y : {0.2, 0.8}) {
    // The same relative height is read in both: 0.2 is row 32 of the reference's 160 and row 20 of
    // the view's 100.
    const auto expected = reference->pixel(40, static_cast<int>(y * 160));
    const auto got = shot->pixel(50, static_cast<int>(y * 100));
    EXPECT_EQ(isRed(got), isRed(expected)) << y;
    EXPECT_EQ(isBlue(got), isBlue(expected)) << y;
    // Without this check, two pixels that are neither red nor blue would count as agreeing.
    EXPECT_TRUE(isRed(got) || isBlue(got)) << y;
  }
  EXPECT_EQ(shot->pixel(10, 50).r, 0) << "bands beside the upright picture";
  EXPECT_EQ(shot->pixel(10, 50).b, 0);
}

// One clip has an even size and one an odd size. At a width of 321 the last column, 320, takes its
// colour from chroma column 160, the last of 161.
TEST_F(MovieGLView, TheShaderMatchesTheScalerWithinAFewLevels) {
  for (const char* clip : {"bars.mp4", "odd.mkv"}) {
    double mean = 0;
    int column = 0;
    compareWithScaler(clip, &mean, &column);
    EXPECT_LT(mean, 4.0) << clip;
    // The last column of an odd width is drawn from real chroma, not from past the plane.
    EXPECT_LT(column, 8) << clip;
  }
}

}  // namespace
