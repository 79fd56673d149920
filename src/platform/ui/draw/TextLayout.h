// Text laid out by the one text engine the screens use, in the engine's own measuring context
// (hinting off), so that text measured to fit is drawn in exactly that room whatever the
// target. Text is plain text, never markup; invalid UTF-8 shows as U+FFFD. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/view/Geometry.h"

typedef struct _PangoLayout PangoLayout;

namespace platform::ui {

class Painter;

enum class TextAlignment { Left, Center, Right };
// How text that does not fit is cut: wrapped text (by words or characters) ends its last line
// in "…" when it runs out of lines or room; a truncating break puts "…" at the head, middle or
// tail of its one line; Clip alone cuts without a mark.
enum class LineBreak { WordWrap, CharWrap, Clip, TruncateHead, TruncateMiddle, TruncateTail };

struct TextStyle {
  Font font;  // size in points
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::Left;
  LineBreak lineBreak = LineBreak::TruncateTail;
  int numberOfLines = 1;  // 0: as many as fit
};

class TextLayout {
 public:
  TextLayout() = default;
  // The text in the style as a label lays it out: at most `width` wide (0: one unbounded line),
  // wrapped text with no limit of lines kept within `height` (0: unbounded), cut by the style's
  // line break.
  TextLayout(const std::string& text, const TextStyle& style, double width, double height = 0);
  ~TextLayout();
  TextLayout(TextLayout&& other) noexcept;
  TextLayout& operator=(TextLayout&& other) noexcept;
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  bool empty() const { return !mLayout; }
  // The text as laid out (made valid, cut to the engine's bound).
  std::string_view text() const;
  // The room it takes, in points (not rounded).
  Size size() const;
  // The room it takes, its edges moved out to whole points.
  Rect wholeExtents() const;
  // Whether the engine cut it short with "…".
  bool ellipsized() const;
  // How many characters no font has a glyph for.
  int unknownGlyphs() const;
  // The fonts its runs are drawn in, as "Family Style", in the order of the runs.
  std::vector<std::string> fonts() const;

  // Wraps the lines by words (inside a word too long for a line) at the width, nothing cut.
  void setWrapWidth(double width);
  // Lines spaced at this multiple of the font's own line height.
  void setLineSpacing(double factor);
  // Underlines the bytes [start, end) (replacing any other attribute given before).
  void underline(std::size_t start, std::size_t end);

  // Where the character at the byte offset lies (its leading edge, its line's height), in the
  // layout's points.
  Rect charRect(std::size_t offset) const;
  // The offset of the character boundary nearest the point (layout points): a point past the
  // middle of a character gives the offset after it.
  std::size_t offsetAt(Point p) const;
  // The rectangles covering the bytes [start, end), one per line part, in the layout's points.
  std::vector<Rect> rangeRects(std::size_t start, std::size_t end) const;

  // Draws it with its top left corner at the point, in the colour.
  void draw(Painter& painter, Point topLeft, Color color) const;

 private:
  PangoLayout* mLayout = nullptr;
};

// Lets go of the fonts the engine holds; the next measure or drawing loads them again. True
// when the engine ever loaded fonts: the font libraries' own caches may then still hold them,
// so a program must not free those caches at its end. Main thread.
bool releaseUiTextCaches();

// The family a desktop's font name gives ("Noto Sans Bold 10": "Noto Sans"), without the style
// words and the size; empty when it names none.
std::string fontFamilyOfName(const std::string& name);

}  // namespace platform::ui
