// A label: plain text in one style, wrapped and ellipsized to its bounds.
#pragma once

#include <optional>

#include "platform/ui/text/Text.h"
#include "platform/ui/view/View.h"

namespace platform::ui {

class Label : public View {
 public:
  Label() = default;
  explicit Label(Rect frame) : View(frame) {}
  const char* className() const override { return "Label"; }

  const std::string& text() const { return mText; }
  void setText(std::string text);
  const TextStyle& style() const { return mStyle; }
  void setFont(Font font) { mStyle.font = std::move(font); setNeedsDisplay(); }
  void setTextColor(Color c) { mStyle.color = c; setNeedsDisplay(); }
  void setTextAlignment(TextAlignment a) { mStyle.alignment = a; setNeedsDisplay(); }
  void setNumberOfLines(int n) { mStyle.numberOfLines = n; setNeedsDisplay(); }
  void setLineBreak(LineBreak b) { mStyle.lineBreak = b; setNeedsDisplay(); }
  bool highlighted() const { return mHighlighted; }
  void setHighlighted(bool h) { mHighlighted = h; setNeedsDisplay(); }
  void setHighlightedTextColor(Color c) {
    mHighlightedColor = c;
    if (mHighlighted) setNeedsDisplay();
  }
  // A text wider than the label at its font is drawn smaller, down to this size (points),
  // and at that size wrapped over as many lines as the label's height holds, rather than cut:
  // for a title in a bar of fixed size that must be read whole. 0 (the default): the font as
  // set, the text cut by the line break.
  void setMinimumFontSize(double size) {
    mMinimumFontSize = size;
    setNeedsDisplay();
  }
  // The style the text is drawn in at the label's size now (the font made smaller and the
  // text wrapped, as above).
  TextStyle shownStyle() const;
  // Layouts made for this label so far (each text, font or size once).
  std::size_t layoutsMade() const { return mLayout.layoutsMade(); }

  Size sizeThatFits(Size size) const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override { return mText; }

 private:
  std::string mText;
  TextStyle mStyle;
  double mMinimumFontSize = 0;
  // The shown style worked out last, and for what.
  mutable struct {
    std::string text;
    Font font;
    int lines = 1;
    Size size;
    TextStyle shown;
    bool valid = false;
  } mShown;
  bool mHighlighted = false;
  std::optional<Color> mHighlightedColor;
  mutable TextLayoutCache mLayout;
};

}  // namespace platform::ui
