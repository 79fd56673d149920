// The photo viewer over a data source of the test's own: pages, offsets and titles by count,
// rolling, what the data source is asked, the select toggle, zooming by double taps, pinches
// and the wheel, the bar's fade, rotation and the layout pass, start indexes outside the
// photos, hostile titles and counts, pictures loaded off the main loop, a closed viewer.
#include "ViewerTestSupport.h"

#include "app/ui/base/BWScreenProfile.h"
#include "core/common/DisplayText.h"
#include "platform/ui/view/Rotation.h"

namespace viewers_test {
namespace {

using PhotoViewer = ViewerTest;

std::vector<std::int64_t> shownPhotos(BWViewPhotoController& viewer) {
  std::vector<std::int64_t> out;
  for (auto& page : viewer.pages()) out.push_back(shownOn(*page));
  return out;
}

double offsetPages(BWViewPhotoController& viewer) {
  auto pager = viewer.scrollView.lock();
  return pager->contentOffset().x / pager->bounds().size.width;
}

// One table over the counts: the pages made, the photos on them, the pager's place and the
// title as the user swipes; below four photos swiping stops at both ends, from four on the
// pages roll and the title counts.
TEST_F(PhotoViewer, PagesOffsetsAndTitlesByCount) {
  struct Step {
    int swipe;  // +1 forward, -1 back, 0 none
    std::vector<std::int64_t> shown;
    double offset;
    std::string title;
  };
  struct Case {
    std::uint32_t count;
    std::int32_t start;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {1, 0, {{0, {0}, 0, "P0"}, {+1, {0}, 0, "P0"}, {-1, {0}, 0, "P0"}}},
      {3,
       1,
       {{0, {0, 1, 2}, 1, "P1"},
        {+1, {0, 1, 2}, 2, "P2"},
        {+1, {0, 1, 2}, 2, "P2"},
        {-1, {0, 1, 2}, 1, "P1"},
        {-1, {0, 1, 2}, 0, "P0"},
        {-1, {0, 1, 2}, 0, "P0"}}},
      {4,
       0,
       {{0, {3, 0, 1}, 1, "(1/4) P0"},
        {-1, {2, 3, 0}, 1, "(4/4) P3"},
        {+1, {3, 0, 1}, 1, "(1/4) P0"},
        {+1, {0, 1, 2}, 1, "(2/4) P1"}}},
      {4, 3, {{0, {2, 3, 0}, 1, "(4/4) P3"}, {+1, {3, 0, 1}, 1, "(1/4) P0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " from " + std::to_string(c.start));
    auto photos = std::make_shared<Photos>(c.count);
    auto viewer = showViewer(photos, c.start);
    EXPECT_EQ(viewer->pages().size(), std::min<std::size_t>(c.count, 3));
    EXPECT_EQ(viewer->canRoll(), c.count > 3);
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      const Step& step = c.steps[s];
      if (step.swipe) swipe(step.swipe > 0);
      EXPECT_EQ(shownPhotos(*viewer), step.shown);
      EXPECT_DOUBLE_EQ(offsetPages(*viewer), step.offset);
      EXPECT_EQ(title(), step.title);
    }
    nav->popToRootViewController(false);
    ui.settle();
  }
}

TEST_F(PhotoViewer, DragEndingOnTheMiddlePageAsksTheDataSourceNothing) {
  auto photos = std::make_shared<Photos>(6);
  auto viewer = showViewer(photos, 2);
  EXPECT_EQ(title(), "(3/6) P2");
  photos->taken();
  // A short, slow drag that goes back to the middle page.
  ui.drag({200, 300}, {140, 300}, 1.0, 10, 0.3);
  ui.advance(1);
  EXPECT_DOUBLE_EQ(offsetPages(*viewer), 1);
  EXPECT_TRUE(photos->taken().empty());
  EXPECT_EQ(title(), "(3/6) P2");
  // A turn asks for the new title and the picture of the new outer page only.
  swipe(true);
  EXPECT_EQ(photos->taken(), (std::vector<std::string>{"image 4", "title 3"}));
}

// The select toggle: shown only when the data source allows it; a tap flips it and tells the
// delegate once. A data source without marks never has its toggle set by the viewer; one with
// marks has the toggle follow them.
TEST_F(PhotoViewer, SelectToggle) {
  {
    auto photos = std::make_shared<Photos>(5);
    auto viewer = showViewer(photos, 0, true);
    EXPECT_TRUE(ui.find("btnSelected")->hidden());
    nav->popToRootViewController(false);
  }
  {
    auto photos = std::make_shared<Photos>(5);
    photos->canSelect = true;
    photos->keepsMarks = false;
    auto viewer = showViewer(photos, 1, true);
    auto select = viewer->btnSelected.lock();
    EXPECT_FALSE(select->hidden());
    EXPECT_FALSE(select->selected());
    ASSERT_TRUE(ui.tap(select.get()));
    EXPECT_TRUE(select->selected());
    EXPECT_EQ(photos->toggles, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}}));
    swipe(true);
    EXPECT_TRUE(select->selected());  // the viewer leaves it as the user made it
    auto asked = photos->taken();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](auto& a) { return a.rfind("selected", 0) == 0; }),
              0);
    ASSERT_TRUE(ui.tap(select.get()));
    EXPECT_EQ(photos->toggles.back(), (std::pair<std::uint32_t, bool>{2, false}));
    EXPECT_EQ(photos->toggles.size(), 2u);
    nav->popToRootViewController(false);
  }
  {
    auto photos = std::make_shared<Photos>(5);
    photos->canSelect = true;
    photos->marks = {3};
    auto viewer = showViewer(photos, 2, true);
    auto select = viewer->btnSelected.lock();
    EXPECT_FALSE(select->selected());
    swipe(true);
    EXPECT_TRUE(select->selected());  // photo 3 is marked
    ASSERT_TRUE(ui.tap(select.get()));
    EXPECT_FALSE(select->selected());
    EXPECT_EQ(photos->marks, std::set<std::uint32_t>{});
    swipe(false);
    swipe(true);
    EXPECT_FALSE(select->selected());
  }
}

