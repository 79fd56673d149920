// The cover cropper: zoom limits and enlargement by the picture's size against the window,
// what OK delivers at the smallest and the largest zoom and after panning, the callback's
// absence, cancel, a picture turned upright by its EXIF orientation, and pictures or windows
// that leave nothing to crop.
#include "SettingsTestSupport.h"

#include <fstream>

#include "fixtures/MediaFiles.h"

namespace settings_test {
namespace {

constexpr ui::Size kWindow{320, 170};

class CoverCropper : public SettingsTest {
 protected:
  std::shared_ptr<BWCustomCoverController> open(platform::Image picture, ui::Size window = kWindow,
                                                bool withCallback = true) {
    auto cropper = std::make_shared<BWCustomCoverController>();
    cropper->setImage(std::move(picture));
    cropper->setWindowSize(window);
    if (withCallback) {
      cropper->setClipImageBlock([this](const platform::Image& image) {
        ++calls;
        delivered = image;
      });
    }
    return push(cropper);
  }

  int calls = 0;
  platform::Image delivered;
};

// One table over picture sizes: the enlargement, the zoom range, and what OK delivers after
// a zoom and a pan (its size, and where its top left pixel lay in the picture).
TEST_F(CoverCropper, DeliversTheWindowOfThePictureAtEveryZoom) {
  struct Case {
    const char* name;
    int width, height;
    double enlargement, maxZoom;
    double zoom;
    ui::Point offset;
    int outWidth, outHeight;
    ui::Point topLeft;  // in the picture's pixels
    bool exact;         // delivered as cut (pixels compare exactly)
  };
  const std::vector<Case> cases = {
      {"window-sized", 320, 170, 1, 1, 1, {0, 0}, 320, 170, {0, 0}, true},
      {"half as wide, twice as tall, panned down",
       160,
       340,
       2,
       1,
       1,
       {0, 100},
       320,
       170,
       {0, 50},
       false},
      {"three windows at 1", 960, 510, 1, 3, 1, {0, 0}, 320, 170, {0, 0}, false},
      {"three windows at 3", 960, 510, 1, 3, 3, {300, 200}, 320, 170, {300, 200}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    auto cropper = open(coordinatePicture(c.width, c.height));
    auto scroll = cropper->scrollView.lock();
    ASSERT_TRUE(scroll);
    EXPECT_DOUBLE_EQ(cropper->enlargement(), c.enlargement);
    EXPECT_DOUBLE_EQ(scroll->minimumZoomScale, 1);
    EXPECT_DOUBLE_EQ(scroll->maximumZoomScale, c.maxZoom);
    // At zoom 1 the picture covers the window exactly in its tighter direction.
    const ui::Rect shown = cropper->imageView.lock()->frame();
    EXPECT_TRUE(shown.size.width == kWindow.width || shown.size.height == kWindow.height);
    scroll->setZoomScale(c.zoom);
    scroll->setContentOffset(c.offset);
    ui.tap("btnOk");
    ui.advance(1);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(delivered.width(), c.outWidth);
    EXPECT_EQ(delivered.height(), c.outHeight);
    const ui::Point from = sourceOf(delivered.pixel(0, 0));
    EXPECT_NEAR(from.x, c.topLeft.x, c.exact ? 0 : 2);
    EXPECT_NEAR(from.y, c.topLeft.y, c.exact ? 0 : 2);
    if (c.exact) {
      const ui::Point last = sourceOf(delivered.pixel(c.outWidth - 1, c.outHeight - 1));
      EXPECT_EQ(last.x, c.topLeft.x + c.outWidth - 1);
      EXPECT_EQ(last.y, c.topLeft.y + c.outHeight - 1);
    }
    EXPECT_EQ(top<BWCustomCoverController>(), nullptr) << "OK closes the cropper";
  }
}

TEST_F(CoverCropper, OkWithoutCallbackOnlyClosesAndCancelNeverCalls) {
  open(coordinatePicture(640, 340), kWindow, false);
  ui.tap("btnOk");
  ui.advance(1);
  EXPECT_EQ(top<BWCustomCoverController>(), nullptr);

  open(coordinatePicture(640, 340));
  ui.tap("btnCancel");
  ui.advance(1);
  EXPECT_EQ(top<BWCustomCoverController>(), nullptr);
  open(coordinatePicture(640, 340));
  ui.pressKey(ui::Key::Escape);
  ui.advance(1);
  EXPECT_EQ(top<BWCustomCoverController>(), nullptr);
  EXPECT_EQ(calls, 0);
}

// A photo stored sideways with EXIF orientation 6 is cropped as it is shown: upright.
TEST_F(CoverCropper, PictureWithExifOrientationIsCroppedAsShown) {
  // Stored 340 wide and 160 high, left half red and right half blue; turned clockwise it
  // stands 160 wide and 340 high with red on top.
  std::vector<std::uint8_t> rgb(340 * 160 * 3);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 340; ++x) {
      auto* p = &rgb[(std::size_t(y) * 340 + std::size_t(x)) * 3];
      p[0] = x < 170 ? 220 : 20;
      p[1] = 20;
      p[2] = x < 170 ? 20 : 220;
    }
  auto jpeg = platform::Image::fromRgb(rgb.data(), rgb.size(), 340, 160, 340 * 3).encodeJpeg(95);
  ASSERT_TRUE(jpeg);
  const fs::path file = mHome.path() / "sideways.jpg";
  {
    auto bytes = testing_support::withExifOrientation(*jpeg, 6);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto upright = platform::Image::decodeFileAtSize(file, BWSettingsController::kMaxPictureSide,
                                                   BWSettingsController::kMaxPictureSide);
  ASSERT_TRUE(upright);
  ASSERT_EQ(upright->width(), 160);
  ASSERT_EQ(upright->height(), 340);
  auto cropper = open(*upright);
  // Shown twice as large: the window shows the top quarter, all red.
  EXPECT_DOUBLE_EQ(cropper->enlargement(), 2);
  ui.tap("btnOk");
  ui.advance(1);
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(delivered.width(), 320);
  for (int x : {0, 160, 319}) {
    const platform::Rgba c = delivered.pixel(x, 80);
    EXPECT_GT(c.r, 150) << x;
    EXPECT_LT(c.b, 100) << x;
  }
}

// Nothing to crop: the cropper closes without calling back. A crop rectangle leaving the
// picture mid-bounce is brought back inside, never shifted or cut short. A picture of one
// pixel by ten thousand is shown and cropped without ever being redrawn at its shown size.
TEST_F(CoverCropper, DegeneratePicturesAndWindows) {
  struct Case {
    const char* name;
    platform::Image picture;
    ui::Size window;
    bool crops;
  };
  const std::vector<Case> cases = {
      {"no picture", platform::Image(), kWindow, false},
      {"zero window", coordinatePicture(64, 64), {0, 0}, false},
      {"zero height", coordinatePicture(64, 64), {320, 0}, false},
      {"one by ten thousand", platform::Image::solid(1, 10000, {10, 200, 30, 255}), kWindow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    auto cropper = open(c.picture, c.window);
    EXPECT_EQ(cropper->canCrop(), c.crops);
    ui.tap("btnOk");
    ui.advance(1);
    EXPECT_EQ(calls, c.crops ? 1 : 0);
    EXPECT_EQ(top<BWCustomCoverController>(), nullptr);
    if (c.crops) {
      EXPECT_EQ(delivered.width(), 320);
      EXPECT_EQ(delivered.height(), 170);
    }
  }

  // Past the top left corner and past the bottom right one.
  for (ui::Point offset : {ui::Point{-80, -60}, ui::Point{5000, 5000}}) {
    calls = 0;
    auto cropper = open(coordinatePicture(960, 510));
    auto scroll = cropper->scrollView.lock();
    scroll->setZoomScale(3);
    scroll->setContentOffset(offset);
    const platform::Rect r = cropper->cropRectInBitmap();
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, 960);
    EXPECT_LE(r.y + r.height, 510);
    ui.tap("btnOk");
    ui.advance(1);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(delivered.width(), 320);
    EXPECT_EQ(delivered.height(), 170);
    const ui::Point from = sourceOf(delivered.pixel(0, 0));
    EXPECT_EQ(from.x, offset.x < 0 ? 0 : 960 - 320);
    EXPECT_EQ(from.y, offset.y < 0 ? 0 : 510 - 170);
  }
}

}  // namespace
}  // namespace settings_test
