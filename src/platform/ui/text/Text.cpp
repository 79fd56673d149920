/*
 * Measures, draws and checks text by laying it out with TextLayout, anew for each call of the free
 * functions and kept between calls in TextLayoutCache. Direct and cached drawing both end in
 * drawLaidOut, and both ways of measuring end in roundedUp, so the two give the same result for
 * the same input.
 */
#include "platform/ui/text/Text.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/draw/Painter.h"

namespace platform::ui {
namespace {

Size roundedUp(Size s) { return {std::ceil(s.width), std::ceil(s.height)}; }

// Draws a laid out text into the rectangle, vertically centred, clipped to it.
void drawLaidOut(Painter& p, const TextLayout& layout, const TextStyle& style, const Rect& rect) {
  const double height = layout.size().height;
  // A text of 16 in a height of 40 starts 12 down; one taller than the rectangle starts at its top
  // and is clipped below.
  const double y = rect.minY() + std::max(0.0, (rect.size.height - height) / 2);
  p.save();
  p.addRect(rect);
  p.clip();
  layout.draw(p, {rect.minX(), y}, style.color);
  p.restore();
}

bool sameStyle(const TextStyle& a, const TextStyle& b) {
  return a.font.family == b.font.family && a.font.size == b.font.size &&
         a.font.bold == b.font.bold && a.alignment == b.alignment && a.lineBreak == b.lineBreak &&
         a.numberOfLines == b.numberOfLines;  // the colour is given when drawing
}

}  // namespace

Size measureUiText(const std::string& text, const TextStyle& style, double width) {
  return roundedUp(TextLayout(text, style, width).size());
}

// With a font of 10 and a smallest of 8 it measures 10, 9.5, 9 and 8.5, then returns 8 without
// measuring it.
double fittingFontSize(const std::string& text, Font font, double width, double smallest) {
  if (font.size <= smallest) return font.size;
  for (; font.size > smallest; font.size -= 0.5) {
    TextStyle style;
    style.font = font;
    if (measureUiText(text, style, 0).width <= width) return font.size;
  }
  return smallest;
}

void drawUiText(Painter& painter, const std::string& text, const TextStyle& style,
                const Rect& rect) {
  if (text.empty() || rect.isEmpty()) return;
  drawLaidOut(painter, TextLayout(text, style, rect.size.width, rect.size.height), style, rect);
}

// Returns the entry's layout, made again when an input differs. The reference holds until the next
// call with the same entry. Drawing and measuring have an entry each, as their widths and heights
// often differ and would push each other out.
const TextLayout& TextLayoutCache::get(Entry& e, const std::string& text, const TextStyle& style,
                                       double width, double height) {
  if (!e.layout.empty() && e.text == text && sameStyle(e.style, style) && e.width == width &&
      e.height == height) {
    return e.layout;
  }
  e.layout = TextLayout(text, style, width, height);
  e.text = text;
  e.style = style;
  e.width = width;
  e.height = height;
  ++mMade;
  return e.layout;
}

void TextLayoutCache::draw(Painter& painter, const std::string& text, const TextStyle& style,
                           const Rect& rect) {
  if (text.empty() || rect.isEmpty()) return;
  drawLaidOut(painter, get(mDraw, text, style, rect.size.width, rect.size.height), style, rect);
}

Size TextLayoutCache::measure(const std::string& text, const TextStyle& style, double width) {
  // Height 0 sets no limit, as in measureUiText.
  return roundedUp(get(mMeasure, text, style, width, 0).size());
}

bool allGlyphsAvailable(const std::string& text, const Font& font) {
  TextStyle style;
  style.font = font;
  return TextLayout(text, style, 0).unknownGlyphs() == 0;
}

TextFit fitOfUiText(const std::string& text, const TextStyle& style, const Rect& rect) {
  TextFit fit;
  // An empty text keeps the defaults: it fits and is not cut.
  if (text.empty()) return fit;
  const TextLayout layout(text, style, rect.size.width, rect.size.height);
  const Size size = layout.size();
  // Half a point of slack: a text measured at exactly its label's width fits.
  fit.fits = size.width <= rect.size.width + 0.5 && size.height <= rect.size.height + 0.5;
  fit.ellipsized = layout.ellipsized();
  return fit;
}

std::vector<std::string> fontsUsed(const std::string& text, const Font& font) {
  TextStyle style;
  style.font = font;
  return TextLayout(text, style, 0).fonts();
}

}  // namespace platform::ui
