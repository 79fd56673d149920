/*
 * Collects received contacts and imports them into the address book in one go. addShareRecord and
 * removeShareRecord keep mContacts, the label and mHideButton in step and ask for a new layout;
 * layoutSubviews places label and button accordingly. A tap runs batchImport, which checks access,
 * asks, then hands the list to BWContactLoader, whose callback updates the label until the import
 * is over.
 */
#include "app/screens/transfer/BWReceiveImportView.h"

#include <algorithm>

#include "app/library/BWContactLoader.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/dialogs/AlertView.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

BWReceiveImportView::BWReceiveImportView() : View(ui::Rect{0, 0, 320, kHeight}) {
  setOutlet("importView");
  setBackgroundColor(ui::Color::rgb(236, 246, 238));
  label = std::make_shared<ui::Label>();
  label->setOutlet("importLabel");
  label->setTextColor(bwtransfer::darkText());
  label->setFont(platform::Font{"Sans", 13, false});
  addSubview(label);
  button = std::make_shared<ui::Button>();
  button->setOutlet("importButton");
  button->setTitleColor(ui::Color::white());
  button->setFont(platform::Font{"Sans", 13, true});
  button->addAction(ui::TouchUpInside, [this](ui::Control&) { batchImport(); });
  addSubview(button);
}

void BWReceiveImportView::initlize() {
  // Neither the constructor nor the registered nib factory calls this; until it runs, the button
  // has been given no title and no background image.
  button->setBackgroundImage(ui::UiImage::named("bg_btn_import")->stretchable(16, 0));
  button->setTitle(BWLocalizedString("one_key_import_contact"));
}

void BWReceiveImportView::layoutSubviews() {
  const ui::Rect b = bounds();
  const ui::Size fits = label->sizeThatFits({std::max(0.0, b.size.width - 20), b.size.height});
  const double labelWidth = std::min(fits.width, b.size.width - 20);
  label->setBounds({0, 0, labelWidth, std::min(fits.height, b.size.height)});
  if (mHideButton) {
    button->setHidden(true);
    label->setCenter({b.size.width / 2, b.size.height / 2});
    return;
  }
  button->setHidden(false);
  const ui::Size buttonFits = button->sizeThatFits(b.size);
  const double bw = std::min(buttonFits.width + 24, b.size.width / 2);
  button->setBounds({0, 0, bw, 32});
  // Label, a gap of 12 and button are centred as one group. On a width of 320 with a label of 150
  // and a button of 100, m is 29: the label is centred at 104, the button at 241.
  const double m = std::max(0.0, (b.size.width - bw - labelWidth - 12) / 2);
  label->setCenter({m + labelWidth / 2, b.size.height / 2});
  button->setCenter({m + labelWidth + 12 + bw / 2, b.size.height / 2});
}

void BWReceiveImportView::addShareRecord(const BWRecordPtr& record) {
  if (!record) return;
  for (const auto& known : mContacts) {
    // A record already in the list is not counted twice; the comparison is by isEqual, not by
    // pointer.
    if (known->isEqual(*record)) return;
  }
  mContacts.push_back(record);
  label->setText(bwtransfer::format("how_many_contacts_received", {int64_t(mContacts.size())}));
  mHideButton = false;
  setNeedsLayout();
}

void BWReceiveImportView::removeShareRecord(const BWRecordPtr& record) {
  if (!record) return;
  mContacts.erase(std::remove_if(mContacts.begin(), mContacts.end(),
                                 [&](const BWRecordPtr& r) { return r->isEqual(*record); }),
                  mContacts.end());
  if (!mContacts.empty()) {
    label->setText(bwtransfer::format("how_many_contacts_received", {int64_t(mContacts.size())}));
  } else {
    // Nothing is left to import, so the button goes; the next new contact in addShareRecord brings
    // it back.
    mHideButton = true;
    label->setText(bwtransfer::format("import_contacts_success", {int64_t(1)}));
  }
  setNeedsLayout();
}

void BWReceiveImportView::batchImport() {
  if (mContacts.empty()) return;
  if (!BWContactLoader::addressBookGranted()) {
    auto alert = std::make_shared<ui::Alert>("", BWLocalizedString("contact_denied"));
    alert->addAction({BWLocalizedString("ok"), ui::AlertActionStyle::Cancel, {}});
    alert->show();
    return;
  }
  // The question and the import can outlast this view, so both closures hold it weakly and do
  // nothing once it is gone.
  std::weak_ptr<ui::View> weak = weak_from_this();
  auto importAll = [weak](const std::any&) {
    auto self = std::static_pointer_cast<BWReceiveImportView>(weak.lock());
    if (!self) return;
    self->mHideButton = true;
    // The list is taken when the user confirms, not when the question appears, and emptied at
    // once, so another tap does not hand over the same records again. Contacts arriving meanwhile
    // start a new list and show the button again.
    auto records = self->mContacts;
    self->mContacts.clear();
    const int64_t total = static_cast<int64_t>(records.size());
    // Held by shared pointer because the callback runs after importAll may have returned, and its
    // calls must all see the same count.
    auto added = std::make_shared<int64_t>(0);
    BWContactLoader::batchImportContacts(
        records, [weak, total, added](int32_t remaining, std::optional<std::string>) {
          auto panel = std::static_pointer_cast<BWReceiveImportView>(weak.lock());
          if (!panel) return;
          if (remaining >= 1) {
            // One more person added: the running count of those added so far.
            panel->label->setText(
                bwtransfer::format("import_how_many_contacts_success", {*added, total}));
            ++*added;
            panel->setNeedsLayout();
            return;
          }
          panel->label->setText(bwtransfer::format("import_contacts_success", {*added}));
          panel->setNeedsLayout();
          if (auto table = panel->tableView.lock()) table->reloadData();
          auto done = AlertView::initWithTitle("", BWLocalizedString("import_contact_complete"),
                                               BWLocalizedString("ok"), {}, {}, {});
          done->show();
        });
  };
  auto ask = AlertView::initWithTitle(
      "", bwtransfer::format("sure_batch_import_contact", {int64_t(mContacts.size())}),
      BWLocalizedString("cancel"), {}, {}, {{BWLocalizedString("import"), importAll, {}}});
  ask->show();
}

void BWRegisterReceiveImportViewNib() {
  ui::Storyboard::shared().registerNib("BWReceiveImportView", [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWReceiveImportView>()};
  });
}
