/*
 * Builds the user header for two screen sizes and fills it from the local user and the transfer
 * counters. The nib factories call buildHeader, which creates the subviews, sets the weak outlets
 * and ties the buttons to clickAvatar and clickInvite. awakeFromNib finishes the invitation
 * button, and updateInfo supplies the name, avatar and totals whenever it is called. The click
 * blocks come from the owner and may be unset, in which case a tap does nothing.
 */
#include "app/ui/views/BWUserInfoView.h"

#include <algorithm>

#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::Rect;
using platform::ui::UiImage;

void BWUserInfoView::awakeFromNib() {
  View::awakeFromNib();
  if (auto invite = btnInvite.lock()) {
    invite->setBackgroundImage(UiImage::named("bg_button_seq")->stretchable(4, 4),
                               platform::ui::StateNormal);
    // Set before the width is measured below, since the measurement depends on this title.
    invite->setTitle(BWLocalizedString("title_invite"));
    // Wide enough for its title with room on both sides, its right edge where it was.
    const platform::ui::Rect f = invite->frame();
    // The button grows but never shrinks. With a right edge at 304 and a fitting width of 100, the
    // width becomes 112 and the left edge moves to 304 - 112 = 192.
    const double width = std::max(f.size.width, invite->sizeThatFits({}).width + 12);
    invite->setFrame({f.maxX() - width, f.minY(), width, f.size.height});
  }
}

std::string BWTransferTotalsText() {
  const std::uint64_t bytes =
      BWUserDefaultUtils::loadSendSize() + BWUserDefaultUtils::loadReceiveSize();
  // Each count is widened to 64 bits before the addition, so the sum isn't held to a narrower
  // type.
  const std::int64_t files = std::int64_t(BWUserDefaultUtils::loadSendFileCount()) +
                             std::int64_t(BWUserDefaultUtils::loadReceiveFileCount());
  // The size text is the first argument and the file count the second; translations of this string
  // depend on that order.
  return platform::ui::formatLocalized(BWLocalizedString("system_information_menu"),
                                       {BWString::stringOfFileSize(bytes), files});
}

// Without a local user the name goes blank and the avatar button keeps the image it has. The
// totals are refreshed either way, as they come from the stored counters.
void BWUserInfoView::updateInfo() {
  auto user = BWUserInfo::localUser();
  if (auto name = lblUserName.lock()) {
    name->setNumberOfLines(1);
    name->setLineBreak(platform::ui::LineBreak::TruncateTail);
    name->setText(user ? user->userName() : std::string());
  }
  if (auto avatar = btnAvatar.lock(); avatar && user) {
    auto picture = user->avatarImage();
    if (!picture.empty()) {
      // Drawn at the button's size whatever the picture's pixels.
      const double side =
          std::max(1.0, std::min(avatar->bounds().size.width, avatar->bounds().size.height));
      // Fits the picture's longer side to the button's shorter one: 240 x 180 pixels on a 60-point
      // button give scale 4, so it measures 60 x 45 points. The lower bound of 1 on side avoids
      // dividing by zero when the button has no size yet.
      const double scale = double(std::max(picture.width(), picture.height())) / side;
      // The picture is moved away here, so its dimensions have to be read before this call.
      avatar->setImage(std::make_shared<UiImage>(std::move(picture), "avatar", scale),
                       platform::ui::StateNormal);
    }
  }
  if (auto totals = lblTransInfo.lock()) totals->setText(BWTransferTotalsText());
}

std::shared_ptr<UiImage> BWUserInfoView::backgroundImage() const {
  auto background = imgBackground.lock();
  return background ? background->image() : nullptr;
}

void BWUserInfoView::setBackgroundImage(std::shared_ptr<UiImage> image) {
  if (auto background = imgBackground.lock()) background->setImage(std::move(image));
}

void BWUserInfoView::clickAvatar() {
  // Runs a copy, so the handler may replace or clear the stored block without destroying the
  // function being run.
  if (auto block = mClickAvatar) block();
}

void BWUserInfoView::clickInvite() {
  // Copied for the same reason as in clickAvatar.
  if (auto block = mClickInvite) block();
}