// Double taps zoom 1 -> 2 about the tap -> 4 -> 1; the single tap waiting beside them never
// fires, and the end-of-zoom nudge leaves each scale as it was.
TEST_F(PhotoViewer, DoubleTapsZoomInTwiceThenBack) {
  auto photos = std::make_shared<Photos>(4);
  auto viewer = showViewer(photos, 0);
  auto page = viewer->pages()[1];
  auto zoom = page->scrollView();
  const ui::Point tap{100, 250};
  const ui::Point onPicture = page->imageView()->convertPointFromView(tap, nullptr);
  ui.tapAt(tap);
  ui.tapAt(tap);
  ui.advance(1);
  EXPECT_DOUBLE_EQ(zoom->zoomScale(), 2.0);
  const ui::Point centred = page->imageView()->convertPointToView(onPicture, nullptr);
  EXPECT_NEAR(centred.x, 160, 1e-6);
  EXPECT_NEAR(centred.y, 284, 1e-6);
  EXPECT_DOUBLE_EQ(page->imageView()->frame().size.width, 2 * page->realContentSize().width);
  ui.tapAt({160, 284});
  ui.tapAt({160, 284});
  ui.advance(1);
  EXPECT_DOUBLE_EQ(zoom->zoomScale(), 4.0);
  ui.tapAt({160, 284});
  ui.tapAt({160, 284});
  ui.advance(1);
  EXPECT_DOUBLE_EQ(zoom->zoomScale(), 1.0);
  EXPECT_EQ(zoom->contentOffset(), (ui::Point{0, 0}));
  // Not one single tap among them: the bar shows, on white.
  EXPECT_FALSE(viewer->banner.lock()->hidden());
  EXPECT_DOUBLE_EQ(viewer->banner.lock()->alpha(), 1.0);
  EXPECT_EQ(viewer->view()->backgroundColor(), ui::Color::white());
}

