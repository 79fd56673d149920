/*
 * Fills and lays out the two kinds of row in a file list. The builders at the end create a cell
 * with its subviews and set its weak outlets; awakeFromNib runs setupUi, which gathers the outlets
 * in the content view, and layoutSubviews places them there from fixed margins. The remove mode
 * and the delegate have to be set before setItem, which reads both to decide on the tick. The
 * picked state belongs to the delegate: a file cell merely shows the answer it got.
 */
#include "app/screens/picker/BWPickFileCell.h"

#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kIconSide = 40;
constexpr double kRadioSide = 44;
}  // namespace

// --- BWPickFileCell ---

void BWPickFileCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setupUi();
}

// Meant to run once per cell: every call attaches another long-press recogniser, whereas the
// moving of the views can be repeated without effect.
void BWPickFileCell::setupUi() {
  mLongPress = std::make_shared<ui::LongPressGestureRecognizer>();
  // The cell holds the recogniser and the recogniser holds this handler, so a strong capture would
  // keep the cell alive for ever.
  std::weak_ptr<ui::View> weak = weak_from_this();
  mLongPress->setHandler([weak](ui::GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<BWPickFileCell>(weak.lock())) self->longPressView(g);
  });
  addGestureRecognizer(mLongPress);
  // The mark only displays the pick. With interaction off, a tap on it is left to the row.
  if (auto radio = btnRadio.lock()) radio->setUserInteractionEnabled(false);
  // The builder adds these three to the cell itself, but layoutSubviews computes their frames in
  // the content view's coordinates. The list's strong pointers keep each view alive between
  // removal and re-adding, since the outlets are weak.
  for (const std::shared_ptr<ui::View>& v :
       {std::shared_ptr<ui::View>(imgCover.lock()), std::shared_ptr<ui::View>(lblTitle.lock()),
        std::shared_ptr<ui::View>(lblArtist.lock())}) {
    if (v && v->superview() != contentView()) {
      v->removeFromSuperview();
      contentView()->addSubview(v);
    }
  }
  selectedBackgroundColor = ui::Color::rgb(217, 217, 217);
}

void BWPickFileCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double h = b.size.height;
  if (auto cover = imgCover.lock())
    cover->setFrame({10, (h - kIconSide) / 2, kIconSide, kIconSide});
  const double textX = 10 + kIconSide + 10;
  // For a width of 320 the text starts at 60 and is 320 - 60 - 44 - 20 = 196 wide, so it ends at
  // 256, 10 before the mark at 266. The maximum keeps a very narrow row from giving a negative
  // width.
  const double textW = std::max(0.0, b.size.width - textX - kRadioSide - 20);
  if (auto title = lblTitle.lock()) title->setFrame({textX, 7, textW, h / 2 - 5});
  if (auto size = lblArtist.lock()) size->setFrame({textX, h / 2 + 2, textW, h / 2 - 9});
  if (auto radio = btnRadio.lock())
    radio->setFrame({b.size.width - kRadioSide - 10, (h - kRadioSide) / 2, kRadioSide, kRadioSide});
}

// Call it before setItem: in remove mode setItem does not ask for the tick, so a cell switched
// back needs setItem again to get a current one.
void BWPickFileCell::setCanRemoved(bool canRemoved) {
  mCanRemoved = canRemoved;
  if (auto radio = btnRadio.lock()) {
    radio->setHidden(canRemoved);
    radio->setUserInteractionEnabled(false);
  }
}

void BWPickFileCell::setItem(const BWFileItemPtr& item) {
  mItem = item;
  if (!item) return;
  if (auto title = lblTitle.lock()) title->setText(BWDisplayText(item->name()));
  if (auto size = lblArtist.lock()) size->setText(BWString::stringOfFileSize(item->fileSize()));
  const std::string path = item->filePath().value_or("");
  if (auto cover = imgCover.lock())
    cover->setImageUrl(BWFileURL(BWUtils::absolutePath(path)), BWFileIconImage(path));
  if (mCanRemoved) return;
  // Asked with the path as stored, not the absolute one used for the picture, because the delegate
  // knows files by that path. Asking on each setItem replaces the tick a reused cell had for its
  // previous file.
  if (auto d = delegate.lock()) {
    if (auto radio = btnRadio.lock()) radio->setSelected(d->isSelected(path));
  }
}

// --- BWPickFolderCell ---

void BWPickFolderCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setupUi();
}

void BWPickFolderCell::setupUi() {
  for (const std::shared_ptr<ui::View>& v : {std::shared_ptr<ui::View>(imgThumbnail.lock()),
                                             std::shared_ptr<ui::View>(lblTitle.lock())}) {
    if (v && v->superview() != contentView()) {
      v->removeFromSuperview();
      contentView()->addSubview(v);
    }
  }
  selectedBackgroundColor = ui::Color::rgb(217, 217, 217);
}

void BWPickFolderCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double h = b.size.height;
  if (auto image = imgThumbnail.lock())
    image->setFrame({10, (h - kIconSide) / 2, kIconSide, kIconSide});
  // The title starts at 10 + 40 + 10 = 60 and leaves 10 free at the end: 250 wide in a row of 320.
  if (auto title = lblTitle.lock()) title->setFrame({60, 0, std::max(0.0, b.size.width - 70), h});
}

// A null folder blanks the title; the picture is the same for all folders and stays as the builder
// set it.
void BWPickFolderCell::setItem(const BWFolderPtr& folder) {
  mItem = folder;
  if (auto title = lblTitle.lock())
    title->setText(folder ? BWDisplayText(folder->name()) : std::string());
}

void BWRegisterPickFileCellNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWPickFileCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWPickFileCell>();
    cell->setFrame({0, 0, 320, BWPickFileCell::kRowHeight});
    auto cover = std::make_shared<ui::ImageView>();
    cover->setOutlet("imgCover");
    cover->setContentMode(ui::ContentMode::AspectFit);
    cell->addSubview(cover);
    cell->imgCover = cover;
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setFont(platform::Font{"Sans", 15, false});
    title->setLineBreak(ui::LineBreak::TruncateMiddle);
    cell->addSubview(title);
    cell->lblTitle = title;
    auto size = std::make_shared<ui::Label>();
    size->setOutlet("lblArtist");
    size->setFont(platform::Font{"Sans", 12, false});
    size->setTextColor(ui::Color::rgb(140, 140, 146));
    cell->addSubview(size);
    cell->lblArtist = size;
    auto radio = BWMakePickerRadio("btnRadio");
    // Goes straight into the content view, as setupUi does not move this outlet.
    cell->contentView()->addSubview(radio);
    cell->btnRadio = radio;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
  board.registerNib(BWPickFolderCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWPickFolderCell>();
    cell->setFrame({0, 0, 320, BWPickFileCell::kRowHeight});
    auto image = std::make_shared<ui::ImageView>(ui::UiImage::named("ico_folder_large"));
    image->setOutlet("imgThumbnail");
    image->setContentMode(ui::ContentMode::AspectFit);
    cell->addSubview(image);
    cell->imgThumbnail = image;
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setFont(platform::Font{"Sans", 15, false});
    cell->addSubview(title);
    cell->lblTitle = title;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
