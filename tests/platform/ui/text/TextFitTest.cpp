// A title too wide for its room shrinks half a point at a time until it fits on one line, and
// never below the smallest size it is given.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/text/Text.h"

namespace platform::ui {
namespace {

double widthAt(const std::string& text, Font font, double size) {
  TextStyle style;
  style.font = font;
  style.font.size = size;
  return measureUiText(text, style, 0).width;
}

TEST(UiTextFit, TheLargestSizeThatFitsOnOneLine) {
  const Font font{"Sans", 16, true};
  const std::string text = "Clear the transfer history";
  const double natural = widthAt(text, font, 16);
  ASSERT_GT(natural, 0);
  EXPECT_EQ(fittingFontSize(text, font, natural), 16);

  const double room = natural * 0.7;
  const double size = fittingFontSize(text, font, room);
  EXPECT_LT(size, 16);
  EXPECT_GT(size, 8);
  EXPECT_LE(widthAt(text, font, size), room);
  EXPECT_GT(widthAt(text, font, size + 0.5), room);

  // Nothing fits: the smallest; a font already below it stays as it is.
  EXPECT_EQ(fittingFontSize(text, font, 1), 8);
  EXPECT_EQ(fittingFontSize(text, font, 1, 10), 10);
  EXPECT_EQ(fittingFontSize(text, Font{"Sans", 6, false}, 1), 6);
}

}  // namespace
}  // namespace platform::ui