TEST_F(PhotoViewer, PinchAndCtrlWheelZoomThePageTheWheelTurnsIt) {
  auto photos = std::make_shared<Photos>(4);
  auto viewer = showViewer(photos, 0);
  auto page = viewer->pages()[1];
  ui.pinch({160, 284}, 100, 300);
  EXPECT_NEAR(page->scrollView()->zoomScale(), 3.0, 1e-9);
  ui.pinch({160, 284}, 300, 10);
  EXPECT_DOUBLE_EQ(page->scrollView()->zoomScale(), 1.0);
  ui.zoomWheel({160, 284}, 2);
  EXPECT_GT(page->scrollView()->zoomScale(), 1.5);
  ui.zoomWheel({160, 284}, -20);
  EXPECT_DOUBLE_EQ(page->scrollView()->zoomScale(), 1.0);
  // The wheel itself turns a page: forward, then back past the first into the last.
  ui.wheel({160, 284}, 0, 40);
  ui.advance(1);
  EXPECT_EQ(title(), "(2/4) P1");
  ui.wheel({160, 284}, 0, -40);
  ui.advance(1);
  ui.wheel({160, 284}, 0, -40);
  ui.advance(1);
  EXPECT_EQ(title(), "(4/4) P3");
}

// Left and Right turn the pages as the wheel does: rolling on past either end with more than
// three photos, stopping at the ends with fewer (whose titles carry no count).
TEST_F(PhotoViewer, ArrowKeysTurnThePage) {
  struct Case {
    int photos;
    std::vector<ui::Key> keys;
    const char* title;
  };
  const Case cases[] = {
      {4, {ui::Key::Right}, "(2/4) P1"},
      {4, {ui::Key::Right, ui::Key::Left, ui::Key::Left}, "(4/4) P3"},
      {2, {ui::Key::Left}, "P0"},
      {2, {ui::Key::Right, ui::Key::Right}, "P1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.photos << " photos, " << c.keys.size() << " keys");
    auto photos = std::make_shared<Photos>(c.photos);
    auto viewer = showViewer(photos, 0);
    for (ui::Key key : c.keys) {
      ui.pressKey(key);
      ui.advance(1);
    }
    EXPECT_EQ(title(), c.title);
  }
}

// Under a phone's 20-point status bar the viewer's and the album grid's bars reach up behind
// it with their controls below; with none (the desktop) each is the 44-point bar alone at the
// window's top, and the grid starts right under it.
TEST_F(PhotoViewer, BarsLeaveRoomForAStatusBarOnlyWhereThereIsOne) {
  auto photos = std::make_shared<Photos>(2);
  useLibrary();
  addPhoto("Trip", "a.jpg", colourOf(0), 1);
  for (const double status : {0.0, 20.0}) {
    SCOPED_TRACE("status bar " + std::to_string(status));
    BWScreenProfile::setStatusBarHeight(status);
    auto viewer = showViewer(photos, 0);
    EXPECT_EQ(viewer->banner.lock()->frame(), (ui::Rect{0, 0, 320, status + 44}));
    EXPECT_EQ(viewer->lblTitle.lock()->frame().minY(), status);
    EXPECT_EQ(viewer->btnBack.lock()->frame().minY(), status);
    EXPECT_EQ(viewer->btnBack.lock()->frame().size.height, 44);
    if (status == 0) {
      EXPECT_TRUE(render("viewer-320x568"));
    }
    nav->popViewController(false);
    ui.settle();
    auto grid = showAlbum("Trip", true, true);
    auto* bar = grid->view()->viewWithOutlet("banner");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame(), (ui::Rect{0, 0, 320, status + 44}));
    EXPECT_EQ(grid->lblTitle.lock()->frame().minY(), status);
    EXPECT_EQ(grid->collectionView.lock()->frame().minY(), status + 44);
    if (status == 0) {
      EXPECT_TRUE(render("album-320x568"));
    }
    nav->popViewController(false);
    ui.settle();
  }
  BWScreenProfile::setStatusBarHeight(0);
}

