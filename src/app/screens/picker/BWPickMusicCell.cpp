/*
 * Shows one song and works in one of two modes that share the button btnRadio: a tick that follows
 * the row's selection, or a remove button that asks for confirmation first. setCanRemoved chooses
 * the mode and has to come before setMusic, which reads it to decide on the button's visibility
 * and the playing mark. Long presses and confirmed removals go to the delegate with the cell
 * itself, from which the song can be read. The cell deletes and plays nothing.
 */
#include "app/screens/picker/BWPickMusicCell.h"

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/media/BWMusicPlayer.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/ui/dialogs/AlertView.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kRowHeight = 57;
constexpr double kCoverSide = 45;
constexpr double kRadioSide = 44;
}  // namespace

void BWPickMusicCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  mLongPress = std::make_shared<ui::LongPressGestureRecognizer>();
  // Weak, because the cell holds the recogniser that holds this handler.
  std::weak_ptr<ui::View> weak = weak_from_this();
  mLongPress->setHandler([weak](ui::GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<BWPickMusicCell>(weak.lock())) self->longPressView(g);
  });
  addGestureRecognizer(mLongPress);
  // The tick shows the selection; the row itself is not highlighted.
  showsSelection = false;
  // Hidden until setPlaying says otherwise; setMusic calls that in remove mode only.
  if (auto playing = imgPlaying.lock()) playing->setHidden(true);
  if (auto radio = btnRadio.lock()) radio->setUserInteractionEnabled(false);
}

void BWPickMusicCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  // The fixed row height stands in while the content view has no height yet, which keeps the text
  // heights below from becoming negative.
  const double h = b.size.height > 0 ? b.size.height : kRowHeight;
  if (auto cover = imgCover.lock())
    cover->setFrame({10, (h - kCoverSide) / 2, kCoverSide, kCoverSide});
  const double textX = 10 + kCoverSide + 10;
  // For a width of 320 the text starts at 65 and is 320 - 65 - 44 - 30 = 181 wide. It ends at 246,
  // the playing mark covers 248 to 264, and the button starts at 270.
  const double textW = std::max(0.0, b.size.width - textX - kRadioSide - 30);
  if (auto title = lblTitle.lock()) title->setFrame({textX, 8, textW, h / 2 - 6});
  if (auto artist = lblArtist.lock()) artist->setFrame({textX, h / 2 + 2, textW, h / 2 - 10});
  if (auto playing = imgPlaying.lock())
    playing->setFrame({textX + textW + 2, (h - 16) / 2, 16, 16});
  if (auto radio = btnRadio.lock()) {
    // The remove button lies on the cell itself, the tick in the content view: both at the end.
    const ui::Rect owner = radio->superview() == this ? bounds() : b;
    radio->setFrame(
        {owner.size.width - kRadioSide - 6, (h - kRadioSide) / 2, kRadioSide, kRadioSide});
  }
}

void BWPickMusicCell::setCanRemoved(bool canRemoved) {
  mCanRemoved = canRemoved;
  auto radio = btnRadio.lock();
  if (!radio) return;
  // A reused cell may get this call many times. Without the clearing, the actions would pile up
  // and one tap would open several alerts.
  radio->removeAllTargets();
  if (canRemoved) {
    radio->setUserInteractionEnabled(true);
    radio->setImage(ui::UiImage::named("ic_tbl_stop"), ui::StateNormal);
    std::weak_ptr<ui::View> weak = weak_from_this();
    radio->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickMusicCell>(weak.lock())) self->clickRemoved();
    });
    // Onto the cell itself: a tap on it is the button's, not the row's.
    if (radio->superview() != this) {
      // The local strong pointer keeps the button alive while it has no superview; the outlet
      // alone is weak.
      radio->removeFromSuperview();
      addSubview(radio);
    }
  } else {
    radio->setUserInteractionEnabled(false);
  }
  // The button's frame depends on its superview, which may just have changed.
  setNeedsLayout();
}

void BWPickMusicCell::setSelected(bool selected, bool animated) {
  TableViewCell::setSelected(selected, animated);
  // In remove mode the button is no tick, so selecting the row must not change its look.
  if (mCanRemoved) return;
  if (auto radio = btnRadio.lock()) radio->setSelected(selected);
}

