// What the artwork tools share: a colour, a rounded box, and one image drawn in points and
// written at two pixels per point into the images folder the tool was given.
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
