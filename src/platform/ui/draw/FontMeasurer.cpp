/*
 * Measures text with cairo's simple font selection, on a 1 by 1 surface that exists because a
 * cairo context needs a target. The font is set once, at construction, and both measures come from
 * it.
 */
#include "platform/ui/draw/FontMeasurer.h"

#include <cairo.h>

namespace platform::ui {

FontMeasurer::FontMeasurer(const platform::Font& font)
    : mSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), mCr(cairo_create(mSurface)) {
  cairo_select_font_face(mCr, font.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(mCr, font.size > 0 ? font.size : 1.0);
  cairo_font_extents_t extents{};
  cairo_font_extents(mCr, &extents);
  mLineHeight = extents.height;
}

FontMeasurer::~FontMeasurer() {
  cairo_destroy(mCr);
  cairo_surface_destroy(mSurface);
}

double FontMeasurer::width(const std::string& text) {
  if (text.empty()) return 0;
  cairo_text_extents_t extents{};
  cairo_text_extents(mCr, text.c_str(), &extents);
  // The advance, unlike the width of the ink, counts spaces at the end.
  return extents.x_advance;
}

void releaseDrawingCaches() { cairo_debug_reset_static_data(); }

}  // namespace platform::ui
