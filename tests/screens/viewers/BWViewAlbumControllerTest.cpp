// The album grid over a photo library in a fixture folder: which items it shows by the kinds
// asked, the placeholder, the grid's measures, the way into the photo viewer and to a video's
// file, the loader's result reaching the screen on the main loop, hostile files, the openers'
// transitions, and renders of the grid and of upright photos.
#include "ViewerTestSupport.h"

#include <fstream>

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "platform/ui/controls/Toast.h"
#include "screens/RecordingOpener.h"

namespace viewers_test {
namespace {

using AlbumGrid = ViewerTest;

class AlbumGridTablet : public ViewerTest {
 protected:
  AlbumGridTablet() : ViewerTest(ui::ScreenSpec::tabletScreen()) {}
};

std::vector<std::string> shownNames(BWViewAlbumController& grid) {
  std::vector<std::string> out;
  auto view = grid.collectionView.lock();
  const int n = view->numberOfItemsInSection(0);
  for (int i = 0; i < n; ++i) {
    view->scrollToItem({0, i});
    view->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<BWAlbumPhotoCell>(view->cellForItemAtIndexPath({0, i}));
    out.push_back(cell && cell->assetItem() ? cell->assetItem()->name().value_or("?") : "<none>");
  }
  return out;
}

bool placeholderShown(const BWViewAlbumController& grid) {
  auto placeholder = grid.noDataView.lock();
  return placeholder && !placeholder->hidden();
}

// "Trip": three photos and one video, newest first: c.jpg, clip.mp4, b.jpg, a.jpg.
class TripAlbum : public AlbumGrid {
 protected:
  void SetUp() override {
    AlbumGrid::SetUp();
    useLibrary();
    addPhoto("Trip", "a.jpg", colourOf(0), 1);
    addPhoto("Trip", "b.jpg", colourOf(1), 2);
    ASSERT_TRUE(testing_support::makeSplitVideo(photos() / "Trip" / "clip.mp4"));
    touch(photos() / "Trip" / "clip.mp4", 3);
    addPhoto("Trip", "c.jpg", colourOf(2), 4);
    addPhoto("Other", "x.jpg", colourOf(5), 5);
  }
};

TEST_F(TripAlbum, KindsAskedForDecideWhatTheGridShows) {
  struct Case {
    bool images, videos;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {true, false, {"c.jpg", "b.jpg", "a.jpg"}},
      {false, true, {"clip.mp4"}},
      {true, true, {"c.jpg", "clip.mp4", "b.jpg", "a.jpg"}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.images ? "images" : "") + (c.videos ? " videos" : ""));
    auto grid = showAlbum("Trip", c.images, c.videos);
    EXPECT_EQ(shownNames(*grid), c.names);
    EXPECT_EQ(placeholderShown(*grid), c.names.empty());
    EXPECT_EQ(grid->collectionView.lock()->hidden(), c.names.empty());
    EXPECT_EQ(title(), "Trip");
    nav->popToRootViewController(false);
    ui.settle();
  }
}

TEST_F(AlbumGrid, UnknownAlbumShowsThePlaceholderAndNoGrid) {
  useLibrary();
  addPhoto("Trip", "a.jpg", colourOf(0), 1);
  auto grid = showAlbum("No such album", true, false);
  EXPECT_FALSE(grid->group());
  EXPECT_TRUE(placeholderShown(*grid));
  EXPECT_EQ(grid->noDataView.lock()->text(), "This album holds no photos or videos.");
  EXPECT_TRUE(grid->collectionView.lock()->hidden());
  EXPECT_TRUE(ui.toasts().empty());
  ASSERT_TRUE(render("album-empty-320x568"));
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  EXPECT_EQ(ui.stack().size(), 1u);
}

// The loader works on the pool; its result reaches the screen on the main loop: the busy toast
// shows until then, and goes with the grid's reload.
TEST_F(TripAlbum, LoadedAlbumReachesTheScreenOnTheMainLoop) {
  showRoot();
  auto grid = std::make_shared<BWViewAlbumController>();
  grid->setAlbumName("Trip");
  grid->setShowImage(true);
  nav->pushViewController(grid, false);
  grid->view();
  EXPECT_EQ(ui.toasts().size(), 1u);
  EXPECT_FALSE(placeholderShown(*grid));  // loading is not empty
  EXPECT_EQ(grid->collectionView.lock()->numberOfItemsInSection(0), 0);
  ui.settle();
  EXPECT_TRUE(ui.toasts().empty());
  EXPECT_EQ(grid->collectionView.lock()->numberOfItemsInSection(0), 3);
  ASSERT_TRUE(grid->group());
  EXPECT_EQ(grid->group()->numberOfChildren(), 3u);
}

// The third thumbnail opens the viewer at 2 with the grid as its data source; the viewer pages
// over the album's photos. With videos among them, it pages over the photos alone, from the
// tapped photo's place among them; a video plays its file instead.
TEST_F(TripAlbum, ThumbnailsOpenTheViewerAndVideosTheirFile) {
  auto grid = showAlbum("Trip", true, false);
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 2}));
  ui.advance(1);
  auto* viewer = topViewer();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->currentIndex(), 2);
  EXPECT_EQ(viewer->count(), 3u);
  EXPECT_EQ(title(), "a.jpg");
  EXPECT_TRUE(ui.find("btnSelected")->hidden());
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  // The same thumbnail again opens it again.
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 2}));
  ui.advance(1);
  ASSERT_TRUE(topViewer());
  nav->popToRootViewController(false);
  ui.settle();

  std::vector<std::string> played;
  BWViewAlbumController::setVideoOpener([&](const std::string& path) {
    played.push_back(path);
    return played.size() == 1;
  });
  auto both = showAlbum("Trip", true, true);
  ASSERT_TRUE(ui.tapItem(*both->collectionView.lock(), {0, 2}));  // b.jpg, after the video
  ui.advance(1);
  viewer = topViewer();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->count(), 3u);
  EXPECT_EQ(viewer->currentIndex(), 1);
  EXPECT_EQ(title(), "b.jpg");
  swipe(false);
  EXPECT_EQ(title(), "c.jpg");
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  ASSERT_TRUE(ui.tapItem(*both->collectionView.lock(), {0, 1}));  // the video
  ui.advance(1);
  EXPECT_EQ(played, std::vector<std::string>{(photos() / "Trip" / "clip.mp4").string()});
  EXPECT_FALSE(topViewer());
  EXPECT_TRUE(ui.toasts().empty());
  // A video that cannot be played says so.
  ASSERT_TRUE(ui.tapItem(*both->collectionView.lock(), {0, 1}));
  ASSERT_EQ(ui.toasts().size(), 1u);
  EXPECT_EQ(ui.toasts()[0]->text(), "This video cannot be opened.");
}

