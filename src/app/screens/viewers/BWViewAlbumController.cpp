/*
 * Shows one album as a grid of thumbnails and feeds its photos to the photo viewer. Once the views
 * are built, viewDidLoad connects the grid to this object and starts loadData, which reads the
 * album in the background and hands the result to groupLoaded on the main loop. That fills two
 * lists: mChildren, which grid rows index, and mPhotos, which the viewer's indexes count over.
 * They differ as soon as the album holds a video, so prepareForSegue turns a row into a photo
 * index. The album's name and the two show flags must be set before the view loads, as loading
 * reads them.
 */
#include "app/screens/viewers/BWViewAlbumController.h"

#include <algorithm>
#include <mutex>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/viewers/BWAlbumPhotoCell.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/views/BWNoDataView.h"
#include "core/common/DisplayText.h"
#include "platform/files/FileOps.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kBarButtonWidth = kBWBackButtonWidth;

// Guards the two replaceable sources below. Readers copy them under the lock and use the copy
// after it is released.
std::mutex gSourcesMutex;
std::shared_ptr<BWAssetsLoader> gLoader;
std::function<bool(const std::string&)> gVideoOpener;

bool openVideo(const std::string& path) {
  // Copied out so that the call runs without the lock: the mutex is not recursive, and an opener
  // that called setVideoOpener would otherwise lock up.
  std::function<bool(const std::string&)> opener;
  {
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    opener = gVideoOpener;
  }
  if (opener) return opener(path);
  // The desktop's preview or opening is tried just when the player has refused the path.
  return BWUtils::playVideo(path) || BWUtils::previewOrOpenFile(path);
}

std::shared_ptr<BWAssetsLoader> assetsLoader() {
  {
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    if (gLoader) return gLoader;
  }
  return BWAssetsLoader::defaultAssetsLoader();
}

// The file of a library item: the asset's file in the library, else the item's path made
// absolute (an asset URL stays what it is, and is no file).
std::string fileOfItem(const BWAssetItem& item) {
  // Both the library and a relative path are needed: root "/lib" and "a/b.mov" give
  // "/lib/a/b.mov". Failing that the item's own path is used, and an empty result means there is
  // no file.
  if (const BWAssetPtr asset = item.asset();
      asset && asset->library && !asset->asset.relativePath.empty()) {
    return (asset->library->root() / asset->asset.relativePath).string();
  }
  const auto path = item.filePath();
  return path ? BWUtils::absolutePath(*path) : std::string();
}

}  // namespace

BWViewAlbumController::BWViewAlbumController() { sceneId = kSceneId; }

void BWViewAlbumController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWViewAlbumController>(); });
  board.registerTransition("BWReceiveProgressController", "receiver_view_album", kSceneId,
                           ui::SegueKind::Push);
  board.registerTransition("BWHistoryController", "history_view_album", kSceneId,
                           ui::SegueKind::Push);
  // The cell factory set in viewDidLoad loads the cell by this nib's name, so the nib has to be
  // registered before a grid is shown.
  BWRegisterAlbumPhotoCellNib();
}

void BWViewAlbumController::setAssetsLoader(std::shared_ptr<BWAssetsLoader> loader) {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  gLoader = std::move(loader);
}

void BWViewAlbumController::setVideoOpener(std::function<bool(const std::string&)> opener) {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  gVideoOpener = std::move(opener);
}

ui::FlowLayout BWViewAlbumController::flowLayout(double width) const {
  ui::FlowLayout layout;
  const double side = isPad() ? kItemSidePad : kItemSide;
  layout.itemSize = {side, side};
  // A wider grid has more columns, not wider gaps.
  const double margin = BWGridMargin(width, side, kSpacing);
  // Equal margins on both sides keep the columns centred in the grid.
  layout.sectionInset.left = layout.sectionInset.right = margin;
  layout.minimumLineSpacing = kSpacing;
  layout.minimumInteritemSpacing = kSpacing;
  return layout;
}