void BWPickMusicCell::setMusic(const BWMediaItemPtr& music) {
  mMusic = music;
  if (!music) return;
  if (auto title = lblTitle.lock()) title->setText(BWDisplayText(music->name()));
  if (auto artist = lblArtist.lock()) artist->setText(BWDisplayText(music->artist()));
  if (auto cover = imgCover.lock()) {
    auto image = BWUiImageOf(music->thumbnail(), "cover");
    // A song without a usable thumbnail gets the general music picture, which also replaces the
    // cover of the song the cell showed before.
    cover->setImage(image ? image : ui::UiImage::named("ic_content_music"));
  }
  if (mCanRemoved) {
    // Songs from the system's own source offer no removal. The value is set both ways, so a cell
    // reused for a local song shows its button again.
    if (auto radio = btnRadio.lock()) radio->setHidden(music->isSystemSource());
    setPlaying(music->playing());
  }
}

void BWPickMusicCell::setPlaying(bool playing) {
  mPlaying = playing;
  // The mark needs both the flag and a running player: with the player paused, setPlaying(true)
  // leaves playing() true but the mark hidden. The player is asked only at this moment, so a pause
  // or resume shows after the next call.
  if (auto mark = imgPlaying.lock())
    mark->setHidden(!(playing && BWMusicPlayer::defaultMusicPlayer().isPlaying()));
}

// Only asks; the delegate hears of it from the delete button's handler, and cancel has no handler
// at all.
void BWPickMusicCell::clickRemoved() {
  std::weak_ptr<ui::View> weak = weak_from_this();
  auto alert = AlertView::make();
  // Said as what it is: the song's file leaves this computer (to the trash where there is one).
  alert->setMessage(ui::formatLocalized(BWLocalizedString("are_you_sure_to_delete_music"),
                                        {BWDisplayText(mMusic ? mMusic->name() : std::nullopt)}));
  alert->setDestructiveButtonIndex(alert->addButtonWithTitle(
      BWLocalizedString("delete"),
      [weak](const std::any&) {
        // The alert can outlast the cell. If the cell is gone by the time the user confirms,
        // nothing is reported.
        auto self = std::static_pointer_cast<BWPickMusicCell>(weak.lock());
        if (!self) return;
        if (auto d = self->delegate.lock()) d->pickMusicCellButtonClicked(*self);
      },
      {}));
  alert->setCancelButtonIndex(alert->addButtonWithTitle(BWLocalizedString("cancel")));
  alert->show();
}

void BWPickMusicCell::longPressView(ui::GestureRecognizer& recognizer) {
  // One press asks once, when it has just begun.
  if (recognizer.state() != ui::GestureState::Began) return;
  if (auto d = delegate.lock()) d->pickMusicCellLongPressed(*this);
}

void BWRegisterPickMusicCellNib() {
  ui::Storyboard::shared().registerNib(BWPickMusicCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWPickMusicCell>();
    cell->setFrame({0, 0, 320, kRowHeight});
    auto cover = std::make_shared<ui::ImageView>();
    cover->setOutlet("imgCover");
    cover->setContentMode(ui::ContentMode::AspectFill);
    // AspectFill lets a cover that is not square reach beyond its frame; clipping cuts it to the
    // square and to the rounded corners.
    cover->setClipsToBounds(true);
    cover->setCornerRadius(3);
    cell->contentView()->addSubview(cover);
    cell->imgCover = cover;
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setFont(platform::Font{"Sans", 15, false});
    cell->contentView()->addSubview(title);
    cell->lblTitle = title;
    auto artist = std::make_shared<ui::Label>();
    artist->setOutlet("lblArtist");
    artist->setFont(platform::Font{"Sans", 12, false});
    artist->setTextColor(ui::Color::rgb(140, 140, 146));
    cell->contentView()->addSubview(artist);
    cell->lblArtist = artist;
    auto playing = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_music_playing"));
    playing->setOutlet("imgPlaying");
    cell->contentView()->addSubview(playing);
    cell->imgPlaying = playing;
    auto radio = BWMakePickerRadio("btnRadio");
    // Starts in the content view as a tick; setCanRemoved(true) later moves it onto the cell.
    cell->contentView()->addSubview(radio);
    cell->btnRadio = radio;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
