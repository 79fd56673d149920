/*
 * Turns touches into a value from 0 to 1 and paints the track and thumb from it. A touch's place
 * goes through valueAt, whose result may lie outside the range, and then setValue, which limits
 * it, stores it and asks for a redraw. The move and end handlers act only while the highlighted
 * state marks a touch in progress.
 */
#include "platform/ui/Slider.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {
constexpr double kThumbRadius = 10;
}

void Slider::setValue(float value) {
  // Must come before the clamp, which would let NaN through. Infinity becomes 0 here as well, not
  // 1.
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, 0.0f, 1.0f);
  if (value == mValue) return;
  mValue = value;
  setNeedsDisplay();
}

float Slider::valueAt(const Touch& t) const {
  const Point p = convertPointFromView(t.location, nullptr);
  // At a width of 220 the track is 200 long, so a touch at x 60 gives (60 - 10) / 200 = 0.25.
  const double track = bounds().size.width - 2 * kThumbRadius;
  if (track <= 0) return mValue;
  return static_cast<float>((p.x - kThumbRadius) / track);
}

void Slider::touchesBegan(const Touch& t) {
  Control::touchesBegan(t);
  if (!enabled()) return;
  setValue(valueAt(t));
  if (continuous) sendActions(ValueChanged);
}

void Slider::touchesMoved(const Touch& t) {
  // A slider keeps the touch wherever it goes: it stays highlighted until the touch lifts.
  if (!highlighted()) return;
  setValue(valueAt(t));
  if (continuous) sendActions(ValueChanged);
}

void Slider::touchesEnded(const Touch& t) {
  // Read first, because the base handler ends the highlighted state.
  const bool touched = highlighted();
  if (touched) setValue(valueAt(t));
  Control::touchesEnded(t);
  if (touched) sendActions(ValueChanged);
}

void Slider::draw(cairo_t* cr, const Rect& bounds) {
  View::draw(cr, bounds);
  const double y = bounds.size.height / 2;
  const double left = kThumbRadius, right = std::max(left, bounds.size.width - kThumbRadius);
  const double x = left + (right - left) * mValue;
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 0, 122 / 255.0, 1);
  cairo_move_to(cr, left, y);
  cairo_line_to(cr, x, y);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.72, 0.72, 0.72);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, right, y);
  cairo_stroke(cr);
  cairo_arc(cr, x, y, kThumbRadius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Keeps the circle's path so that the stroke below can outline it.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 0.5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  cairo_stroke(cr);
}

std::string Slider::textContent() const {
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(mValue));
  return text;
}

}  // namespace platform::ui
