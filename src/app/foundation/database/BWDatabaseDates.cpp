/*
 * Converts between time points and the database's date text through the local calendar, dropping
 * fractions of a second on the way out and checking shape, ranges and calendar on the way back.
 */
#include "app/foundation/database/BWDatabaseDates.h"

#include <cstdio>
#include <ctime>

namespace BWDatabaseDates {

std::string stringForDbFromDate(Date date) {
  // Floor, not truncation towards zero, keeps times before 1970 in their own second: half a second
  // before the epoch gives -1, not 0.
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::optional<Date> dateFromDbString(const std::string& text) {
  if (text.size() != 19) return std::nullopt;
  static const char kShape[] = "dddd-dd-dd dd:dd:dd";
  // The shape is checked first because sscanf alone would let signs and blanks through, such as
  // "+5" in a two-digit field.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    if (!ok) return std::nullopt;
  }
  std::tm local{};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec) != 6) {
    return std::nullopt;
  }
  if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60) {
    return std::nullopt;
  }
  int year = local.tm_year, month = local.tm_mon, day = local.tm_mday;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 makes mktime work out daylight saving for that date; the zero left by the initialiser would
  // claim standard time.
  local.tm_isdst = -1;
  std::tm normalised = local;
  std::time_t seconds = std::mktime(&normalised);
  if (seconds == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) {
    return std::nullopt;
  }
  // 2024-02-30 and the like normalise into another day: not a real date.
  if (normalised.tm_mday != day || normalised.tm_mon != month - 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace BWDatabaseDates
