/*
 * Builds a prompt that asks whether to accept a connecting user and passes the answer to a
 * delegate. setRequestUser stores the user and fills in the text and avatar; accept and refuse,
 * called directly or by the buttons, hand that same user back. The delegate is held weakly, so its
 * owner must keep it alive for an answer to arrive.
 */
#include "app/screens/transfer/BWAcceptUserView.h"

#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

// The subviews are created without positions and get them in layoutSubviews. The background is
// added first so that it lies beneath the rest.
BWAcceptUserView::BWAcceptUserView() : View(ui::Rect{0, 0, 280, 190}) {
  setOutlet("acceptView");
  imgBackground =
      std::make_shared<ui::ImageView>(ui::UiImage::named("bg_frame_blue_white")->stretchable(2, 2));
  imgBackground->setOutlet("imgBackground");
  addSubview(imgBackground);
  imgAvatar = std::make_shared<ui::ImageView>();
  imgAvatar->setOutlet("imgAvatar");
  addSubview(imgAvatar);
  lblInformation = std::make_shared<ui::Label>();
  lblInformation->setOutlet("lblInformation");
  lblInformation->setNumberOfLines(3);
  lblInformation->setLineBreak(ui::LineBreak::WordWrap);
  lblInformation->setTextAlignment(ui::TextAlignment::Center);
  lblInformation->setTextColor(bwtransfer::darkText());
  lblInformation->setFont(platform::Font{"Sans", 15, false});
  addSubview(lblInformation);
  // Both buttons share one look: the normal and highlighted states swap to another title colour
  // and frame image.
  auto makeButton = [&](const char* outlet, const std::string& text) {
    auto b = std::make_shared<ui::Button>();
    b->setOutlet(outlet);
    b->setTitle(text);
    b->setTitleColor(bwtransfer::accent());
    b->setTitleColor(ui::Color::white(), ui::StateHighlighted);
    b->setBackgroundImage(ui::UiImage::named("bg_frame_blue_white")->stretchable(2, 2));
    b->setBackgroundImage(ui::UiImage::named("bg_frame_white_blue")->stretchable(2, 2),
                          ui::StateHighlighted);
    b->setFont(platform::Font{"Sans", 15, true});
    addSubview(b);
    return b;
  };
  btnYes = makeButton("btnYes", BWLocalizedString("accept"));
  // The actions capture the plain pointer because a shared pointer to the view is not available
  // inside its constructor, and a stored one would make the view and its button own each other.
  btnYes->addAction(ui::TouchUpInside, [this](ui::Control&) { accept(); });
  btnNo = makeButton("btnNo", BWLocalizedString("reject"));
  btnNo->addAction(ui::TouchUpInside, [this](ui::Control&) { refuse(); });
  setBorder(ui::Color::rgb(0, 0, 0, 0.25), 1);
}

void BWAcceptUserView::layoutSubviews() {
  const ui::Rect b = bounds();
  imgBackground->setFrame(b);
  imgAvatar->setFrame({b.size.width / 2 - 28, 14, 56, 56});
  lblInformation->setFrame({12, 74, b.size.width - 24, 60});
  // The 36 units are two outer margins and the gap, 12 each. At the initial width of 280 a button
  // is (280 - 36) / 2 = 122 wide, so reject spans 12 to 134 and accept 146 to 268.
  const double half = (b.size.width - 36) / 2;
  btnNo->setFrame({12, b.size.height - 48, half, 36});
  btnYes->setFrame({24 + half, b.size.height - 48, half, 36});
}

// Call this before the prompt is answered, since until then the stored user is null and would be
// passed on as such. A null user also clears the avatar, so no earlier sender's picture remains.
void BWAcceptUserView::setRequestUser(const BWUserInfoPtr& user) {
  mRequestUser = user;
  lblInformation->setText(
      bwtransfer::format("confirm_connection", {BWReceiverSet::displayName(user.get())}));
  imgAvatar->setImage(user ? bwtransfer::uiImage(user->avatarImage(), "avatar") : nullptr);
}

// Without a living delegate the answer is dropped. Neither answer hides the prompt or forgets the
// user, so a second call reports the same user again.
void BWAcceptUserView::accept() {
  if (auto d = delegate.lock()) d->onAccept(mRequestUser);
}

void BWAcceptUserView::refuse() {
  if (auto d = delegate.lock()) d->onRefuse(mRequestUser);
}

// Each load by this name makes a new prompt, with no user or delegate set.
void BWRegisterAcceptUserViewNib() {
  ui::Storyboard::shared().registerNib("BWAcceptUserView", [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWAcceptUserView>()};
  });
}
