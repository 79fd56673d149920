/*
 * Each row's remove button leads through its cell's clickRemove to the panel's
 * selectedCellRemoved, which unselects the entry, drops it from the panel's list and the table,
 * rewrites the count and size line and then informs the panel's delegate. That optional list is
 * the one state behind everything shown: the table asks for its rows from it, and informationText
 * sums it up. Cells hold a single entry and turn it into picture, title and status.
 * BWRegisterSelectedViewNibs builds both views in code and has to run before either is loaded by
 * name.
 */
#include "app/screens/picker/BWSelectedView.h"

#include <algorithm>

#include "app/content/BWContentContainer.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWMusicExporter.h"
#include "app/ui/pictures/BWContentImages.h"
#include "app/ui/views/BWAccentColor.h"
#include "core/content/ContentType.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// Shared by layoutSubviews and the panel's builder, whose table height of 316 is the panel's 360
// less these 44 points.
constexpr double kHeaderHeight = 44;
constexpr double kMargin = 10;

// What the item carries over the network, as the screens after the picker count it: a library
// song goes as its export, whose size is worked out before it is made.
uint64_t sizeToSend(const BWContentItem& item) {
  // The export size applies only to a song from the system source, and only when it can be worked
  // out; everything else falls through to the item's own file size.
  if (const auto* song = dynamic_cast<const BWMediaItem*>(&item); song && song->isSystemSource()) {
    if (auto exported = BWMusicExporter::defaultInstance().exportedSize(*song)) return *exported;
  }
  return item.fileSize();
}
}  // namespace

// --- BWSelectedCell ---

void BWSelectedCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setupUi();
}

// Running this again does no harm, since a view already in the content view is left where it is,
// and an outlet that was not set is skipped.
void BWSelectedCell::setupUi() {
  // The row's views live in its content view, so they move with it.
  for (const std::shared_ptr<ui::View>& v :
       {std::shared_ptr<ui::View>(imgThumbnail.lock()), std::shared_ptr<ui::View>(lblTitle.lock()),
        std::shared_ptr<ui::View>(lblStatus.lock()), std::shared_ptr<ui::View>(btnRemove.lock())}) {
    if (v && v->superview() != contentView()) {
      v->removeFromSuperview();
      contentView()->addSubview(v);
    }
  }
  showsSelection = false;
}

// In a content view of 280 by 56 the picture is 40 square at x = 10, the text starts at 60 and is
// 280 - 60 - 44 - 10 = 166 wide, and the remove button sits at x = 231, y = 6. The max calls keep
// a tiny row from giving negative sizes.
void BWSelectedCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double side = std::max(0.0, b.size.height - 2 * 8);
  const double button = 44;
  if (auto image = imgThumbnail.lock()) image->setFrame({kMargin, 8, side, side});
  const double textX = kMargin + side + kMargin;
  const double textW = std::max(0.0, b.size.width - textX - button - kMargin);
  auto status = lblStatus.lock();
  // Without status text the title takes the whole row height and so stands alone; with it, each
  // line gets a half less 8 points, which is 20 of a 56 point row.
  const bool twoLines = status && !status->text().empty();
  if (auto title = lblTitle.lock()) {
    title->setFrame(twoLines ? ui::Rect{textX, 8, textW, b.size.height / 2 - 8}
                             : ui::Rect{textX, 0, textW, b.size.height});
  }
  if (status) status->setFrame({textX, b.size.height / 2, textW, b.size.height / 2 - 8});
  if (auto remove = btnRemove.lock()) {
    remove->setFrame(
        {b.size.width - button - kMargin / 2, (b.size.height - button) / 2, button, button});
  }
}

