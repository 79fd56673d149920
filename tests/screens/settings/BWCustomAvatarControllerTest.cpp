// The avatar cropper and the avatar picker panel: the fit of a picture to the view and its
// zoom limits, the 270-pixel square OK delivers at every density and where it lay in the
// picture, cancel, a crop square left partly off the picture mid-bounce, pictures that leave
// nothing to crop; the panel's grid (item sizes, gaps, row alignment) and what it reports.
#include "SettingsTestSupport.h"

#include "platform/camera/Camera.h"
#include "platform/ui/view/CollectionView.h"

namespace settings_test {
namespace {

class AvatarCropper : public SettingsTest {
 protected:
  explicit AvatarCropper(ui::ScreenSpec screen = {320, 480, 2, false}) : SettingsTest(screen) {}
  std::shared_ptr<BWCustomAvatarController> open(platform::Image picture,
                                                 bool withCallback = true) {
    auto cropper = std::make_shared<BWCustomAvatarController>();
    cropper->setImage(std::move(picture));
    if (withCallback) {
      cropper->setClipImageBlock([this](const platform::Image& image) {
        ++calls;
        delivered = image;
      });
    }
    return push(cropper);
  }
  // Where the centre of the delivered square lay in the picture.
  ui::Point deliveredCentre() const { return sourceOf(delivered.pixel(135, 135)); }

