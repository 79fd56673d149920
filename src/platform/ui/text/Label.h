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
  // Layouts made for this label so far (each text, font or size once).
  std::size_t layoutsMade() const { return mLayout.layoutsMade(); }

  Size sizeThatFits(Size size) const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override { return mText; }

 private:
  std::string mText;
  TextStyle mStyle;
  bool mHighlighted = false;
  std::optional<Color> mHighlightedColor;
  mutable TextLayoutCache mLayout;
};

}  // namespace platform::ui