// Picture, title and status start out empty and are written to the labels whatever the entry is,
// so a reused cell cannot keep anything of its former entry, even when the new one is null or of
// no known kind.
void BWSelectedCell::setMedia(const BWContentObjectPtr& media) {
  mMedia = media;
  std::shared_ptr<ui::UiImage> image;
  std::string title;
  std::string status;
  // A song is itself a content item: it is told apart first.
  if (auto song = std::dynamic_pointer_cast<BWMediaItem>(media)) {
    image = BWUiImageOf(song->thumbnail());
    if (!image) image = ui::UiImage::named("ic_content_music");
    title = BWDisplayText(song->name());
    status = BWString::stringOfFileSize(sizeToSend(*song));
  } else if (auto item = std::dynamic_pointer_cast<BWContentItem>(media)) {
    image = BWUiImageOf(item->thumbnail());
    if (!image) {
      // The picture of the item's own kind; a file's is its file type's.
      switch (item->contentType()) {
        case sdk::content::CONTENT_TYPE_CONTACT:
          image = ui::UiImage::named("ic_content_contact");
          break;
        case sdk::content::CONTENT_TYPE_VIDEO:
          image = ui::UiImage::named("ic_content_video");
          break;
        case sdk::content::CONTENT_TYPE_MUSIC:
          image = ui::UiImage::named("ic_content_music");
          break;
        case sdk::content::CONTENT_TYPE_PHOTO:
          image = ui::UiImage::named("ic_content_image");
          break;
        default:
          // Its path names the type; an item not yet on disk goes by its name.
          image = BWFileIconImage(item->filePath().value_or(item->name().value_or("")));
          break;
      }
    }
    title = BWDisplayText(item->name());
    status = BWString::stringOfFileSize(sizeToSend(*item));
  } else if (auto container = std::dynamic_pointer_cast<BWContentContainer>(media)) {
    image = BWUiImageOf(container->thumbnail());
    title = ui::formatLocalized("%@(%d)", {BWDisplayText(container->name()),
                                           static_cast<std::int64_t>(container->itemCount())});
  }
  if (auto v = imgThumbnail.lock()) v->setImage(image);
  if (auto v = lblTitle.lock()) v->setText(title);
  if (auto v = lblStatus.lock()) v->setText(status);
  // Whether there is a status decides how layoutSubviews divides the row, so new content needs a
  // new layout even at the same size.
  setNeedsLayout();
}

void BWSelectedCell::clickRemove() {
  if (auto d = delegate.lock()) d->selectedCellRemoved(*this);
}

// --- BWSelectedView ---

void BWSelectedView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

// shared_from_this needs the panel to be owned by a shared_ptr already, so this cannot be called
// from a constructor.
void BWSelectedView::setupUi() {
  auto table = tableView.lock();
  if (table) {
    auto self = std::dynamic_pointer_cast<BWSelectedView>(shared_from_this());
    table->setTableDelegate(self);
    table->setDataSource(self);
  }
  // Empty only takes everything out of the selection (nothing is deleted): it looks as the
  // picker's other selection buttons do, not red.
  if (auto empty = btnEmpty.lock()) {
    empty->setTitleColor(BWAccentColor());
    empty->setBorder(BWAccentColor(), 1);
    empty->setCornerRadius(6);
  }
}

// At a width of 280 the line runs from 10 to 172 and the button from 182 to 270: the three margins
// taken off are the left edge, the space between the two and the right edge. The table gets what
// is left below the header, never less than zero.
void BWSelectedView::layoutSubviews() {
  View::layoutSubviews();
  const ui::Rect b = bounds();
  const double emptyWidth = 88;
  if (auto info = lblInformation.lock()) {
    info->setFrame(
        {kMargin, 0, std::max(0.0, b.size.width - emptyWidth - 3 * kMargin), kHeaderHeight});
  }
  if (auto empty = btnEmpty.lock()) {
    empty->setFrame({b.size.width - emptyWidth - kMargin, 7, emptyWidth, kHeaderHeight - 14});
  }
  if (auto table = tableView.lock()) {
    table->setFrame({0, kHeaderHeight, b.size.width, std::max(0.0, b.size.height - kHeaderHeight)});
  }
}