// A single tap, once the double tap's wait has passed, fades the bar and the status strip out
// over 0.3 s onto black; the next fades them in onto white.
TEST_F(PhotoViewer, SingleTapFadesTheBarOntoBlackThenWhite) {
  auto photos = std::make_shared<Photos>(2);
  auto viewer = showViewer(photos, 0);
  auto bar = viewer->banner.lock();
  auto strip = viewer->statusBar();
  ASSERT_TRUE(bar && strip);
  ui.tapAt({160, 284});  // on the picture: the double tap may still come
  ui.advance(ui::TapGestureRecognizer::kMaxTapInterval - 0.05);
  EXPECT_EQ(viewer->view()->backgroundColor(), ui::Color::white());
  EXPECT_DOUBLE_EQ(bar->alpha(), 1.0);
  ui.advance(0.1);
  EXPECT_EQ(viewer->view()->backgroundColor(), ui::Color::black());
  EXPECT_DOUBLE_EQ(bar->alpha(), 0.0);
  EXPECT_FALSE(bar->hidden());  // hidden once the fade has run
  ui.advance(BWViewPhotoController::kFadeDuration);
  EXPECT_TRUE(bar->hidden());
  EXPECT_TRUE(strip->hidden());
  EXPECT_TRUE(render("viewer-bar-hidden-320x568"));

  ui.tapAt({160, 284});
  ui.advance(ui::TapGestureRecognizer::kMaxTapInterval + 0.01);
  EXPECT_FALSE(bar->hidden());
  EXPECT_FALSE(strip->hidden());
  EXPECT_DOUBLE_EQ(bar->alpha(), 1.0);
  EXPECT_DOUBLE_EQ(strip->alpha(), 1.0);
  EXPECT_EQ(viewer->view()->backgroundColor(), ui::Color::white());
  ui.advance(1);
  EXPECT_FALSE(bar->hidden());
}

// Turning to landscape hides the outer pages while it turns; after it, and at every layout
// pass, the pages are laid out again from the pager's bounds and all show.
TEST_F(PhotoViewer, RotationAndLayoutLayThePagesOutAgain) {
  auto photos = std::make_shared<Photos>(5);
  auto viewer = showViewer(photos, 2);
  std::vector<bool> hiddenWhileTurning;
  ui::rotateInterface(ui.app(), BWOrientationLandscapeLeft, [&] {
    for (auto& page : viewer->pages()) hiddenWhileTurning.push_back(page->hidden());
    ui.window().setFrame({0, 0, 568, 320});
  });
  EXPECT_EQ(hiddenWhileTurning, (std::vector<bool>{true, false, true}));
  auto pager = viewer->scrollView.lock();
  EXPECT_EQ(pager->bounds().size, (ui::Size{568, 320}));
  const auto pages = viewer->pages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]->frame(), (ui::Rect{i * 568.0, 0, 568, 320}));
    EXPECT_FALSE(pages[i]->hidden());
  }
  EXPECT_EQ(pager->contentSize(), (ui::Size{3 * 568.0, 320}));
  EXPECT_DOUBLE_EQ(pager->contentOffset().x, 568);
  EXPECT_EQ(shownPhotos(*viewer), (std::vector<std::int64_t>{1, 2, 3}));
  // The picture (400 x 300) fits the turned page as it is; upright it had to shrink.
  EXPECT_EQ(pages[1]->realContentSize(), (ui::Size{400, 300}));
  swipe(true);
  EXPECT_EQ(title(), "(4/5) P3");
  ui::rotateInterface(ui.app(), BWOrientationPortrait, [&] {
    ui.window().setFrame({0, 0, 320, 568});
  });
  EXPECT_DOUBLE_EQ(pager->contentOffset().x, 320);
  EXPECT_EQ(pages[0]->frame(), (ui::Rect{0, 0, 320, 568}));
  EXPECT_EQ(pages[1]->realContentSize(), (ui::Size{320, 240}));
}

// Start indexes outside the photos are brought inside; with no photos there are no pages, the
// data source is asked for nothing by index, the title is empty and Back still works.
TEST_F(PhotoViewer, StartIndexOutsideThePhotosAndNoPhotos) {
  struct Case {
    std::uint32_t count;
    std::int32_t start;
    std::int32_t index;
    std::string title;
  };
  for (const Case& c :
       std::vector<Case>{{3, 7, 2, "P2"}, {5, -3, 0, "(1/5) P0"}, {9, 100, 8, "(9/9) P8"}}) {
    auto photos = std::make_shared<Photos>(c.count);
    auto viewer = showViewer(photos, c.start);
    EXPECT_EQ(viewer->currentIndex(), c.index);
    EXPECT_EQ(title(), c.title);
    for (const auto& asked : photos->taken()) {
      const auto space = asked.find(' ');
      if (space == std::string::npos) continue;
      EXPECT_LT(std::stoll(asked.substr(space + 1)), c.count) << asked;
    }
    auto pager = viewer->scrollView.lock();
    EXPECT_LE(pager->contentOffset().x, pager->maxOffset().x);
    nav->popToRootViewController(false);
    ui.settle();
  }
  auto none = std::make_shared<Photos>(0);
  none->canSelect = true;
  auto viewer = showViewer(none, 4);
  EXPECT_TRUE(viewer->pages().empty());
  EXPECT_EQ(title(), "");
  EXPECT_EQ(none->taken(), (std::vector<std::string>{"count", "canSelect"}));
  ASSERT_TRUE(ui.tap(viewer->btnSelected.lock().get()));
  EXPECT_TRUE(none->toggles.empty());
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  EXPECT_EQ(ui.stack().size(), 1u);
}