// A video opened from the grid goes to the desktop's opener as the library's own file, and
// its bytes stay as they were; one removed from the library since the grid was filled says
// so by its name, and nothing is handed over.
TEST_F(TripAlbum, AVideoIsHandedOverUnchangedAndAGoneOneSaysSo) {
  auto opener = std::make_shared<screen_support::RecordingOpener>();
  BWUtils::setFileOpener(opener);
  const fs::path clip = photos() / "Trip" / "clip.mp4";
  const std::string bytes = testing_support::readText(clip);
  auto grid = showAlbum("Trip", false, true);
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 0}));
  ui.settle();
  EXPECT_EQ(opener->calls, std::vector<std::string>{"play " + clip.string()});
  EXPECT_EQ(testing_support::readText(clip), bytes);
  EXPECT_TRUE(ui.toasts().empty());

  opener->calls.clear();
  fs::remove(clip);
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 0}));
  ui.settle();
  EXPECT_TRUE(opener->calls.empty());
  ASSERT_EQ(ui.toasts().size(), 1u);
  EXPECT_EQ(ui.toasts()[0]->text(), BWFileGoneText("clip.mp4"));
  BWUtils::setFileOpener(nullptr);
}

TEST_F(AlbumGrid, TwoHundredFiftySixItemsFillTheGridInSquaresOf78WithGapsOf2) {
  useLibrary();
  for (int i = 0; i < 256; ++i) {
    const fs::path file = photos() / "Many" / ("p" + std::to_string(i) + ".png");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::Image::solid(4, 4, colourOf(std::uint32_t(i))).savePng(file));
  }
  auto grid = showAlbum("Many", true, false);
  auto view = grid->collectionView.lock();
  EXPECT_FALSE(placeholderShown(*grid));
  EXPECT_EQ(view->numberOfItemsInSection(0), 256);
  const ui::Rect first = view->frameForItemAtIndexPath({0, 0});
  const ui::Rect second = view->frameForItemAtIndexPath({0, 1});
  const ui::Rect below = view->frameForItemAtIndexPath({0, 4});
  EXPECT_EQ(first.size, (ui::Size{78, 78}));
  EXPECT_GE(second.minX() - first.maxX(), 2);
  EXPECT_LT(second.minX() - first.maxX(), 3);
  EXPECT_DOUBLE_EQ(below.minY() - first.maxY(), 2);
  EXPECT_DOUBLE_EQ(below.minX(), first.minX());
  ASSERT_TRUE(render("album-full-320x568"));
  // Every cell on screen shows its thumbnail, drawn in its photo's colour.
  for (auto& cell : view->visibleCells()) {
    auto album = std::dynamic_pointer_cast<BWAlbumPhotoCell>(cell);
    ASSERT_TRUE(album && album->imageView.lock()->image());
  }
  const std::uint32_t drawn = ui.renderer().pixel(78, 64 * 2 + 78);
  EXPECT_NE(photoOfColour(
                {std::uint8_t(drawn >> 16), std::uint8_t(drawn >> 8), std::uint8_t(drawn), 255}),
            -1);
}

