/*
 * Builds the rows of an editable song list and turns a press, a drag or a key into an edit of the
 * vector it was handed. The remove button, the commit callback and the Delete keys end in
 * deleteRow; a finished drag and Alt with an arrow end in moveRow. Both change the vector first
 * and then the table, because the data source reads its count and songs straight from that vector.
 * Cells are reused, so a row's handlers look up its index when they run instead of keeping one.
 */
#include "app/screens/music/BWPlayListTable.h"

#include <algorithm>
#include <cmath>

#include "core/common/DisplayText.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"

namespace ui = platform::ui;

namespace {

// Three bars a person drags to move the row; vertical drags only, so the table still scrolls
// from anywhere else on the row.
class MoveHandle : public ui::View {
 public:
  const char* className() const override { return "BWPlayListMoveHandle"; }
  std::function<void(double dy)> onMoving;
  std::function<void(double dy)> onMoved;
  // A tie goes to the handle: a pan of (5, 5) is taken, one of (6, 5) is refused.
  bool acceptsPan(ui::Point, ui::Point tr) override { return std::abs(tr.y) >= std::abs(tr.x); }
  void panChanged(ui::Point tr) override {
    if (onMoving) onMoving(tr.y);
  }
  void panEnded(ui::Point tr, ui::Point) override {
    if (onMoved) onMoved(tr.y);
  }
  void draw(ui::Painter& p, const ui::Rect& b) override {
    p.setColor({0.62, 0.64, 0.68, 1});
    const double w = std::min(22.0, b.size.width - 12);
    // The bar tops lie at midY - 7, - 1 and + 5, and each bar is 2 high, so the middle one is
    // centred on the row.
    for (int i = -1; i <= 1; ++i) p.addRect({b.midX() - w / 2, b.midY() + i * 6 - 1, w, 2});
    p.fill();
  }
};

class RowCell : public ui::TableViewCell {
 public:
  explicit RowCell(std::string reuseId) : TableViewCell(std::move(reuseId)) {
    removeButton = std::make_shared<ui::Button>();
    removeButton->setOutlet("btnRemove");
    removeButton->setTitle("\u2212");
    removeButton->setTitleColor(ui::Color::white());
    removeButton->setBackgroundColor(ui::Color::rgb(222, 60, 50));
    removeButton->setCornerRadius(11);
    addSubview(removeButton);
    handle = std::make_shared<MoveHandle>();
    handle->setOutlet("moveHandle");
    addSubview(handle);
  }
  const char* className() const override { return "BWPlayListCell"; }
  void layoutSubviews() override {
    // The base class lays out first: the label's x, y and height are read from its result below,
    // and only the width is replaced.
    TableViewCell::layoutSubviews();
    const ui::Rect b = bounds();
    const double c = BWPlayListTable::kControlWidth;
    removeButton->setFrame({(c - 22) / 2, (b.size.height - 22) / 2, 22, 22});
    handle->setFrame({b.size.width - c, 0, c, b.size.height});
    if (auto* content = contentView())
      content->setFrame({c, 0, std::max(0.0, b.size.width - 2 * c), b.size.height});
    if (auto* text = textLabel()) {
      // The label stops 8 short of the content area's end. In a row 320 wide with the label at x =
      // 60 that leaves 320 - 88 - 60 - 8 = 164.
      const ui::Rect f = text->frame();
      text->setFrame(
          {f.minX(), f.minY(), std::max(0.0, b.size.width - 2 * c - f.minX() - 8), f.size.height});
    }
  }
  std::shared_ptr<ui::Button> removeButton;
  std::shared_ptr<MoveHandle> handle;
};

}  // namespace

std::shared_ptr<BWPlayListTable> BWPlayListTable::create(ui::Rect frame,
                                                         std::string reuseIdentifier) {
  auto table = std::make_shared<BWPlayListTable>(frame);
  table->mReuseId = std::move(reuseIdentifier);
  table->rowHeight = kRowHeight;
  table->allowsSelection = false;
  // The table passes itself as a shared_ptr, which exists only once make_shared has returned, so
  // this cannot move into the constructor.
  table->setDataSource(table);
  table->setTableDelegate(table);
  return table;
}

void BWPlayListTable::setMusics(std::vector<BWMediaItemPtr>* musics) {
  mMusics = musics;
  // Only the pointer is kept. An owner that changes the vector by itself has to reload the table
  // afterwards.
  reloadData();
}

int BWPlayListTable::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  // With no list there are no rows, which is what lets the cell method below use mMusics without a
  // check.
  return mMusics ? static_cast<int>(mMusics->size()) : 0;
}