namespace {

// Derives the whole layout from four measures, so phone and tablet share one build. For the
// phone's 320 x 170 header with a 60-point avatar, the avatar's top is 170 - 60 - 20 = 90 and the
// texts start at 16 * 2 + 60 = 92.
std::vector<std::shared_ptr<platform::ui::View>> buildHeader(double width, double height,
                                                             double avatarSide, double nameSize) {
  auto header = std::make_shared<BWUserInfoView>(Rect{0, 0, width, height});
  header->setOutlet("viewForUserInfo");
  header->setClipsToBounds(true);
  header->setBackgroundColor(Color::rgb(18, 52, 96));
  // The header owns the buttons and the buttons own their actions, so a strong capture would form
  // a cycle and keep the header alive.
  std::weak_ptr<BWUserInfoView> weak = header;

  auto background = std::make_shared<ImageView>(header->bounds());
  background->setOutlet("imgBackground");
  background->setContentMode(platform::ui::ContentMode::AspectFill);
  background->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                                  platform::ui::AutoresizingFlexibleHeight);
  // Added first, so the other subviews are drawn over the cover.
  header->addSubview(background);
  header->imgBackground = background;

  const double margin = 16;
  const double avatarY = height - avatarSide - 20;
  auto avatar = std::make_shared<Button>(Rect{margin, avatarY, avatarSide, avatarSide});
  avatar->setOutlet("btnAvatar");
  avatar->setCornerRadius(avatarSide / 2);
  avatar->setClipsToBounds(true);
  avatar->setBorder(Color::white(), 2);
  avatar->setBackgroundColor(Color::rgb(255, 255, 255, 0.25));
  // A flexible top margin holds the avatar at its distance from the bottom when the header's
  // height changes; the name and totals do the same.
  avatar->setAutoresizingMask(platform::ui::AutoresizingFlexibleTopMargin);
  avatar->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
    if (auto h = weak.lock()) h->clickAvatar();
  });
  header->addSubview(avatar);
  header->btnAvatar = avatar;

  const double textX = margin * 2 + avatarSide;
  const double inviteWidth = width * 0.28;
  auto name =
      std::make_shared<Label>(Rect{textX, avatarY + 2, width - textX - margin, nameSize + 8});
  name->setOutlet("lblUserName");
  name->setFont(platform::Font{"Sans", nameSize, true});
  name->setTextColor(Color::white());
  name->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                            platform::ui::AutoresizingFlexibleTopMargin);
  header->addSubview(name);
  header->lblUserName = name;

  auto totals = std::make_shared<Label>(
      Rect{textX, avatarY + nameSize + 14, width - textX - margin, nameSize + 6});
  totals->setOutlet("lblTransInfo");
  totals->setFont(platform::Font{"Sans", nameSize * 0.72, false});
  totals->setTextColor(Color::rgb(225, 236, 248));
  totals->setNumberOfLines(1);
  totals->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                              platform::ui::AutoresizingFlexibleTopMargin);
  header->addSubview(totals);
  header->lblTransInfo = totals;

  // Top right, clear of the name and the totals.
  auto invite = std::make_shared<Button>(
      Rect{width - inviteWidth - margin, margin, inviteWidth, nameSize + 14});
  // On the phone this button spans y from 16 to 48 while the name begins at 92, so widening it in
  // awakeFromNib can't make it cover the texts.
  invite->setOutlet("btnInvite");
  invite->setTitleColor(Color::white());
  // A fill of its own under the outline: the cover behind it may be any picture the user
  // chose, light or busy, and the title must stay readable on all of them.
  invite->setBackgroundColor(Color::rgb(8, 30, 60, 0.55));
  invite->setCornerRadius(4);
  invite->setFont(platform::Font{"Sans", nameSize * 0.72, false});
  // Keeps the distance to the right edge when the header's width changes.
  invite->setAutoresizingMask(platform::ui::AutoresizingFlexibleLeftMargin);
  invite->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
    if (auto h = weak.lock()) h->clickInvite();
  });
  header->addSubview(invite);
  header->btnInvite = invite;
  return {header};
}

}  // namespace

void BWRegisterUserInfoViewNibs() {
  auto& board = platform::ui::Storyboard::shared();
  // The avatar's side is the built-in pictures' 120 pixels at two pixels a point.
  board.registerNib(BWUserInfoView::kNibName, [](void*) { return buildHeader(320, 170, 60, 18); });
  // The suffix is added to the base nib name, so the two names must change together.
  board.registerNib(std::string(BWUserInfoView::kNibName) + "_ipad",
                    [](void*) { return buildHeader(768, 300, 110, 30); });
}
