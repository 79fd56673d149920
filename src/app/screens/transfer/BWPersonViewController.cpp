/*
 * Shows one contact as a picture above a column of text lines. The static entry point looks the
 * contact up and presents a screen that holds the person itself; viewDidLoad then builds the
 * views, collecting the text lines in mLines, and layoutScreen finds the fixed views by outlet and
 * stacks mLines in the order they were added.
 */
#include "app/screens/transfer/BWPersonViewController.h"

#include "app/library/BWContactLoader.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/common/DisplayText.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"

namespace ui = platform::ui;

BWPersonViewController::BWPersonViewController(BWAddressBook person) : mPerson(std::move(person)) {}

bool BWPersonViewController::viewForRecordIdForViewController(int32_t recordId,
                                                              ui::ViewController& controller) {
  // Tested before the lookup, so that a closed address book is not reported as a missing contact,
  // which is what false means to the caller.
  if (!BWContactLoader::addressBookGranted()) return true;
  auto person = BWContactLoader::addressBookFromRecordId(recordId);
  if (!person) return false;
  controller.presentViewController(std::make_shared<BWPersonViewController>(std::move(*person)),
                                   true);
  return true;
}

void BWPersonViewController::loadView() {
  auto root = makeRootView(&BWPersonViewController::layoutScreen);
  root->setBackgroundColor(ui::Color::white());
  setView(root);
}

void BWPersonViewController::viewDidLoad() {
  auto banner = bwtransfer::addBanner(*view());
  bwtransfer::addBannerButton(*banner, "btnCancel", BWLocalizedString("cancel"),
                              [this] { dismissViewController(true); });
  auto picture = std::make_shared<ui::ImageView>();
  picture->setOutlet("imgPerson");
  picture->setImage(bwtransfer::uiImage(mPerson.thumbnail(), "person"));
  if (!picture->image()) picture->setImage(ui::UiImage::named("ic_content_contact"));
  picture->setContentMode(ui::ContentMode::AspectFit);
  view()->addSubview(picture);
  auto line = [&](const std::string& text, bool strong) {
    auto label = std::make_shared<ui::Label>();
    label->setText(sdk::common::escapeForDisplay(text));
    label->setFont(platform::Font{"Sans", strong ? 18.0 : 14.0, strong});
    label->setTextColor(strong ? bwtransfer::darkText() : bwtransfer::greyText());
    view()->addSubview(label);
    mLines.push_back(label);
  };
  // A contact without a name gets "#", so the first line is there in every case and can take the
  // outlet lblName below.
  line(mPerson.personName.description().value_or("#"), true);
  if (mPerson.org) line(*mPerson.org, false);
  for (const auto& tel : mPerson.tels) line(tel.right(), false);
  for (const auto& mail : mPerson.emails) line(mail.right(), false);
  if (!mLines.empty()) mLines.front()->setOutlet("lblName");
  layoutScreen();
}

void BWPersonViewController::layoutScreen() {
  const ui::Rect b = view()->bounds();
  const double banner = bwtransfer::bannerHeight();
  if (auto* v = view()->viewWithOutlet("banner")) v->setFrame({0, 0, b.size.width, banner});
  if (auto* close = view()->viewWithOutlet("btnCancel"))
    close->setFrame({0, bwtransfer::bannerTop(), 90, bwtransfer::kBannerBarHeight});
  if (auto* picture = view()->viewWithOutlet("imgPerson"))
    picture->setFrame({b.size.width / 2 - 40, banner + 16, 80, 80});
  // The picture ends at banner + 96, 12 above the first line; lines are 24 high at a step of 28,
  // so the third starts at banner + 164.
  double y = banner + 108;
  for (const auto& label : mLines) {
    label->setFrame({20, y, b.size.width - 40, 24});
    y += 28;
  }
}