void BWViewAlbumController::loadView() {
  auto root = makeRootView(&BWViewAlbumController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // The back button's action is held by this screen's own view, so a strong pointer in it would
  // keep the screen alive in a cycle.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));

  // The 320 by 568 frame is a starting size; layoutScreen replaces it with the real bounds.
  auto grid = std::make_shared<ui::CollectionView>(
      ui::Rect{0, bannerHeight(), 320, 568 - bannerHeight()}, flowLayout(320));
  grid->setOutlet("collectionView");
  root->addSubview(grid);
  collectionView = grid;

  auto bar = std::make_shared<ui::View>();
  bar->setOutlet("banner");
  bar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  root->addSubview(bar);
  BWAddBannerBack(*bar, "btnBack", [weak] {
    if (auto s = weak.lock()) static_cast<BWViewAlbumController*>(s.get())->clickBack();
  });
  auto label = std::make_shared<ui::Label>();
  label->setOutlet("lblTitle");
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(platform::Font{"Sans", isPad() ? 20.0 : 16.0, true});
  bar->addSubview(label);
  lblTitle = label;
  setView(root);
}

void BWViewAlbumController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  if (auto* bar = view()->viewWithOutlet("banner")) {
    bar->setFrame({0, 0, b.size.width, bannerHeight()});
    const double top = statusBarHeight(), height = kBannerBarHeight;
    if (auto* back = bar->viewWithOutlet("btnBack"))
      back->setFrame({0, top, kBarButtonWidth, height});
    // The title leaves a button's width free on both sides, though just the left one holds a
    // button, so its centred text sits in the middle of the bar. On a very narrow screen its width
    // stops at 0 instead of turning negative.
    if (auto label = lblTitle.lock()) {
      label->setFrame(
          {kBarButtonWidth, top, std::max(0.0, b.size.width - 2 * kBarButtonWidth), height});
    }
  }
  const ui::Rect gridFrame{0, bannerHeight(), b.size.width,
                           std::max(0.0, b.size.height - bannerHeight())};
  if (auto grid = collectionView.lock()) {
    grid->setFrame(gridFrame);
    // Another width holds another number of items a line.
    if (gridFrame.size.width != mGridWidth) {
      // Remembered so that a change of height alone moves the frame but keeps the layout.
      mGridWidth = gridFrame.size.width;
      grid->setLayout(flowLayout(mGridWidth));
    }
  }
  if (auto placeholder = noDataView.lock()) placeholder->setFrame(placeholderFrame(gridFrame));
}

ui::Rect BWViewAlbumController::placeholderFrame(const ui::Rect& grid) const {
  // The placeholder keeps its own size, in the middle of the grid's place a little above its
  // centre, where the eye looks for the grid's first line.
  auto placeholder = noDataView.lock();
  const ui::Size size = placeholder ? placeholder->bounds().size : ui::Size{};
  // A grid 320 by 504 at y 44 and a placeholder 200 by 204 give x = 160 - 100 = 60 and y = 44 +
  // 300 / 3 = 144. A placeholder taller than the grid starts at the grid's top.
  return {grid.midX() - size.width / 2,
          grid.minY() + std::max(0.0, (grid.size.height - size.height) / 3), size.width,
          size.height};
}

