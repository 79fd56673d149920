// Draws the media picker's artwork into resources/images, at two pixels per point:
// checkboxes and radio marks, the tab arrow, the content-type icons, the folder, the camera
// tile, the remove and playing marks, and the red button background.
//
//   c++ -std=c++20 tools/PickerArtwork.cpp $(pkg-config --cflags --libs cairo) -o picker_artwork
//   ./picker_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace artwork;

const Rgb kAccent{8 / 255.0, 133 / 255.0, 205 / 255.0};
const Rgb kGrey{0.62, 0.64, 0.67};
const Rgb kLightGrey{0.80, 0.81, 0.83};
const Rgb kWhite{1, 1, 1};
const Rgb kRed{0.90, 0.27, 0.24};
const Rgb kGreen{0.20, 0.66, 0.36};
const Rgb kOrange{0.97, 0.58, 0.20};
const Rgb kPurple{0.55, 0.38, 0.80};

void tick(cairo_t* cr, double cx, double cy, double size, const Rgb& c, double width) {
  set(cr, c);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, cx - size * 0.45, cy + size * 0.02);
  cairo_line_to(cr, cx - size * 0.12, cy + size * 0.32);
  cairo_line_to(cr, cx + size * 0.45, cy - size * 0.30);
  cairo_stroke(cr);
}

void checkbox(const std::string& name, const Rgb& border, const Rgb* fill, const Rgb* mark) {
  image(name, 22, 22, [&](cairo_t* cr) {
    rounded(cr, 2, 2, 18, 18, 4);
    if (fill) {
      set(cr, *fill);
      cairo_fill_preserve(cr);
    }
    set(cr, border);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    if (mark) tick(cr, 11, 11, 11, *mark, 2.2);
  });
}

void radio(const std::string& name, bool checked) {
  image(name, 24, 24, [&](cairo_t* cr) {
    cairo_arc(cr, 12, 12, 10, 0, 2 * M_PI);
    if (checked) {
      set(cr, kAccent);
      cairo_fill_preserve(cr);
      set(cr, kWhite);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      tick(cr, 12, 12, 11, kWhite, 2.2);
    } else {
      set(cr, Rgb{0, 0, 0, 0.18});
      cairo_fill_preserve(cr);
      set(cr, kWhite);
      cairo_set_line_width(cr, 1.6);
      cairo_stroke(cr);
    }
  });
}

// A rounded tile of the colour with a white symbol drawn by the function.
void tile(const std::string& name, double side, const Rgb& colour,
          const std::function<void(cairo_t*, double)>& symbol) {
  image(
      name, side, side,
      [&](cairo_t* cr) {
        rounded(cr, 1, 1, side - 2, side - 2, side * 0.18);
        set(cr, colour);
        cairo_fill(cr);
        symbol(cr, side);
      },
      Files::ScaledAndPlain);
}

