#include "platform/ui/text/Text.h"

#include <algorithm>
#include <cmath>
#include <pango/pangocairo.h>

#include "platform/ui/text/DesktopFont.h"

namespace platform::ui {
namespace {

// Texts come from peers and files: a layout never gets more than this many bytes.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

// One font map and context for measuring: Pango's measurements do not depend on the target
// surface once hinting is off, so drawing and measuring agree.
PangoContext* gMeasureContext = nullptr;  // made on first use on the main thread
bool gEverUsed = false;                   // fonts were loaded for the screens at least once

PangoContext* measureContext() {
  gEverUsed = true;
  if (!gMeasureContext) gMeasureContext = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    return c;
  }();
  return gMeasureContext;
}

void configure(PangoLayout* layout, const std::string& text, const TextStyle& style,
               double width, double height) {
  // Invalid UTF-8 shows as U+FFFD rather than making the layout refuse the text.
  gchar* clean = g_utf8_make_valid(text.data(), gssize(std::min(text.size(), kMaxTextBytes)));
  pango_layout_set_text(layout, clean, -1);
  g_free(clean);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, fontFamilyList(style.font.family).c_str());
  pango_font_description_set_absolute_size(fd, style.font.size * PANGO_SCALE);
  pango_font_description_set_weight(fd, style.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (width > 0) pango_layout_set_width(layout, int(width * PANGO_SCALE));
  const bool wraps = style.numberOfLines != 1 &&
                     (style.lineBreak == LineBreak::WordWrap || style.lineBreak == LineBreak::CharWrap ||
                      style.numberOfLines != 1);
  pango_layout_set_wrap(layout, style.lineBreak == LineBreak::CharWrap ? PANGO_WRAP_CHAR
                                                                       : PANGO_WRAP_WORD_CHAR);
  PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
  switch (style.lineBreak) {
    case LineBreak::TruncateHead: mode = PANGO_ELLIPSIZE_START; break;
    case LineBreak::TruncateMiddle: mode = PANGO_ELLIPSIZE_MIDDLE; break;
    case LineBreak::TruncateTail: mode = PANGO_ELLIPSIZE_END; break;
    // Wrapped text that runs out of lines or room ends its last line in "…" rather than being
    // cut off mid-word where nobody can tell that more was there; only Clip cuts.
    case LineBreak::WordWrap:
    case LineBreak::CharWrap:
      mode = PANGO_ELLIPSIZE_END;
      break;
    default: break;
  }
  if (width > 0) {
    if (!wraps) {
      pango_layout_set_ellipsize(layout, mode);
      pango_layout_set_height(layout, mode == PANGO_ELLIPSIZE_NONE ? 0 : -1);
    } else if (style.numberOfLines > 1) {
      pango_layout_set_ellipsize(layout, mode);
      pango_layout_set_height(layout, -style.numberOfLines);
    } else if (height > 0) {
      pango_layout_set_ellipsize(layout, mode);
      pango_layout_set_height(layout, int(height * PANGO_SCALE));
    }
    // As many lines as the text has and no height to keep within: nothing is cut (an
    // ellipsizing layout without a height would keep one line of each paragraph).
  }
  pango_layout_set_alignment(layout, style.alignment == TextAlignment::Center ? PANGO_ALIGN_CENTER
                                     : style.alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT);
}

}  // namespace

Size measureUiText(const std::string& text, const TextStyle& style, double width) {
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, width, 0);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  return {std::ceil(double(w) / PANGO_SCALE), std::ceil(double(h) / PANGO_SCALE)};
}