TEST_F(AlbumGridTablet, ItemsAre126PointsOnATablet) {
  BWScreenProfile::setPadOverride(1);
  useLibrary();
  for (int i = 0; i < 14; ++i)
    addPhoto("Pad", "p" + std::to_string(i) + ".jpg", colourOf(std::uint32_t(i)), i);
  auto grid = showAlbum("Pad", true, false);
  auto view = grid->collectionView.lock();
  const ui::Rect first = view->frameForItemAtIndexPath({0, 0});
  const ui::Rect second = view->frameForItemAtIndexPath({0, 1});
  EXPECT_EQ(first.size, (ui::Size{126, 126}));
  EXPECT_GE(second.minX() - first.maxX(), 2);
  const int perLine = int((768 + 2) / (126 + 2));
  EXPECT_DOUBLE_EQ(view->frameForItemAtIndexPath({0, perLine}).minY() - first.maxY(), 2);
  ASSERT_TRUE(render("album-full-768x1024"));
}

// A window opened at a phone's size and maximised on a 1920x1080 screen: the grid adds columns
// of 78-point cells 2 points apart, what is left of a column split into the two margins, rather
// than widening the gaps.
class AlbumGridMaximised : public ViewerTest {
 protected:
  AlbumGridMaximised() : ViewerTest(ui::ScreenSpec{1920, 1080, 1, false}) {}
};

TEST_F(AlbumGridMaximised, WideGridsAddColumnsNotGaps) {
  useLibrary();
  for (int i = 0; i < 30; ++i)
    addPhoto("Wide", "p" + std::to_string(i) + ".jpg", colourOf(std::uint32_t(i)), i);
  auto grid = showAlbum("Wide", true, false);
  auto view = grid->collectionView.lock();
  const int perLine = int((1920 + 2) / (78 + 2));  // 24
  const ui::Rect first = view->frameForItemAtIndexPath({0, 0});
  const ui::Rect second = view->frameForItemAtIndexPath({0, 1});
  const ui::Rect lineEnd = view->frameForItemAtIndexPath({0, perLine - 1});
  EXPECT_EQ(first.size, (ui::Size{78, 78}));
  EXPECT_DOUBLE_EQ(second.minX() - first.maxX(), 2);
  EXPECT_DOUBLE_EQ(view->frameForItemAtIndexPath({0, perLine}).minY() - first.maxY(), 2);
  EXPECT_NEAR(first.minX(), 1920 - lineEnd.maxX(), 1e-9) << "the margins are equal";
  ASSERT_TRUE(render("album-full-1920x1080"));
}

// Files that are corrupt, cut short, empty, claim 60000 x 60000 pixels, or go while shown: an
// empty page in the viewer or a blank thumbnail, nothing else, and never a picture larger than
// the window.
TEST_F(AlbumGrid, HostilePicturesGiveEmptyPages) {
  useLibrary();
  addPhoto("Bad", "good.jpg", colourOf(3), 1, 640, 480);
  std::vector<std::uint8_t> jpeg = *platform::Image::solid(64, 48, colourOf(4)).encodeJpeg(90);
  testing_support::writeBytes(
      photos() / "Bad" / "truncated.jpg",
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3)));
  testing_support::writeText(photos() / "Bad" / "corrupt.jpg", std::string(4096, '\x5a'));
  testing_support::writeText(photos() / "Bad" / "empty.jpg", "");
  // A PNG whose header says 60000 x 60000.
  std::vector<std::uint8_t> png = *platform::Image::solid(4, 4, colourOf(5)).encodePng();
  const std::uint8_t side[4] = {0, 0, 0xea, 0x60};
  std::copy(side, side + 4, png.begin() + 16);
  std::copy(side, side + 4, png.begin() + 20);
  testing_support::writeBytes(photos() / "Bad" / "huge.png", png);
  addPhoto("Bad", "vanishing.jpg", colourOf(6), 7);
  int second = 2;
  for (const char* name : {"truncated.jpg", "corrupt.jpg", "empty.jpg", "huge.png"})
    touch(photos() / "Bad" / name, second++);

  auto grid = showAlbum("Bad", true, false);
  ASSERT_EQ(grid->collectionView.lock()->numberOfItemsInSection(0), 6);
  fs::remove(photos() / "Bad" / "vanishing.jpg");
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 0}));  // the vanished one
  ui.advance(1);
  auto* viewer = topViewer();
  ASSERT_TRUE(viewer);
  std::map<std::string, bool> pictured;
  for (int i = 0; i < 6; ++i) {
    const std::string name = title().substr(title().find(' ') + 1);
    auto page = viewer->pages()[1];
    pictured[name] = page->image() != nullptr;
    if (auto image = page->image()) {
      EXPECT_LE(image->image().width(), 640);
      EXPECT_LE(image->image().height(), 1136);
    }
    swipe(true);
  }
  EXPECT_TRUE(pictured["good.jpg"]);
  for (const char* name : {"vanishing.jpg", "corrupt.jpg", "empty.jpg", "huge.png"})
    EXPECT_FALSE(pictured[name]) << name;
  EXPECT_EQ(pictured.size(), 6u);
}