// The list is replaced before the reload because the table reads its rows back from it. The
// delegate is not told, as the change comes from the owner.
void BWSelectedView::setSelectedMedias(std::optional<std::vector<BWContentObjectPtr>> medias) {
  mSelectedMedias = std::move(medias);
  if (auto table = tableView.lock()) table->reloadData();
  updateInformation();
}

// An empty list gives an empty text rather than a count of zero. An entry that is neither an item
// nor a container still counts in the number but adds nothing to the size.
std::string BWSelectedView::informationText(const std::vector<BWContentObjectPtr>& medias) {
  if (medias.empty()) return "";
  uint64_t total = 0;
  for (const auto& m : medias) {
    if (auto item = std::dynamic_pointer_cast<BWContentItem>(m)) {
      total += sizeToSend(*item);
    } else if (auto container = std::dynamic_pointer_cast<BWContentContainer>(m)) {
      // An album counts with the size of its members, as the screens after the picker show it.
      total += container->fileSize();
    }
  }
  // The count is used twice: to choose the wording that suits the number, and as the first value
  // filled into it.
  return ui::formatLocalized(
      BWLocalizedCountString("selected_media_status", static_cast<long long>(medias.size())),
      {static_cast<std::int64_t>(medias.size()), BWString::stringOfFileSize(total)});
}

void BWSelectedView::updateInformation() {
  auto info = lblInformation.lock();
  if (!info) return;
  // No list and an empty list look the same here: both clear the line.
  info->setText(mSelectedMedias ? informationText(*mSelectedMedias) : std::string());
}

// The entry is found through the cell's media and not through its tag or row, so rows that moved
// up after an earlier removal do not matter.
void BWSelectedView::selectedCellRemoved(BWSelectedCell& cell) {
  // This is a copy of the pointer, not a reference into the cell: it keeps the entry alive after
  // the list lets go of it and stays the same if the cell is given another one, so the delegate
  // still receives the right object.
  const BWContentObjectPtr media = cell.media();
  if (auto item = std::dynamic_pointer_cast<BWContentItem>(media)) {
    item->setSelectedForUi(false);
  } else if (auto container = std::dynamic_pointer_cast<BWContentContainer>(media)) {
    // A container is picked by way of its members, so the flag is cleared on each of them; null
    // members are passed over.
    for (const auto& member : container->contentItems()) {
      if (member) member->setSelectedForUi(false);
    }
  }
  if (mSelectedMedias) {
    auto& list = *mSelectedMedias;
    // Pointers are compared, so this finds the very same object and not one with equal content. If
    // it is listed twice, the first row goes.
    auto at = std::find(list.begin(), list.end(), media);
    if (at != list.end()) {
      const int row = static_cast<int>(at - list.begin());
      // The row number is taken before the erase, which invalidates the iterator, and the erase
      // comes before the table is told, so that the row count it can ask for already fits the
      // deletion.
      list.erase(at);
      if (auto table = tableView.lock()) table->deleteRowsAtIndexPaths({ui::IndexPath{0, row}});
    }
  }
  updateInformation();
  // Told last, when list, table and line agree, so the delegate may read the panel or set a new
  // list. It is told even if the entry was not in the list.
  if (auto d = delegate.lock()) d->selectedViewRemovedMedia(*this, media);
}

// Clearing leaves a list that is set but empty; a panel that had none keeps none. The delegate
// comes last here too, after the panel shows its empty state.
void BWSelectedView::clickEmpty() {
  if (mSelectedMedias) mSelectedMedias->clear();
  if (auto table = tableView.lock()) table->reloadData();
  updateInformation();
  if (auto d = delegate.lock()) d->selectedViewEmpty(*this);
}

int BWSelectedView::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return mSelectedMedias ? static_cast<int>(mSelectedMedias->size()) : 0;
}

