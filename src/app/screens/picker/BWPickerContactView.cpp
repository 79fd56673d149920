/*
 * Loads the address book once and lets the user tick contacts in a multiple-selection table.
 * loadData asks the contact loader, whose answer comes back through showGroups or showError;
 * showGroups fills mGroups, which the table callbacks then read. A tap on a row ends in
 * updateGroupIndexIncreased, which moves the contact's flag, the group's count and the page's
 * count together and reports the change. The ticks live in the contact items, not in the cells, so
 * getSelectedMedias can collect them whichever rows are on screen. BWRegisterPickerContactViewNibs
 * must run before the page or its cell can be loaded by nib name.
 */
#include "app/screens/picker/BWPickerContactView.h"

#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

// --- BWPickerContactCell ---

void BWPickerContactCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  showsSelection = false;
}

// Places the parts by hand from the content view's size. At 320 by 56 the avatar sits at y 8, the
// texts start at x 60 and are 320 - 60 - 44 - 28 = 188 wide, so they end at 248, and the box spans
// 254 to 298.
void BWPickerContactCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double h = b.size.height;
  const double side = 40;
  if (auto avatar = imgAvatar.lock()) avatar->setFrame({10, (h - side) / 2, side, side});
  const double textX = 10 + side + 10;
  const double boxSide = 44;
  // A row narrower than the fixed parts would give a negative width, so it stops at zero.
  const double textW = std::max(0.0, b.size.width - textX - boxSide - 28);
  if (auto name = lblName.lock()) name->setFrame({textX, 7, textW, h / 2 - 5});
  if (auto number = lblPhoneNumber.lock()) number->setFrame({textX, h / 2 + 2, textW, h / 2 - 9});
  if (auto box = btnCheckbox.lock())
    box->setFrame({b.size.width - boxSide - 22, (h - boxSide) / 2, boxSide, boxSide});
}

// The tick box mirrors the row's selection; it has no state of its own to keep in step elsewhere.
void BWPickerContactCell::setSelected(bool selected, bool animated) {
  TableViewCell::setSelected(selected, animated);
  if (auto box = btnCheckbox.lock()) box->setSelected(selected);
}

void BWPickerContactCell::prepareForReuse() {
  TableViewCell::prepareForReuse();
  // A reused row never shows the picture of the contact it showed before.
  TableViewCell::setSelected(false, false);
  if (auto box = btnCheckbox.lock()) box->setSelected(false);
  if (auto avatar = imgAvatar.lock()) avatar->setImage(ui::UiImage::named("ic_content_contact"));
  if (auto name = lblName.lock()) name->setText("");
  if (auto number = lblPhoneNumber.lock()) number->setText("");
}

// Fills the row from a contact and relies on prepareForReuse having blanked a recycled cell: a
// null contact returns early and leaves the texts as they are.
void BWPickerContactCell::setContactItem(const BWContactItemPtr& contact) {
  mContactItem = contact;
  if (!contact) return;
  if (auto picture = BWUiImageOf(contact->thumbnail(), "contact")) {
    if (auto avatar = imgAvatar.lock()) avatar->setImage(picture);
  }
  if (auto name = lblName.lock())
    name->setText(BWDisplayText(BWDeletingPathExtension(contact->name().value_or(""))));
  if (auto number = lblPhoneNumber.lock())
    number->setText(BWDisplayText(contact->telephoneNumber()));
}

// --- BWPickerContactView ---

void BWPickerContactView::awakeFromNib() {
  // The table and the placeholder are set up here once the outlets are connected. The page must
  // already be owned by a shared_ptr, because shared_from_this is used to hand it to the table.
  View::awakeFromNib();
  if (auto placeholder = BWUtils::loadNibNamedAs<BWNoDataView>(BWNoDataView::kNibName, this)) {
    addSubview(placeholder);
    // mNoDataView is a weak reference; the placeholder stays alive because it was added as a
    // subview first.
    mNoDataView = placeholder;
  }
  if (auto table = tableView.lock()) {
    auto me = std::static_pointer_cast<BWPickerContactView>(shared_from_this());
    // Without this, ticking one row would untick the row chosen before it.
    table->allowsMultipleSelection = true;
    table->rowHeight = BWPickerContactCell::kRowHeight;
    table->setTableDelegate(me);
    table->setDataSource(me);
    // The table stays hidden until showGroups finds at least one group.
    table->setHidden(true);
  }
  placeNoDataView();
}

