/*
 * Shows the devices that can be chosen as receiver in a panel over a dimmed background. Added and
 * removed users go into a receiver set; each refresh copies the set's display list into the rows
 * and reloads the table, and the table callbacks read only that copy. A tap on a row or on the
 * close button is passed to a weakly held delegate, and the view does not close itself. Create the
 * view through its factory, since the panel and table are built after construction.
 */
#include "app/screens/transfer/BWReceiverListView.h"

#include "app/foundation/utils/BWUtils.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/views/BWBottomLine.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kHeaderHeight = 30;
}

BWReceiverListHeader::BWReceiverListHeader() : View(ui::Rect{0, 0, 280, kHeaderHeight}) {
  lblTitle = std::make_shared<ui::Label>();
  lblTitle->setOutlet("lblTitle");
  lblTitle->setText(BWLocalizedString("select_receiver"));
  lblTitle->setTextColor(bwtransfer::darkText());
  lblTitle->setFont(platform::Font{"Sans", 14, true});
  addSubview(lblTitle);
  btnClose = std::make_shared<ui::Button>();
  btnClose->setOutlet("btnCloseList");
  btnClose->setTitle("\u2715");
  btnClose->setTitleColor(bwtransfer::greyText());
  btnClose->addAction(ui::TouchUpInside, [this](ui::Control&) { clickClose(); });
  addSubview(btnClose);
}

void BWReceiverListHeader::layoutSubviews() {
  const ui::Rect b = bounds();
  // The title stops 4 short of the button: at a width of 280 it runs from 12 to 236 and the button
  // starts at 240.
  lblTitle->setFrame({12, 0, b.size.width - 56, b.size.height});
  btnClose->setFrame({b.size.width - 40, 0, 40, b.size.height});
}

void BWReceiverListHeader::draw(ui::Painter& p, const ui::Rect& b) {
  View::draw(p, b);
  BWDrawBottomLine(p, b);
}

BWReceiverListCell::BWReceiverListCell() : TableViewCell(kReuseId) {
  imgAvatar = std::make_shared<ui::ImageView>();
  imgAvatar->setOutlet("imgAvatar");
  contentView()->addSubview(imgAvatar);
  imgDevice = std::make_shared<ui::ImageView>();
  imgDevice->setOutlet("imgDevice");
  contentView()->addSubview(imgDevice);
  lblUsername = std::make_shared<ui::Label>();
  lblUsername->setOutlet("lblUsername");
  lblUsername->setTextColor(bwtransfer::darkText());
  contentView()->addSubview(lblUsername);
  lblConflict = std::make_shared<ui::Label>();
  lblConflict->setOutlet("lblConflict");
  lblConflict->setFont(platform::Font{"Sans", 10, false});
  lblConflict->setNumberOfLines(2);
  lblConflict->setTextColor(bwtransfer::alertText());
  lblConflict->setHidden(true);
  contentView()->addSubview(lblConflict);
}

// At a content height of 52 the avatar is 44 square and the text starts at 62. Without a conflict
// the name takes the full height; with one, the name takes 2 to 24 and the conflict text 24 to 50.
void BWReceiverListCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double side = b.size.height - 8;
  imgAvatar->setFrame({8, 4, side, side});
  imgDevice->setFrame({b.size.width - 30, (b.size.height - 22) / 2, 22, 22});
  const double textWidth = b.size.width - side - 56;
  if (lblConflict->hidden()) {
    lblUsername->setFrame({side + 18, 0, textWidth, b.size.height});
  } else {
    lblUsername->setFrame({side + 18, 2, textWidth, 22});
    lblConflict->setFrame({side + 18, 24, textWidth, b.size.height - 26});
  }
}

// Cells are reused, so every field is set on each call, also for a null user or an unknown device
// type; otherwise the previous user's picture or warning would remain.
void BWReceiverListCell::setUserInfo(const BWUserInfoPtr& user) {
  mUserInfo = user;
  lblUsername->setText(BWReceiverSet::displayName(user.get()));
  imgAvatar->setImage(user ? bwtransfer::uiImage(user->avatarImage(), "avatar") : nullptr);
  auto device = user ? BWUtils::imageNameByUserOsType(user->osType()) : std::nullopt;
  imgDevice->setImage(device ? ui::UiImage::named(*device) : nullptr);
  const std::string other = user ? user->conflictAddress() : std::string();
  lblConflict->setText(other.empty() ? std::string()
                                     : bwtransfer::format("receiver_also_announced", {other}));
  lblConflict->setHidden(other.empty());
  // Showing or hiding the conflict text changes where the name goes, so the frames must be worked
  // out again.
  setNeedsLayout();
}

