/*
 * Builds and runs the three views of the asset grid: a group header, a camera tile and an asset
 * cell. BWRegisterPickerAssetCellNibs registers a builder for each under its nib name, so it must
 * run before one is loaded by that name. The builders create the subviews and store them as weak
 * outlets; the view tree owns them, and the methods lock an outlet before using it. Frames come
 * from layoutSubviews, while setGroup and setAssetItem fill in the content. Taps and long presses
 * are passed on to a weakly held delegate, which decides what they do.
 */
#include "app/screens/picker/BWPickerAssetCells.h"

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/pictures/BWContentImages.h"
#include "app/ui/views/BWAccentColor.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// Used for both the button and the title's width, so that the two cannot overlap.
constexpr double kSelectAllWidth = 90;
constexpr double kRadioSide = 24;
}  // namespace

// --- BWPickerAssetSection ---

void BWPickerAssetSection::awakeFromNib() {
  CollectionReusableView::awakeFromNib();
  if (auto button = lblButton.lock())
    button->setTitle(BWLocalizedString("select_all"), ui::StateNormal);
}

void BWPickerAssetSection::layoutSubviews() {
  CollectionReusableView::layoutSubviews();
  const ui::Rect b = bounds();
  if (auto header = btnHeader.lock()) header->setFrame(b);
  constexpr double kDisclosureWidth = 18;
  if (auto disclosure = lblDisclosure.lock())
    disclosure->setFrame({8, 0, kDisclosureWidth, b.size.height});
  // For a header 320 wide the title starts at 28 and is 320 - 90 - 20 - 18 = 192 wide, ending at
  // 220, 10 short of the button at 230. In a very narrow header the width stops at 0 instead of
  // going negative.
  if (auto title = lblTitle.lock())
    title->setFrame({10 + kDisclosureWidth, 0,
                     std::max(0.0, b.size.width - kSelectAllWidth - 20 - kDisclosureWidth),
                     b.size.height});
  if (auto button = lblButton.lock())
    button->setFrame({b.size.width - kSelectAllWidth, 0, kSelectAllWidth, b.size.height});
}

// The texts are worked out once, here; when the group opens, closes or changes size, setGroup has
// to be called again to show it. A null group blanks both labels.
void BWPickerAssetSection::setGroup(const BWGroupPtr& group) {
  mGroup = group;
  // Whether the album is open or closed shows beside its name: a closed one is not empty.
  if (auto disclosure = lblDisclosure.lock())
    disclosure->setText(!group ? "" : group->extended() ? "\u25BE" : "\u25B8");
  if (auto title = lblTitle.lock()) {
    // A group titled "Holiday" with 12 assets reads "Holiday (12)". The count covers all its
    // children, whether the group is open or closed.
    title->setText(group ? ui::formatLocalized(
                               "%@ (%d)", {BWDisplayText(group->title()),
                                           static_cast<std::int64_t>(group->numberOfChildren())})
                         : std::string());
  }
}

void BWPickerAssetSection::clickSelectAll() {
  if (auto d = delegate.lock()) d->pickerAssetSectionSelectedAll(*this);
}

void BWPickerAssetSection::clickMe() {
  if (auto d = delegate.lock()) d->pickerAssetSectionClicked(*this);
}

// --- BWAssetCamCell ---

void BWAssetCamCell::awakeFromNib() {
  CollectionViewCell::awakeFromNib();
  if (auto cam = imgCam.lock())
    cam->setImage(ui::UiImage::named(BWUtils::isPad() ? "ic_camera_ipad" : "ic_camera_iphone"));
}

void BWAssetCamCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  if (auto cam = imgCam.lock()) cam->setFrame(contentView()->bounds());
}

// --- BWPickerAssetCell ---

void BWPickerAssetCell::awakeFromNib() {
  CollectionViewCell::awakeFromNib();
  setupUi();
}

// Attaches the long press to the thumbnail, so the outlet must be set before this runs; without it
// the cell has no recognizer and longPressGesture returns null. Each call adds another recognizer,
// so it belongs in awakeFromNib and not in the code that runs on reuse.
void BWPickerAssetCell::setupUi() {
  auto thumbnail = imgThumbnail.lock();
  if (!thumbnail) return;
  mLongPress = std::make_shared<ui::LongPressGestureRecognizer>();
  // The cell keeps the recognizer, and the recognizer keeps this handler; a strong pointer here
  // would close the circle and the cell would never be freed.
  std::weak_ptr<ui::View> weak = weak_from_this();
  mLongPress->setHandler([weak](ui::GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<BWPickerAssetCell>(weak.lock()))
      self->longPressView(g);
  });
  thumbnail->addGestureRecognizer(mLongPress);
}

void BWPickerAssetCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  if (auto thumbnail = imgThumbnail.lock()) thumbnail->setFrame(b);
  // In a 78 by 78 cell the mark sits at x = 78 - 24 - 3 = 51 and y = 3, in the top right corner;
  // the video strip below takes the bottom 18, from y = 60.
  if (auto radio = imgRadio.lock())
    radio->setFrame({b.size.width - kRadioSide - 3, 3, kRadioSide, kRadioSide});
  if (auto video = pannelVideo.lock()) video->setFrame({0, b.size.height - 18, b.size.width, 18});
}

void BWPickerAssetCell::prepareForReuse() {
  CollectionViewCell::prepareForReuse();
  // Hidden until setAssetItem has looked at the next item, so a recycled video cell does not show
  // its strip on a photo.
  if (auto video = pannelVideo.lock()) video->setHidden(true);
}

