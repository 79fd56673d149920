// The screens' text is drawn in the desktop's interface font: a Latin label in the family
// fontconfig gives "sans-serif" (its own ellipsis, a real bold face), the CJK family only for
// what that one lacks, every glyph of a Chinese label drawn.
#include "platform/ui/text/DesktopFont.h"

#include <gtest/gtest.h>

#include "platform/ui/text/Text.h"

namespace platform::ui {
namespace {

TEST(DesktopFont, LatinTextInTheDesktopsSansSerifAndCjkAsTheFallback) {
  const std::string family = fontconfigFamily("sans-serif:lang=en");
  ASSERT_FALSE(family.empty());
  EXPECT_EQ(desktopFontFamily(), family);
  EXPECT_EQ(fontFamilyList("Sans"), family + "," + kCjkFallbackFamily);
  EXPECT_EQ(fontFamilyList("Serif"), std::string("Serif,") + kCjkFallbackFamily);

  // Latin text with its ellipsis: every run in the desktop's family.
  for (const char* text : {"Invite friends", "Ellipsized label that does not fit\u2026"}) {
    for (const std::string& f : fontsUsed(text, Font{"Sans", 15, false})) {
      EXPECT_EQ(f.rfind(family, 0), 0u) << text << ": " << f;
    }
  }
  // Bold is the family's bold face.
  const auto bold = fontsUsed("Start", Font{"Sans", 17, true});
  ASSERT_EQ(bold.size(), 1u);
  EXPECT_EQ(bold[0], family + " Bold");
  // Chinese takes the CJK family and keeps every glyph; mixed text switches per run.
  const auto chinese = fontsUsed("中文标签", Font{"Sans", 15, false});
  ASSERT_EQ(chinese.size(), 1u);
  EXPECT_EQ(chinese[0].rfind(kCjkFallbackFamily, 0), 0u) << chinese[0];
  EXPECT_TRUE(allGlyphsAvailable("繁體中文標籤過長時省略 and Latin", Font{"Sans", 15, false}));
  const auto mixed = fontsUsed("Brindlow 的 iPhone", Font{"Sans", 15, false});
  ASSERT_GE(mixed.size(), 2u);
  EXPECT_EQ(mixed.front().rfind(family, 0), 0u) << mixed.front();
}

}  // namespace
}  // namespace platform::ui