// setupUi needs shared_from_this, which does not work until a shared pointer owns the object, so
// it cannot be called from the constructor.
std::shared_ptr<BWReceiverListView> BWReceiverListView::make() {
  auto view = std::make_shared<BWReceiverListView>();
  view->setupUi();
  return view;
}

BWReceiverListView::BWReceiverListView() : View(ui::Rect{0, 0, 320, 400}) {}

void BWReceiverListView::setupUi() {
  setOutlet("receiverListView");
  setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.35));
  pannel = std::make_shared<ui::View>();
  pannel->setOutlet("panel");
  pannel->setBackgroundColor(ui::Color::white());
  pannel->setCornerRadius(5.0);
  pannel->setClipsToBounds(true);
  addSubview(pannel);
  header = std::make_shared<BWReceiverListHeader>();
  // The view owns the header and the header owns this callback; a strong pointer here would form a
  // cycle and neither would be freed.
  std::weak_ptr<ui::View> weak = shared_from_this();
  header->onClose = [weak] {
    if (auto self = weak.lock())
      static_cast<BWReceiverListView*>(self.get())->receiverListHeaderClosed();
  };
  pannel->addSubview(header);
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, kHeaderHeight, 280, 300});
  tableView->setOutlet("receiverTable");
  tableView->rowHeight = 52;
  pannel->addSubview(tableView);
  auto self = std::static_pointer_cast<BWReceiverListView>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  layoutSubviews();
}

void BWReceiverListView::layoutSubviews() {
  // Before setupUi has run there is no panel to lay out.
  if (!pannel) return;
  const ui::Rect b = bounds();
  // The panel keeps 12 free on each side and is at most 480 wide. A view of 320 by 400 gives a
  // panel of 296 by 360, with 330 left for the table. The lower bound on the height keeps the
  // table's height from going negative.
  const double width = std::min(b.size.width - 24, 480.0);
  const double height = std::max(kHeaderHeight, b.size.height - 40);
  pannel->setFrame({(b.size.width - width) / 2, 20, width, height});
  header->setFrame({0, 0, width, kHeaderHeight});
  tableView->setFrame({0, kHeaderHeight, width, height - kHeaderHeight});
}

void BWReceiverListView::refresh() {
  // The copy and the reload belong together: row numbers refer to this copy, so changing it alone
  // would leave the table out of step.
  mDisplayUsers = mUsers.displayUsers();
  tableView->reloadData();
}

void BWReceiverListView::addReceiver(const BWUserInfoPtr& user) {
  // A device heard again may have changed what its row says (another address announcing it).
  mUsers.add(user);
  refresh();
}

void BWReceiverListView::removeReceiver(const BWUserInfoPtr& user) {
  // Removing a user who is not in the set reloads nothing.
  if (mUsers.remove(user)) refresh();
}

void BWReceiverListView::removeAll() {
  for (const auto& user : mUsers.users()) removeReceiver(user);
}

void BWReceiverListView::receiverListHeaderClosed() {
  if (auto d = delegate.lock()) d->receiverListViewCancelled(*this);
}

int BWReceiverListView::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(mDisplayUsers.size());
}

std::shared_ptr<ui::TableViewCell> BWReceiverListView::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWReceiverListCell>(
      table.dequeueReusableCell(BWReceiverListCell::kReuseId));
  // A new cell is made when there is none to reuse or the one returned is of another type.
  if (!cell) cell = std::make_shared<BWReceiverListCell>();
  if (ip.row >= 0 && static_cast<std::size_t>(ip.row) < mDisplayUsers.size())
    cell->setUserInfo(mDisplayUsers[ip.row]);
  cell->setTag(ip.row);
  return cell;
}

void BWReceiverListView::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // A row number that no longer fits the current list is ignored.
  if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= mDisplayUsers.size()) return;
  // Held in a local copy, so the user stays valid even if the delegate changes the list during the
  // call.
  auto user = mDisplayUsers[ip.row];
  if (auto d = delegate.lock()) d->receiverListViewSelectedUserInfo(*this, user);
}

// Registers builders by name with the shared storyboard. The list view goes through make() because
// its constructor leaves it without a panel, while the header and the cell are complete once
// constructed.
void BWRegisterReceiverListViewNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib("BWReceiverListView", [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{BWReceiverListView::make()};
  });
  board.registerNib("BWReceiverListHeader", [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWReceiverListHeader>()};
  });
  board.registerNib(BWReceiverListCell::kReuseId, [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWReceiverListCell>()};
  });
}
