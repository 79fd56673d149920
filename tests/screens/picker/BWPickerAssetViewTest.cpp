// The photo and video page over a photo library of the test's own: groups and their counts,
// select-all, the album hand-over, the camera tile and its shot, the viewer's global indexes,
// changes made in the panel, and a library that may not be read.
#include "PickerTestSupport.h"

#include <atomic>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/BWContentContainer.h"
#include "app/foundation/text/BWString.h"
#include "app/library/BWMediaSaveService.h"
#include "app/screens/picker/BWPickerAssetCells.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "platform/camera/Camera.h"
#include "platform/defaults/UserDefaults.h"

namespace picker_test {
namespace {

// The screen that holds the page (its camera and viewer open over it).
class PageHost : public ui::ViewController {
 public:
  const char* className() const override { return "PageHost"; }
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

// Stands in for the photo viewer: keeps what it was given.
class ViewerStandIn : public ui::ViewController, public BWViewPhotoControllerInput {
 public:
  const char* className() const override { return "BWViewPhotoController"; }
  void setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource> d) override { datasource = d; }
  void setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate> d) override { delegate = d; }
  void setCurrentIndex(int32_t index) override { currentIndex = index; }
  std::weak_ptr<BWViewPhotoControllerDatasource> datasource;
  std::weak_ptr<BWViewPhotoControllerDelegate> delegate;
  int32_t currentIndex = -1;
};

struct Counter : BWBasePickerViewDelegate {
  std::vector<int32_t> changes;
  void pickerViewSelectedNumber(BWBasePickerView&, int32_t change) override {
    changes.push_back(change);
  }
  std::vector<int32_t> take() { return std::exchange(changes, {}); }
};

class FakeCamera : public platform::camera::Camera {
 public:
  platform::camera::AuthorizationStatus authorizationStatus() const override {
    return platform::camera::AuthorizationStatus::Authorized;
  }
  std::vector<std::string> mediaTypes() const override { return {"public.image"}; }
  std::optional<platform::Image> capture() override {
    return platform::Image::solid(40, 30, {200, 40, 40, 255});
  }
};

class AssetPage : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    platform::UserDefaults::standard().setString("album.name", "Brindlow");
    for (const char* name : {"r1.jpg", "r2.jpg", "r3.jpg"})
      writePicture(photos() / name, {30, 120, 200, 255});
    for (const char* name : {"Trip/t1.jpg", "Trip/t2.png"})
      writePicture(photos() / name, {240, 180, 40, 255});
    // One time for all: an album lists its newest first and pictures of the same time by name,
    // and writes that straddle a second would otherwise put t2 before t1.
    const auto when = fs::last_write_time(photos() / "r1.jpg");
    for (const char* name : {"r2.jpg", "r3.jpg", "Trip/t1.jpg", "Trip/t2.png"})
      fs::last_write_time(photos() / name, when);
    useAssets();
    // A device with a camera: the roll's first place is the camera's tile.
    platform::camera::setDeviceCamera(std::make_shared<FakeCamera>());
    host = std::make_shared<PageHost>();
    ui.setRoot(host);
    ui.settle();
  }
  void TearDown() override {
    BWPickerAssetView::setAuthorizationCheck(nullptr);
    platform::camera::setDeviceCamera(nullptr);
    BWMediaSaveService::setDefaultSaveServiceForTesting(nullptr);
    PickerTest::TearDown();
  }
  std::shared_ptr<BWPickerAssetView> page(uint32_t type = BWPickerAssetView::kPhotos) {
    auto views = ui::Storyboard::shared().loadNibNamed(BWPickerAssetView::kNibName, nullptr);
    auto made = std::dynamic_pointer_cast<BWPickerAssetView>(views.at(0));
    made->setAssetType(type);
    made->delegate = counter;
    made->setFrame(host->view()->bounds());
    host->view()->addSubview(made);
    made->loadData();
    EXPECT_TRUE(waitFor([&] { return made->groups().has_value(); }));
    ui.settle();
    return made;
  }
  std::shared_ptr<PageHost> host;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(AssetPage, SelectAllReportsOnceAndHandsWholeGroupsOverAsAlbums) {
  auto p = page();
  ASSERT_EQ(p->groups()->size(), 2u);
  EXPECT_EQ((*p->groups())[0]->numberOfChildren(), 3u);
  EXPECT_EQ((*p->groups())[1]->title(), "Trip");
  EXPECT_EQ(p->numberOfItems(), 5u);
  // Only the camera roll starts open: its three photos after the camera tile.
  auto grid = p->collectionView.lock();
  EXPECT_EQ(grid->numberOfItemsInSection(0), 4);
  EXPECT_EQ(grid->numberOfItemsInSection(1), 0);
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{5});
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{0});
  const auto items = p->getSelectedItems();
  ASSERT_EQ(items.size(), 2u);
  auto trip = std::dynamic_pointer_cast<BWAlbum>(items[1]);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->contentId(), BWString::stringOfMD5("Trip"));
  EXPECT_EQ(trip->name(), "Trip");
  EXPECT_EQ(trip->catagoryId(), "Trip");
  EXPECT_EQ(trip->itemCount(), 2u);
  EXPECT_EQ(trip->contentItems().size(), 2u);
  EXPECT_EQ(trip->fileSize(),
            trip->contentItems()[0]->fileSize() + trip->contentItems()[1]->fileSize());
  // A collapsed group opened later shows its photos selected.
  ASSERT_TRUE(ui.findByText("Trip (2)"));
  p->pickerAssetSectionClicked(*std::dynamic_pointer_cast<BWPickerAssetSection>(
      p->collectionViewViewForSupplementaryElementOfKindAtIndexPath(*grid, "", {1, 0})));
  ui.settle();
  EXPECT_EQ(grid->numberOfItemsInSection(1), 2);
  EXPECT_EQ(grid->indexPathsForSelectedItems().size(), 5u);
  p->deselectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-5});
  EXPECT_TRUE(p->getSelectedItems().empty());
}

