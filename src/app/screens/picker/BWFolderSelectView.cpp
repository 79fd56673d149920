/*
 * Shows a stack of folders as an indented list and reports the row that is picked. Row 0 is the
 * Documents folder and row n is stack entry n - 1, so the last entry, the current folder, gets no
 * row. The stack is shared with its page and read anew at each call, which is why a row is checked
 * against its present size before it is used as an index.
 */
#include "app/screens/picker/BWFolderSelectView.h"

#include "app/content/BWContentItem.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/ui/view/Application.h"

namespace ui = platform::ui;

namespace {

// A row of the list, indented by its level.
class FolderRow : public ui::TableViewCell {
 public:
  FolderRow() : TableViewCell("CELL") {}
  int indentationLevel = 0;
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    const ui::Rect b = contentView()->bounds();
    // Row 0 starts at x = 10 and row 3 at 10 + 3 * 12 = 46.
    const double x = 10 + BWFolderSelectView::kIndent * indentationLevel;
    textLabel()->setFrame({x, 0, std::max(0.0, b.size.width - x - 6), b.size.height});
  }
};

}  // namespace

std::shared_ptr<BWFolderSelectView> BWFolderSelectView::create(ui::Rect frame) {
  auto list = std::make_shared<BWFolderSelectView>(frame);
  list->setOutlet("folderSelectView");
  list->rowHeight = kRowHeight;
  list->setClipsToBounds(true);
  list->setBackgroundColor(ui::Color::white());
  const auto* app = ui::Application::current();
  const double scale = app ? app->screen().scale : 2;
  // One device pixel: at a scale of 2 the border is 0.5 wide.
  list->setBorder(ui::Color::rgb(200, 200, 200), 1.0 / scale);
  list->setTableDelegate(list);
  list->setDataSource(list);
  return list;
}

int BWFolderSelectView::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  // A stack of 3 gives 3 rows: Documents, entry 0 and entry 1.
  return folderStack ? static_cast<int>(folderStack->size()) : 0;
}

std::shared_ptr<ui::TableViewCell> BWFolderSelectView::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<FolderRow>(dequeueReusableCell("CELL"));
  if (!cell) {
    cell = std::make_shared<FolderRow>();
    cell->textLabel()->setTextColor(ui::Color::rgb(170, 170, 170));
    cell->textLabel()->setFont(platform::Font{"Sans", 13, false});
  }
  if (ip.row == 0) {
    cell->textLabel()->setText(BWLocalizedString("explore_file"));
  } else if (folderStack && static_cast<std::size_t>(ip.row - 1) < folderStack->size()) {
    cell->textLabel()->setText(
        BWDisplayText(BWLastPathComponent((*folderStack)[static_cast<std::size_t>(ip.row - 1)])));
  }
  cell->indentationLevel = ip.row;
  // The indentation is a plain field that only layoutSubviews reads, so a reused cell would keep
  // its old indent without a new layout.
  cell->setNeedsLayout();
  return cell;
}

void BWFolderSelectView::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  auto d = selectDelegate.lock();
  if (!d) return;
  if (ip.row == 0) {
    d->folderSelectViewSelectIndex(std::nullopt, -1);
  } else if (folderStack && static_cast<std::size_t>(ip.row - 1) < folderStack->size()) {
    // A copy: the delegate cuts the stack it is read from.
    const std::string path = (*folderStack)[static_cast<std::size_t>(ip.row - 1)];
    d->folderSelectViewSelectIndex(path, ip.row - 1);
  }
}