namespace {

// Draws a laid out text into the rectangle, vertically centred, clipped to it.
void drawLaidOut(cairo_t* cr, PangoLayout* layout, const TextStyle& style, const Rect& rect) {
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  double height = double(h) / PANGO_SCALE;
  double y = rect.minY() + std::max(0.0, (rect.size.height - height) / 2);
  cairo_save(cr);
  cairo_rectangle(cr, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, style.color.r, style.color.g, style.color.b, style.color.a);
  cairo_move_to(cr, rect.minX(), y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

bool sameStyle(const TextStyle& a, const TextStyle& b) {
  return a.font.family == b.font.family && a.font.size == b.font.size &&
         a.font.bold == b.font.bold && a.alignment == b.alignment && a.lineBreak == b.lineBreak &&
         a.numberOfLines == b.numberOfLines;  // the colour is given when drawing
}

}  // namespace

void drawUiText(cairo_t* cr, const std::string& text, const TextStyle& style, const Rect& rect) {
  if (text.empty() || rect.isEmpty()) return;
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, rect.size.width, rect.size.height);
  drawLaidOut(cr, layout, style, rect);
  g_object_unref(layout);
}

TextLayoutCache::~TextLayoutCache() {
  if (mDraw.layout) g_object_unref(mDraw.layout);
  if (mMeasure.layout) g_object_unref(mMeasure.layout);
}

PangoLayout* TextLayoutCache::get(Entry& e, const std::string& text, const TextStyle& style,
                                  double width, double height) {
  if (e.layout && e.text == text && sameStyle(e.style, style) && e.width == width &&
      e.height == height) {
    return e.layout;
  }
  if (e.layout) g_object_unref(e.layout);
  e.layout = pango_layout_new(measureContext());
  configure(e.layout, text, style, width, height);
  e.text = text;
  e.style = style;
  e.width = width;
  e.height = height;
  ++mMade;
  return e.layout;
}

void TextLayoutCache::draw(cairo_t* cr, const std::string& text, const TextStyle& style,
                           const Rect& rect) {
  if (text.empty() || rect.isEmpty()) return;
  drawLaidOut(cr, get(mDraw, text, style, rect.size.width, rect.size.height), style, rect);
}

Size TextLayoutCache::measure(const std::string& text, const TextStyle& style, double width) {
  int w = 0, h = 0;
  pango_layout_get_size(get(mMeasure, text, style, width, 0), &w, &h);
  return {std::ceil(double(w) / PANGO_SCALE), std::ceil(double(h) / PANGO_SCALE)};
}

PangoLayout* createUiTextLayout(const std::string& text, const TextStyle& style, double width,
                                double height) {
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, width, height);
  return layout;
}

void showUiTextLayout(cairo_t* cr, PangoLayout* layout, Point topLeft, Color color) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_move_to(cr, topLeft.x, topLeft.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

bool allGlyphsAvailable(const std::string& text, const Font& font) {
  TextStyle style;
  style.font = font;
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, 0, 0);
  int unknown = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return unknown == 0;
}

TextFit fitOfUiText(const std::string& text, const TextStyle& style, const Rect& rect) {
  TextFit fit;
  if (text.empty()) return fit;
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, rect.size.width, rect.size.height);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  // Half a point of slack: a text measured at exactly its label's width fits.
  fit.fits = double(w) / PANGO_SCALE <= rect.size.width + 0.5 &&
             double(h) / PANGO_SCALE <= rect.size.height + 0.5;
  fit.ellipsized = pango_layout_is_ellipsized(layout);
  g_object_unref(layout);
  return fit;
}

std::vector<std::string> fontsUsed(const std::string& text, const Font& font) {
  TextStyle style;
  style.font = font;
  PangoLayout* layout = pango_layout_new(measureContext());
  configure(layout, text, style, 0, 0);
  std::vector<std::string> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run || !run->item->analysis.font) continue;
    PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
    // The family and the face, without the size.
    pango_font_description_unset_fields(d, PANGO_FONT_MASK_SIZE);
    char* name = pango_font_description_to_string(d);
    out.emplace_back(name);
    g_free(name);
    pango_font_description_free(d);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  g_object_unref(layout);
  return out;
}

bool releaseUiTextCaches() {
  if (gMeasureContext) g_object_unref(gMeasureContext);
  gMeasureContext = nullptr;
  // The default font map holds the fonts drawn with; the next use makes a new one.
  pango_cairo_font_map_set_default(nullptr);
  return gEverUsed;
}

}  // namespace platform::ui