// The centre is taken from the table's frame, so this has to run after the table has been placed.
void BWPickerContactView::placeNoDataView() {
  auto placeholder = mNoDataView.lock();
  auto table = tableView.lock();
  if (placeholder && table) placeholder->setCenter(table->center());
}

void BWPickerContactView::layoutSubviews() {
  View::layoutSubviews();
  // A wide window keeps the list to a readable column.
  const BWColumn column = BWReadableColumn(bounds().size.width);
  if (auto table = tableView.lock())
    table->setFrame({column.x, 0, column.width, bounds().size.height});
  placeNoDataView();
}

// Starts the one load of this page. Either answer, showGroups or showError, takes the busy toast
// down again.
void BWPickerContactView::loadData() {
  if (mLoaded) return;
  // Set before the answer arrives, so a second call during a running load does not start another.
  mLoaded = true;
  mBusy = ui::Toast::show(this, "", 0, true);
  // The callbacks hold the page weakly: an answer that arrives after the page is gone is dropped,
  // and a waiting load does not keep the page alive.
  std::weak_ptr<ui::View> weak = weak_from_this();
  BWContactLoader::loadGroupsOnCompletion(
      [weak](std::optional<std::vector<BWGroupPtr>> groups) {
        if (auto self = std::static_pointer_cast<BWPickerContactView>(weak.lock())) {
          self->showGroups(groups.value_or(std::vector<BWGroupPtr>{}));
        }
      },
      [weak](const BWError& error) {
        if (auto self = std::static_pointer_cast<BWPickerContactView>(weak.lock()))
          self->showError(error.errorCode());
      });
}

// Takes over the groups and derives the item count and index titles from them. Groups of 3 and 2
// contacts give mNumberOfItems 5 and two titles. An empty list is a valid answer and brings up the
// placeholder in place of the table.
void BWPickerContactView::showGroups(std::vector<BWGroupPtr> groups) {
  mGroups = std::move(groups);
  mNumberOfItems = 0;
  mIndexTitles.clear();
  for (const auto& group : mGroups) {
    mNumberOfItems += group->numberOfChildren();
    // A group without a title still adds an empty one, so that title i keeps belonging to section
    // i.
    mIndexTitles.push_back(group->title().value_or(""));
  }
  auto table = tableView.lock();
  // The table asks this page for its rows, so mGroups and mIndexTitles have to be complete before
  // the reload.
  if (table) table->reloadData();
  if (mBusy) {
    mBusy->hide();
    mBusy.reset();
  }
  const bool any = !mGroups.empty();
  if (table) table->setHidden(!any);
  if (auto placeholder = mNoDataView.lock()) placeholder->setHidden(any);
}

void BWPickerContactView::showError(int32_t code) {
  if (mBusy) {
    mBusy->hide();
    mBusy.reset();
  }
  // Other codes only end the busy state; the message and the placeholder text are for refused
  // access.
  if (code != kAccessDenied) return;
  const std::string text = BWLocalizedString("contact_denied");
  BWUtils::alert(text);
  if (auto placeholder = mNoDataView.lock()) {
    placeholder->setText(text);
    placeholder->setHidden(false);
  }
  if (auto table = tableView.lock()) table->setHidden(true);
}

// Releases the pictures held by the contacts; the groups, ticks and counts stay as they are.
void BWPickerContactView::freeResouce() {
  for (const auto& group : mGroups) {
    for (const auto& child : group->children())
      std::static_pointer_cast<BWContactItem>(child)->freeImage();
  }
}

// Turns a table position into a contact, or null when the section or row is out of range. Negative
// values are tested first, because cast to size_t they would become huge indexes.
BWContactItemPtr BWPickerContactView::contactAt(ui::IndexPath ip) const {
  if (ip.section < 0 || ip.row < 0 || static_cast<std::size_t>(ip.section) >= mGroups.size())
    return nullptr;
  const auto children = mGroups[static_cast<std::size_t>(ip.section)]->children();
  if (static_cast<std::size_t>(ip.row) >= children.size()) return nullptr;
  // The cast is unchecked: the groups given to showGroups must hold BWContactItem objects and
  // nothing else.
  return std::static_pointer_cast<BWContactItem>(children[static_cast<std::size_t>(ip.row)]);
}

