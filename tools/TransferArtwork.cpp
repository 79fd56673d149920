// Draws the transfer screens' artwork into resources/images, at two pixels per point: the
// radar ring, the network hint box and its no-network mark, the see-more avatar, the device
// badges, the help arrow, the progress bar, the row buttons, the prompt's frames, the import
// button, the connect-to-computer pictures and the icon of an archive.
//
//   c++ -std=c++20 tools/TransferArtwork.cpp $(pkg-config --cflags --libs cairo) -o
//   transfer_artwork
//   ./transfer_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace artwork;

// Cairo takes colour components from 0 to 1. The .0 keeps the division in floating point; 8 / 255
// in integers would give 0.
const Rgb kAccent{8 / 255.0, 133 / 255.0, 205 / 255.0};
const Rgb kAccentLight{8 / 255.0, 133 / 255.0, 205 / 255.0, 0.12};
const Rgb kGrey{0.55, 0.57, 0.60};
const Rgb kLightGrey{0.86, 0.87, 0.89};
const Rgb kWhite{1, 1, 1};
const Rgb kGreen{0.20, 0.66, 0.36};
const Rgb kRed{0.88, 0.30, 0.26};
const Rgb kDark{0.22, 0.24, 0.27};

// A button background: a filled rounded box, symmetric for its caps.
void buttonBox(const std::string& name, const Rgb& fill) {
  image(name, 24, 24, [&](cairo_t* cr) {
    // Inset by half a point, so the box spans 0.5 to 23.5 and leaves an equal margin on all four
    // sides.
    rounded(cr, 0.5, 0.5, 23, 23, 5);
    set(cr, fill);
    cairo_fill(cr);
  });
}

