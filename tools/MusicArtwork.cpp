// Draws the music screens' artwork into resources/images, at two pixels per point: the player
// panel's buttons (previous, play, pause, next, the four cycle modes, the volume button and its
// three levels), its progress and gain sliders and the volume panel's background, the turning
// disc and the artwork shown when a song has none, the music list's
// play button and its three playing frames, and the preview's select toggle and close button.
// Every button comes plain and, with "_hi", pressed; the tablet's copies ("_ipad") are drawn
// half as large again.
//
//   c++ -std=c++20 tools/MusicArtwork.cpp $(pkg-config --cflags --libs cairo) -o music_artwork
//   ./music_artwork resources/images
#include "ArtworkCanvas.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace artwork;

const Rgb kWhite{1, 1, 1};
const Rgb kPressed{0.55, 0.80, 0.98};
const Rgb kAccent{0.03, 0.52, 0.80};

using Glyph = std::function<void(cairo_t*, const Rgb&)>;

// A button glyph drawn in a box of `side` points: plain and pressed, phone and tablet sizes.
// The tablet's pressed shuffle keeps the name its panel asks for.
void button(const std::string& name, double side, const Glyph& glyph) {
  for (const bool pad : {false, true}) {
    const double scale = pad ? 1.5 : 1.0;
    for (const bool hi : {false, true}) {
      std::string file = name;
      if (hi && pad && name == "ic_pl_mode_shuffle") {
        file += "_ipad_hi";
      } else {
        file += std::string(hi ? "_hi" : "") + (pad ? "_ipad" : "");
      }
      image(file, side * scale, side * scale, [&](cairo_t* cr) {
        cairo_scale(cr, scale * side / 44, scale * side / 44);
        glyph(cr, hi ? kPressed : kWhite);
      });
    }
  }
}

// A play mark pointing right in the box from (x, y), w by h.
void playMark(cairo_t* cr, double x, double y, double w, double h) {
  triangle(cr, x, y, x + w, y + h / 2, x, y + h);
}

// An arrowhead at (x, y) pointing along the angle.
void arrowhead(cairo_t* cr, double x, double y, double angle, double size) {
  const double a1 = angle + M_PI * 0.8, a2 = angle - M_PI * 0.8;
  triangle(cr, x, y, x + size * std::cos(a1), y + size * std::sin(a1), x + size * std::cos(a2),
           y + size * std::sin(a2));
  cairo_fill(cr);
}

// Two arrows chasing each other round a rounded loop.
void loop(cairo_t* cr, const Rgb& c) {
  set(cr, c);
  cairo_set_line_width(cr, 2.4);
  cairo_move_to(cr, 12, 24);
  cairo_line_to(cr, 12, 20);
  cairo_arc(cr, 17, 20, 5, M_PI, 3 * M_PI / 2);
  cairo_line_to(cr, 30, 15);
  cairo_stroke(cr);
  arrowhead(cr, 33, 15, 0, 5);
  cairo_move_to(cr, 32, 20);
  cairo_line_to(cr, 32, 24);
  cairo_arc(cr, 27, 24, 5, 0, M_PI / 2);
  cairo_line_to(cr, 14, 29);
  cairo_stroke(cr);
  arrowhead(cr, 11, 29, M_PI, 5);
}

void volumeSpeaker(cairo_t* cr, const Rgb& c) {
  set(cr, c);
  cairo_move_to(cr, 8, 17);
  cairo_line_to(cr, 14, 17);
  cairo_line_to(cr, 21, 11);
  cairo_line_to(cr, 21, 33);
  cairo_line_to(cr, 14, 27);
  cairo_line_to(cr, 8, 27);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void waves(cairo_t* cr, const Rgb& c, int count) {
  set(cr, c);
  cairo_set_line_width(cr, 2.4);
  for (int i = 0; i < count; ++i) {
    const double r = 6 + i * 6;
    cairo_arc(cr, 21, 22, r, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
  }
}

// A music note of two joined stems.
void note(cairo_t* cr, double x, double y, double s) {
  cairo_set_line_width(cr, 2.2 * s);
  cairo_move_to(cr, x + 6 * s, y + 16 * s);
  cairo_line_to(cr, x + 6 * s, y + 2 * s);
  cairo_line_to(cr, x + 17 * s, y);
  cairo_line_to(cr, x + 17 * s, y + 14 * s);
  cairo_stroke(cr);
  cairo_arc(cr, x + 3.5 * s, y + 16 * s, 3.4 * s, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, x + 14.5 * s, y + 14 * s, 3.4 * s, 0, 2 * M_PI);
  cairo_fill(cr);
}

// The disc: a dark record with grooves; the artwork is masked into its middle by the mask
// (dark where the artwork shows, light where it is hidden).
void disc(const std::string& suffix, double side) {
  image("pl_disk" + suffix, side, side, [side](cairo_t* cr) {
    const double c = side / 2;
    cairo_arc(cr, c, c, c - 1, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.10, 0.11, 0.13);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
    cairo_set_line_width(cr, 1);
    for (double r = c * 0.66; r < c - 3; r += 4) {
      cairo_arc(cr, c, c, r, 0, 2 * M_PI);
      cairo_stroke(cr);
    }
    // A highlight across the grooves shows that the disc turns.
    cairo_move_to(cr, c, c);
    cairo_arc(cr, c, c, c - 3, -M_PI * 0.35, -M_PI * 0.15);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_fill(cr);
  });
  image("pl_disk_mask" + suffix, side, side, [side](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_arc(cr, side / 2, side / 2, side * 0.31, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
  });
  image("bg-pl_disk" + suffix, side, side, [side](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, side, side);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.05, 0.58, 0.86);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.35, 0.25, 0.75);
    cairo_rectangle(cr, 0, 0, side, side);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    const double s = side / 60;
    note(cr, side / 2 - 10 * s, side / 2 - 10 * s, s);
  });
}