// A closed album says so beside its name, and a click on its heading opens it and says that:
// the albums after the first start closed, and a closed one is not an empty one.
TEST_F(AssetPage, AnAlbumsHeadingShowsWhetherItIsOpen) {
  auto p = page();
  auto heading = [&](const std::string& title) {
    ui::View* label = ui.findByText(title);
    return label ? dynamic_cast<BWPickerAssetSection*>(label->superview()) : nullptr;
  };
  auto cue = [&](const std::string& title) {
    auto* section = heading(title);
    auto disclosure = section ? section->lblDisclosure.lock() : nullptr;
    return disclosure ? disclosure->text() : std::string("(none)");
  };
  EXPECT_EQ(cue("Saved Photos (3)"), "\u25BE") << "the roll starts open";
  EXPECT_EQ(cue("Trip (2)"), "\u25B8") << "an album starts closed";
  ASSERT_TRUE(heading("Trip (2)"));
  ASSERT_TRUE(ui.tap(heading("Trip (2)")->btnHeader.lock().get()));
  ui.settle();
  EXPECT_EQ(p->collectionView.lock()->numberOfItemsInSection(1), 2);
  EXPECT_EQ(cue("Trip (2)"), "\u25BE") << "opened by the click";
  ASSERT_TRUE(ui.tap(heading("Trip (2)")->btnHeader.lock().get()));
  ui.settle();
  EXPECT_EQ(cue("Trip (2)"), "\u25B8") << "closed again";
}

TEST_F(AssetPage, TapsAndAGroupsSelectAllCountOneByOne) {
  auto p = page();
  auto grid = p->collectionView.lock();
  ASSERT_TRUE(ui.tapItem(*grid, {0, 1}));
  ASSERT_TRUE(ui.tapItem(*grid, {0, 2}));
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{1, 1}));
  // The header's select-all completes the group, then clears it whole.
  auto header = std::dynamic_pointer_cast<BWPickerAssetSection>(
      p->collectionViewViewForSupplementaryElementOfKindAtIndexPath(*grid, "", {0, 0}));
  p->pickerAssetSectionSelectedAll(*header);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  p->pickerAssetSectionSelectedAll(*header);
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(p->numberOfSelected(), 0u);
  ASSERT_TRUE(ui.tapItem(*grid, {0, 1}));
  ASSERT_TRUE(ui.tapItem(*grid, {0, 1}));
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{1, -1}));
}

