/*
 * Lays out one message of a conversation as an avatar beside a bubble that holds text and date.
 * setTalk measures the message and stores the heights and the top offset, and layoutSubviews turns
 * them into frames. The two subclasses supply the pictures and the horizontal positions, one for
 * the right side and one for the left. Fonts and pictures are set in awakeFromNib, not in the
 * constructor, so it must run before a cell is shown.
 */
#include "app/screens/info/BWFeedbackCell.h"

#include <algorithm>

#include "app/foundation/database/BWUserInfo.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// The avatar's distance from the row's edge and the bubble's from the avatar.
constexpr double kAvatarMargin = 10, kAvatarGap = 8;
// The bubble's room around its text: 8 above, 8 between text and date, 8 below.
constexpr double kBubblePadding = 24;
const ui::Color kTextColor = ui::Color::rgb(51, 51, 51);
const ui::Color kDateColor = ui::Color::rgb(150, 150, 150);

}  // namespace

// The subclass's setupUi is not called here, because a virtual call from a base constructor does
// not reach the derived class; awakeFromNib makes that call.
BWFeedbackCell::BWFeedbackCell(std::string reuseIdentifier, bool pad)
    : TableViewCell(std::move(reuseIdentifier)), mPad(pad) {
  setBackgroundColor(ui::Color::clear());
  contentView()->setBackgroundColor(ui::Color::clear());
  // A bubble reaches into the gap below its row (see the header): nothing cuts it off.
  setClipsToBounds(false);
  contentView()->setClipsToBounds(false);
  mAvatar = std::make_shared<ui::ImageView>(ui::Rect{0, 0, kAvatarSide, kAvatarSide});
  mAvatar->setOutlet("imgAvatar");
  mAvatar->setContentMode(ui::ContentMode::AspectFill);
  mAvatar->setClipsToBounds(true);
  // A radius of half the side, together with the clipping, turns the square avatar into a circle.
  mAvatar->setCornerRadius(kAvatarSide / 2);
  contentView()->addSubview(mAvatar);
  mPannel = std::make_shared<ui::View>(ui::Rect{});
  mPannel->setOutlet("panel");
  contentView()->addSubview(mPannel);
  mBackground = std::make_shared<ui::ImageView>(ui::Rect{});
  mBackground->setOutlet("imgBackground");
  mBackground->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // The background goes into the bubble first, so that text and date lie above it.
  mPannel->addSubview(mBackground);
  mFeedback = std::make_shared<ui::Label>();
  mFeedback->setOutlet("lblFeedback");
  mFeedback->setTextColor(kTextColor);
  mPannel->addSubview(mFeedback);
  mDatetime = std::make_shared<ui::Label>();
  mDatetime->setOutlet("lblDatetime");
  mDatetime->setTextColor(kDateColor);
  mPannel->addSubview(mDatetime);
  imgAvatar = mAvatar;
  pannel = mPannel;
  imgBackground = mBackground;
  lblFeedback = mFeedback;
  lblDatetime = mDatetime;
}

void BWFeedbackCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  mFeedback->setNumberOfLines(0);
  mFeedback->setLineBreak(ui::LineBreak::WordWrap);
  mFeedback->setFont(platform::Font{"Sans", kTextFontSize, false});
  mDatetime->setFont(platform::Font{"Sans", kDateFontSize, false});
  setupUi();
}

// Gives the row's height without building a cell, from the same measure and width as setTalk. A
// text 20 high with a date of 14 gives 82 for TalkMine and 74 otherwise. The text height is not
// multiplied by kTextFactor here, though setTalk does so, and the row's height can thus differ
// from the cell's.
double BWFeedbackCell::heightWithTalk(const BWTalk& talk, bool pad) {
  const BWTalk::Measure& m = talk.measure(textWidth(pad));
  return (talk.talkType == BWTalk::TalkMine ? 48 : 40) + m.text.height + m.dateHeight;
}