// A bar across a stretchable image: `thick` points tall in the middle of its height, with round
// ends inside the caps, so that the middle column stretches and the caps keep the ends.
void bar(cairo_t* cr, double w, double h, double thick, const Rgb& c) {
  rounded(cr, 0.5, (h - thick) / 2, w - 1, thick, thick / 2);
  set(cr, c);
  cairo_fill(cr);
}

// A round knob with a soft shadow below it.
void knob(cairo_t* cr, double side, double radius) {
  const double c = side / 2;
  cairo_pattern_t* shadow = cairo_pattern_create_radial(c, c + 1, radius * 0.8, c, c + 1, c);
  cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.35);
  cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
  cairo_arc(cr, c, c + 1, c, 0, 2 * M_PI);
  cairo_set_source(cr, shadow);
  cairo_fill(cr);
  cairo_pattern_destroy(shadow);
  cairo_arc(cr, c, c, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
}

// The progress slider (elapsed part, remaining part, knob) and the volume panel (its repeated
// background, the gain slider's low part, high part and knob). The tracks' sizes follow the caps
// the panel stretches them with: the progress track's 2 points left and its top at half its
// height (7 points, 14 on a tablet), the gain track's 5 points both ways (10 on a tablet).
void sliders(const std::string& suffix, bool pad) {
  const double k = pad ? 1.5 : 1;
  const double progressH = pad ? 29 : 15;
  image("pl_process_left" + suffix, 5, progressH,
        [=](cairo_t* cr) { bar(cr, 5, progressH, 4 * k, kAccent); });
  image("pl_process_right" + suffix, 5, progressH,
        [=](cairo_t* cr) { bar(cr, 5, progressH, 4 * k, {1, 1, 1, 0.28}); });
  image("pl_process_btn" + suffix, 22 * k, 22 * k, [=](cairo_t* cr) { knob(cr, 22 * k, 7 * k); });
  const double gainSide = pad ? 21 : 11;
  image("pl_volume_left" + suffix, gainSide, gainSide,
        [=](cairo_t* cr) { bar(cr, gainSide, gainSide, 4 * k, {1, 1, 1, 0.9}); });
  image("pl_volume_right" + suffix, gainSide, gainSide,
        [=](cairo_t* cr) { bar(cr, gainSide, gainSide, 4 * k, {1, 1, 1, 0.22}); });
  image("pl_volume_btn" + suffix, 22 * k, 22 * k, [=](cairo_t* cr) { knob(cr, 22 * k, 8 * k); });
  // A tile repeated across the panel: dark, a little lighter at the top, with a fine edge.
  image("pl_volume_bg" + suffix, 8, 50, [](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 50);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.13, 0.14, 0.18);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.07, 0.08, 0.10);
    cairo_rectangle(cr, 0, 0, 8, 50);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_rectangle(cr, 0, 0, 8, 0.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_fill(cr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;

  button("ic_pl_play", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 22, 22, 19, 0, 2 * M_PI);
    cairo_stroke(cr);
    playMark(cr, 17, 12, 15, 20);
    cairo_fill(cr);
  });
  button("ic_pl_pause", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 22, 22, 19, 0, 2 * M_PI);
    cairo_stroke(cr);
    rounded(cr, 15, 13, 5, 18, 1.5);
    rounded(cr, 24, 13, 5, 18, 1.5);
    cairo_fill(cr);
  });
  button("ic_pl_prev", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    cairo_save(cr);
    cairo_translate(cr, 44, 0);
    cairo_scale(cr, -1, 1);
    playMark(cr, 12, 14, 11, 16);
    playMark(cr, 22, 14, 11, 16);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_rectangle(cr, 9, 14, 2.6, 16);
    cairo_fill(cr);
  });
  button("ic_pl_next", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    playMark(cr, 10, 14, 11, 16);
    playMark(cr, 20, 14, 11, 16);
    cairo_fill(cr);
    cairo_rectangle(cr, 32.4, 14, 2.6, 16);
    cairo_fill(cr);
  });
  // Cycle modes: repeat all (a loop), in order (a list with an arrow), repeat one (a loop with
  // a 1), shuffle (two crossing arrows).
  button("ic_pl_mode_cycle", 44, loop);
  button("ic_pl_mode_list", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    cairo_set_line_width(cr, 2.4);
    for (int i = 0; i < 3; ++i) {
      cairo_move_to(cr, 9, 14 + i * 7);
      cairo_line_to(cr, 26, 14 + i * 7);
    }
    cairo_stroke(cr);
    cairo_move_to(cr, 32, 12);
    cairo_line_to(cr, 32, 30);
    cairo_stroke(cr);
    arrowhead(cr, 32, 34, M_PI / 2, 5);
  });
  button("ic_pl_mode_single_repeat", 44, [](cairo_t* cr, const Rgb& c) {
    loop(cr, c);
    set(cr, c);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 20.5, 20);
    cairo_line_to(cr, 22.5, 18.5);
    cairo_line_to(cr, 22.5, 26);
    cairo_stroke(cr);
  });
  button("ic_pl_mode_shuffle", 44, [](cairo_t* cr, const Rgb& c) {
    set(cr, c);
    cairo_set_line_width(cr, 2.4);
    cairo_move_to(cr, 9, 15);
    cairo_curve_to(cr, 20, 15, 22, 29, 31, 29);
    cairo_stroke(cr);
    arrowhead(cr, 35, 29, 0, 5);
    cairo_move_to(cr, 9, 29);
    cairo_curve_to(cr, 20, 29, 22, 15, 31, 15);
    cairo_stroke(cr);
    arrowhead(cr, 35, 15, 0, 5);
  });
  button("ic_pl_volume", 44, [](cairo_t* cr, const Rgb& c) {
    volumeSpeaker(cr, c);
    waves(cr, c, 2);
  });
  // The gain's three levels (no "_hi": they are an icon, not a button).
  for (int level = 0; level < 3; ++level) {
    for (const bool pad : {false, true}) {
      const double scale = pad ? 1.5 : 1.0;
      image("ic_pl_volume_" + std::to_string(level) + (pad ? "_ipad" : ""), 30 * scale, 30 * scale,
            [=](cairo_t* cr) {
              cairo_scale(cr, scale * 30 / 44, scale * 30 / 44);
              volumeSpeaker(cr, kWhite);
              if (level == 0) {
                set(cr, kWhite);
                cairo_set_line_width(cr, 2.4);
                cairo_move_to(cr, 26, 17);
                cairo_line_to(cr, 36, 27);
                cairo_move_to(cr, 36, 17);
                cairo_line_to(cr, 26, 27);
                cairo_stroke(cr);
              } else {
                waves(cr, kWhite, level);
              }
            });
    }
  }
  disc("", 240);
  disc("_ipad", 400);
  sliders("", false);
  sliders("_ipad", true);

  // The music list's play button: a note, and while music plays three frames of rising bars.
  image("ic_bn_music_n", 32, 32, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    note(cr, 6, 7, 1);
  });
  for (int frame = 0; frame < 3; ++frame) {
    image("ic_bn_music_p" + std::to_string(frame), 32, 32, [frame](cairo_t* cr) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      const double heights[3][4] = {{6, 14, 10, 18}, {12, 8, 18, 10}, {18, 12, 6, 14}};
      for (int i = 0; i < 4; ++i) {
        const double h = heights[frame][i];
        rounded(cr, 6 + i * 5.5, 26 - h, 3.5, h, 1);
      }
      cairo_fill(cr);
    });
  }

  // The preview's select toggle and its close button.
  image("preview_radio_normal", 28, 28, [](cairo_t* cr) {
    cairo_arc(cr, 14, 14, 10.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  });
  image("preview_radio_selected", 28, 28, [](cairo_t* cr) {
    cairo_arc(cr, 14, 14, 11.5, 0, 2 * M_PI);
    set(cr, kAccent);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.4);
    cairo_move_to(cr, 8.5, 14.2);
    cairo_line_to(cr, 12.3, 18);
    cairo_line_to(cr, 19.5, 10);
    cairo_stroke(cr);
  });
  image("ic_pl_close", 28, 28, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.4);
    cairo_move_to(cr, 8, 8);
    cairo_line_to(cr, 20, 20);
    cairo_move_to(cr, 20, 8);
    cairo_line_to(cr, 8, 20);
    cairo_stroke(cr);
  });
  return 0;
}
