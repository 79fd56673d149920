// Draws the transfer history's artwork into resources/images, at two pixels per point: the row
// bubbles of both directions, the command panel's frame, the commands' icons, the rows' button
// and the dotted line of the day headings.
//
//   c++ -std=c++20 tools/HistoryArtwork.cpp $(pkg-config --cflags --libs cairo) -o history_artwork
//   ./history_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace artwork;

const Rgb kWhite{1, 1, 1};
const Rgb kBorder{213 / 255.0, 216 / 255.0, 220 / 255.0};
const Rgb kPanelBorder{190 / 255.0, 192 / 255.0, 198 / 255.0};
const Rgb kIcon{70 / 255.0, 74 / 255.0, 80 / 255.0};
const Rgb kRed{0.86, 0.24, 0.21};
const Rgb kAccent{8 / 255.0, 133 / 255.0, 205 / 255.0};
const Rgb kDots{150 / 255.0, 154 / 255.0, 160 / 255.0};
const Rgb kDotLine{196 / 255.0, 199 / 255.0, 204 / 255.0};

// A row's bubble, 28 x 58 points: a rounded box with its tail at mid height on the avatar's side
// (right for a sent record). Stretched between caps of 12 and 22 points, the tail stays whole.
void bubble(const std::string& name, bool tailRight) {
  image(name, 28, 58, [tailRight](cairo_t* cr) {
    if (!tailRight) {
      cairo_translate(cr, 28, 0);
      cairo_scale(cr, -1, 1);
    }
    const double r = 6, x0 = 0.5, y0 = 0.5, x1 = 19.5, y1 = 57.5;
    cairo_new_path(cr);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, x1 - r, y0 + r, r, 3 * M_PI / 2, 2 * M_PI);
    cairo_line_to(cr, x1, 23);
    cairo_line_to(cr, 27, 29);
    cairo_line_to(cr, x1, 35);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_close_path(cr);
    set(cr, kWhite);
    cairo_fill_preserve(cr);
    set(cr, kBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;

  bubble("bg_frame_right", true);
  bubble("bg_frame_left", false);

  // The command panel's frame, 127 points wide as the panel: its arrow points up at the anchor,
  // 88.5 points from the left edge. Caps of 3 and 9 points keep the arrow and the corners whole.
  image("bg_editor_command", 127, 24, [](cairo_t* cr) {
    const double r = 2, x0 = 0.5, y0 = 7.5, x1 = 126.5, y1 = 23.5;
    cairo_new_path(cr);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_line_to(cr, 82, y0);
    cairo_line_to(cr, 88.5, 0.8);
    cairo_line_to(cr, 95, y0);
    cairo_arc(cr, x1 - r, y0 + r, r, 3 * M_PI / 2, 2 * M_PI);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_close_path(cr);
    set(cr, kWhite);
    cairo_fill_preserve(cr);
    set(cr, kPanelBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });

  // Erase: a bin with a lid.
  image("erase_record", 18, 18, [](cairo_t* cr) {
    set(cr, kRed);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 3, 5);
    cairo_line_to(cr, 15, 5);
    cairo_move_to(cr, 7, 5);
    cairo_line_to(cr, 7.5, 2.75);
    cairo_line_to(cr, 10.5, 2.75);
    cairo_line_to(cr, 11, 5);
    cairo_move_to(cr, 4.5, 5);
    cairo_line_to(cr, 5.5, 15.5);
    cairo_line_to(cr, 12.5, 15.5);
    cairo_line_to(cr, 13.5, 5);
    cairo_move_to(cr, 7.5, 8);
    cairo_line_to(cr, 7.75, 13);
    cairo_move_to(cr, 10.5, 8);
    cairo_line_to(cr, 10.25, 13);
    cairo_stroke(cr);
  });

  // View: an eye.
  image("view_item", 18, 18, [](cairo_t* cr) {
    set(cr, kIcon);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 1.5, 9);
    cairo_curve_to(cr, 5, 3.5, 13, 3.5, 16.5, 9);
    cairo_curve_to(cr, 13, 14.5, 5, 14.5, 1.5, 9);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_arc(cr, 9, 9, 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
  });

  // Import: an arrow down into a tray.
  image("import_item", 18, 18, [](cairo_t* cr) {
    set(cr, kAccent);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 9, 2);
    cairo_line_to(cr, 9, 11);
    cairo_move_to(cr, 5.5, 7.5);
    cairo_line_to(cr, 9, 11);
    cairo_line_to(cr, 12.5, 7.5);
    cairo_move_to(cr, 2.5, 11);
    cairo_line_to(cr, 2.5, 15.5);
    cairo_line_to(cr, 15.5, 15.5);
    cairo_line_to(cr, 15.5, 11);
    cairo_stroke(cr);
  });

  // The row's button: three dots.
  image("ic_history_more", 30, 30, [](cairo_t* cr) {
    set(cr, kDots);
    for (double x : {9.0, 15.0, 21.0}) {
      cairo_arc(cr, x, 15, 1.8, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  });

  // The headings' dotted line, repeated: a dot and a gap of 2 points each.
  image("bg_dot", 4, 1, [](cairo_t* cr) {
    set(cr, kDotLine);
    cairo_rectangle(cr, 0, 0, 2, 1);
    cairo_fill(cr);
  });
  return 0;
}