// The panel cleared an album's marks: the page counts them down once, and a second notice
// of the same removal changes nothing, so counts never drift or wrap.
TEST_F(AssetPage, AnAlbumRemovedInThePanelIsCountedDownOnceAndNotSent) {
  auto p = page();
  p->selectAll();
  counter->take();
  auto trip = std::dynamic_pointer_cast<BWAlbum>(p->getSelectedItems().at(1));
  for (auto& item : trip->contentItems()) item->setSelectedForUi(false);
  p->updateMedia(trip);
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{-1, -1}));
  p->updateMedia(trip);
  EXPECT_TRUE(counter->take().empty());
  EXPECT_EQ(p->numberOfSelected(), 3u);
  const auto items = p->getSelectedItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->name(), "Saved Photos");
  // One photo cleared in the panel: the roll goes as its two other photos.
  auto roll = std::dynamic_pointer_cast<BWAlbum>(items[0]);
  auto photo = roll->contentItems()[1];
  photo->setSelectedForUi(false);
  p->updateMedia(photo);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-1});
  EXPECT_EQ(p->getSelectedItems().size(), 2u);
  EXPECT_FALSE(p->collectionView.lock()->cellForItemAtIndexPath({0, 2})->selected());
}

// Without a camera there is no tile to tap: the roll starts with its first photo.
TEST_F(AssetPage, WithoutACameraTheRollHasNoCameraTile) {
  platform::camera::setDeviceCamera(nullptr);
  auto p = page();
  auto grid = p->collectionView.lock();
  EXPECT_EQ(grid->numberOfItemsInSection(0), 3);
  ASSERT_TRUE(p->assetItemByIndexPath({0, 0}));
  EXPECT_EQ(p->globalIndexOfIndexPath({0, 0}), 0u);
  ASSERT_TRUE(ui.tapItem(*grid, {0, 0}));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_TRUE(ui.toasts().empty());
  EXPECT_EQ(ui.findByClass("BWAssetCamCell"), nullptr);
}

TEST_F(AssetPage, TheCameraTileOpensTheCameraWithoutChangingTheSelection) {
  auto p = page();
  auto grid = p->collectionView.lock();
  // Its shot is saved into the library and shown selected first in the roll.
  auto saver = BWMediaSaveService::create(assets);
  BWMediaSaveService::setDefaultSaveServiceForTesting(saver);
  ASSERT_TRUE(ui.tapItem(*grid, {0, 0}));
  ui.advance(1);
  ASSERT_TRUE(ui.tap("btnShoot"));
  ASSERT_TRUE(waitFor([&] { return !counter->changes.empty(); }));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_EQ(p->numberOfItems(), 6u);
  auto shot = p->assetItemByIndexPath({0, 1});
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->selectedForUi());
  EXPECT_TRUE(grid->cellForItemAtIndexPath({0, 1})->selected());
  EXPECT_TRUE(fs::exists(photos() / "Brindlow"));
  saver->waitUntilIdle(std::chrono::seconds(5));
}

// A shot taken while the page has no group: the library is read again and the shot selected
// half a second after it shows.
TEST_F(AssetPage, AShotWithoutGroupsIsSelectedAfterTheLibraryIsReadAgain) {
  fs::remove_all(photos());
  auto p = page();
  ASSERT_TRUE(p->groups()->empty());
  platform::camera::setDeviceCamera(std::make_shared<FakeCamera>());
  auto saver = BWMediaSaveService::create(assets);
  BWMediaSaveService::setDefaultSaveServiceForTesting(saver);
  p->clickCamera();
  ui.advance(1);
  ASSERT_TRUE(ui.tap("btnShoot"));
  ASSERT_TRUE(waitFor([&] { return p->groups() && !p->groups()->empty(); }));
  EXPECT_TRUE(counter->take().empty());
  ui.advance(BWPickerAssetView::kSelectAfterLoad + 0.1);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  const auto items = p->getSelectedItems();
  ASSERT_EQ(items.size(), 1u);  // the program album's one photo, as an album
  EXPECT_EQ(items[0]->name(), "Brindlow");
  saver->waitUntilIdle(std::chrono::seconds(5));
}

