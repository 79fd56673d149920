#include "app/screens/music/BWMusicTimeText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

std::string BWMusicTimeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Beyond this, hours still fit the label's text; the cap only keeps the conversion defined.
  constexpr double kLongest = 1e9;
  const auto total = static_cast<std::int64_t>(std::floor(std::fmin(seconds, kLongest)));
  const std::int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[32];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s));
  }
  return text;
}
