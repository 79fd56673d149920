/*
 * Shows a library's photos and videos as a grid of buttons, or a single shutter button for the
 * camera, and reports the outcome to a weakly held delegate. loadView makes the root view,
 * viewDidLoad fills it with the bar and the source's controls, and layoutScreen places them for
 * the current size. A tap on a cell leads to pickAssetAtIndex, one on the shutter to takePicture
 * and one on the back button to cancel.
 */
#include "app/ui/base/BWImagePickerController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWAssetsLoader.h"
#include "app/ui/base/BWBanner.h"
#include "platform/camera/Camera.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/ScrollView.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;

namespace {

// Guards gLibraryOverride, which may be replaced while another thread asks for the library.
std::mutex gLibraryMutex;
std::shared_ptr<platform::photos::PhotoLibrary> gLibraryOverride;

constexpr double kBarHeight = 44;
constexpr int kColumns = 4;
constexpr double kGap = 2;
// The widest a square of the grid grows.
constexpr double kMaxCell = 120;

bool libraryExists(const platform::photos::PhotoLibrary& library) {
  // An error while looking at the root gives false instead of an exception, so a root that cannot
  // be read counts as no library.
  std::error_code ec;
  return std::filesystem::is_directory(library.root(), ec);
}

}  // namespace

std::shared_ptr<platform::photos::PhotoLibrary> BWImagePickerController::photoLibrary() {
  {
    // The pointer is copied while the lock is held, and the block ends before the loader is asked,
    // so the loader's work does not run under this mutex.
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    if (gLibraryOverride) return gLibraryOverride;
  }
  return BWAssetsLoader::defaultAssetsLoader()->assetsLibrary();
}

void BWImagePickerController::setPhotoLibraryOverride(
    std::shared_ptr<platform::photos::PhotoLibrary> library) {
  std::lock_guard<std::mutex> lock(gLibraryMutex);
  // A null library removes the override, and photoLibrary() goes back to the shared one.
  gLibraryOverride = std::move(library);
}

bool BWImagePickerController::isSourceTypeAvailable(Source source) {
  if (source == Source::Camera) return platform::camera::deviceCamera() != nullptr;
  auto library = photoLibrary();
  // The root folder is enough: a library that holds no pictures still counts as available, though
  // availableMediaTypes then gives an empty list.
  return library && libraryExists(*library);
}

std::vector<std::string> BWImagePickerController::availableMediaTypes(Source source) {
  if (source == Source::Camera) {
    auto camera = platform::camera::deviceCamera();
    return camera ? camera->mediaTypes() : std::vector<std::string>{};
  }
  auto library = photoLibrary();
  if (!library || !libraryExists(*library)) return {};
  // The conditional in the loop picks which flag to set, so an asset of a kind other than Photo
  // counts as a video. A scan that gives nothing leaves both false.
  bool photos = false, videos = false;
  if (auto groups = library->scan()) {
    for (const auto& g : *groups) {
      for (const auto& a : g.assets)
        (a.kind == platform::photos::AssetKind::Photo ? photos : videos) = true;
    }
  }
  std::vector<std::string> types;
  if (photos) types.push_back(kBWMediaTypeImage);
  if (videos) types.push_back(kBWMediaTypeMovie);
  return types;
}

void BWImagePickerController::loadView() {
  auto* app = platform::ui::Application::current();
  auto root = makeRootView(&BWImagePickerController::layoutScreen);
  // Without a running application there are no screen bounds, so a fixed frame gives the view a
  // size.
  root->setFrame(app ? app->screenBounds() : Rect{0, 0, 320, 568});
  root->setBackgroundColor(Color::rgb(20, 20, 22));
  setView(root);
}