// Titles from files and peers are shown escaped; a data source whose list shrinks while shown
// gives empty pages and titles, never a crash.
TEST_F(PhotoViewer, HostileTitlesAndAShrinkingDataSource) {
  auto photos = std::make_shared<Photos>(4);
  photos->titles = {"a\x1b[2Jb",
                    "\xe2\x80\xae"
                    "gpj.exe",
                    "\xff\xfe bad", std::string("nul\0end", 7)};
  showViewer(photos, 0);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(title(), "(" + std::to_string(i + 1) + "/4) " +
                           sdk::common::escapeForDisplay(photos->titles[i]));
    EXPECT_TRUE(sdk::common::isCleanText(title())) << title();
    swipe(true);
  }
  nav->popToRootViewController(false);

  auto shrinking = std::make_shared<Photos>(4);
  auto viewer = showViewer(shrinking, 0);
  EXPECT_EQ(shownPhotos(*viewer), (std::vector<std::int64_t>{3, 0, 1}));
  shrinking->titles.resize(1);
  shrinking->pictures.resize(1);
  swipe(true);
  EXPECT_EQ(title(), "(2/4) ");
  EXPECT_EQ(shownPhotos(*viewer), (std::vector<std::int64_t>{0, 1, -1}));
  swipe(true);
  swipe(true);
  EXPECT_EQ(title(), "(4/4) ");
}

// A data source with a loader has its pictures made on the pool, never on the main loop, the
// page showing its spinner until the picture comes; only a few pictures are kept.
TEST_F(PhotoViewer, PicturesFromALoaderAreMadeOffTheMainLoop) {
  auto photos = std::make_shared<Photos>(8);
  photos->async = true;
  showRoot();
  auto viewer = std::make_shared<BWViewPhotoController>();
  viewer->setDatasource(photos);
  viewer->setCurrentIndex(4);
  nav->pushViewController(viewer, false);
  viewer->view();  // loaded, the loads queued, nothing run yet
  for (auto& page : viewer->pages()) {
    EXPECT_TRUE(page->loading());
    EXPECT_FALSE(page->image());
  }
  ui.settle();
  EXPECT_EQ(shownPhotos(*viewer), (std::vector<std::int64_t>{3, 4, 5}));
  for (auto& page : viewer->pages()) EXPECT_FALSE(page->loading());
  for (int i = 0; i < 8; ++i) swipe(true);
  EXPECT_EQ(shownPhotos(*viewer), (std::vector<std::int64_t>{3, 4, 5}));
  auto asked = photos->taken();
  EXPECT_EQ(
      std::count_if(asked.begin(), asked.end(), [](auto& a) { return a.rfind("image", 0) == 0; }),
      0);
  std::lock_guard<std::mutex> lock(photos->loaderThreads->mutex);
  EXPECT_FALSE(photos->loaderThreads->ids.empty());
  EXPECT_EQ(photos->loaderThreads->ids.count(std::this_thread::get_id()), 0u);
}

// Pictures larger than the window are kept at the window's pixels.
TEST_F(PhotoViewer, PicturesAreKeptNoLargerThanTheWindow) {
  auto photos = std::make_shared<Photos>(2);
  photos->pictures[0] = platform::Image::solid(3000, 2000, colourOf(0));
  auto viewer = showViewer(photos, 0);
  auto image = viewer->pages()[0]->image();
  ASSERT_TRUE(image);
  EXPECT_LE(image->image().width(), 640);
  EXPECT_LE(image->image().height(), 1136);
}

