// Draws the feedback screen's artwork into resources/images, at two pixels per point: the
// e-mail panel's background, the orange button background and the service's picture beside
// its replies.
//
//   c++ -std=c++20 tools/InfoArtwork.cpp $(pkg-config --cflags --libs cairo) -o info_artwork
//   ./info_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>

namespace {

using namespace artwork;

const Rgb kWhite{1, 1, 1};
const Rgb kAccent{8 / 255.0, 133 / 255.0, 205 / 255.0};
const Rgb kOrange{245 / 255.0, 130 / 255.0, 32 / 255.0};
const Rgb kOrangeEdge{214 / 255.0, 104 / 255.0, 14 / 255.0};
const Rgb kCream{255 / 255.0, 251 / 255.0, 238 / 255.0};
const Rgb kCreamEdge{232 / 255.0, 222 / 255.0, 192 / 255.0};

}  // namespace

int main(int argc, char** argv) {
  if (!start(argc, argv)) return 2;

  // Stretched with caps of 40 (left) and 10 (top): a pale panel with a line along its foot.
  image("bg_tips_banner", 100, 40, [](cairo_t* cr) {
    set(cr, kCream);
    cairo_rectangle(cr, 0, 0, 100, 40);
    cairo_fill(cr);
    set(cr, kCreamEdge);
    cairo_rectangle(cr, 0, 39, 100, 1);
    cairo_fill(cr);
  });

  // Stretched with caps of 5 and 5: rounded corners of 4, a darker edge at the foot.
  image("bg_button_orange_2", 12, 12, [](cairo_t* cr) {
    set(cr, kOrangeEdge);
    rounded(cr, 0, 0, 12, 12, 4);
    cairo_fill(cr);
    set(cr, kOrange);
    rounded(cr, 0, 0, 12, 11, 4);
    cairo_fill(cr);
  });

  // The service: a round accent badge with a white speech bubble.
  image("ic_feedback_service", 40, 40, [](cairo_t* cr) {
    set(cr, kAccent);
    cairo_arc(cr, 20, 20, 20, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, kWhite);
    rounded(cr, 10, 11, 20, 14, 4);
    cairo_fill(cr);
    triangle(cr, 14, 24, 13, 30, 20, 24);
    cairo_fill(cr);
    set(cr, kAccent);
    for (int i = 0; i < 3; ++i) {
      cairo_arc(cr, 15 + 5 * i, 18, 1.5, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  });
  return 0;
}
