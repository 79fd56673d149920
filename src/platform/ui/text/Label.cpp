#include "platform/ui/text/Label.h"

#include "platform/ui/view/UiThread.h"

namespace platform::ui {

void Label::setText(std::string text) {
  checkUiThread("Label::setText");
  if (text == mText) return;
  mText = std::move(text);
  setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
  return mLayout.measure(mText, mStyle, mStyle.numberOfLines == 1 ? 0 : size.width);
}

void Label::draw(Painter& painter, const Rect& bounds) {
  TextStyle style = mStyle;
  if (mHighlighted && mHighlightedColor) style.color = *mHighlightedColor;
  mLayout.draw(painter, mText, style, bounds);
}

}  // namespace platform::ui