// A container: a stack of two tiles of the colour, the symbol on the front one.
void stack(const std::string& name, const Rgb& colour,
           const std::function<void(cairo_t*, double)>& symbol) {
  image(
      name, 40, 40,
      [&](cairo_t* cr) {
        rounded(cr, 7, 2, 30, 30, 5);
        set(cr, Rgb{colour.r, colour.g, colour.b, 0.45});
        cairo_fill(cr);
        cairo_save(cr);
        cairo_translate(cr, 3, 8);
        rounded(cr, 0, 0, 30, 30, 5);
        set(cr, colour);
        cairo_fill_preserve(cr);
        set(cr, kWhite);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        symbol(cr, 30);
        cairo_restore(cr);
      },
      Files::ScaledAndPlain);
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;

  // The arrow under the current tab: a small triangle pointing up.
  image("ic_arrow_blue", 16, 7, [](cairo_t* cr) {
    set(cr, kAccent);
    triangle(cr, 0, 7, 8, 0, 16, 7);
    cairo_fill(cr);
  });

  // Checkboxes of the type tab bar.
  checkbox("ic_cbx_normal", kGrey, nullptr, nullptr);
  checkbox("ic_cbx_selected", kAccent, &kAccent, &kWhite);
  checkbox("ic_checkbox_checked", kAccent, &kAccent, &kWhite);
  checkbox("ic_cbx_right", kLightGrey, nullptr, &kAccent);
  const Rgb disabledFill{0.92, 0.92, 0.93};
  checkbox("ic_cbx_disabled", kLightGrey, &disabledFill, nullptr);

  radio("ic_radio_normal", false);
  radio("ic_radio_checked", true);

  // The red button background, stretched by caps of 6 points.
  image("bg_btn_red", 14, 14, [](cairo_t* cr) {
    rounded(cr, 0.5, 0.5, 13, 13, 5);
    set(cr, kRed);
    cairo_fill(cr);
  });

  // The music list's remove mark, and a selected row's: the same minus, red where it removes,
  // grey where it only takes the row out of the selection (the Selected sheet's rows).
  auto removeMark = [](const Rgb& colour) {
    return [colour](cairo_t* cr) {
      cairo_arc(cr, 12, 12, 10, 0, 2 * M_PI);
      set(cr, colour);
      cairo_fill(cr);
      set(cr, kWhite);
      cairo_set_line_width(cr, 2.4);
      cairo_move_to(cr, 7, 12);
      cairo_line_to(cr, 17, 12);
      cairo_stroke(cr);
    };
  };
  image("ic_selected_remove", 24, 24, removeMark(kGrey));
  image("ic_tbl_stop", 24, 24, removeMark(kRed));

  // The playing mark: three bars.
  image("ic_music_playing", 16, 16, [](cairo_t* cr) {
    set(cr, kAccent);
    const double heights[] = {8, 14, 10};
    for (int i = 0; i < 3; ++i) {
      rounded(cr, 1.5 + i * 5, 16 - heights[i], 3.5, heights[i], 1);
      cairo_fill(cr);
    }
  });

  // The video mark on a grid cell: a small camera.
  image("ic_video_mark", 14, 14, [](cairo_t* cr) {
    set(cr, kWhite);
    rounded(cr, 0.5, 3.5, 9, 7, 1.5);
    cairo_fill(cr);
    triangle(cr, 9.5, 7, 13.5, 4, 13.5, 10);
    cairo_fill(cr);
  });

  // Content-type icons, and the containers of photos, songs, videos and anything else.
  auto musicSymbol = [](cairo_t* cr, double s) {
    set(cr, kWhite);
    cairo_set_line_width(cr, 2.4);
    cairo_move_to(cr, s * 0.42, s * 0.68);
    cairo_line_to(cr, s * 0.42, s * 0.25);
    cairo_line_to(cr, s * 0.72, s * 0.20);
    cairo_line_to(cr, s * 0.72, s * 0.60);
    cairo_stroke(cr);
    cairo_arc(cr, s * 0.35, s * 0.70, s * 0.09, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, s * 0.65, s * 0.62, s * 0.09, 0, 2 * M_PI);
    cairo_fill(cr);
  };
  auto videoSymbol = [](cairo_t* cr, double s) {
    set(cr, kWhite);
    triangle(cr, s * 0.38, s * 0.28, s * 0.72, s * 0.50, s * 0.38, s * 0.72);
    cairo_fill(cr);
  };
  auto imageSymbol = [](cairo_t* cr, double s) {
    set(cr, kWhite);
    cairo_arc(cr, s * 0.34, s * 0.34, s * 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, s * 0.18, s * 0.74);
    cairo_line_to(cr, s * 0.42, s * 0.48);
    cairo_line_to(cr, s * 0.56, s * 0.62);
    cairo_line_to(cr, s * 0.66, s * 0.52);
    cairo_line_to(cr, s * 0.84, s * 0.74);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  tile("ic_content_music", 40, kOrange, musicSymbol);
  tile("ic_content_video", 40, kPurple, videoSymbol);
  tile("ic_content_image", 40, kGreen, imageSymbol);
  stack("ic_container_music", kOrange, musicSymbol);
  stack("ic_container_video", kPurple, videoSymbol);
  stack("ic_container_image", kGreen, imageSymbol);
  stack("ic_container", kGrey, [](cairo_t*, double) {});
  tile("ic_content_contact", 40, kAccent, [](cairo_t* cr, double s) {
    set(cr, kWhite);
    cairo_arc(cr, s * 0.5, s * 0.38, s * 0.14, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, s * 0.5, s * 0.86, s * 0.28, M_PI, 2 * M_PI);
    cairo_fill(cr);
  });
  // A plain document for files of any other kind.
  image(
      "ic_content_unknow", 40, 40,
      [](cairo_t* cr) {
        paperSheet(cr, 9, 3, 32, 37, 8, Rgb{0.95, 0.96, 0.97}, kGrey, 1.5);
        for (int i = 0; i < 3; ++i) {
          cairo_move_to(cr, 14, 18 + i * 5);
          cairo_line_to(cr, 27, 18 + i * 5);
        }
        cairo_stroke(cr);
      },
      Files::ScaledAndPlain);
  image(
      "ico_folder_large", 40, 40,
      [](cairo_t* cr) {
        const Rgb back{0.98, 0.76, 0.30};
        const Rgb front{1.0, 0.84, 0.42};
        set(cr, back);
        rounded(cr, 3, 8, 14, 8, 2);
        cairo_fill(cr);
        rounded(cr, 3, 11, 34, 24, 3);
        cairo_fill(cr);
        set(cr, front);
        rounded(cr, 3, 15, 34, 20, 3);
        cairo_fill(cr);
      },
      Files::ScaledAndPlain);

  // The camera tile's picture, phone and tablet sizes.
  auto camera = [](double side) {
    return [side](cairo_t* cr) {
      const double s = side;
      set(cr, kWhite);
      rounded(cr, s * 0.18, s * 0.32, s * 0.64, s * 0.44, s * 0.06);
      cairo_fill(cr);
      rounded(cr, s * 0.38, s * 0.24, s * 0.24, s * 0.12, s * 0.03);
      cairo_fill(cr);
      cairo_arc(cr, s * 0.5, s * 0.54, s * 0.14, 0, 2 * M_PI);
      set(cr, Rgb{0.24, 0.25, 0.28});
      cairo_fill(cr);
      cairo_arc(cr, s * 0.5, s * 0.54, s * 0.08, 0, 2 * M_PI);
      set(cr, kWhite);
      cairo_fill(cr);
    };
  };
  image("ic_camera_iphone", 50, 50, camera(50));
  image("ic_camera_ipad", 80, 80, camera(80));
  return 0;
}