void BWViewAlbumController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  // Just the label gets the escaped name; mAlbumName stays as it was given, because loadData finds
  // the album by it.
  if (auto label = lblTitle.lock()) label->setText(sdk::common::escapeForDisplay(mAlbumName));

  auto grid = collectionView.lock();
  auto placeholder =
      std::dynamic_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed(BWNoDataView::kNibName, this));
  // Without its nib the screen still works: noDataView stays empty and the other methods skip it.
  if (placeholder) {
    // Must come before placeholderFrame, which takes the size through this outlet and would
    // otherwise return an empty frame.
    noDataView = placeholder;
    placeholder->setFrame(placeholderFrame(grid->frame()));
    placeholder->setText(BWLocalizedString("no_data_album"));
    // Hidden until the album has loaded: an album still loading is not an empty one.
    placeholder->setHidden(true);
    view()->addSubview(placeholder);
  }

  grid->allowsMultipleSelection = true;
  grid->registerCell(BWAlbumPhotoCell::kNibName, [] {
    return BWUtils::loadNibNamedAs<ui::CollectionReusableView>(BWAlbumPhotoCell::kNibName, nullptr);
  });
  auto self = std::static_pointer_cast<BWViewAlbumController>(shared_from_this());
  grid->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(self));
  grid->setCollectionDelegate(std::weak_ptr<ui::CollectionViewDelegate>(self));
  // Recorded together with the layout, so that layoutScreen sets another one just when the width
  // has changed since.
  mGridWidth = grid->bounds().size.width;
  grid->setLayout(flowLayout(mGridWidth));
  layoutScreen();
  // Comes last because groupLoaded can run inside this call, when neither kind is shown, and needs
  // the grid and the placeholder in place.
  loadData();
}

void BWViewAlbumController::loadData() {
  mToast = ui::Toast::show(view().get(), "", 0, true);
  std::uint32_t type;
  // The loader's type is 0 for photos and videos together, 1 for photos alone and 2 for videos
  // alone.
  if (mShowImage) {
    type = mShowVideo ? 0 : 1;
  } else if (mShowVideo) {
    type = 2;
  } else {
    // With neither kind wanted nothing is read; the null group hides the toast and shows the
    // placeholder.
    groupLoaded(nullptr);
    return;
  }
  auto loader = assetsLoader();
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // The name and the type are copied here, on the main loop, so the background job reads no member
  // of the screen.
  const std::string name = mAlbumName;
  // The library is read off the main loop; what it found reaches the screen on the main loop.
  BWThreadUtils::backAsyncRun([loader, type, name, weak] {
    // The completion hops to the main loop before it touches the screen. If the screen has been
    // closed by then, the weak pointer is empty and the album is dropped.
    loader->loadGroupTypeByAlbumNameOnCompletion(type, name, [weak](BWAssetGroupPtr group) {
      BWThreadUtils::mainAsyncRun([weak, group] {
        if (auto self = weak.lock())
          static_cast<BWViewAlbumController*>(self.get())->groupLoaded(group);
      });
    });
  });
}

// Takes over the result of a load, on the main loop. A null group and a group without children end
// the same way: empty lists, the placeholder shown and the grid hidden.
void BWViewAlbumController::groupLoaded(BWGroupPtr group) {
  mGroup = std::move(group);
  mChildren.clear();
  mPhotos.clear();
  if (mGroup) {
    for (const auto& child : mGroup->children()) {
      // The cast is unchecked, so the children of an album group must be BWAssetItem objects; a
      // null child is skipped.
      auto item = std::static_pointer_cast<BWAssetItem>(child);
      if (!item) continue;
      mChildren.push_back(item);
      // The photos keep the order of mChildren, which the counting in prepareForSegue relies on.
      if (auto photo = std::dynamic_pointer_cast<BWPhotoItem>(item)) mPhotos.push_back(photo);
    }
  }
  const bool filled = !mChildren.empty();
  if (auto placeholder = noDataView.lock()) placeholder->setHidden(filled);
  if (auto grid = collectionView.lock()) {
    grid->setHidden(!filled);
    if (filled) grid->reloadData();
  }
  if (mToast) mToast->hide();
  mToast.reset();
}

void BWViewAlbumController::clickBack() { closeMe(); }

BWAssetItemPtr BWViewAlbumController::childAt(int row) const {
  if (row < 0 || std::size_t(row) >= mChildren.size()) return nullptr;
  return mChildren[std::size_t(row)];
}

std::shared_ptr<BWPhotoItem> BWViewAlbumController::photoAt(std::uint32_t index) const {
  return index < mPhotos.size() ? mPhotos[index] : nullptr;
}

