#include "platform/image/TextMeasure.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

class Measurer {
 public:
  explicit Measurer(const Font& font)
      : mSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
        mCr(cairo_create(mSurface)) {
    cairo_select_font_face(mCr, font.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(mCr, font.size > 0 ? font.size : 1.0);
    cairo_font_extents_t extents{};
    cairo_font_extents(mCr, &extents);
    mLineHeight = extents.height;
  }
  ~Measurer() {
    cairo_destroy(mCr);
    cairo_surface_destroy(mSurface);
  }
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;

  double width(const std::string& text) {
    if (text.empty()) return 0;
    cairo_text_extents_t extents{};
    cairo_text_extents(mCr, text.c_str(), &extents);
    return extents.x_advance;
  }
  double lineHeight() const { return mLineHeight; }

 private:
  cairo_surface_t* mSurface;
  cairo_t* mCr;
  double mLineHeight = 0;
};

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequenceLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Breaks one paragraph into lines no wider than maxWidth.
void wrap(Measurer& m, const std::string& paragraph, double maxWidth,
          std::vector<std::string>* lines) {
  std::string line;
  std::size_t i = 0;
  while (i < paragraph.size()) {
    std::size_t end = paragraph.find(' ', i);
    std::string word = paragraph.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? paragraph.size() : end + 1;
    std::string candidate = line.empty() ? word : line + " " + word;
    if (m.width(candidate) <= maxWidth) {
      line = candidate;
      continue;
    }
    if (!line.empty()) {
      lines->push_back(line);
      line.clear();
    }
    // A word wider than the box is cut between characters.
    std::string piece;
    for (std::size_t k = 0; k < word.size();) {
      std::size_t len = std::min(sequenceLength(static_cast<unsigned char>(word[k])), word.size() - k);
      std::string next = piece + word.substr(k, len);
      if (!piece.empty() && m.width(next) > maxWidth) {
        lines->push_back(piece);
        piece = word.substr(k, len);
      } else {
        piece = next;
      }
      k += len;
    }
    line = piece;
  }
  lines->push_back(line);
}

}  // namespace

Size measureTextLine(const std::string& text, const Font& font) {
  Measurer m(font);
  return Size{std::ceil(m.width(text)), std::ceil(m.lineHeight())};
}

Size measureText(const std::string& text, const Font& font, Size box) {
  Measurer m(font);
  double maxWidth = box.width > 0 ? box.width : INFINITY;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    wrap(m, text.substr(start, end == std::string::npos ? std::string::npos : end - start), maxWidth,
         &lines);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  double widest = 0;
  for (const auto& line : lines) widest = std::max(widest, m.width(line));
  std::size_t count = lines.size();
  if (box.height > 0 && m.lineHeight() > 0) {
    auto fit = static_cast<std::size_t>(std::floor(box.height / m.lineHeight()));
    count = std::min(count, std::max<std::size_t>(1, fit));
  }
  return Size{std::ceil(std::min(widest, maxWidth)), std::ceil(count * m.lineHeight())};
}

void releaseTextMeasureCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace platform
