// Text drawn and measured by one engine (Pango on Cairo), so a label sized to fit its text
// draws that text in exactly that room. Text is plain text, never markup.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/view/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace platform::ui {

enum class TextAlignment { Left, Center, Right };
// How text that does not fit is cut: wrapped text (by words or characters) ends its last line
// in "…" when it runs out of lines or room; a truncating break puts "…" at the head, middle or
// tail of its one line; Clip alone cuts without a mark.
enum class LineBreak { WordWrap, CharWrap, Clip, TruncateHead, TruncateMiddle, TruncateTail };

struct TextStyle {
  Font font;                     // size in points
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::Left;
  LineBreak lineBreak = LineBreak::TruncateTail;
  int numberOfLines = 1;         // 0: as many as fit
};

// The size the text takes when laid out at most `width` wide (0: unbounded), limited to the
// style's number of lines. In points, rounded up.
Size measureUiText(const std::string& text, const TextStyle& style, double width);

// Draws the text into the rectangle (points), vertically centred as a label does; lines beyond
// the style's number or the rectangle's height are dropped, the last shown one ellipsized by
// the style's line break.
void drawUiText(cairo_t* cr, const std::string& text, const TextStyle& style, const Rect& rect);

// A layout of the text in the style, from the engine's own context, as drawUiText lays it out
// (width 0: one unbounded line). The caller owns it (g_object_unref).
PangoLayout* createUiTextLayout(const std::string& text, const TextStyle& style, double width,
                                double height = 0);
// Draws a layout with its top left corner at the point (current user coordinates).
void showUiTextLayout(cairo_t* cr, PangoLayout* layout, Point topLeft, Color color);

// A text's layout kept between frames: laid out again only when the text, the style or the
// room change, so a label that is drawn again (scrolled, covered and uncovered) costs no
// shaping. Main thread.
class TextLayoutCache {
 public:
  TextLayoutCache() = default;
  ~TextLayoutCache();
  TextLayoutCache(const TextLayoutCache&) = delete;
  TextLayoutCache& operator=(const TextLayoutCache&) = delete;

  // As drawUiText and measureUiText.
  void draw(cairo_t* cr, const std::string& text, const TextStyle& style, const Rect& rect);
  Size measure(const std::string& text, const TextStyle& style, double width);
  // Layouts made since the cache was (tests).
  std::size_t layoutsMade() const { return mMade; }

 private:
  struct Entry {
    PangoLayout* layout = nullptr;
    std::string text;
    TextStyle style;
    double width = -1, height = -1;
  };
  PangoLayout* get(Entry& e, const std::string& text, const TextStyle& style, double width,
                   double height);
  Entry mDraw, mMeasure;
  std::size_t mMade = 0;
};

// Lets go of the fonts the engine holds; the next measure or drawing loads them again. True
// when the engine ever loaded fonts: the font libraries' own caches may then still hold them,
// so a program must not free those caches at its end. Main thread.
bool releaseUiTextCaches();

// Whether every character of the text has a glyph in the fonts the engine uses.
bool allGlyphsAvailable(const std::string& text, const Font& font);

// How the text sits in the rectangle as drawUiText lays it out: whether all of it shows, and
// whether the engine cut it short with "…".
struct TextFit {
  bool fits = true;
  bool ellipsized = false;
};
TextFit fitOfUiText(const std::string& text, const TextStyle& style, const Rect& rect);

// The fonts the engine draws the text's runs in, as "Family Style" ("DejaVu Sans Bold"), in
// the order of the runs, for tests and diagnostics.
std::vector<std::string> fontsUsed(const std::string& text, const Font& font);

}  // namespace platform::ui