  int calls = 0;
  platform::Image delivered;
};

class AvatarCropperDense : public AvatarCropper {
 protected:
  AvatarCropperDense() : AvatarCropper({320, 480, 1, false}) {}
};

TEST_F(AvatarCropper, FitsThePictureAndLimitsTheZoom) {
  struct Case {
    const char* name;
    int width, height;
    ui::Size shown;
    double minZoom, maxZoom, enlargement;
  };
  const std::vector<Case> cases = {
      // Fill 4/3: 480 x 480 points; the square is covered from 270 / 480 on.
      {"640 square", 640, 640, {480, 480}, 0.5625, 4.0 / 3, 1},
      // Fill 2 on the width: 320 x 960 points.
      {"tall", 640, 1920, {320, 960}, 270.0 / 320, 2, 1},
      // Smaller than the view: enlarged to cover it, no zoom past 1.
      {"small", 100, 100, {480, 480}, 0.5625, 1, 4.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cropper = open(coordinatePicture(c.width, c.height));
    auto scroll = cropper->scrollView.lock();
    const ui::Rect shown = cropper->imageView.lock()->frame();
    EXPECT_NEAR(shown.size.width, c.shown.width, 1e-9);
    EXPECT_NEAR(shown.size.height, c.shown.height, 1e-9);
    EXPECT_NEAR(scroll->minimumZoomScale, c.minZoom, 1e-9);
    EXPECT_NEAR(scroll->maximumZoomScale, c.maxZoom, 1e-9);
    EXPECT_NEAR(cropper->enlargement(), c.enlargement, 1e-9);
    // It starts centred.
    EXPECT_NEAR(scroll->contentOffset().x, (c.shown.width - 320) / 2, 1e-9);
    EXPECT_NEAR(scroll->contentOffset().y, (c.shown.height - 480) / 2, 1e-9);
    ui.tap("btnCancel");
    ui.advance(1);
  }
  EXPECT_EQ(calls, 0) << "cancel never calls back";
}

// The square under the window, 270 x 270 pixels, at the picture's middle when untouched; the
// minimum zoom covers the whole square, not only the window, so no band of background enters
// the crop.
TEST_F(AvatarCropper, DeliversTheSquareUnderTheWindow) {
  auto cropper = open(coordinatePicture(640, 640));
  ui.tap("btnOk");
  ui.advance(1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(delivered.width(), 270);
  EXPECT_EQ(delivered.height(), 270);
  EXPECT_NEAR(deliveredCentre().x, 320, 3);
  EXPECT_NEAR(deliveredCentre().y, 320, 3);
  EXPECT_EQ(top<BWCustomAvatarController>(), nullptr);

  // Zoomed out as far as it goes and dragged past the top left corner (as a bounce leaves
  // it): the square is brought back onto the picture, so its corner pixel is the picture's.
  cropper = open(coordinatePicture(640, 1280));
  auto scroll = cropper->scrollView.lock();
  scroll->setZoomScale(scroll->minimumZoomScale);
  scroll->setContentOffset({-300, -300});
  ui.tap("btnOk");
  ui.advance(1);
  ASSERT_EQ(calls, 2);
  const ui::Point corner = sourceOf(delivered.pixel(0, 0));
  EXPECT_LE(corner.x, 3);
  EXPECT_LE(corner.y, 3);
  const platform::Rgba edge = delivered.pixel(269, 269);
  EXPECT_EQ(edge.a, 255) << "no background in the crop";
}

TEST_F(AvatarCropperDense, DeliversTheSamePixelsAtOnePixelPerPoint) {
  open(coordinatePicture(640, 640));
  ui.tap("btnOk");
  ui.advance(1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(delivered.width(), 270);
  EXPECT_EQ(delivered.height(), 270);
}

// The mask clears its window on a layer of its own: the picture shows through the window as
// it is, and is veiled around it (the clearing never punches through to the black behind).
TEST_F(AvatarCropper, PictureShowsThroughTheMasksWindowOnly) {
  open(platform::Image::solid(640, 640, {240, 200, 40, 255}));
  const fs::path file = pngDir() / "avatar_cropper_window_check.png";
  ASSERT_TRUE(render("avatar_cropper_window_check"));
  auto shot = platform::Image::decodeFile(file);
  ASSERT_TRUE(shot);
  const double scale = double(shot->width()) / 320;
  auto at = [&](double x, double y) { return shot->pixel(int(x * scale), int(y * scale)); };
  const platform::Rgba inside = at(160, 200);  // inside the window, off its dashed guide
  EXPECT_EQ(inside.r, 240);
  EXPECT_EQ(inside.g, 200);
  EXPECT_EQ(inside.b, 40);
  const platform::Rgba outside = at(10, 20);  // above the window: the veil over the picture
  EXPECT_LT(outside.r, 150);
  EXPECT_GT(outside.r, 20);
}

TEST_F(AvatarCropper, NothingToCropClosesWithoutCallingBack) {
  open(platform::Image());
  ui.tap("btnOk");
  ui.advance(1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(top<BWCustomAvatarController>(), nullptr);

  // Without a callback OK only closes.
  open(coordinatePicture(640, 640), false);
  ui.tap("btnOk");
  ui.advance(1);
  EXPECT_EQ(top<BWCustomAvatarController>(), nullptr);

  // One pixel wide and ten thousand high: shown enlarged without a bitmap of that size.
  open(platform::Image::solid(1, 10000, {10, 200, 30, 255}));
  ui.tap("btnOk");
  ui.advance(1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(delivered.width(), 270);
  EXPECT_EQ(delivered.pixel(135, 135).g, 200);
}

// The panel's grid: icons of 50 points with 10-point gaps, the first row centred and the last
// starting at the left edge; the tablet's 80 and 20. The fifth icon reports 5.
struct Reports : BWAvatarPickerViewDelegate {
  std::vector<std::string> got;
  void avatarPickerSelectedIcon(BWAvatarPickerView&, std::uint32_t icon) override {
    got.push_back("icon " + std::to_string(icon));
  }
  void avatarPickerClickedCamera(BWAvatarPickerView&) override { got.push_back("camera"); }
  void avatarPickerClickedAlbum(BWAvatarPickerView&) override { got.push_back("album"); }
};

// A camera that is there; what it takes is not looked at here.
struct SomeCamera : platform::camera::Camera {
  platform::camera::AuthorizationStatus authorizationStatus() const override {
    return platform::camera::AuthorizationStatus::Authorized;
  }
  std::vector<std::string> mediaTypes() const override { return {"public.image"}; }
  std::optional<platform::Image> capture() override { return std::nullopt; }
};

// The Camera button is offered only where a camera is found; without one the album's button
// takes the row.
TEST_F(AvatarCropper, PickerPanelGridAndReports) {
  struct Case {
    bool pad;
    double side, gap;
    bool camera;
  };
  for (const Case& c :
       {Case{false, 50, 10, true}, Case{true, 80, 20, true}, Case{false, 50, 10, false}}) {
    SCOPED_TRACE(std::string(c.pad ? "tablet" : "phone") + (c.camera ? " with" : " without"));
    platform::camera::setDeviceCamera(c.camera ? std::make_shared<SomeCamera>() : nullptr);
    showRoot();
    auto views = ui::Storyboard::shared().loadNibNamed(
        std::string(BWAvatarPickerView::kNibName) + (c.pad ? "_ipad" : ""), nullptr);
    ASSERT_FALSE(views.empty());
    auto panel = std::dynamic_pointer_cast<BWAvatarPickerView>(views.front());
    ASSERT_TRUE(panel);
    auto reports = std::make_shared<Reports>();
    panel->delegate = reports;
    panel->setFrame({0, 0, ui.window().bounds().size.width, c.pad ? 265.0 : 215.0});
    root->view()->addSubview(panel);
    ui.settle();
    auto grid = panel->collectionView.lock();
    ASSERT_TRUE(grid);
    const double width = grid->bounds().size.width;
    const int perLine = int((width + c.gap) / (c.side + c.gap));
    const int first = std::min(perLine, 8);
    const double firstLeft = (width - (first * c.side + (first - 1) * c.gap)) / 2;
    for (int i = 0; i < 8; ++i) {
      const ui::Rect f = grid->frameForItemAtIndexPath({0, i});
      EXPECT_EQ(f.size.width, c.side);
      const int line = i / perLine, col = i % perLine;
      const bool lastLine = line == 7 / perLine;
      const double left = lastLine && perLine < 8 ? 0 : firstLeft;
      EXPECT_NEAR(f.origin.x, left + col * (c.side + c.gap), 1e-9) << i;
      EXPECT_NEAR(f.origin.y, line * (c.side + 10), 1e-9) << i;
    }
    ASSERT_TRUE(ui.tapItem(*grid, {0, 4}));
    EXPECT_EQ(ui.tap(panel->btnCamera.lock().get()), c.camera);
    ASSERT_TRUE(ui.tap(panel->btnAlbum.lock().get()));
    const std::vector<std::string> reported =
        c.camera ? std::vector<std::string>{"icon 5", "camera", "album"}
                 : std::vector<std::string>{"icon 5", "album"};
    EXPECT_EQ(reports->got, reported);
    const ui::Rect album = panel->btnAlbum.lock()->frame();
    // Alone the album's button starts at the margin; beside the camera's about the middle (a
    // tablet's panel shrunk to the window puts it a fraction of a point either side).
    EXPECT_EQ(album.origin.x < panel->bounds().size.width / 4, !c.camera) << "the row's width";
    EXPECT_TRUE(grid->indexPathsForSelectedItems().empty()) << "the panel keeps no selection";
    panel->removeFromSuperview();
    ui.setRoot(nullptr);
    nav.reset();
  }
  platform::camera::setDeviceCamera(nullptr);
}

}  // namespace
}  // namespace settings_test
