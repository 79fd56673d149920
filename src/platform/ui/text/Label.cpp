/*
 * Works out the size and the style a label's text is drawn in. draw asks shownStyle, which shrinks
 * the font when a minimum size is set and remembers its answer, then puts the highlight colour
 * over it and draws through the layout cache. sizeThatFits goes by the style as set, not the
 * shrunken one.
 */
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
  // One line is measured unbounded (0), giving its full width rather than a cut one.
  return mLayout.measure(mText, mStyle, mStyle.numberOfLines == 1 ? 0 : size.width);
}

TextStyle Label::shownStyle() const {
  if (mMinimumFontSize <= 0 || mText.empty()) return mStyle;
  const Size size = bounds().size;
  if (mShown.valid && mShown.text == mText && mShown.font.size == mStyle.font.size &&
      mShown.font.bold == mStyle.font.bold && mShown.font.family == mStyle.font.family &&
      mShown.lines == mStyle.numberOfLines && mShown.size == size) {
    TextStyle shown = mShown.shown;
    shown.color = mStyle.color;
    shown.alignment = mStyle.alignment;
    return shown;
  }
  const Rect room{0, 0, size.width, size.height};
  TextStyle style = mStyle;
  bool fits = false;
  // From 17 it tries 17, 16.5, 16 and so on, stopping at the first size that fits uncut; style
  // keeps that size, though points steps once more.
  for (double points = mStyle.font.size; points >= mMinimumFontSize && !fits; points -= 0.5) {
    style.font.size = points;
    const TextFit fit = fitOfUiText(mText, style, room);
    fits = fit.fits && !fit.ellipsized;
  }
  if (!fits) {
    // Smallest, over as many lines as the height holds; cut only what still does not fit.
    style.font.size = mMinimumFontSize;
    style.numberOfLines = 0;
    style.lineBreak = LineBreak::WordWrap;
  }
  mShown = {mText, mStyle.font, mStyle.numberOfLines, size, style, true};
  return style;
}

void Label::draw(Painter& painter, const Rect& bounds) {
  TextStyle style = shownStyle();
  if (mHighlighted && mHighlightedColor) style.color = *mHighlightedColor;
  mLayout.draw(painter, mText, style, bounds);
}

}  // namespace platform::ui
