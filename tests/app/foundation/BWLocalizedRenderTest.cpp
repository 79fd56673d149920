// The Chinese texts drawn on a screen: every character has a glyph and leaves ink. The PNG
// files land in the build tree beside the gallery's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "app/foundation/utils/BWLocalized.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/text/Label.h"

namespace {

using platform::ui::Label;
using platform::ui::Rect;

// Draws every translated text of the language; the faults found, one a line.
std::string drawTexts(const std::string& language) {
  const auto strings = std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings";
  const auto output = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png";
  std::filesystem::create_directories(output);
  std::ifstream in(strings / "en.strings", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const auto english = BWParseStringsTable(content.str());
  if (english.empty()) return "no English table\n";
  BWSetStringsFolder(strings);
  BWSetStringsLanguage(language);

  // One screen at a time: as many labels as fit on it.
  std::vector<std::pair<std::string, std::string>> entries(english.begin(), english.end());
  std::erase_if(entries, [](auto& e) { return e.first == "CFBundleDisplayName"; });  // not translated
  constexpr std::size_t kPerScreen = 13;
  std::ostringstream faults;
  for (std::size_t first = 0, page = 0; first < entries.size(); first += kPerScreen, ++page) {
    platform::ui::testing::UiTestDriver ui;
    std::vector<std::shared_ptr<Label>> labels;
    double y = 20;
    for (std::size_t i = first; i < entries.size() && i < first + kPerScreen; ++i) {
      auto label = std::make_shared<Label>(Rect{10, y, 300, 30});
      label->setText(BWLocalizedString(entries[i].first));
      ui.window().addSubview(label);
      labels.push_back(label);
      y += 40;
    }
    ui.settle();
    const std::string file = "strings-" + language + (page ? "-" + std::to_string(page + 1) : "") + ".png";
    if (!ui.renderPng(output / file)) return "no PNG\n";
    auto& r = ui.renderer();
    for (const auto& label : labels) {
      const std::string& text = label->text();
      // Lead bytes of U+4000 to U+9FFF: the common CJK ideographs.
      if (text.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9") == std::string::npos) faults << "not Chinese: " << text << "\n";
      if (!platform::ui::allGlyphsAvailable(text, label->style().font)) faults << "unknown glyph in: " << text << "\n";
      const Rect f = label->frame();
      std::set<std::uint32_t> inside;
      for (int py = int(f.minY() * 2); py < int(f.maxY() * 2); ++py) {
        for (int px = int(f.minX() * 2); px < int(f.maxX() * 2); ++px) inside.insert(r.pixel(px, py));
      }
      if (inside.size() <= 2) faults << "no ink in: " << text << "\n";
    }
  }
  return faults.str();
}

// Drawn in a child process: the text engine keeps its fonts until the process ends, and this
// program frees the font caches when its tests end, which must not meet fonts still in use.
// The child is the program started anew (the "threadsafe" style): by now this process has
// threads, and a child forked from it could not start its own under ThreadSanitizer.
TEST(BWLocalizedRender, ChineseTextsDrawEveryGlyph) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* language : {"zh-Hans", "zh-Hant"}) {
    EXPECT_EXIT(
        {
          const std::string faults = drawTexts(language);
          std::cerr << faults;
          std::_Exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << language;
  }
}

}  // namespace
