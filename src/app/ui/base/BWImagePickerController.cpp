#include "app/ui/base/BWImagePickerController.h"

#include <mutex>

#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWAssetsLoader.h"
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

std::mutex gLibraryMutex;
std::shared_ptr<platform::photos::PhotoLibrary> gLibraryOverride;

constexpr double kBarHeight = 44;
constexpr int kColumns = 4;
constexpr double kGap = 2;

bool libraryExists(const platform::photos::PhotoLibrary& library) {
  std::error_code ec;
  return std::filesystem::is_directory(library.root(), ec);
}

}  // namespace

std::shared_ptr<platform::photos::PhotoLibrary> BWImagePickerController::photoLibrary() {
  {
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    if (gLibraryOverride) return gLibraryOverride;
  }
  return BWAssetsLoader::defaultAssetsLoader()->assetsLibrary();
}

void BWImagePickerController::setPhotoLibraryOverride(
    std::shared_ptr<platform::photos::PhotoLibrary> library) {
  std::lock_guard<std::mutex> lock(gLibraryMutex);
  gLibraryOverride = std::move(library);
}

bool BWImagePickerController::isSourceTypeAvailable(Source source) {
  if (source == Source::Camera) return platform::camera::deviceCamera() != nullptr;
  auto library = photoLibrary();
  return library && libraryExists(*library);
}

std::vector<std::string> BWImagePickerController::availableMediaTypes(Source source) {
  if (source == Source::Camera) {
    auto camera = platform::camera::deviceCamera();
    return camera ? camera->mediaTypes() : std::vector<std::string>{};
  }
  auto library = photoLibrary();
  if (!library || !libraryExists(*library)) return {};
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
  auto root = std::make_shared<View>(app ? app->screenBounds() : Rect{0, 0, 320, 568});
  root->setBackgroundColor(Color::rgb(20, 20, 22));
  setView(root);
}

void BWImagePickerController::viewDidLoad() {
  BWViewController::viewDidLoad();
  Rect bounds = view()->bounds();
  if (preferredContentSize.width > 0 && preferredContentSize.height > 0) {
    // The panel look: a dimmed screen, the picker in the middle.
    auto panel =
        std::make_shared<View>(Rect{(bounds.size.width - preferredContentSize.width) / 2,
                                    (bounds.size.height - preferredContentSize.height) / 2,
                                    preferredContentSize.width, preferredContentSize.height});
    panel->setOutlet("popover");
    panel->setClipsToBounds(true);
    panel->setCornerRadius(8);
    panel->setBackgroundColor(view()->backgroundColor());
    view()->setBackgroundColor(Color::rgb(0, 0, 0, 0.4));
    view()->addSubview(panel);
    mContent = panel;
    bounds = panel->bounds();
  } else {
    mContent = view();
  }
  // No status bar over the picker: its bar starts at the top.
  auto bar = std::make_shared<View>(Rect{0, 0, bounds.size.width, kBarHeight});
  bar->setBackgroundColor(Color::rgb(8, 133, 205));
  bar->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth);
  auto heading =
      std::make_shared<platform::ui::Label>(Rect{80, 0, bounds.size.width - 160, kBarHeight});
  heading->setText(BWLocalizedString("picker_title"));
  heading->setTextColor(Color::white());
  heading->setTextAlignment(platform::ui::TextAlignment::Center);
  heading->setFont(platform::Font{"Sans", 17, true});
  bar->addSubview(heading);
  auto cancelButton = std::make_shared<Button>(Rect{bounds.size.width - 80, 0, 80, kBarHeight});
  cancelButton->setTitle(BWLocalizedString("cancel"));
  cancelButton->setTitleColor(Color::white());
  cancelButton->setOutlet("btnCancel");
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  cancelButton->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).cancel();
  });
  bar->addSubview(cancelButton);
  mContent->addSubview(bar);

  if (mSource == Source::Camera) {
    auto shoot = std::make_shared<Button>(
        Rect{bounds.size.width / 2 - 36, bounds.size.height - 100, 72, 72});
    shoot->setBackgroundColor(Color::white());
    shoot->setCornerRadius(36);
    shoot->setBorder(Color::rgb(8, 133, 205), 4);
    shoot->setOutlet("btnShoot");
    shoot->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
      if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).takePicture();
    });
    mContent->addSubview(shoot);
    return;
  }
  buildLibraryGrid();
}

void BWImagePickerController::buildLibraryGrid() {
  const Rect bounds = mContent->bounds();
  auto library = photoLibrary();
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
        if (mAssets.size() >= kMaxShown) break;
      }
    }
  }
  mGrid = std::make_shared<platform::ui::ScrollView>(
      Rect{0, kBarHeight, bounds.size.width, bounds.size.height - kBarHeight});
  mGrid->setOutlet("pickerGrid");
  mGrid->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                             platform::ui::AutoresizingFlexibleHeight);
  const double side = (bounds.size.width - kGap * (kColumns + 1)) / kColumns;
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  for (std::size_t i = 0; i < mAssets.size(); ++i) {
    const double x = kGap + double(i % kColumns) * (side + kGap);
    const double y = kGap + double(i / kColumns) * (side + kGap);
    auto cell = std::make_shared<Button>(Rect{x, y, side, side});
    cell->setTag(static_cast<int>(i));
    cell->setBackgroundColor(Color::rgb(60, 60, 64));
    const auto& asset = mAssets[i];
    if (asset.kind == platform::photos::AssetKind::Photo) {
      const int pixels = static_cast<int>(side * 2);
      if (auto picture = platform::Image::decodeFileAtSize(library->root() / asset.relativePath,
                                                           pixels, pixels)) {
        // The picture fills its square; taps go to the cell under it.
        auto thumb = std::make_shared<platform::ui::ImageView>(cell->bounds());
        thumb->setImage(
            std::make_shared<platform::ui::UiImage>(std::move(*picture), asset.name(), 2));
        thumb->setContentMode(platform::ui::ContentMode::AspectFill);
        thumb->setClipsToBounds(true);
        thumb->setUserInteractionEnabled(false);
        cell->addSubview(thumb);
      }
    } else {
      cell->setImage(platform::ui::UiImage::named("ic_play_mark"));  // a video: its play mark
    }
    cell->addAction(platform::ui::TouchUpInside, [weak, i](platform::ui::Control&) {
      if (auto self = weak.lock()) static_cast<BWImagePickerController&>(*self).pickAssetAtIndex(i);
    });
    mGrid->addSubview(cell);
  }
  const double rows = double((mAssets.size() + kColumns - 1) / kColumns);
  mGrid->setContentSize({bounds.size.width, kGap + rows * (side + kGap)});
  mContent->addSubview(mGrid);
}

void BWImagePickerController::pickAssetAtIndex(std::size_t index) {
  if (index >= mAssets.size()) return;
  const auto& asset = mAssets[index];
  BWPickedMedia info;
  info.mediaType =
      asset.kind == platform::photos::AssetKind::Photo ? kBWMediaTypeImage : kBWMediaTypeMovie;
  info.assetURL = asset.url();
  if (auto library = photoLibrary()) info.filePath = library->root() / asset.relativePath;
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void BWImagePickerController::takePicture() {
  auto camera = platform::camera::deviceCamera();
  if (!camera) return;
  BWPickedMedia info;
  info.mediaType = kBWMediaTypeImage;
  info.image = camera->capture();
  if (!info.image) return;  // nothing taken: the picker stays for another try
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void BWImagePickerController::cancel() {
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) {
    d->imagePickerControllerDidCancel(*this);
  } else {
    dismissViewController(true);  // nobody to tell: it closes itself
  }
}