void BWImagePickerController::viewDidLoad() {
  BWViewController::viewDidLoad();
  // Both sides must be positive; a size with one side at zero gets the full-screen form.
  if (preferredContentSize.width > 0 && preferredContentSize.height > 0) {
    // The panel look: a dimmed screen, the picker in the middle.
    auto panel = std::make_shared<View>();
    panel->setOutlet("popover");
    panel->setClipsToBounds(true);
    panel->setCornerRadius(8);
    // The panel has to take the root's dark colour before the next line replaces it; the other way
    // round, the panel would be translucent too.
    panel->setBackgroundColor(view()->backgroundColor());
    view()->setBackgroundColor(Color::rgb(0, 0, 0, 0.4));
    view()->addSubview(panel);
    mContent = panel;
  } else {
    mContent = view();
  }
  // No status bar over the picker: its bar starts at the top; back as on every screen.
  mBar = std::make_shared<View>();
  mBar->setBackgroundColor(Color::rgb(8, 133, 205));
  mHeading = std::make_shared<platform::ui::Label>();
  mHeading->setText(BWLocalizedString("picker_title"));
  mHeading->setTextColor(Color::white());
  mHeading->setTextAlignment(platform::ui::TextAlignment::Center);
  mHeading->setFont(platform::Font{"Sans", 17, true});
  mBar->addSubview(mHeading);
  // The picker holds its buttons and they hold their handlers, so a strong pointer in a handler
  // would form a cycle and keep the picker alive. The picker must itself be owned by a shared_ptr
  // for this to lock.
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  mBack = BWMakeBackButton("btnBack", [weak] {
    if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).cancel();
  });
  mBar->addSubview(mBack);
  mContent->addSubview(mBar);

  // One of mShoot and mGrid is made here and the other stays null, which layoutScreen tests.
  if (mSource == Source::Camera) {
    mShoot = std::make_shared<Button>();
    mShoot->setBackgroundColor(Color::white());
    mShoot->setCornerRadius(36);
    mShoot->setBorder(Color::rgb(8, 133, 205), 4);
    mShoot->setOutlet("btnShoot");
    mShoot->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
      if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).takePicture();
    });
    mContent->addSubview(mShoot);
  } else {
    buildLibraryGrid();
  }
  // layoutScreen returns early until mContent and mBar exist, so this call is the one that gives
  // the new views their frames.
  layoutScreen();
}

void BWImagePickerController::buildLibraryGrid() {
  auto library = photoLibrary();
  // mediaTypes is read here, while the view loads, so it must be set before that. Left empty it
  // matches neither kind and the grid has no cells.
  const bool wantPhotos =
      std::find(mediaTypes.begin(), mediaTypes.end(), kBWMediaTypeImage) != mediaTypes.end();
  const bool wantVideos =
      std::find(mediaTypes.begin(), mediaTypes.end(), kBWMediaTypeMovie) != mediaTypes.end();
  if (library) {
    if (auto groups = library->scan()) {
      for (const auto& g : *groups) {
        for (const auto& a : g.assets) {
          const bool photo = a.kind == platform::photos::AssetKind::Photo;
          if ((photo && wantPhotos) || (!photo && wantVideos)) mAssets.push_back(a);
          if (mAssets.size() >= kMaxShown) break;
        }
        // The inner break leaves only the current group. Without this second test each later group
        // could still add its first asset and take the list past kMaxShown.
        if (mAssets.size() >= kMaxShown) break;
      }
    }
  }
  mGrid = std::make_shared<platform::ui::ScrollView>();
  mGrid->setOutlet("pickerGrid");
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  // mAssets is filled only from library, so library is not null inside this loop.
  for (std::size_t i = 0; i < mAssets.size(); ++i) {
    // The starting size matters to the thumbnail, which is made to the cell's bounds and then
    // stretches with the cell when layoutScreen resizes it.
    auto cell = std::make_shared<Button>(Rect{0, 0, kMaxCell, kMaxCell});
    cell->setTag(static_cast<int>(i));
    cell->setBackgroundColor(Color::rgb(60, 60, 64));
    const auto& asset = mAssets[i];
    if (asset.kind == platform::photos::AssetKind::Photo) {
      const int pixels = static_cast<int>(kMaxCell * 2);
      // Asks for 240 by 240 pixels, 120 points doubled, rather than the full picture. When
      // decoding fails the cell stays a plain dark square that can still be picked.
      if (auto picture = platform::Image::decodeFileAtSize(library->root() / asset.relativePath,
                                                           pixels, pixels)) {
        // The picture fills its square; taps go to the cell under it.
        auto thumb = std::make_shared<platform::ui::ImageView>(cell->bounds());
        thumb->setImage(
            std::make_shared<platform::ui::UiImage>(std::move(*picture), asset.name(), 2));
        thumb->setContentMode(platform::ui::ContentMode::AspectFill);
        thumb->setClipsToBounds(true);
        thumb->setUserInteractionEnabled(false);
        thumb->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                                   platform::ui::AutoresizingFlexibleHeight);
        cell->addSubview(thumb);
      }
    } else {
      cell->setImage(platform::ui::UiImage::named("ic_play_mark"));  // a video: its play mark
    }
    // The handler keeps the index and not the asset, so mAssets must keep its order once the cells
    // are made.
    cell->addAction(platform::ui::TouchUpInside, [weak, i](platform::ui::Control&) {
      if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).pickAssetAtIndex(i);
    });
    mGrid->addSubview(cell);
    mCells.push_back(cell);
  }
  mContent->addSubview(mGrid);
}

