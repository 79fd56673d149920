/*
 * Keeps the window's frame and maximised state as one line of text in the user defaults, and finds
 * the scale override. keep() writes through textOf, and kept() reads back through parse, which
 * refuses text outside its form or ranges.
 */
#include "app/shell/BWWindowSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/foundation/system/BWSettings.h"
#include "app/foundation/system/BWUserDefaultUtils.h"

// A non-empty environment variable wins over the stored setting; an empty result means neither is
// set.
std::string BWWindowSettings::scaleOverride() {
  if (const char* env = std::getenv("BRINDLOW_SCALE"); env && *env) return env;
  return BWSettings::stored(kScaleKey).value_or("");
}

bool BWWindowSettings::isScale(const std::string& value) {
  const BWSettings::Entry* entry = BWSettings::find(kScaleKey);
  return entry && BWSettings::refusal(*entry, value).empty();
}

namespace {
constexpr std::string_view kMaximised = " maximised";
}  // namespace

std::optional<BWWindowSettings::Kept> BWWindowSettings::parse(const std::string& given) {
  if (given.size() > 64) return std::nullopt;
  std::string text = given;
  const bool maximised = text.ends_with(kMaximised);
  if (maximised) text.resize(text.size() - kMaximised.size());
  int x = 0, y = 0, w = 0, h = 0, used = 0;
  // %n stores the characters consumed and is not counted in the 4. "10,20,800x600abc" gives used =
  // 13 against a size of 16 and is refused.
  if (std::sscanf(text.c_str(), "%d,%d,%dx%d%n", &x, &y, &w, &h, &used) != 4 ||
      std::size_t(used) != text.size()) {
    return std::nullopt;
  }
  // Sizes a window can have; places within any arrangement of monitors.
  if (w < 1 || h < 1 || w > 100000 || h > 100000 || std::abs(x) > 1000000 ||
      std::abs(y) > 1000000) {
    return std::nullopt;
  }
  return Kept{{double(x), double(y), double(w), double(h)}, maximised};
}

std::optional<BWWindowSettings::Kept> BWWindowSettings::kept() {
  auto text = BWUserDefaultUtils::getTextSetting(kFrameKey);
  return text ? parse(*text) : std::nullopt;
}

// Rounds to whole units, so a width of 800.6 is written as 801. Ranges are not checked here: a
// size that rounds to 0 is refused when read back.
std::string BWWindowSettings::textOf(const Kept& kept) {
  const platform::ui::Rect& f = kept.frame;
  char text[96];
  std::snprintf(text, sizeof text, "%ld,%ld,%ldx%ld", std::lround(f.minX()), std::lround(f.minY()),
                std::lround(f.size.width), std::lround(f.size.height));
  return std::string(text) + std::string(kept.maximised ? kMaximised : "");
}

void BWWindowSettings::keep(const Kept& kept) {
  BWUserDefaultUtils::setTextSetting(kFrameKey, textOf(kept));
}