void BWFeedbackCell::setTalk(std::shared_ptr<BWTalk> value) {
  talk = std::move(value);
  // A null talk is stored, but the texts and frames stay as they were.
  if (!talk) return;
  const double w = textWidth(mPad);
  const BWTalk::Measure& m = talk->measure(w);
  mTextHeight = m.text.height * kTextFactor;
  mDateHeight = m.dateHeight;
  mPannelY = talk->talkType == BWTalk::TalkMine ? kMineTopMargin : kSiteTopMargin;
  // Scaled text of 30 and a date of 14 make a bubble of 30 + 24 + 14 = 68; the cell adds the top
  // offset and 8 below.
  mPannelHeight = mTextHeight + kBubblePadding + mDateHeight;
  mFeedback->setText(talk->shownContent());
  mDatetime->setText(talk->shownDate());
  ui::Rect f = frame();
  f.size.height = mPannelY + mPannelHeight + 8;
  setFrame(f);
  // Comes last because the layout reads the heights and the offset stored above.
  layoutSubviews();
}

void BWFeedbackCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const double width = bounds().size.width;
  // The text width depends on the pad flag and not on the row, so it equals the width the heights
  // were measured for.
  const double w = textWidth(mPad);
  mAvatar->setFrame({avatarX(width), mPannelY, kAvatarSide, kAvatarSide});
  mPannel->setFrame({pannelX(width), mPannelY, w + kBubblePadding, mPannelHeight});
  mBackground->setFrame(mPannel->bounds());
  mFeedback->setFrame({labelX(), 8, w, mTextHeight});
  // The date starts 8 below the text: text 30 high ends at 38, the date starts at 46 and, if 14
  // high, ends at 60, which leaves 8 in a bubble of 68.
  mDatetime->setFrame({labelX(), mTextHeight + 16, w, mDateHeight});
}

// ----------------------------------------------------------------------------- kinds

BWFeedbackMeCell::BWFeedbackMeCell(bool pad) : BWFeedbackCell(kIdentifier, pad) {}

void BWFeedbackMeCell::setupUi() {
  const platform::Image avatar = BWUserInfo::localUser()->avatarImage();
  // Without a picture of the user the avatar view is left as it is.
  if (!avatar.empty()) {
    // The scale is the picture's width over the side shown: twice as wide gives 2, and a narrower
    // one stays at 1.
    mAvatar->setImage(std::make_shared<ui::UiImage>(
        avatar, "avatar", std::max(1.0, double(avatar.width()) / kAvatarSide)));
  }
  mBackground->setImage(
      ui::UiImage::named("bg_frame_right")->stretchable(kBubbleLeftCap, kBubbleTopCap));
}

double BWFeedbackMeCell::avatarX(double rowWidth) const {
  return rowWidth - kAvatarMargin - kAvatarSide;
}

// Counted from the right: the bubble's right edge lies 8 left of the avatar, whatever the row's
// width.
double BWFeedbackMeCell::pannelX(double rowWidth) const {
  return avatarX(rowWidth) - kAvatarGap - (textWidth(mPad) + kBubblePadding);
}

BWFeedbackSiteCell::BWFeedbackSiteCell(bool pad) : BWFeedbackCell(kIdentifier, pad) {}

void BWFeedbackSiteCell::setupUi() {
  mAvatar->setImage(ui::UiImage::named("ic_feedback_service"));
  mBackground->setImage(
      ui::UiImage::named("bg_frame_left")->stretchable(kBubbleLeftCap, kBubbleTopCap));
}

// The left side is fixed, so the row's width plays no part here or in pannelX.
double BWFeedbackSiteCell::avatarX(double) const { return kAvatarMargin; }

double BWFeedbackSiteCell::pannelX(double) const {
  return kAvatarMargin + kAvatarSide + kAvatarGap;
}

// Registers both kinds under the plain identifier and again with "_ipad" added. The suffix is part
// of the registered name only; the cell itself keeps kIdentifier. The flag is captured by value
// because the factories run after the loop has ended.
void BWRegisterFeedbackCellNibs() {
  auto& board = ui::Storyboard::shared();
  for (const bool pad : {false, true}) {
    const std::string suffix = pad ? "_ipad" : "";
    board.registerNib(std::string(BWFeedbackMeCell::kIdentifier) + suffix, [pad](void*) {
      return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWFeedbackMeCell>(pad)};
    });
    board.registerNib(std::string(BWFeedbackSiteCell::kIdentifier) + suffix, [pad](void*) {
      return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWFeedbackSiteCell>(pad)};
    });
  }
}