// A closed viewer: its single tap's wait, a page's zoom, the bar's fade and a picture still
// loading all run out without touching it or the data source.
TEST_F(PhotoViewer, ClosedViewerIsTouchedByNothingLeftRunning) {
  auto photos = std::make_shared<Photos>(6);
  photos->async = true;
  auto viewer = showViewer(photos, 1);
  ui.tapAt({160, 284});  // the single tap waits
  ASSERT_TRUE(viewer->singleTapRecognizer()->isHeld());
  viewer->pages()[1]->scrollView()->zoomToRect({0, 0, 40, 40}, true);
  viewer->handleSingleTap(*viewer->singleTapRecognizer());
  swipe(true);  // turned: a new picture is asked of the loader
  ui.tapAt({160, 284});
  viewer->clickBack();
  std::weak_ptr<BWViewPhotoController> weak = viewer;
  viewer.reset();
  photos->taken();
  ui.advance(2);
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(photos->taken().empty());
  EXPECT_EQ(ui.stack().size(), 1u);
}

TEST_F(PhotoViewer, EscapeClosesTheViewer) {
  auto photos = std::make_shared<Photos>(3);
  showViewer(photos, 0);
  EXPECT_EQ(ui.stack().size(), 2u);
  ui.pressKey(ui::Key::Escape);
  ui.advance(1);
  EXPECT_EQ(ui.stack().size(), 1u);
}

// The inert second photo screen: Back closes it, its select button does nothing.
TEST_F(PhotoViewer, PreviewScreenOnlyCloses) {
  showRoot();
  auto preview = ui::Storyboard::shared().instantiate(BWPreviewPhotoController::kSceneId);
  ASSERT_TRUE(preview);
  nav->pushViewController(preview, false);
  ui.settle();
  ASSERT_TRUE(ui.tap("btnSelected"));
  EXPECT_EQ(ui.stack().size(), 2u);
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  EXPECT_EQ(ui.stack().size(), 1u);
}

// Renders: rolling with the bar shown, zoomed twice, at the phone sizes and a tablet's.
TEST_F(PhotoViewer, RendersRollingShownAndZoomed) {
  auto photos = std::make_shared<Photos>(5);
  photos->canSelect = true;
  photos->marks = {2};
  photos->titles[2] = "IMG_0002.JPG";
  auto viewer = showViewer(photos, 2, true);
  ASSERT_TRUE(render("viewer-rolling-320x568"));
  // The bar is drawn in its colour, the picture in photo 2's.
  const auto bar = ui.renderer().pixel(140, 20);
  EXPECT_EQ(bar & 0xffffff, 0x0885cdu);
  const auto picture = ui.renderer().pixel(320, 568);
  EXPECT_EQ((picture >> 16) & 0xff, colourOf(2).r);
  ui.tapAt({160, 284});
  ui.tapAt({160, 284});
  ui.advance(1);
  ASSERT_TRUE(render("viewer-zoomed-2x-320x568"));
  EXPECT_DOUBLE_EQ(viewer->pages()[1]->scrollView()->zoomScale(), 2);
}

class PhotoViewerAt : public ViewerTest, public ::testing::WithParamInterface<ui::ScreenSpec> {
 protected:
  PhotoViewerAt() : ViewerTest(GetParam()) {}
};

TEST_P(PhotoViewerAt, Renders) {
  if (GetParam().tablet) BWScreenProfile::setPadOverride(1);
  auto photos = std::make_shared<Photos>(5);
  photos->titles[0] = "A rather long title of a photo that the bar must cut.jpg";
  showViewer(photos, 0);
  const auto& s = GetParam();
  ASSERT_TRUE(render("viewer-rolling-" + std::to_string(int(s.width)) + "x" +
                     std::to_string(int(s.height))));
  // The title stays between the buttons.
  auto* label = ui.find("lblTitle");
  const ui::Rect r = label->convertRectToView(label->bounds(), nullptr);
  EXPECT_GE(r.minX(), 56);
  EXPECT_LE(r.maxX(), s.width - 56);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhotoViewerAt,
                         ::testing::Values(ui::ScreenSpec::phone47(),
                                           ui::ScreenSpec::tabletScreen()));

}  // namespace
}  // namespace viewers_test
