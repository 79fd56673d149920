// What the artwork tools share: a colour, a rounded box, a triangle, and one image drawn in
// points and written at two pixels per point into the images folder the tool was given.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace artwork {

struct Rgb {
  double r, g, b, a = 1;
};

// The images folder named on the command line.
inline std::string& folder() {
  static std::string value;
  return value;
}

inline void set(cairo_t* cr, const Rgb& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

inline void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A closed path through three points: a play mark, an arrowhead, a tab's pointer.
inline void triangle(cairo_t* cr, double x1, double y1, double x2, double y2, double x3,
                     double y3) {
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_line_to(cr, x3, y3);
  cairo_close_path(cr);
}

// Text in bold Sans centred on (x, y); narrowed to maxWidth points when wider (0: any width).
inline void centredText(cairo_t* cr, const std::string& text, double x, double y, double size,
                        const Rgb& c, double maxWidth = 0) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  if (maxWidth > 0 && e.width > maxWidth) {
    cairo_set_font_size(cr, size * maxWidth / e.width);
    cairo_text_extents(cr, text.c_str(), &e);
  }
  cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing);
  set(cr, c);
  cairo_show_text(cr, text.c_str());
}

// A sheet of paper from (left, top) to (right, bottom) with its top right corner folded
// down by fold: filled with paper, outlined and creased in ink.
inline void paperSheet(cairo_t* cr, double left, double top, double right, double bottom,
                       double fold, const Rgb& paper, const Rgb& ink, double lineWidth) {
  cairo_new_path(cr);
  cairo_move_to(cr, left, top);
  cairo_line_to(cr, right - fold, top);
  cairo_line_to(cr, right, top + fold);
  cairo_line_to(cr, right, bottom);
  cairo_line_to(cr, left, bottom);
  cairo_close_path(cr);
  set(cr, paper);
  cairo_fill_preserve(cr);
  set(cr, ink);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
  cairo_move_to(cr, right - fold, top);
  cairo_line_to(cr, right - fold, top + fold);
  cairo_line_to(cr, right, top + fold);
  cairo_stroke(cr);
}

// A sheet of paper with a folded corner, 60 points square, outlined in the colour, and a band
// of the colour across it from bandX, bandWidth wide, for the letters of its kind.
inline void foldedSheet(cairo_t* cr, const Rgb& colour, double bandX, double bandWidth) {
  paperSheet(cr, 12, 4, 50, 56, 12, Rgb{1, 1, 1}, colour, 2);
  rounded(cr, bandX, 30, bandWidth, 16, 3);
  set(cr, colour);
  cairo_fill(cr);
}

// The files an image is written as: "NAME@2x.png" for the screens; a content icon also as
// "NAME.png", which the content model shows for items and containers; a picture the screens
// stretch at any scale only as "NAME.png".
enum class Files { Scaled, ScaledAndPlain, PlainOnly };

inline void image(const std::string& name, double w, double h,
                  const std::function<void(cairo_t*)>& draw, Files files = Files::Scaled) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w * 2), int(h * 2));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, 2, 2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  draw(cr);
  cairo_destroy(cr);
  auto write = [s](const std::string& path) {
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
  };
  if (files != Files::PlainOnly) write(folder() + "/" + name + "@2x.png");
  if (files != Files::Scaled) write(folder() + "/" + name + ".png");
  cairo_surface_destroy(s);
}

// Takes the images folder from the command line; false, after the usage line, without one.
inline bool start(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGES_FOLDER\n", argv[0]);
    return false;
  }
  folder() = argv[1];
  return true;
}

}  // namespace artwork
