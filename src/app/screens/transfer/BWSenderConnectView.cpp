/*
 * Shows one banner, a spinner above a two-line label, in one of three states. connecting and
 * beRejected store the user and then call show, which formats the text and turns the spinner on or
 * off. beDisconnected stores nothing, so its text names the user of the last of those two calls.
 * One factory serves both registered nib names.
 */
#include "app/screens/transfer/BWSenderConnectView.h"

#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

BWSenderConnectView::BWSenderConnectView() : View(ui::Rect{0, 0, 300, 80}) {
  setOutlet("senderConnectView");
  setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.92));
  setCornerRadius(6);
  setBorder(ui::Color::rgb(210, 214, 220), 1);
  indicatorView = std::make_shared<ui::ActivityIndicator>();
  indicatorView->setOutlet("indicatorView");
  addSubview(indicatorView);
  lblInfo = std::make_shared<ui::Label>();
  lblInfo->setOutlet("lblInfo");
  lblInfo->setNumberOfLines(2);
  lblInfo->setTextAlignment(ui::TextAlignment::Center);
  lblInfo->setTextColor(bwtransfer::darkText());
  lblInfo->setFont(platform::Font{"Sans", BWScreenProfile::isPad() ? 20.0 : 15.0, false});
  addSubview(lblInfo);
}

void BWSenderConnectView::layoutSubviews() {
  const ui::Rect b = bounds();
  // With the initial 300 by 80 bounds the spinner lands at x 140, and the label runs from y 34 to
  // 74, leaving 6 points below it.
  indicatorView->setFrame({b.size.width / 2 - 10, 10, 20, 20});
  lblInfo->setFrame({10, 34, b.size.width - 20, b.size.height - 40});
}

void BWSenderConnectView::show(const std::string& key, bool busy) {
  lblInfo->setText(bwtransfer::format(key, {BWReceiverSet::displayName(mUser.get())}));
  if (busy) {
    indicatorView->setHidden(false);
    indicatorView->startAnimating();
  } else {
    indicatorView->stopAnimating();
    indicatorView->setHidden(true);
  }
}

void BWSenderConnectView::connecting(const BWUserInfoPtr& user) {
  // The user goes in before show runs, because show takes the name from mUser and not from an
  // argument.
  mUser = user;
  show("connecting_to", true);
}

void BWSenderConnectView::beRejected(const BWUserInfoPtr& user) {
  mUser = user;
  show("berejected_by", false);
}

void BWSenderConnectView::beDisconnected() { show("disconnected_by", false); }

void BWRegisterSenderConnectViewNibs() {
  auto& board = ui::Storyboard::shared();
  auto banner = [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWSenderConnectView>()};
  };
  board.registerNib("BWSenderConnect", banner);
  board.registerNib("BWSenderConnect_ipad", banner);
}