int BWViewAlbumController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) {
  // Capped before the conversion, so a huge list cannot turn into a negative count.
  return int(std::min<std::size_t>(mChildren.size(), INT32_MAX));
}

std::shared_ptr<ui::CollectionViewCell> BWViewAlbumController::collectionViewCellForItemAtIndexPath(
    ui::CollectionView& grid, ui::IndexPath ip) {
  auto cell = grid.dequeueReusableCell(BWAlbumPhotoCell::kNibName, ip);
  // A row outside the list hands the cell a null item, so a reused cell is not left with the item
  // it had before.
  if (auto album = std::dynamic_pointer_cast<BWAlbumPhotoCell>(cell))
    album->setAssetItem(childAt(ip.row));
  return cell;
}

void BWViewAlbumController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& grid,
                                                                   ui::IndexPath ip) {
  // The grid selects several at once: unselected again, the next tap on the same item opens it
  // again rather than taking its selection away.
  grid.deselectItemAtIndexPath(ip, false);
  openItemAtRow(ip.row);
}

void BWViewAlbumController::openItemAtRow(int row) {
  auto item = childAt(row);
  if (!item) return;
  if (std::dynamic_pointer_cast<BWVideoItem>(item)) {
    const std::string file = fileOfItem(*item);
    // A video removed from the library since the grid was filled says so, by its name; the
    // player would only find nothing to play.
    if (file.empty() || !platform::files::fileExists(file, nullptr)) {
      ui::Toast::show(view().get(), BWFileGoneText(item->name().value_or(file)));
    } else if (!openVideo(file)) {
      ui::Toast::show(view().get(), BWLocalizedString("can_not_open_video"));
    }
    return;
  }
  // The sender is the address of this call's own argument, so prepareForSegue has to read it
  // before this call returns.
  performSegueWithIdentifier("album_view_photo", &row);
}

void BWViewAlbumController::prepareForSegue(ui::Segue& segue, void* sender) {
  BWViewController::prepareForSegue(segue, sender);
  if (segue.identifier != "album_view_photo" || !sender) return;
  auto* viewer = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get());
  if (!viewer) return;
  const int row = *static_cast<int*>(sender);
  // The viewer pages over the photos: the tapped one's place among them.
  std::int32_t index = 0;
  // Counts the photos before the tapped row: for photo, video, photo, photo and row 3, rows 0 and
  // 2 count, so the viewer starts at index 2.
  for (int i = 0; i < row && std::size_t(i) < mChildren.size(); ++i) {
    if (std::dynamic_pointer_cast<BWPhotoItem>(mChildren[std::size_t(i)])) ++index;
  }
  auto self = std::static_pointer_cast<BWViewAlbumController>(shared_from_this());
  viewer->setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource>(self));
  viewer->setCurrentIndex(index);
}

std::uint32_t BWViewAlbumController::viewPhotoControllerNumberOfPhoto() {
  return std::uint32_t(std::min<std::size_t>(mPhotos.size(), UINT32_MAX));
}

std::string BWViewAlbumController::viewPhotoControllerTitleForIndex(std::uint32_t index) {
  auto photo = photoAt(index);
  return photo ? photo->name().value_or("") : std::string();
}

std::optional<platform::Image> BWViewAlbumController::viewPhotoControllerImageForIndex(
    std::uint32_t index) {
  auto photo = photoAt(index);
  return photo ? photo->image() : std::nullopt;
}

BWViewPhotoControllerDatasource::ImageLoader
BWViewAlbumController::viewPhotoControllerImageLoaderForIndex(std::uint32_t index) {
  auto photo = photoAt(index);
  // An empty loader makes the viewer ask viewPhotoControllerImageForIndex instead, which returns
  // no picture for such an index.
  if (!photo) return {};
  // The item decodes on its own: nothing of this screen is touched off the main loop.
  return [photo] { return photo->image(); };
}