// The corner radius follows the size: side 8 gives 2, side 16 gives 4.
void frame(const std::string& name, const Rgb& fill, const Rgb& border, double side = 8) {
  image(name, side, side, [&](cairo_t* cr) {
    // The 1-point border is centred on this path, so starting at 0.5 makes it cover 0 to 1; a path
    // at 0 would lose the outer half of the border.
    rounded(cr, 0.5, 0.5, side - 1, side - 1, side / 4);
    set(cr, fill);
    // Keeps the path, which a plain fill would clear before the border is stroked.
    cairo_fill_preserve(cr);
    set(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

// Draws the white disc and accent ring first, then hands over to mark with an empty path, the
// accent colour set and a line width of 1.4. A mark needing another width sets its own.
void device(const std::string& name, const std::function<void(cairo_t*)>& mark) {
  image(name, 22, 22, [&](cairo_t* cr) {
    cairo_arc(cr, 11, 11, 10, 0, 2 * M_PI);
    set(cr, kWhite);
    cairo_fill_preserve(cr);
    set(cr, kAccent);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    set(cr, kAccent);
    mark(cr);
  });
}

// A document, 44 points square, with a folded corner and a band of its kind's colour.
void documentIcon(const std::string& name, const Rgb& band,
                  const std::function<void(cairo_t*)>& mark) {
  image(
      name, 44, 44,
      [&](cairo_t* cr) {
        paperSheet(cr, 9, 3, 36, 41, 8, kWhite, kGrey, 1.2);
        rounded(cr, 12, 28, 21, 9, 2);
        set(cr, band);
        cairo_fill(cr);
        // Runs last so the mark lies over the sheet and the band.
        mark(cr);
      },
      Files::PlainOnly);
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;

  // The ring that turns behind the receivers: circles and a sweep.
  image("bg_scan_ring", 300, 300, [](cairo_t* cr) {
    // The gradient runs from the centre straight up to the top edge, so its opacity depends on
    // height alone. The wedge's lower corner, 74 points above the centre, gets about 0.02 + 0.20 *
    // 74 / 150 = 0.12.
    cairo_pattern_t* sweep = cairo_pattern_create_linear(150, 150, 150, 0);
    cairo_pattern_add_color_stop_rgba(sweep, 0, kAccent.r, kAccent.g, kAccent.b, 0.02);
    cairo_pattern_add_color_stop_rgba(sweep, 1, kAccent.r, kAccent.g, kAccent.b, 0.22);
    cairo_move_to(cr, 150, 150);
    // Cairo's y axis points down, so -90 degrees is straight up and the wedge covers 60 degrees
    // clockwise from there. The arc is joined to the centre by a line because the centre is the
    // current point.
    cairo_arc(cr, 150, 150, 148, -M_PI / 2, -M_PI / 6);
    cairo_close_path(cr);
    cairo_set_source(cr, sweep);
    cairo_fill(cr);
    // The context holds its own reference to the pattern while it is the source; this drops the
    // one made at creation.
    cairo_pattern_destroy(sweep);
    // Radii 37, 74, 111 and 148 fade outwards with opacities 0.30, 0.25, 0.20 and 0.15. The
    // outermost stroke reaches 148.6, inside the 150 available.
    for (int i = 1; i <= 4; ++i) {
      cairo_arc(cr, 150, 150, 37.0 * i, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, kAccent.r, kAccent.g, kAccent.b, 0.35 - i * 0.05);
      cairo_set_line_width(cr, 1.2);
      cairo_stroke(cr);
    }
    cairo_arc(cr, 150, 150, 5, 0, 2 * M_PI);
    set(cr, kAccent);
    cairo_fill(cr);
  });

  frame("NetworkNotifyBG", Rgb{1, 1, 1, 0.95}, kLightGrey, 16);
  image("ic_no_wifi", 16, 16, [](cairo_t* cr) {
    set(cr, kGrey);
    cairo_set_line_width(cr, 1.6);
    for (int i = 1; i <= 3; ++i) {
      // From -144 to -36 degrees, an arc that opens upwards. Each one is stroked by itself, since
      // arcs sharing a path would be joined by lines.
      cairo_arc(cr, 8, 13, 3.5 * i, -M_PI * 0.8, -M_PI * 0.2);
      cairo_stroke(cr);
    }
    set(cr, kRed);
    cairo_move_to(cr, 2, 2);
    cairo_line_to(cr, 14, 14);
    cairo_stroke(cr);
  });

  image("ic_avatar_more", 60, 60, [](cairo_t* cr) {
    cairo_arc(cr, 30, 30, 28, 0, 2 * M_PI);
    set(cr, kLightGrey);
    cairo_fill(cr);
    set(cr, kWhite);
    for (int i = -1; i <= 1; ++i) {
      // Dots centred at x = 18, 30 and 42.
      cairo_arc(cr, 30 + i * 12, 30, 4, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  });

  device("ic_device_apple", [](cairo_t* cr) {
    cairo_arc(cr, 11, 12.5, 4.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 11, 8);
    cairo_curve_to(cr, 11, 6, 12.5, 5, 14, 5);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  });
  device("ic_device_android", [](cairo_t* cr) {
    // With y pointing down, pi to 2 pi passes over the top, giving an upper half disc. Its flat
    // edge at 12 leaves a half-point gap above the rectangle.
    cairo_arc(cr, 11, 12, 5, M_PI, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 6, 12.5, 10, 4);
    cairo_fill(cr);
  });
  device("ic_device_pc", [](cairo_t* cr) {
    cairo_rectangle(cr, 5.5, 6.5, 11, 7.5);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    cairo_rectangle(cr, 8, 15.5, 6, 1.5);
    cairo_fill(cr);
  });
  device("ic_device_wp", [](cairo_t* cr) {
    for (int i = 0; i < 4; ++i) {
      // The remainder picks the column and the integer quotient the row: i = 3 lands at 11.5,
      // 11.5. A step of 5 with squares of 4 leaves gaps of 1.
      cairo_rectangle(cr, 6.5 + (i % 2) * 5, 6.5 + (i / 2) * 5, 4, 4);
      cairo_fill(cr);
    }
  });

  image("ic_help_arrow", 20, 14, [](cairo_t* cr) {
    set(cr, kGrey);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 4, 10);
    cairo_line_to(cr, 10, 4);
    cairo_line_to(cr, 16, 10);
    cairo_stroke(cr);
  });

  // 12 points square: caps of 4 leave a middle to stretch.
  image("blue_progress_bg", 12, 12, [](cairo_t* cr) {
    rounded(cr, 0, 0, 12, 12, 4);
    set(cr, kLightGrey);
    cairo_fill(cr);
  });
  image("blue_progress", 12, 12, [](cairo_t* cr) {
    rounded(cr, 0, 0, 12, 12, 4);
    set(cr, kAccent);
    cairo_fill(cr);
  });

  buttonBox("bg_btn_blue", kAccent);
  buttonBox("bg_btn_green", kGreen);
  frame("bg_frame_blue_white", kWhite, kAccent);
  // Fill and border share a colour, so this is a solid box of the same outline as the one above.
  frame("bg_frame_white_blue", kAccent, kAccent);
  image("bg_btn_import", 40, 32, [](cairo_t* cr) {
    // The radius is half the height of 31, which turns both ends into half circles.
    rounded(cr, 0.5, 0.5, 39, 31, 15.5);
    set(cr, kGreen);
    cairo_fill(cr);
  });

  // The two ways a computer connects: a laptop with a drive, a window with a globe.
  image("ic_connectpc_apple", 120, 120, [](cairo_t* cr) {
    rounded(cr, 18, 22, 84, 56, 6);
    set(cr, kDark);
    cairo_fill(cr);
    rounded(cr, 23, 27, 74, 46, 3);
    set(cr, kAccentLight);
    cairo_fill(cr);
    rounded(cr, 8, 80, 104, 8, 4);
    set(cr, kGrey);
    cairo_fill(cr);
    rounded(cr, 44, 38, 32, 24, 3);
    set(cr, kAccent);
    cairo_fill(cr);
    cairo_arc(cr, 70, 56, 2, 0, 2 * M_PI);
    set(cr, kWhite);
    cairo_fill(cr);
  });
  image("ic_connectpc_win", 120, 120, [](cairo_t* cr) {
    rounded(cr, 14, 18, 92, 66, 6);
    set(cr, kDark);
    cairo_fill(cr);
    // Margins are 5 at the sides and bottom but 12 at the top, leaving a dark title bar.
    rounded(cr, 19, 30, 82, 49, 2);
    set(cr, kWhite);
    cairo_fill(cr);
    cairo_rectangle(cr, 50, 84, 20, 10);
    set(cr, kGrey);
    cairo_fill(cr);
    // Still uses the grey set for the stand.
    rounded(cr, 36, 94, 48, 5, 2.5);
    cairo_fill(cr);
    set(cr, kAccent);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 60, 54, 16, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 44, 54);
    cairo_line_to(cr, 76, 54);
    cairo_stroke(cr);
    // Points are transformed as they enter the path, so the scale squeezes the circle to 7.2 by
    // 16. Restoring before the stroke keeps the pen round at 2 points; otherwise the ellipse's
    // sides would thin to 0.9.
    cairo_save(cr);
    cairo_translate(cr, 60, 54);
    cairo_scale(cr, 0.45, 1);
    cairo_arc(cr, 0, 0, 16, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_stroke(cr);
  });
  for (int pressed = 0; pressed <= 1; ++pressed) {
    image(pressed ? "ic_btn_close_pressed" : "ic_btn_close", 30, 30, [pressed](cairo_t* cr) {
      cairo_arc(cr, 15, 15, 13, 0, 2 * M_PI);
      set(cr, pressed ? kLightGrey : kWhite);
      cairo_fill(cr);
      set(cr, kGrey);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, 10, 10);
      cairo_line_to(cr, 20, 20);
      // A second move starts a separate segment, so one stroke draws both bars of the cross.
      cairo_move_to(cr, 20, 10);
      cairo_line_to(cr, 10, 20);
      cairo_stroke(cr);
    });
  }

  // A received archive without a picture of its own.
  documentIcon("ico_compressed_large", Rgb{0.95, 0.65, 0.15}, [](cairo_t* cr) {
    set(cr, kDark);
    for (int i = 0; i < 4; ++i) {
      // Squares alternate between x = 20 and 22 while stepping down by 5. The last ends at y = 23,
      // above the band that starts at 28.
      cairo_rectangle(cr, i % 2 ? 22 : 20, 5 + i * 5, 3, 3);
      cairo_fill(cr);
    }
  });
  return 0;
}
