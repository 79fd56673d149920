#include "app/ui/views/BWTipsLabel.h"

using platform::ui::Color;

void BWTipsLabel::setupUi() {
  setTextAlignment(platform::ui::TextAlignment::Center);
  setTextColor(Color::white());
  setBackgroundColor(Color::rgb(247, 131, 95, 1.0));
  setBorder(Color::white(), 2.0);
  setCornerRadius(bounds().size.height / 2);
}

void BWTipsLabel::layoutSubviews() {
  Label::layoutSubviews();
  // The ends stay fully round whatever height the label is given later.
  setCornerRadius(bounds().size.height / 2);
}
