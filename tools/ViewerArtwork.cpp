// Draws the photo viewer's and the album grid's artwork into resources/images, at two pixels per
// point: the Back chevron of their top bars, the viewer's select toggle (open and marked) and
// the mark of a video in the grid.
//
//   c++ -std=c++20 tools/ViewerArtwork.cpp $(pkg-config --cflags --libs cairo) -o viewer_artwork
//   ./viewer_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace artwork;

void tick(cairo_t* cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx - r * 0.45, cy + r * 0.02);
  cairo_line_to(cr, cx - r * 0.12, cy + r * 0.35);
  cairo_line_to(cr, cx + r * 0.48, cy - r * 0.32);
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;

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
    triangle(cr, 7, 4.8, 13.4, 9, 7, 13.2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  });
  return 0;
}