void BWImagePickerController::layoutScreen() {
  if (!mContent || !mBar) return;
  const Rect screen = view()->bounds();
  if (mContent != view()) {
    // Centres the panel: 400 x 400 in a 1024 x 768 view starts at (312, 184). In a smaller view
    // the origin goes negative and the panel overhangs both sides equally.
    mContent->setFrame({(screen.size.width - preferredContentSize.width) / 2,
                        (screen.size.height - preferredContentSize.height) / 2,
                        preferredContentSize.width, preferredContentSize.height});
  }
  const Rect bounds = mContent->bounds();
  const double w = bounds.size.width;
  mBar->setFrame({0, 0, w, kBarHeight});
  // The back button's 68 points are left free on both sides, so the heading is centred on the bar
  // itself: 184 points wide when w is 320.
  constexpr double kSide = kBWBackButtonWidth + 4;
  mBack->setFrame({4, 0, kBWBackButtonWidth, kBarHeight});
  mHeading->setFrame({kSide, 0, std::max(0.0, w - 2 * kSide), kBarHeight});
  // 72 points square with the corner radius of 36 makes a circle; starting 100 above the bottom
  // leaves 28 points below it.
  if (mShoot) mShoot->setFrame({w / 2 - 36, bounds.size.height - 100, 72, 72});
  if (!mGrid) return;
  mGrid->setFrame({0, kBarHeight, w, std::max(0.0, bounds.size.height - kBarHeight)});
  // At least kColumns squares a row; a wider window adds columns rather than growing them.
  const int columns =
      std::max(kColumns, static_cast<int>(std::floor((w - kGap) / (kMaxCell + kGap))));
  // A row has one gap more than it has squares. For w = 320, floor(318 / 122) is 2, so the minimum
  // of 4 columns holds and a side is (320 - 10) / 4 = 77.5.
  const double side = std::max(1.0, (w - kGap * (columns + 1)) / columns);
  for (std::size_t i = 0; i < mCells.size(); ++i) {
    const double x = kGap + double(i % std::size_t(columns)) * (side + kGap);
    const double y = kGap + double(i / std::size_t(columns)) * (side + kGap);
    mCells[i]->setFrame({x, y, side, side});
  }
  // Rounds up so that a part-filled last row can be scrolled to: 9 cells in 4 columns give (9 + 3)
  // / 4 = 3 rows. No cells give 0 rows.
  const double rows = double((mCells.size() + std::size_t(columns) - 1) / std::size_t(columns));
  mGrid->setContentSize({w, kGap + rows * (side + kGap)});
}

void BWImagePickerController::pickAssetAtIndex(std::size_t index) {
  // With the camera as source mAssets is empty, so every index is ignored.
  if (index >= mAssets.size()) return;
  const auto& asset = mAssets[index];
  BWPickedMedia info;
  info.mediaType =
      asset.kind == platform::photos::AssetKind::Photo ? kBWMediaTypeImage : kBWMediaTypeMovie;
  info.assetURL = asset.url();
  // Without a library the pick is still reported, with its URL but an empty filePath.
  if (auto library = photoLibrary()) info.filePath = library->root() / asset.relativePath;
  // Keeps the picker alive until this method returns, as the delegate may release its last other
  // owner while dismissing it.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void BWImagePickerController::takePicture() {
  auto camera = platform::camera::deviceCamera();
  if (!camera) return;
  // assetURL and filePath stay empty for a camera picture; the delegate finds it in image.
  BWPickedMedia info;
  info.mediaType = kBWMediaTypeImage;
  info.image = camera->capture();
  if (!info.image) return;  // nothing taken: the picker stays for another try
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void BWImagePickerController::cancel() {
  // Held as in pickAssetAtIndex, here also across the picker's own dismissal.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) {
    d->imagePickerControllerDidCancel(*this);
  } else {
    dismissViewController(true);  // nobody to tell: it closes itself
  }
}
