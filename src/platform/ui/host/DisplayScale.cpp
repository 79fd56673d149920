/*
 * Works out the pixels per point from values the caller has gathered, and the window's opening
 * frame from a scale. chooseScale tries its sources in a fixed order, rounds the first usable one
 * with snapScale and collects the reasons for those it rejects; xftDpiFromResources extracts the
 * text for one of them. placeWindow keeps the old frame, or only its size, or falls back to a
 * default size. Nothing here holds state or asks the system.
 */
#include "platform/ui/host/DisplayScale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace platform::ui {
namespace {

// A finite number that the whole text spells ("1.5", " 2 "); nothing for "2x", "", "nan".
std::optional<double> parseNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  // strtod reports an out-of-range value through errno, and it accepts "nan" and "inf", which the
  // finite test rejects.
  if (end == begin || errno != 0 || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return std::nullopt;
  return v;
}

}  // namespace

double snapScale(double scale) {
  if (!std::isfinite(scale)) return kMinScale;
  // 1.3 gives round(5.2) / 4 = 1.25; 0.5 is raised to 1 and 6 lowered to 4.
  return std::clamp(std::round(scale * 4) / 4, kMinScale, kMaxScale);
}

ScaleChoice chooseScale(const ScaleSources& s) {
  ScaleChoice c;
  auto pass = [&c](const std::string& why) {
    if (!c.ignored.empty()) c.ignored += "; ";
    c.ignored += why;
  };
  if (!s.override.empty()) {
    auto v = parseNumber(s.override);
    // Wider than the snapped range: 10 is accepted here and becomes 4, while 20 is passed over.
    if (v && *v > 0 && *v <= 16) {
      return {snapScale(*v), "override", c.ignored};
    }
    pass("the scale \"" + s.override + "\" is not a scale (a number such as 1, 1.25, 1.5 or 2)");
  }
  if (s.waylandOutput > 0 && std::isfinite(s.waylandOutput)) {
    return {snapScale(s.waylandOutput), "wayland", c.ignored};
  }
  if (!s.gdkScale.empty()) {
    auto v = parseNumber(s.gdkScale);
    if (v && *v >= 1 && *v <= 16 && std::floor(*v) == *v)
      return {snapScale(*v), "GDK_SCALE", c.ignored};
    pass("GDK_SCALE \"" + s.gdkScale + "\" is not a whole number from 1 to 16");
  }
  if (!s.xftDpi.empty()) {
    auto v = parseNumber(s.xftDpi);
    // 144 gives 1.5; 480 is accepted, but its 5 is cut to 4.
    if (v && *v >= kMinDpi && *v <= kMaxDpi) return {snapScale(*v / 96), "Xft.dpi", c.ignored};
    pass("Xft.dpi \"" + s.xftDpi + "\" is outside 48 to 480");
  }
  // Zero means no report, so it is skipped without a reason.
  if (s.displayDpi != 0) {
    if (std::isfinite(s.displayDpi) && s.displayDpi >= kMinDpi && s.displayDpi <= kMaxDpi)
      return {snapScale(s.displayDpi / 96), "display DPI", c.ignored};
    std::ostringstream why;
    why << "the monitor's DPI " << s.displayDpi << " is outside 48 to 480";
    pass(why.str());
  }
  c.scale = 1;
  c.source = "default";
  return c;
}

std::string xftDpiFromResources(const std::string& resources) {
  std::istringstream in(resources);
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    // "Xft.dpi:\t96" or "Xft*dpi: 96"; a later line wins, as in the resource manager.
    if (line.rfind("Xft.dpi:", 0) != 0 && line.rfind("Xft*dpi:", 0) != 0) continue;
    // Both accepted names are 8 characters long with their colon.
    std::string value = line.substr(8);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r");
    found = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return found;
}

WindowPlacement placeWindow(const Rect& usable, const EdgeInsets& deco, double scale,
                            const std::optional<Rect>& kept) {
  scale = scale > 0 ? scale : 1;
  const double decoW = deco.left + deco.right, decoH = deco.top + deco.bottom;
  const double minW = std::ceil(kMinWindowWidth * scale),
               minH = std::ceil(kMinWindowHeight * scale);
  auto fitsUsable = [&](double x, double y, double w, double h) {
    return x - deco.left >= usable.minX() && y - deco.top >= usable.minY() &&
           x + w + deco.right <= usable.maxX() && y + h + deco.bottom <= usable.maxY();
  };
  auto centred = [&](double w, double h) {
    double x = usable.minX() + std::floor((usable.size.width - w - decoW) / 2) + deco.left;
    double y = usable.minY() + std::floor((usable.size.height - h - decoH) / 2) + deco.top;
    // A window larger than the area starts at its top left: the title bar stays reachable.
    x = std::max(x, usable.minX() + deco.left);
    y = std::max(y, usable.minY() + deco.top);
    return Rect{x, y, w, h};
  };
  if (kept && std::isfinite(kept->minX()) && std::isfinite(kept->minY())) {
    const double w = std::round(kept->size.width * scale),
                 h = std::round(kept->size.height * scale);
    // A NaN size fails these comparisons too and falls through to the default size.
    if (w >= minW && h >= minH && w + decoW <= usable.size.width &&
        h + decoH <= usable.size.height) {
      if (fitsUsable(kept->minX(), kept->minY(), w, h))
        return {{kept->minX(), kept->minY(), w, h}, true};
      // The size fits but not at the old place: it is kept and centred, and not reported as
      // restored.
      return {centred(w, h), false};
    }
  }
  const double roomW = std::floor(usable.size.width * 0.9) - decoW;
  const double roomH = std::floor(usable.size.height * 0.9) - decoH;
  // The minimum is applied last, so it wins over the room. On a 1920 by 1080 area without
  // decoration at scale 2, the height 1334 is cut to 972, just above the minimum 960; the window
  // is 750 by 972 at (585, 54).
  const double w = std::max(minW, std::min(std::round(kDefaultWindowWidth * scale), roomW));
  const double h = std::max(minH, std::min(std::round(kDefaultWindowHeight * scale), roomH));
  return {centred(w, h), false};
}

}  // namespace platform::ui
