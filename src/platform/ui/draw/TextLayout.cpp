#include "platform/ui/draw/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/draw/Painter.h"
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
  if (!gMeasureContext)
    gMeasureContext = [] {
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

double points(int units) { return double(units) / PANGO_SCALE; }
int units(double points) { return int(points * PANGO_SCALE); }

// The font's description: the family with its fallbacks, the size in points, the weight.
PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, fontFamilyList(font.family).c_str());
  pango_font_description_set_absolute_size(fd, font.size * PANGO_SCALE);
  pango_font_description_set_weight(fd, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return fd;
}

void configure(PangoLayout* layout, const std::string& text, const TextStyle& style, double width,
               double height) {
  // Invalid UTF-8 shows as U+FFFD rather than making the layout refuse the text.
  gchar* clean = g_utf8_make_valid(text.data(), gssize(std::min(text.size(), kMaxTextBytes)));
  pango_layout_set_text(layout, clean, -1);
  g_free(clean);
  PangoFontDescription* fd = describe(style.font);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (width > 0) pango_layout_set_width(layout, units(width));
  const bool wraps = style.numberOfLines != 1 &&
                     (style.lineBreak == LineBreak::WordWrap ||
                      style.lineBreak == LineBreak::CharWrap || style.numberOfLines != 1);
  pango_layout_set_wrap(
      layout, style.lineBreak == LineBreak::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
  switch (style.lineBreak) {
    case LineBreak::TruncateHead:
      mode = PANGO_ELLIPSIZE_START;
      break;
    case LineBreak::TruncateMiddle:
      mode = PANGO_ELLIPSIZE_MIDDLE;
      break;
    case LineBreak::TruncateTail:
      mode = PANGO_ELLIPSIZE_END;
      break;
    // Wrapped text that runs out of lines or room ends its last line in "…" rather than being
    // cut off mid-word where nobody can tell that more was there; only Clip cuts.
    case LineBreak::WordWrap:
    case LineBreak::CharWrap:
      mode = PANGO_ELLIPSIZE_END;
      break;
    default:
      break;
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
      pango_layout_set_height(layout, units(height));
    }
    // As many lines as the text has and no height to keep within: nothing is cut (an
    // ellipsizing layout without a height would keep one line of each paragraph).
  }
  pango_layout_set_alignment(layout, style.alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                     : style.alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT);
}

}  // namespace

TextLayout::TextLayout(const std::string& text, const TextStyle& style, double width, double height)
    : mLayout(pango_layout_new(measureContext())) {
  configure(mLayout, text, style, width, height);
}

TextLayout::~TextLayout() {
  if (mLayout) g_object_unref(mLayout);
}

TextLayout::TextLayout(TextLayout&& other) noexcept
    : mLayout(std::exchange(other.mLayout, nullptr)) {}

TextLayout& TextLayout::operator=(TextLayout&& other) noexcept {
  if (this != &other) {
    if (mLayout) g_object_unref(mLayout);
    mLayout = std::exchange(other.mLayout, nullptr);
  }
  return *this;
}

std::string_view TextLayout::text() const {
  return mLayout ? std::string_view(pango_layout_get_text(mLayout)) : std::string_view();
}

Size TextLayout::size() const {
  if (!mLayout) return {};
  int w = 0, h = 0;
  pango_layout_get_size(mLayout, &w, &h);
  return {points(w), points(h)};
}

Rect TextLayout::wholeExtents() const {
  if (!mLayout) return {};
  PangoRectangle logical;
  pango_layout_get_pixel_extents(mLayout, nullptr, &logical);
  return {double(logical.x), double(logical.y), double(logical.width), double(logical.height)};
}

bool TextLayout::ellipsized() const { return mLayout && pango_layout_is_ellipsized(mLayout); }

int TextLayout::unknownGlyphs() const {
  return mLayout ? pango_layout_get_unknown_glyphs_count(mLayout) : 0;
}

std::vector<std::string> TextLayout::fonts() const {
  std::vector<std::string> out;
  if (!mLayout) return out;
  PangoLayoutIter* it = pango_layout_get_iter(mLayout);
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
  return out;
}

void TextLayout::setWrapWidth(double width) {
  if (!mLayout) return;
  pango_layout_set_wrap(mLayout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(mLayout, units(width));
}

void TextLayout::setLineSpacing(double factor) {
  if (mLayout) pango_layout_set_line_spacing(mLayout, float(factor));
}

void TextLayout::underline(std::size_t start, std::size_t end) {
  if (!mLayout) return;
  PangoAttrList* attrs = pango_attr_list_new();
  PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
  u->start_index = guint(start);
  u->end_index = guint(end);
  pango_attr_list_insert(attrs, u);
  pango_layout_set_attributes(mLayout, attrs);
  pango_attr_list_unref(attrs);
}

Rect TextLayout::charRect(std::size_t offset) const {
  if (!mLayout) return {};
  PangoRectangle r;
  pango_layout_index_to_pos(mLayout, int(offset), &r);
  return {points(r.x), points(r.y), points(r.width), points(r.height)};
}

std::size_t TextLayout::offsetAt(Point p) const {
  if (!mLayout) return 0;
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(mLayout, units(p.x), units(p.y), &index, &trailing);
  const char* text = pango_layout_get_text(mLayout);
  const std::size_t length = std::strlen(text);
  std::size_t at = std::size_t(std::max(0, index));
  // Past the middle of a character: after it.
  for (int i = 0; i < trailing && at < length; ++i) {
    at = std::size_t(g_utf8_next_char(text + at) - text);
  }
  return at;
}

std::vector<Rect> TextLayout::rangeRects(std::size_t start, std::size_t end) const {
  std::vector<Rect> out;
  if (!mLayout) return out;
  const int s = int(start), e = int(end);
  PangoLayoutIter* it = pango_layout_get_iter(mLayout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    if (s > line->start_index + line->length || e <= line->start_index) continue;
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    int* ranges = nullptr;
    int n = 0;
    pango_layout_line_get_x_ranges(line, std::max(s, line->start_index),
                                   std::min(e, line->start_index + line->length), &ranges, &n);
    for (int i = 0; i < n; ++i) {
      const double x0 = points(ranges[2 * i]), x1 = points(ranges[2 * i + 1]);
      out.push_back({x0, points(y0), x1 - x0, points(y1 - y0)});
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

void TextLayout::draw(Painter& painter, Point topLeft, Color color) const {
  if (!mLayout) return;
  cairo_t* cr = painter.context();
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_move_to(cr, topLeft.x, topLeft.y);
  pango_cairo_show_layout(cr, mLayout);
  cairo_restore(cr);
}

bool releaseUiTextCaches() {
  if (gMeasureContext) g_object_unref(gMeasureContext);
  gMeasureContext = nullptr;
  // The default font map holds the fonts drawn with; the next use makes a new one.
  pango_cairo_font_map_set_default(nullptr);
  return gEverUsed;
}

std::string fontFamilyOfName(const std::string& name) {
  // The engine's own parser knows the style words and the size that follow the family.
  PangoFontDescription* d = pango_font_description_from_string(name.c_str());
  const char* family = d ? pango_font_description_get_family(d) : nullptr;
  std::string out = family ? family : "";
  if (d) pango_font_description_free(d);
  return out;
}

}  // namespace platform::ui