TEST_F(AssetPage, ALongPressOpensTheViewerAtTheAssetsGlobalIndex) {
  std::shared_ptr<ViewerStandIn> viewer;
  auto& board = ui::Storyboard::shared();
  board.registerScene("viewer", [&] { return viewer = std::make_shared<ViewerStandIn>(); });
  board.registerTransition("PageHost", "preview_photo", "viewer", ui::SegueKind::Modal);
  // The picker hands the pair on to the viewer; the host does as the picker does.
  board.prepareHook = [](ui::Segue& segue, void* sender) {
    auto* input = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get());
    const auto* pair = static_cast<const BWPair<std::shared_ptr<ui::View>, int32_t>*>(sender);
    if (!input || !pair) return;
    input->setDatasource(std::dynamic_pointer_cast<BWViewPhotoControllerDatasource>(pair->left()));
    input->setDelegate(std::dynamic_pointer_cast<BWViewPhotoControllerDelegate>(pair->left()));
    input->setCurrentIndex(pair->right());
  };
  auto p = page();
  auto grid = p->collectionView.lock();
  // Section 1's first asset follows the roll's three, also while the roll is closed.
  for (bool rollOpen : {true, false}) {
    (*p->groups())[0]->setExtended(rollOpen);
    (*p->groups())[1]->setExtended(true);
    p->reloadData();
    ui.settle();
    auto cell = std::dynamic_pointer_cast<BWPickerAssetCell>(grid->cellForItemAtIndexPath({1, 0}));
    ASSERT_TRUE(cell) << rollOpen;
    ASSERT_TRUE(ui.longPress(cell->imgThumbnail.lock().get()));
    ui.advance(1);
    ASSERT_TRUE(viewer) << rollOpen;
    EXPECT_EQ(viewer->currentIndex, 3) << rollOpen;
    host->dismissViewController(false);
    ui.settle();
    viewer.reset();
  }
  // What the viewer asks, by global index; a selection made there counts, also closed.
  EXPECT_EQ(p->viewPhotoControllerNumberOfPhoto(), 5u);
  EXPECT_EQ(p->viewPhotoControllerTitleForIndex(3), "t1.jpg");
  EXPECT_TRUE(p->viewPhotoControllerImageForIndex(3));
  p->viewPhotoControllerIndexSelected(1, true);
  p->viewPhotoControllerIndexSelected(1, true);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_TRUE(p->viewPhotoControllerSelectedForIndex(1));
  EXPECT_FALSE(p->indexPathForGlobalIndex(5));
}

// A picture that does not decode keeps its placeholder; one removed after it was listed can
// still be picked and handed over (the sending side reports it missing); nothing else changes.
TEST_F(AssetPage, BrokenAndVanishedPicturesKeepTheirPlaceholder) {
  writeText(photos() / "broken.jpg", "\xff\xd8 not a picture");
  auto p = page();
  ASSERT_EQ((*p->groups())[0]->numberOfChildren(), 4u);
  auto grid = p->collectionView.lock();
  ui.settle();
  bool sawBroken = false;
  for (int item = 1; item <= 4; ++item) {
    auto cell =
        std::dynamic_pointer_cast<BWPickerAssetCell>(grid->cellForItemAtIndexPath({0, item}));
    ASSERT_TRUE(cell);
    const auto image = cell->imgThumbnail.lock()->image();
    ASSERT_TRUE(image);
    if (cell->assetItem()->name() == "broken.jpg") {
      sawBroken = true;
      // The placeholder is the picture of the file's type.
      EXPECT_EQ(image->name(), "ico_jpeg_large");
    } else {
      EXPECT_EQ(image->name().rfind("assets-library:", 0), 0u) << image->name();
    }
  }
  EXPECT_TRUE(sawBroken);
  fs::remove(photos() / "r1.jpg");
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{6});
  EXPECT_EQ(p->getSelectedItems().size(), 2u);
}

TEST_F(AssetPage, ALibraryThatMayNotBeReadSaysSo) {
  BWPickerAssetView::setAuthorizationCheck([] { return false; });
  auto views = ui::Storyboard::shared().loadNibNamed(BWPickerAssetView::kNibName, nullptr);
  auto p = std::dynamic_pointer_cast<BWPickerAssetView>(views.at(0));
  host->view()->addSubview(p);
  p->loadData();
  ui.settle();
  EXPECT_EQ(p->noDataView()->text(), BWLocalizedString("asset_denied"));
  EXPECT_FALSE(p->noDataView()->hidden());
  EXPECT_TRUE(p->collectionView.lock()->hidden());
  EXPECT_FALSE(p->groups());
  EXPECT_TRUE(ui.toasts().empty());
}