std::shared_ptr<ui::TableViewCell> BWPlayListTable::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<RowCell>(dequeueReusableCell(mReuseId));
  if (!cell) cell = std::make_shared<RowCell>(mReuseId);
  const BWMediaItemPtr& song = mMusics->at(static_cast<std::size_t>(ip.row));
  // Titles come from the songs' tags: shown escaped.
  cell->textLabel()->setText(sdk::common::escapeForDisplay(song->name().value_or("")));
  cell->textLabel()->setTextColor(ui::Color::rgb(40, 44, 52));
  const auto art = song->thumbnail();
  // The image is set in both cases, since a reused cell still holds the picture of its previous
  // song.
  cell->imageView()->setImage(art && !art->empty()
                                  ? std::make_shared<ui::UiImage>(*art, "thumbnail", 2.0)
                                  : ui::UiImage::named("ic_content_music"));
  // The handlers below are stored inside the cell and its subviews; a strong pointer to the cell
  // or the table in them would form a cycle and keep both alive.
  std::weak_ptr<ui::TableViewCell> weakCell = cell;
  std::weak_ptr<ui::View> weakTable = weak_from_this();
  // Finds the row the cell stands in now. The result is empty when the table or the cell is gone
  // or the cell shows no row, and the handlers then do nothing.
  auto rowOf = [weakCell, weakTable]() -> std::optional<std::size_t> {
    auto table = std::static_pointer_cast<BWPlayListTable>(weakTable.lock());
    auto c = weakCell.lock();
    if (!table || !c) return std::nullopt;
    auto at = table->indexPathForCell(c.get());
    if (!at) return std::nullopt;
    return static_cast<std::size_t>(at->row);
  };
  // A reused cell still carries the action of its earlier use, and addAction adds to it; without
  // this one press would delete more than once. The two drag handlers are plain assignments and
  // replace themselves.
  cell->removeButton->removeAllTargets();
  cell->removeButton->addAction(ui::TouchUpInside, [weakTable, rowOf](ui::Control&) {
    auto table = std::static_pointer_cast<BWPlayListTable>(weakTable.lock());
    if (auto row = rowOf(); table && row) table->deleteRow(*row);
  });
  cell->handle->onMoving = [weakCell](double dy) {
    // Only the cell's drawing shifts during the drag; the vector stays as it is until the handle
    // is let go.
    if (auto c = weakCell.lock()) c->setTransform(ui::Transform::translation(0, dy));
  };
  cell->handle->onMoved = [weakTable, weakCell, rowOf](double dy) {
    // Put back before the checks, so a drag that ends on its own row or cannot be applied leaves
    // no shifted cell behind.
    if (auto c = weakCell.lock()) c->setTransform(ui::Transform::identity());
    auto table = std::static_pointer_cast<BWPlayListTable>(weakTable.lock());
    auto row = rowOf();
    // The test for an empty list also keeps last at 0 or above, as std::clamp needs a lower bound
    // that is not over the upper one.
    if (!table || !row || !table->mMusics || table->mMusics->empty()) return;
    // Rounds to the nearest row: a drag of 80 is 80 / 52 = 1.54, so 2 rows, while 20 gives 0. From
    // row 3 of 5 those 2 rows would reach 5, and the clamp makes it 4.
    const long steps = std::lround(dy / kRowHeight);
    const long last = static_cast<long>(table->mMusics->size()) - 1;
    const long to = std::clamp(static_cast<long>(*row) + steps, 0L, last);
    if (static_cast<std::size_t>(to) != *row) table->moveRow(*row, static_cast<std::size_t>(to));
  };
  return cell;
}

void BWPlayListTable::tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView&,
                                                                   ui::EditingStyle style,
                                                                   ui::IndexPath ip) {
  if (style == ui::EditingStyle::Delete && ip.row >= 0) deleteRow(static_cast<std::size_t>(ip.row));
}

void BWPlayListTable::deleteRow(std::size_t row) {
  if (!mMusics || row >= mMusics->size()) return;
  // A copy, because erase destroys the vector's element while didDelete still has to be given the
  // song.
  const BWMediaItemPtr song = (*mMusics)[row];
  if (willDelete) willDelete(song);
  // The vector shrinks before the table is told, so the row count the table reads back already
  // fits the removal.
  mMusics->erase(mMusics->begin() + static_cast<std::ptrdiff_t>(row));
  deleteRowsAtIndexPaths({ui::IndexPath{0, static_cast<int>(row)}});
  if (didDelete) didDelete(song);
}

// The index `to` is the song's place after the move. With A B C D, moving 0 to 2 erases A, leaving
// B C D, and inserts it at 2: B C A D. Moving to the last row inserts at the end of the shortened
// vector.
void BWPlayListTable::moveRow(std::size_t from, std::size_t to) {
  if (!mMusics || from >= mMusics->size() || to >= mMusics->size() || from == to) return;
  const BWMediaItemPtr song = (*mMusics)[from];
  mMusics->erase(mMusics->begin() + static_cast<std::ptrdiff_t>(from));
  mMusics->insert(mMusics->begin() + static_cast<std::ptrdiff_t>(to), song);
  reloadData();
  if (didMove) didMove(from, to);
}

bool BWPlayListTable::canBecomeFocused() const { return !hidden() && mMusics && !mMusics->empty(); }

bool BWPlayListTable::keyDown(ui::Key key, unsigned modifiers) {
  const auto focused = focusedRow();
  if ((key == ui::Key::Delete || key == ui::Key::Backspace) && focused &&
      modifiers == ui::ModNone) {
    deleteRow(static_cast<std::size_t>(focused->row));
    return true;
  }
  if ((key == ui::Key::Up || key == ui::Key::Down) && modifiers == ui::ModAlt && focused &&
      mMusics) {
    const auto row = static_cast<std::size_t>(focused->row);
    const bool up = key == ui::Key::Up;
    // At either end the key is still used up, so Alt with an arrow does not fall through to the
    // table's plain handling.
    if (up ? row == 0 : row + 1 >= mMusics->size()) return true;
    moveRow(row, up ? row - 1 : row + 1);
    // The focus follows the song to its new row.
    return TableView::keyDown(key, ui::ModNone);
  }
  return TableView::keyDown(key, modifiers);
}
