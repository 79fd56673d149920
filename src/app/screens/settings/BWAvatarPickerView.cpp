/*
 * Builds the avatar panel in code and runs it. The factories in registerNibs make a phone or a
 * tablet panel and its cells; awakeFromNib then calls setupUi, which skins the panel and makes it
 * the grid's data source and delegate. From there the grid asks the panel for cells, and taps on a
 * cell or a button go out through the weak delegate. Grid items count from 0 and avatars from 1,
 * so the picture name, the cell's tag and the reported icon all add one.
 */
#include "app/screens/settings/BWAvatarPickerView.h"

#include <string>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/base/BWImagePickerController.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kMargin = 10;
constexpr double kButtonHeight = 40;

// On the phone the grid is 2 * 50 + 10 = 110 high, from y 15 to 125, and the buttons start at 215
// - 10 - 40 - 5 = 160. On the tablet the grid ends at 185 and the buttons start at 210. A change
// to an item side, the line gap or a panel height must keep the grid above the buttons.
std::shared_ptr<ui::View> buildPanel(bool pad) {
  const double width = pad ? 768 : 320, height = pad ? 265 : 215;
  auto panel = std::make_shared<BWAvatarPickerView>(ui::Rect{0, 0, width, height}, pad);
  panel->setClipsToBounds(true);
  auto background = std::make_shared<ui::ImageView>(ui::Rect{0, 0, width, height});
  background->setOutlet("imgBackground");
  background->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  panel->addSubview(background);
  // The outlets are weak: once the local pointers are gone, the subview tree is what keeps these
  // views alive.
  panel->imgBackground = background;

  // The grid at the top, the two buttons side by side at the foot.
  const double grid = pad ? 2 * BWAvatarPickerView::kItemSidePad + BWAvatarPickerView::kLineGap
                          : 2 * BWAvatarPickerView::kItemSide + BWAvatarPickerView::kLineGap;
  auto collection = std::make_shared<ui::CollectionView>(
      ui::Rect{kMargin, kMargin + 5, width - 2 * kMargin, grid}, ui::FlowLayout{});
  collection->setOutlet("collectionView");
  collection->setAutoresizingMask(ui::AutoresizingFlexibleWidth |
                                  ui::AutoresizingFlexibleBottomMargin);
  collection->setBackgroundColor(ui::Color::clear());
  panel->addSubview(collection);
  panel->collectionView = collection;

  // Three margins: left, middle and right. At width 320 each button is (320 - 30) / 2 = 145 wide,
  // and the album's runs from 165 to 310.
  const double half = (width - 3 * kMargin) / 2;
  const double y = height - kMargin - kButtonHeight - 5;
  auto makeButton = [&](const char* outlet, double x) {
    auto b = std::make_shared<ui::Button>(ui::Rect{x, y, half, kButtonHeight});
    b->setOutlet(outlet);
    b->setTitleColor(ui::Color::rgb(51, 51, 51));
    b->setFont(platform::Font{"Sans", 15, false});
    panel->addSubview(b);
    return b;
  };
  auto camera = makeButton("btnCamera", kMargin);
  camera->setAutoresizingMask(ui::AutoresizingFlexibleRightMargin | ui::AutoresizingFlexibleWidth |
                              ui::AutoresizingFlexibleTopMargin);
  auto album = makeButton("btnAlbum", 2 * kMargin + half);
  album->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleWidth |
                             ui::AutoresizingFlexibleTopMargin);
  // The panel holds the buttons and they hold their actions, so a strong pointer here would be a
  // cycle that keeps the panel alive for good.
  std::weak_ptr<ui::View> weak = panel;
  camera->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto p = std::static_pointer_cast<BWAvatarPickerView>(weak.lock())) p->clickCamera();
  });
  album->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto p = std::static_pointer_cast<BWAvatarPickerView>(weak.lock())) p->clickAlbum();
  });
  panel->btnCamera = camera;
  panel->btnAlbum = album;
  // Only a device with a camera offers taking the picture; without one the album's button
  // takes the whole row.
  if (!BWImagePickerController::isSourceTypeAvailable(BWImagePickerController::Source::Camera)) {
    camera->setHidden(true);
    album->setFrame({kMargin, y, width - 2 * kMargin, kButtonHeight});
    album->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin);
  }
  return panel;
}

// Starts at the phone's 50 points; layoutSubviews resizes the picture where the grid makes the
// cell 80.
std::shared_ptr<ui::View> buildCell() {
  auto cell = std::make_shared<BWAvatarPickerCell>();
  cell->setFrame({0, 0, 50, 50});
  auto image = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 50, 50});
  image->setOutlet("imgAvatar");
  image->setContentMode(ui::ContentMode::AspectFit);
  cell->contentView()->addSubview(image);
  cell->imgAvatar = image;
  return cell;
}

}  // namespace

void BWAvatarPickerCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  if (auto image = imgAvatar.lock()) image->setFrame(contentView()->bounds());
}