TEST_F(AssetPage, VideoGroupsAreHandedOverVideoByVideo) {
  ASSERT_TRUE(testing_support::makeSplitVideo(photos() / "clip.mp4"));
  ASSERT_TRUE(testing_support::makeSplitVideo(photos() / "Trip" / "trip.mp4"));
  auto p = page(BWPickerAssetView::kVideos);
  ASSERT_EQ(p->groups()->size(), 2u);
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{2});
  const auto items = p->getSelectedItems();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_TRUE(std::dynamic_pointer_cast<BWVideoItem>(item));
}

TEST_F(AssetPage, AnEmptyLibraryListsTheRollWithTheCameraAlone) {
  fs::remove_all(photos());
  fs::create_directories(photos());
  auto p = page(BWPickerAssetView::kVideos);
  // The saved-photos group is listed even when empty: its section holds the camera alone.
  ASSERT_EQ(p->groups()->size(), 1u);
  EXPECT_EQ(p->collectionView.lock()->numberOfItemsInSection(0), 1);
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{0});
  EXPECT_TRUE(p->getSelectedItems().empty());
  EXPECT_TRUE(p->noDataView()->hidden());
  // A library folder that is not there lists nothing: the placeholder, without text.
  fs::remove_all(photos());
  auto none = page(BWPickerAssetView::kPhotos);
  EXPECT_TRUE(none->groups()->empty());
  EXPECT_FALSE(none->noDataView()->hidden());
  EXPECT_EQ(none->noDataView()->text(), "");
  EXPECT_TRUE(none->collectionView.lock()->hidden());
}

// The keyboard reaches the photos: Tab brings the focus ring to the grid's cells, the arrows
// move it over them and Space selects the one it is on, as a tap does.
TEST_F(AssetPage, TabReachesThePhotosAndSpaceSelectsOne) {
  auto p = page();
  auto grid = p->collectionView.lock();
  bool reached = false;
  for (int i = 0; i < 20 && !reached; ++i) {
    ui.pressKey(ui::Key::Tab);
    reached = ui.app().focusedView() == grid.get();
  }
  ASSERT_TRUE(reached) << ui.dump();
  ASSERT_TRUE(ui.app().focusRingVisible());
  ui.pressKey(ui::Key::Right);  // from the camera tile to the first photo
  ASSERT_EQ(grid->focusedItem(), (ui::IndexPath{0, 1}));
  ui.pressKey(ui::Key::Space);
  ui.settle();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_EQ(p->numberOfSelected(), 1u);
}

// Return and Space on an album's focused "Select all" select that album, as a click does: not
// the grid's focused photo of another group.
TEST_F(AssetPage, ReturnOnAnAlbumsFocusedSelectAllSelectsTheAlbum) {
  auto p = page();
  const auto isTripSelectAll = [](ui::View* v) {
    auto* header = v ? dynamic_cast<BWPickerAssetSection*>(v->superview()) : nullptr;
    auto title = header ? header->lblTitle.lock() : nullptr;
    return header && v == header->lblButton.lock().get() && title &&
           title->text().rfind("Trip", 0) == 0;
  };
  bool reached = false;
  for (int i = 0; i < 40 && !reached; ++i) {
    ui.pressKey(ui::Key::Tab);
    reached = isTripSelectAll(ui.app().focusedView());
  }
  ASSERT_TRUE(reached) << ui.dump();
  for (const ui::Key key : {ui::Key::Return, ui::Key::Space}) {
    ui.pressKey(key);
    ui.settle();
    // The album's two photos, selected, and nothing of the roll.
    EXPECT_EQ(p->numberOfSelected(), 2u) << static_cast<int>(key);
    EXPECT_EQ((*p->groups())[0]->numberOfSelected(), 0u) << "a photo of the roll";
    EXPECT_EQ((*p->groups())[1]->numberOfSelected(), 2u) << "the album";
    // Deselected by a click, to press the next key on the same start.
    p->selectAll();
    p->deselectAll();
    counter->take();
    ASSERT_EQ(p->numberOfSelected(), 0u);
  }
}

}  // namespace
}  // namespace picker_test
