// Draws the station screen's artwork into resources/images, at two pixels per point: the
// pictures of the kinds of items (video, document, sheet, slides, PDF), the small kind icons,
// the download arrow, the open button's and the selected tab's backgrounds, the two banners
// the strip starts with and the picture of the panel shown off a station network.
//
//   c++ -std=c++20 tools/StationArtwork.cpp $(pkg-config --cflags --libs cairo) -o station_artwork
//   ./station_artwork resources/images
#include "ArtworkCanvas.h"

#include <string>

namespace {

using namespace artwork;

const Rgb kWhite{1, 1, 1};
const Rgb kAccent{8 / 255.0, 133 / 255.0, 205 / 255.0};
const Rgb kGrey{150 / 255.0, 154 / 255.0, 160 / 255.0};
const Rgb kPaper{246 / 255.0, 248 / 255.0, 250 / 255.0};

// A 60-point tile: a sheet of paper with a folded corner, its kind's colour and letters.
void documentTile(const std::string& name, const Rgb& colour, const std::string& letters) {
  image(
      name, 60, 60,
      [&](cairo_t* cr) {
        foldedSheet(cr, colour, 16, 30);
        centredText(cr, letters, 31, 38, 9, kWhite);
      },
      Files::ScaledAndPlain);
}

void movieTile() {
  image(
      "ico_mov_large", 60, 60,
      [](cairo_t* cr) {
        rounded(cr, 4, 10, 52, 40, 6);
        set(cr, Rgb{0.20, 0.22, 0.26});
        cairo_fill(cr);
        for (int i = 0; i < 5; ++i) {
          rounded(cr, 8 + i * 10, 13, 6, 4, 1);
          rounded(cr, 8 + i * 10, 43, 6, 4, 1);
        }
        set(cr, kPaper);
        cairo_fill(cr);
        triangle(cr, 25, 22, 39, 30, 25, 38);
        set(cr, kWhite);
        cairo_fill(cr);
      },
      Files::ScaledAndPlain);
}

void smallIcons() {
  image("ic_st_lt_video", 14, 14, [](cairo_t* cr) {
    rounded(cr, 1, 3, 9, 8, 1.5);
    set(cr, kGrey);
    cairo_fill(cr);
    triangle(cr, 10, 7, 13, 4.5, 13, 9.5);
    cairo_fill(cr);
  });
  image("ic_st_lt_file", 14, 14, [](cairo_t* cr) {
    cairo_move_to(cr, 3, 1.5);
    cairo_line_to(cr, 8.5, 1.5);
    cairo_line_to(cr, 11, 4);
    cairo_line_to(cr, 11, 12.5);
    cairo_line_to(cr, 3, 12.5);
    cairo_close_path(cr);
    set(cr, kGrey);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  });
  image("ic_st_download", 32, 32, [](cairo_t* cr) {
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    set(cr, kAccent);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_move_to(cr, 16, 8);
    cairo_line_to(cr, 16, 22);
    cairo_move_to(cr, 10, 16.5);
    cairo_line_to(cr, 16, 22.5);
    cairo_line_to(cr, 22, 16.5);
    cairo_stroke(cr);
  });
}

void backgrounds() {
  // Stretched between caps of 14 points: the round ends stay round.
  image(
      "bg_st_btn_open", 30, 30,
      [](cairo_t* cr) {
        rounded(cr, 0.5, 0.5, 29, 29, 14);
        set(cr, kAccent);
        cairo_fill(cr);
      },
      Files::PlainOnly);
  // The selected tab: white with the accent line along the bottom; stretched from 4 points.
  image(
      "bg_st_tab", 10, 45,
      [](cairo_t* cr) {
        set(cr, Rgb{0.93, 0.96, 0.99});
        cairo_rectangle(cr, 0, 0, 10, 45);
        cairo_fill(cr);
        set(cr, kAccent);
        cairo_rectangle(cr, 0, 42, 10, 3);
        cairo_fill(cr);
      },
      Files::PlainOnly);
}

void banner(const std::string& name, const Rgb& from, const Rgb& to, const std::string& text) {
  image(name, 320, 120, [&](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 320, 120);
    cairo_pattern_add_color_stop_rgb(p, 0, from.r, from.g, from.b);
    cairo_pattern_add_color_stop_rgb(p, 1, to.r, to.g, to.b);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    for (int i = 0; i < 6; ++i) {
      cairo_arc(cr, 40 + i * 52, 100 - (i % 3) * 14, 10 + (i % 2) * 8, 0, 2 * M_PI);
      set(cr, Rgb{1, 1, 1, 0.12});
      cairo_fill(cr);
    }
    centredText(cr, text, 160, 52, 26, kWhite);
  });
}

void noStation() {
  image("im_st_no_station", 120, 120, [](cairo_t* cr) {
    set(cr, kGrey);
    cairo_set_line_width(cr, 6);
    for (int i = 0; i < 3; ++i) {
      cairo_new_path(cr);
      cairo_arc(cr, 60, 84, 18 + i * 20, -3 * M_PI / 4, -M_PI / 4);
      cairo_stroke(cr);
    }
    cairo_arc(cr, 60, 84, 7, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, Rgb{0.86, 0.24, 0.21});
    cairo_set_line_width(cr, 5);
    cairo_move_to(cr, 22, 22);
    cairo_line_to(cr, 98, 98);
    cairo_stroke(cr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;
  movieTile();
  documentTile("ico_doc_large", Rgb{0.25, 0.45, 0.80}, "DOC");
  documentTile("ico_xls_large", Rgb{0.15, 0.55, 0.30}, "XLS");
  documentTile("ico_ppt_large", Rgb{0.85, 0.40, 0.15}, "PPT");
  documentTile("ico_pdf_large", Rgb{0.80, 0.15, 0.15}, "PDF");
  smallIcons();
  backgrounds();
  banner("im_st_banner01", Rgb{0.03, 0.52, 0.80}, Rgb{0.10, 0.30, 0.60}, "Videos to go");
  banner("im_st_banner02", Rgb{0.90, 0.45, 0.15}, Rgb{0.75, 0.20, 0.35}, "Files on the spot");
  noStation();
  return 0;
}
