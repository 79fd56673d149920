// Makes the user manual's PDF from its text: "# " starts the title, "## " a section, any other
// line is a paragraph. A4 pages, text laid out by Pango (Latin and CJK fonts), a new page when
// the next block does not fit.
//
//   manual_pdf INPUT.txt OUTPUT.pdf
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: manual_pdf INPUT.txt OUTPUT.pdf\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "manual_pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  // The PDF is written under a neighbouring name and takes OUTPUT's name only once complete, so a
  // failed run leaves an earlier manual as it was.
  const std::string partial = std::string(argv[2]) + ".part";
  cairo_surface_t* surface = cairo_pdf_surface_create(partial.c_str(), kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Pango measures in units of 1/PANGO_SCALE point; the text column is 595.276 - 2 * 64 = 467.276
  // points wide.
  pango_layout_set_width(layout, int((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  double y = kMargin;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const char* family = "DejaVu Sans,WenQuanYi Micro Hei";
    double size = 11, before = 0, after = 8;
    bool bold = false;
    double r = 0.2, g = 0.2, b = 0.2;
    // The space is part of the mark: a line starting "### " matches neither test and is set as a
    // paragraph, marks included.
    if (line.rfind("## ", 0) == 0) {
      line = line.substr(3), size = 15, bold = true, before = 10, after = 6;
      r = 8 / 255.0, g = 133 / 255.0, b = 205 / 255.0;
    } else if (line.rfind("# ", 0) == 0) {
      line = line.substr(2), size = 24, bold = true, after = 18;
      r = 8 / 255.0, g = 133 / 255.0, b = 205 / 255.0;
    }
    PangoFontDescription* fd = pango_font_description_from_string(family);
    // An absolute size is in the surface's own units, here points, so the font map's resolution
    // does not scale it.
    pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
    pango_font_description_set_weight(fd, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_text(layout, line.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    const double height = double(h) / PANGO_SCALE;
    // A section 18 points high at y = 755 needs 755 + 10 + 18 = 783, past the limit of 777.89, so
    // it opens a new page, where the space before it is dropped.
    if (y + before + height > kPageHeight - kMargin) {
      cairo_show_page(cr);
      y = kMargin;
    } else {
      y += before;
    }
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, kMargin, y);
    pango_cairo_show_layout(cr, layout);
    y += height + after;
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  // Finishing emits the last page, which no cairo_show_page ended, and flushes the file, so the
  // status is read only afterwards.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // The rename is tried only when the surface reports success.
  if (!ok || std::rename(partial.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "manual_pdf: cannot write %s\n", argv[2]);
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
