// A row of the feedback conversation: a speech bubble with its text and date, and an avatar
// beside it. BWFeedbackMeCell shows the user's own messages (the bubble at the right, the
// user's avatar beside it); BWFeedbackSiteCell the service's replies and the welcome (at the
// left, the service's picture).
//
// The bubble is laid out from the text measured in 13 points within 200 points (620 on a
// tablet) and the date in 11 points: the text's frame is 1.1 times the measured height, the
// bubble 24 points taller than text and date together, 16 points below the row's top for a
// message and 8 for a reply. The row's height (heightWithTalk) takes the measured height
// without the factor, so a bubble reaches a tenth of its text's height into the gap below.
#pragma once

#include <memory>
#include <string>

#include "app/screens/info/BWTalk.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWFeedbackCell : public platform::ui::TableViewCell {
 public:
  static constexpr double kPhoneTextWidth = 200, kPadTextWidth = 620;
  static constexpr double kTextFontSize = 13, kDateFontSize = 11;
  static constexpr double kTextFactor = 1.1;
  static constexpr double kMineTopMargin = 16, kSiteTopMargin = 8;
  // The bubble's picture keeps this much of its left and top edges as drawn.
  static constexpr double kBubbleLeftCap = 12, kBubbleTopCap = 22;
  static constexpr double kAvatarSide = 40;

  BWFeedbackCell(std::string reuseIdentifier, bool pad);
  const char* className() const override { return "BWFeedbackCell"; }

  static double textWidth(bool pad) { return pad ? kPadTextWidth : kPhoneTextWidth; }
  // The row's height for the talk.
  static double heightWithTalk(const BWTalk& talk, bool pad);

  void awakeFromNib() override;
  // Lays the bubble out for the talk and shows it.
  void setTalk(std::shared_ptr<BWTalk> talk);
  void layoutSubviews() override;
  // A conversation has no lines between its rows: the bubbles alone show.
  void draw(platform::ui::Painter&, const platform::ui::Rect&) override {}

  std::shared_ptr<BWTalk> talk;
  std::weak_ptr<platform::ui::ImageView> imgAvatar;
  std::weak_ptr<platform::ui::View> pannel;
  std::weak_ptr<platform::ui::ImageView> imgBackground;
  std::weak_ptr<platform::ui::Label> lblFeedback;
  std::weak_ptr<platform::ui::Label> lblDatetime;

 protected:
  virtual void setupUi() {}
  // The bubble's designed x in a row of that width (its width is the text's plus 24).
  virtual double pannelX(double rowWidth) const = 0;
  virtual double avatarX(double rowWidth) const = 0;
  // The text's and the date's designed x inside the bubble (clear of its pointer).
  virtual double labelX() const = 0;

  bool mPad;
  // Where setTalk put the bubble and its labels (the rest of the layout follows the width).
  double mPannelY = 0, mPannelHeight = 0, mTextHeight = 0, mDateHeight = 0;

  std::shared_ptr<platform::ui::ImageView> mAvatar, mBackground;
  std::shared_ptr<platform::ui::View> mPannel;
  std::shared_ptr<platform::ui::Label> mFeedback, mDatetime;
};

class BWFeedbackMeCell : public BWFeedbackCell {
 public:
  static constexpr const char* kIdentifier = "BWFeedbackMeCell";
  explicit BWFeedbackMeCell(bool pad);
  const char* className() const override { return "BWFeedbackMeCell"; }

 protected:
  void setupUi() override;
  double pannelX(double rowWidth) const override;
  double avatarX(double rowWidth) const override;
  double labelX() const override { return 10; }
};

class BWFeedbackSiteCell : public BWFeedbackCell {
 public:
  static constexpr const char* kIdentifier = "BWFeedbackSiteCell";
  explicit BWFeedbackSiteCell(bool pad);
  const char* className() const override { return "BWFeedbackSiteCell"; }

 protected:
  void setupUi() override;
  double pannelX(double rowWidth) const override;
  double avatarX(double rowWidth) const override;
  double labelX() const override { return 14; }
};

// Registers both cells' interface files ("BWFeedbackMeCell", "BWFeedbackSiteCell").
void BWRegisterFeedbackCellNibs();