// Sets one contact's flag and moves the group's count, the page's count and the reported number by
// one. It does not compare with the old flag, so calling it twice with true counts twice; the row
// handlers test the flag before they call.
void BWPickerContactView::updateGroupIndexIncreased(ui::IndexPath ip, bool increased) {
  auto contact = contactAt(ip);
  if (!contact) return;
  contact->setSelectedForUi(increased);
  const BWGroupPtr& group = mGroups[static_cast<std::size_t>(ip.section)];
  if (increased) {
    ++mNumberOfSelected;
    group->increaseSelected();
    reportSelectedNumber(+1);
  } else {
    // The count is unsigned and would wrap round below zero.
    if (mNumberOfSelected > 0) --mNumberOfSelected;
    group->decreaseSelected();
    reportSelectedNumber(-1);
  }
}

// Ticks or unticks every contact and reports the difference in one step. With 5 contacts of which
// 2 are ticked, selecting all counts 3 changes and reports +3; the group counts move by the same
// 3.
void BWPickerContactView::allSelected(bool selected) {
  auto table = tableView.lock();
  int32_t changed = 0;
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    const auto children = mGroups[s]->children();
    for (std::size_t r = 0; r < children.size(); ++r) {
      auto contact = std::static_pointer_cast<BWContactItem>(children[r]);
      const ui::IndexPath ip{static_cast<int>(s), static_cast<int>(r)};
      if (table) {
        if (selected) {
          table->selectRowAtIndexPath(ip, false, ui::ScrollPosition::None);
        } else {
          table->deselectRowAtIndexPath(ip, false);
        }
      }
      // Tested after the row was changed: should the table call back into the row handlers, they
      // have already counted this contact and it is not counted again.
      if (contact->selectedForUi() == selected) continue;
      contact->setSelectedForUi(selected);
      if (selected) {
        mGroups[s]->increaseSelected();
      } else {
        mGroups[s]->decreaseSelected();
      }
      ++changed;
    }
  }
  if (selected) {
    mNumberOfSelected += static_cast<uint32_t>(changed);
    reportSelectedNumber(changed);
  } else {
    // Subtracts at most what is there, so the unsigned count ends at zero at the lowest.
    mNumberOfSelected -= std::min<uint32_t>(mNumberOfSelected, static_cast<uint32_t>(changed));
    reportSelectedNumber(-changed);
  }
}

// Brings the row and the counts in line with a contact whose flag was set elsewhere: the flag it
// carries on arrival decides whether one is added or taken away. Media that is not a contact, or
// not in this page, is ignored.
void BWPickerContactView::updateMedia(const BWContentObjectPtr& media) {
  auto item = std::dynamic_pointer_cast<BWContactItem>(media);
  if (!item) return;
  auto table = tableView.lock();
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    const auto children = mGroups[s]->children();
    for (std::size_t r = 0; r < children.size(); ++r) {
      // Compares object identity, not content: another object describing the same person does not
      // match.
      if (children[r] != std::static_pointer_cast<void>(item)) continue;
      const bool selected = item->selectedForUi();
      const ui::IndexPath ip{static_cast<int>(s), static_cast<int>(r)};
      if (table) {
        if (selected) {
          table->selectRowAtIndexPath(ip, false, ui::ScrollPosition::None);
        } else {
          table->deselectRowAtIndexPath(ip, false);
        }
      }
      updateGroupIndexIncreased(ip, selected);
      return;
    }
  }
}

// Returns the ticked contacts in table order, section by section, not in the order they were
// ticked.
std::vector<BWContentObjectPtr> BWPickerContactView::getSelectedMedias() {
  std::vector<BWContentObjectPtr> ticked;
  for (const auto& group : mGroups) {
    for (const auto& child : group->children()) {
      auto contact = std::static_pointer_cast<BWContactItem>(child);
      if (contact->selectedForUi()) ticked.push_back(contact);
    }
  }
  return ticked;
}