void BWPickerAssetCell::setSelected(bool selected) {
  CollectionViewCell::setSelected(selected);
  // The highlighted state picks between the two radio images set in the builder, so the mark
  // follows the grid's own selection.
  if (auto radio = imgRadio.lock()) radio->setHighlighted(selected);
}

void BWPickerAssetCell::setAssetItem(const BWAssetItemPtr& item) {
  mItem = item;
  if (!item) return;
  const std::string url = item->assetURL().value_or("");
  if (auto thumbnail = imgThumbnail.lock()) thumbnail->setImageUrl(url, BWFileIconImage(url));
  // Takes the mark from the item's tick, not from the cell's selection, so a recycled cell shows
  // the state of its new item at once.
  if (auto radio = imgRadio.lock()) radio->setHighlighted(item->selectedForUi());
  // The test is for a photo, so an item of any other kind gets the video strip.
  if (auto video = pannelVideo.lock())
    video->setHidden(dynamic_cast<BWPhotoItem*>(item.get()) != nullptr);
}

// A long press goes through several states and may call this for each; the later ones are ignored,
// so holding or moving the finger does not ask again.
void BWPickerAssetCell::longPressView(ui::GestureRecognizer& recognizer) {
  // One press asks once, when it has just begun.
  if (recognizer.state() != ui::GestureState::Began) return;
  if (auto d = delegate.lock()) d->pickerAssetCellLongPressed(*this);
}

void BWRegisterPickerAssetCellNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWPickerAssetSection::kNibName, [](void*) {
    auto header = std::make_shared<BWPickerAssetSection>();
    // A starting size; layoutSubviews places the subviews from whatever bounds the header is given
    // later.
    header->setFrame({0, 0, 320, 44});
    header->setBackgroundColor(ui::Color::rgb(236, 238, 241));
    // The header owns the controls and they own their actions, so the actions hold the header
    // weakly to avoid a cycle.
    std::weak_ptr<ui::View> weak = header;
    auto control = std::make_shared<ui::Control>();
    control->setOutlet("btnHeader");
    control->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickerAssetSection>(weak.lock())) self->clickMe();
    });
    header->addSubview(control);
    header->btnHeader = control;
    auto disclosure = std::make_shared<ui::Label>();
    disclosure->setOutlet("lblDisclosure");
    disclosure->setFont(platform::Font{"Sans", 14, false});
    disclosure->setTextColor(ui::Color::rgb(70, 74, 80));
    // The labels lie over btnHeader; with interaction off, a tap on the arrow or the name reaches
    // the control beneath and opens or closes the group.
    disclosure->setUserInteractionEnabled(false);
    header->addSubview(disclosure);
    header->lblDisclosure = disclosure;
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setFont(platform::Font{"Sans", 14, true});
    title->setTextColor(ui::Color::rgb(70, 74, 80));
    title->setUserInteractionEnabled(false);
    header->addSubview(title);
    header->lblTitle = title;
    auto button = std::make_shared<ui::Button>();
    button->setOutlet("lblButton");
    button->setTitleColor(BWAccentColor());
    button->setFont(platform::Font{"Sans", 14, false});
    button->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickerAssetSection>(weak.lock()))
        self->clickSelectAll();
    });
    // Added after the full-size control, so it lies on top and taps in the right-hand 90 points
    // select all instead of toggling the group.
    header->addSubview(button);
    header->lblButton = button;
    return std::vector<std::shared_ptr<ui::View>>{header};
  });
  board.registerNib(BWAssetCamCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWAssetCamCell>();
    cell->setFrame({0, 0, 78, 78});
    cell->setBackgroundColor(ui::Color::rgb(60, 64, 70));
    auto cam = std::make_shared<ui::ImageView>();
    cam->setOutlet("imgCam");
    cam->setContentMode(ui::ContentMode::Center);
    cell->contentView()->addSubview(cam);
    cell->imgCam = cam;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
  board.registerNib(BWPickerAssetCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWPickerAssetCell>();
    cell->setFrame({0, 0, 78, 78});
    cell->setBackgroundColor(ui::Color::rgb(225, 227, 230));
    auto thumbnail = std::make_shared<ui::ImageView>();
    thumbnail->setOutlet("imgThumbnail");
    thumbnail->setContentMode(ui::ContentMode::AspectFill);
    // Aspect fill lets a picture that is not square run past the tile's edges; clipping keeps it
    // off the neighbouring cells.
    thumbnail->setClipsToBounds(true);
    cell->contentView()->addSubview(thumbnail);
    cell->imgThumbnail = thumbnail;
    auto video = std::make_shared<ui::View>();
    video->setOutlet("pannelVideo");
    video->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.45));
    // Lets a press on the strip through to the thumbnail, which carries the long press recognizer.
    video->setUserInteractionEnabled(false);
    auto mark = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_video_mark"));
    // The icon and the duration label get fixed frames here because layoutSubviews moves just the
    // strip that holds them. The label runs from 20 to 74, inside a tile 78 wide.
    mark->setFrame({4, 2, 14, 14});
    video->addSubview(mark);
    auto duration = std::make_shared<ui::Label>(ui::Rect{20, 0, 54, 18});
    duration->setOutlet("lblDuration");
    duration->setTextColor(ui::Color::white());
    duration->setFont(platform::Font{"Sans", 10, false});
    video->addSubview(duration);
    cell->contentView()->addSubview(video);
    cell->pannelVideo = video;
    cell->lblDuration = duration;
    auto radio = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_radio_normal"));
    radio->setOutlet("imgRadio");
    radio->setHighlightedImage(ui::UiImage::named("ic_radio_checked"));
    radio->setUserInteractionEnabled(false);
    // Added last, so that the mark is drawn above the thumbnail and the video strip.
    cell->contentView()->addSubview(radio);
    cell->imgRadio = radio;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