// A photo whose EXIF orientation turns it is shown upright, in the viewer and in the grid.
TEST_F(AlbumGrid, PhotoTurnedByItsExifIsShownUpright) {
  useLibrary();
  // Red left, blue right, stored sideways: orientation 6 turns it clockwise, red on top.
  auto jpeg = *testing_support::splitPicture(800, 400).encodeJpeg(92);
  testing_support::writeBytes(photos() / "Turned" / "turned.jpg",
                              testing_support::withExifOrientation(jpeg, 6));
  auto grid = showAlbum("Turned", true, false);
  ASSERT_TRUE(render("album-turned-320x568"));
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 0}));
  ui.advance(1);
  auto* viewer = topViewer();
  ASSERT_TRUE(viewer);
  auto page = viewer->pages()[0];
  ASSERT_TRUE(page->image());
  EXPECT_EQ(page->image()->image().width(), 400);
  EXPECT_EQ(page->image()->image().height(), 800);
  ASSERT_TRUE(render("viewer-exif-6-upright-320x568"));
  const ui::Rect r = page->imageView()->convertRectToView(page->imageView()->bounds(), nullptr);
  const double scale = ui.app().screen().scale;
  auto at = [&](double x, double y) {
    const std::uint32_t p = ui.renderer().pixel(int(x * scale), int(y * scale));
    return platform::Rgba{std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255};
  };
  EXPECT_TRUE(testing_support::isRed(at(r.midX(), r.minY() + r.size.height / 4)));
  EXPECT_TRUE(testing_support::isBlue(at(r.midX(), r.maxY() - r.size.height / 4)));
}

// The screens that open the viewers, played by stand-ins of their classes until they are
// registered: each transition reaches the viewer or the grid with what the opener set.
TEST_F(TripAlbum, OpenersReachTheViewersByTheirTransitions) {
  struct Opener : ui::ViewController {
    explicit Opener(std::string name) : mName(std::move(name)) {}
    const char* className() const override { return mName.c_str(); }
    void prepareForSegue(ui::Segue& segue, void*) override {
      if (auto* viewer = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get())) {
        viewer->setDatasource(photos);
        viewer->setDelegate(photos);
        viewer->setCurrentIndex(start);
      }
      if (auto* grid = dynamic_cast<BWViewAlbumControllerInput*>(segue.destination.get())) {
        grid->setAlbumName("Trip");
        grid->setShowImage(true);
        grid->setShowVideo(false);
      }
    }
    std::shared_ptr<Photos> photos = std::make_shared<Photos>(6);
    std::int32_t start = 4;

   private:
    std::string mName;
  };
  const std::vector<std::pair<std::string, std::string>> openers = {
      {"BWMediaPickerController", "preview_photo"},
      {"BWReceiveProgressController", "receiver_view_photo"},
      {"BWHistoryController", "history_view_photo"},
      {"BWReceiveProgressController", "receiver_view_album"},
      {"BWHistoryController", "history_view_album"},
  };
  for (const auto& [source, transition] : openers) {
    SCOPED_TRACE(transition);
    auto opener = std::make_shared<Opener>(source);
    showRoot(opener);
    ASSERT_TRUE(opener->performSegueWithIdentifier(transition, nullptr));
    ui.advance(1);
    if (transition.find("album") != std::string::npos) {
      auto* grid = dynamic_cast<BWViewAlbumController*>(ui.stack().back());
      ASSERT_TRUE(grid);
      EXPECT_EQ(grid->collectionView.lock()->numberOfItemsInSection(0), 3);
      ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 2}));
      ui.advance(1);
      ASSERT_TRUE(topViewer());
      EXPECT_EQ(topViewer()->currentIndex(), 2);
    } else {
      ASSERT_TRUE(topViewer());
      EXPECT_EQ(title(), "(5/6) P4");
    }
  }
}

}  // namespace
}  // namespace viewers_test