int BWPickerContactView::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section < 0 || static_cast<std::size_t>(section) >= mGroups.size()) return 0;
  return static_cast<int>(mGroups[static_cast<std::size_t>(section)]->numberOfChildren());
}

std::shared_ptr<ui::TableViewCell> BWPickerContactView::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWPickerContactCell>(
      table.dequeueReusableCell(BWPickerContactCell::kReuseId));
  // A recycled cell is preferred, then one built from the nib, then a bare cell. The bare one has
  // no outlets, which is one reason the cell locks each outlet before using it.
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<BWPickerContactCell>(BWPickerContactCell::kNibName, this);
  }
  if (!cell) cell = std::make_shared<BWPickerContactCell>();
  cell->setContactItem(contactAt(ip));
  return cell;
}

std::shared_ptr<ui::View> BWPickerContactView::tableViewViewForHeaderInSection(ui::TableView&,
                                                                               int section) {
  if (section < 0 || static_cast<std::size_t>(section) >= mGroups.size()) return nullptr;
  auto header =
      BWUtils::loadNibNamedAs<BWPickMediaSectionView>(BWPickMediaSectionView::kNibName, this);
  if (!header) return nullptr;
  header->setShowSelectAll(false);
  header->setGroup(mGroups[static_cast<std::size_t>(section)]);
  // shared_from_this yields a View, which is unrelated to the delegate type, so the pointer goes
  // through the page's own class first.
  header->delegate = std::static_pointer_cast<BWPickMediaSectionViewDelegate>(
      std::static_pointer_cast<BWPickerContactView>(shared_from_this()));
  header->setTag(section);
  return header;
}

// Counts a tick only when the contact's flag is still off.
void BWPickerContactView::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  auto contact = contactAt(ip);
  // A contact ticked already only gets its row in step: counted once.
  if (contact && !contact->selectedForUi()) updateGroupIndexIncreased(ip, true);
}

void BWPickerContactView::tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  auto contact = contactAt(ip);
  if (contact && contact->selectedForUi()) updateGroupIndexIncreased(ip, false);
}

// Registers builders for the page and its cell. Outlets are weak, so each view is added to its
// parent, which keeps it alive once the builder returns.
void BWRegisterPickerContactViewNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWPickerContactView::kNibName, [](void*) {
    auto page = std::make_shared<BWPickerContactView>(ui::Rect{0, 0, 320, 460});
    page->setOutlet("pickerContactView");
    page->setBackgroundColor(ui::Color::white());
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 460});
    table->setOutlet("contactTable");
    page->addSubview(table);
    page->tableView = table;
    return std::vector<std::shared_ptr<ui::View>>{page};
  });
  board.registerNib(BWPickerContactCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWPickerContactCell>();
    cell->setFrame({0, 0, 320, BWPickerContactCell::kRowHeight});
    auto avatar = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_content_contact"));
    avatar->setOutlet("imgAvatar");
    avatar->setContentMode(ui::ContentMode::AspectFill);
    avatar->setClipsToBounds(true);
    // Half of the 40 point side used in layoutSubviews, which makes the avatar a circle; the two
    // values have to change together.
    avatar->setCornerRadius(20);
    cell->contentView()->addSubview(avatar);
    cell->imgAvatar = avatar;
    auto name = std::make_shared<ui::Label>();
    name->setOutlet("lblName");
    name->setFont(platform::Font{"Sans", 15, false});
    cell->contentView()->addSubview(name);
    cell->lblName = name;
    auto number = std::make_shared<ui::Label>();
    number->setOutlet("lblPhoneNumber");
    number->setFont(platform::Font{"Sans", 12, false});
    number->setTextColor(ui::Color::rgb(140, 140, 146));
    cell->contentView()->addSubview(number);
    cell->lblPhoneNumber = number;
    auto box = BWMakePickerRadio("btnCheckbox");
    // Touches pass the box by and reach the row, so ticking goes through the table's selection
    // alone.
    box->setUserInteractionEnabled(false);
    cell->contentView()->addSubview(box);
    cell->btnCheckbox = box;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