BWAvatarPickerView::BWAvatarPickerView(ui::Rect frame, bool pad) : View(frame), mPad(pad) {}

void BWAvatarPickerView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

// May run again: pictures and titles are set anew, but the grid is wired once. mSetUp stays false
// while the grid outlet is empty, so a later call can still wire it. The panel must already be
// held by a shared_ptr, because of shared_from_this, so the constructor cannot call this.
void BWAvatarPickerView::setupUi() {
  if (auto background = imgBackground.lock()) {
    background->setImage(ui::UiImage::named("bg_dialog_light_gray")->stretchable(0, 10));
  }
  auto style = [](const std::shared_ptr<ui::Button>& b, const char* key) {
    if (!b) return;
    b->setBackgroundImage(ui::UiImage::named("bg_btn_white")->stretchable(4, 4), ui::StateNormal);
    b->setTitle(BWLocalizedString(key));
  };
  style(btnCamera.lock(), "capture");
  style(btnAlbum.lock(), "album");
  auto grid = collectionView.lock();
  if (!grid || mSetUp) return;
  mSetUp = true;
  grid->registerCell(BWAvatarPickerCell::kNibName, [] {
    auto cell =
        BWUtils::loadNibNamedAs<ui::CollectionReusableView>(BWAvatarPickerCell::kNibName, nullptr);
    return cell ? cell : std::static_pointer_cast<ui::CollectionReusableView>(buildCell());
  });
  ui::FlowLayout layout;
  // As built, the phone's grid is 300 wide and holds five items a row (5 * 50 + 4 * 10 = 290), so
  // the eight split 5 and 3. The tablet's 748 holds seven (7 * 80 + 6 * 20 = 680), so they split 7
  // and 1. Either way that is the two rows buildPanel leaves room for; with scrolling off, a third
  // could not be reached.
  const double side = mPad ? kItemSidePad : kItemSide;
  layout.itemSize = {side, side};
  layout.minimumInteritemSpacing = mPad ? kItemGapPad : kItemGap;
  layout.minimumLineSpacing = kLineGap;
  layout.headerReferenceSize = {};
  // Every row but the last centred; the last starts at the left edge.
  layout.commonRowAlignment = ui::RowAlignment::Center;
  layout.lastRowAlignment = ui::RowAlignment::Left;
  grid->setLayout(layout);
  grid->scrollEnabled = false;
  auto self = std::static_pointer_cast<BWAvatarPickerView>(shared_from_this());
  grid->setCollectionDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  grid->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
}

std::shared_ptr<ui::CollectionViewCell> BWAvatarPickerView::collectionViewCellForItemAtIndexPath(
    ui::CollectionView& grid, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWAvatarPickerCell>(
      grid.dequeueReusableCell(BWAvatarPickerCell::kNibName, ip));
  // The dynamic cast gives null for a cell of another class too. The static cast here holds
  // because buildCell makes only this class.
  if (!cell) cell = std::static_pointer_cast<BWAvatarPickerCell>(buildCell());
  cell->setTag(ip.item() + 1);
  // Item 0 on the phone shows "ic_avatar_1"; item 7 on the tablet shows "ic_avatar_ipad_8".
  const std::string name =
      std::string(mPad ? "ic_avatar_ipad_" : "ic_avatar_") + std::to_string(ip.item() + 1);
  if (auto image = cell->imgAvatar.lock()) image->setImage(ui::UiImage::named(name));
  return cell;
}

bool BWAvatarPickerView::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&,
                                                                   ui::IndexPath) {
  return true;
}

void BWAvatarPickerView::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& grid,
                                                                ui::IndexPath ip) {
  // The panel keeps no selection: the choice is reported and the grid stays as it was.
  grid.deselectItemAtIndexPath(ip, false);
  // Keeps the reported icon within 1 to 8; a negative item would otherwise turn into a huge
  // unsigned number.
  if (ip.item() < 0 || ip.item() >= kIconCount) return;
  // The delegate may let go of the panel during the call; this keeps it alive until the call
  // returns.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->avatarPickerSelectedIcon(*this, std::uint32_t(ip.item() + 1));
}

void BWAvatarPickerView::clickCamera() {
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->avatarPickerClickedCamera(*this);
}

void BWAvatarPickerView::clickAlbum() {
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->avatarPickerClickedAlbum(*this);
}

void BWAvatarPickerView::registerNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(
      kNibName, [](void*) { return std::vector<std::shared_ptr<ui::View>>{buildPanel(false)}; });
  // The "_ipad" suffix is what selects the tablet layout: the loader's name decides the flag given
  // to buildPanel, and setupUi later reads it from mPad.
  board.registerNib(std::string(kNibName) + "_ipad",
                    [](void*) { return std::vector<std::shared_ptr<ui::View>>{buildPanel(true)}; });
  board.registerNib(BWAvatarPickerCell::kNibName,
                    [](void*) { return std::vector<std::shared_ptr<ui::View>>{buildCell()}; });
}