// A cell comes from the table's reuse store, else from its interface file, else as a bare object.
// The bare one has no outlets, so setMedia stores the entry without showing it, but the table
// still gets a cell and not null.
std::shared_ptr<ui::TableViewCell> BWSelectedView::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWSelectedCell>(
      table.dequeueReusableCell(BWSelectedCell::kReuseId));
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<BWSelectedCell>(BWSelectedCell::kNibName, this);
  }
  if (!cell) cell = std::make_shared<BWSelectedCell>();
  if (mSelectedMedias && ip.row >= 0 && ip.row < static_cast<int>(mSelectedMedias->size())) {
    cell->setMedia((*mSelectedMedias)[static_cast<std::size_t>(ip.row)]);
  }
  // Set for reused and new cells alike, since the builder leaves it empty and without it the
  // remove button would do nothing.
  cell->delegate = std::dynamic_pointer_cast<BWSelectedCellDelegate>(shared_from_this());
  cell->setTag(ip.row);
  return cell;
}

// The outlets are weak pointers, so each view must be added to its parent before the builder
// returns; the parent is what keeps it alive once the local pointer is gone.
void BWRegisterSelectedViewNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWSelectedView::kNibName, [](void*) {
    auto panel = std::make_shared<BWSelectedView>(ui::Rect{0, 0, 280, 360});
    panel->setOutlet("selectedView");
    panel->setBackgroundColor(ui::Color::white());
    panel->setCornerRadius(6);
    panel->setClipsToBounds(true);
    auto info = std::make_shared<ui::Label>();
    info->setOutlet("lblInformation");
    info->setTextColor(ui::Color::rgb(90, 90, 96));
    info->setFont(platform::Font{"Sans", 14, false});
    panel->addSubview(info);
    panel->lblInformation = info;
    auto empty = std::make_shared<ui::Button>();
    empty->setOutlet("btnEmpty");
    empty->setTitle(BWLocalizedString("selected_empty"));
    empty->setFont(platform::Font{"Sans", 14, true});
    // The panel holds the button and the button holds this action, so a strong pointer here would
    // make a ring that never frees the panel. The row's remove button does the same with its cell.
    std::weak_ptr<ui::View> weak = panel;
    empty->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWSelectedView>(weak.lock())) self->clickEmpty();
    });
    panel->addSubview(empty);
    panel->btnEmpty = empty;
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, kHeaderHeight, 280, 316});
    table->setOutlet("selectedTable");
    table->rowHeight = BWSelectedCell::kRowHeight;
    panel->addSubview(table);
    panel->tableView = table;
    return std::vector<std::shared_ptr<ui::View>>{panel};
  });
  board.registerNib(BWSelectedCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWSelectedCell>();
    cell->setFrame({0, 0, 280, BWSelectedCell::kRowHeight});
    auto image = std::make_shared<ui::ImageView>();
    image->setOutlet("imgThumbnail");
    image->setContentMode(ui::ContentMode::AspectFill);
    image->setClipsToBounds(true);
    // The views are added to the cell itself; its setupUi moves them into the content view, which
    // layoutSubviews measures by.
    cell->addSubview(image);
    cell->imgThumbnail = image;
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setFont(platform::Font{"Sans", 15, false});
    cell->addSubview(title);
    cell->lblTitle = title;
    auto status = std::make_shared<ui::Label>();
    status->setOutlet("lblStatus");
    status->setFont(platform::Font{"Sans", 12, false});
    status->setTextColor(ui::Color::rgb(140, 140, 146));
    cell->addSubview(status);
    cell->lblStatus = status;
    auto remove = std::make_shared<ui::Button>();
    remove->setOutlet("btnRemove");
    remove->setImage(ui::UiImage::named("ic_selected_remove"));
    std::weak_ptr<ui::View> weak = cell;
    remove->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWSelectedCell>(weak.lock())) self->clickRemove();
    });
    cell->addSubview(remove);
    cell->btnRemove = remove;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
