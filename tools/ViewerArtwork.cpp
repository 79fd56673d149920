// Draws the photo viewer's and the album grid's artwork into resources/images, at two pixels per
// point: the Back chevron of their top bars, the viewer's select toggle (open and marked) and
// the mark of a video in the grid.
//
//   c++ -std=c++20 tools/ViewerArtwork.cpp $(pkg-config --cflags --libs cairo) -o viewer_artwork
//   ./viewer_artwork resources/images
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

std::string gFolder;

void image(const std::string& name, double w, double h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w * 2), int(h * 2));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, 2, 2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  draw(cr);
  cairo_destroy(cr);
  const std::string path = gFolder + "/" + name + "@2x.png";
  if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
  cairo_surface_destroy(s);
}

void tick(cairo_t* cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx - r * 0.45, cy + r * 0.02);
  cairo_line_to(cr, cx - r * 0.12, cy + r * 0.35);
  cairo_line_to(cr, cx + r * 0.48, cy - r * 0.32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_artwork IMAGES_FOLDER\n");
    return 2;
  }
  gFolder = argv[1];

  // Back: a white chevron pointing left.
  image("ic_viewer_back", 24, 24, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.6);
    cairo_move_to(cr, 15, 4.5);
    cairo_line_to(cr, 7.5, 12);
    cairo_line_to(cr, 15, 19.5);
    cairo_stroke(cr);
  });

  // The select toggle: an open ring over a faint shade, and the ring filled green with a tick.
  image("ic_viewer_select", 26, 26, [](cairo_t* cr) {
    cairo_arc(cr, 13, 13, 10.5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  });
  image("ic_viewer_selected", 26, 26, [](cairo_t* cr) {
    cairo_arc(cr, 13, 13, 11.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.20, 0.66, 0.36);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.4);
    tick(cr, 13, 13, 10);
    cairo_stroke(cr);
  });

  // A video in the grid: a play triangle in a dark rounded box.
  image("ic_album_video", 18, 18, [](cairo_t* cr) {
    const double r = 4;
    cairo_new_sub_path(cr);
    cairo_arc(cr, 18 - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, 18 - r, 18 - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, 18 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_move_to(cr, 7, 4.8);
    cairo_line_to(cr, 13.4, 9);
    cairo_line_to(cr, 7, 13.2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  });
  return 0;
}
