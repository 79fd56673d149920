/*
 * Wires the play list panel together: the registered builder makes the views, the set-up fills in
 * texts and delete handlers, and the layout places the table under a fixed header. The list
 * pointer is handed on to the table, so both work on the same vector. Deletes come back through
 * the table's two callbacks and go on to the delegate. Child views are held weakly and locked at
 * each use, so a part that is not there is skipped.
 */
#include "app/screens/music/BWPlayListView.h"

#include <algorithm>

#include "app/foundation/utils/BWLocalized.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

BWPlayListView::BWPlayListView() { setOutlet("playListView"); }

void BWPlayListView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

void BWPlayListView::setupUi() {
  if (auto info = lblInfo.lock()) info->setText(BWLocalizedString("tips_playlist"));
  if (auto empty = btnEmpty.lock()) {
    // Both no image and a placeholder image lead to the flat red background.
    if (auto red = ui::UiImage::named("bg_btn_red"); red && !red->isPlaceholder())
      empty->setBackgroundImage(red->stretchable(6, 6));
    else
      empty->setBackgroundColor(ui::Color::rgb(222, 60, 50));
    empty->setTitle(BWLocalizedString("empty"));
    empty->setTitleColor(ui::Color::white());
  }
  auto table = tableView.lock();
  if (!table) return;
  std::weak_ptr<ui::View> weak = weak_from_this();
  // The table keeps these handlers and the panel keeps the table, so a strong pointer to the panel
  // here would be a cycle.
  auto self = [weak] { return std::static_pointer_cast<BWPlayListView>(weak.lock()); };
  // The song leaves the selection with its row; its user hears once the row is gone.
  table->willDelete = [](const BWMediaItemPtr& song) { song->setSelectedForUi(false); };
  table->didDelete = [self](const BWMediaItemPtr& song) {
    auto panel = self();
    if (!panel) return;
    if (auto d = panel->delegate.lock()) d->playListViewRemovedMedia(*panel, song);
  };
}

void BWPlayListView::setMusics(std::vector<BWMediaItemPtr>* musics) {
  mMusics = musics;
  if (auto table = tableView.lock()) table->setMusics(musics);
}

void BWPlayListView::clickEmpty() {
  // This does not go through deleteRow, so neither willDelete nor didDelete runs for the songs.
  // The reload then reads zero rows from the cleared vector.
  if (mMusics) mMusics->clear();
  if (auto table = tableView.lock()) table->reloadData();
  if (auto d = delegate.lock()) d->playListViewEmpty(*this);
}

void BWPlayListView::layoutSubviews() {
  const ui::Rect b = bounds();
  const double w = b.size.width;
  if (auto empty = btnEmpty.lock()) empty->setFrame({w - 88, 7, 80, 30});
  // At a width of 320 the tip runs from 10 to 224 and the button starts at 232, a gap of 8.
  if (auto info = lblInfo.lock()) info->setFrame({10, 0, std::max(0.0, w - 106), kHeaderHeight});
  if (auto table = tableView.lock())
    table->setFrame({0, kHeaderHeight, w, std::max(0.0, b.size.height - kHeaderHeight)});
}

void BWRegisterPlayListViewNib() {
  ui::Storyboard::shared().registerNib(BWPlayListView::kNibName, [](void*) {
    auto panel = std::make_shared<BWPlayListView>();
    panel->setFrame({0, 0, 320, 240});
    panel->setBackgroundColor(ui::Color::rgb(246, 248, 250));
    auto info = std::make_shared<ui::Label>();
    info->setOutlet("lblInfo");
    info->setFont(platform::Font{"Sans", 12, false});
    info->setTextColor(ui::Color::rgb(110, 116, 126));
    info->setNumberOfLines(2);
    panel->addSubview(info);
    // The outlet is weak; being a subview of the panel is what keeps the label alive once this
    // builder returns. The same holds for the button and the table.
    panel->lblInfo = info;
    auto empty = std::make_shared<ui::Button>();
    empty->setOutlet("btnEmpty");
    std::weak_ptr<ui::View> weak = panel;
    empty->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPlayListView>(weak.lock())) self->clickEmpty();
    });
    panel->addSubview(empty);
    panel->btnEmpty = empty;
    auto table = BWPlayListTable::create({0, 44, 320, 196}, "BWPlayListCell");
    table->setOutlet("tableView");
    panel->addSubview(table);
    panel->tableView = table;
    return std::vector<std::shared_ptr<ui::View>>{panel};
  });
}
