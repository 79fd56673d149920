// Date texts of the database: "yyyy-MM-dd HH:mm:ss" in the system time zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace BWDatabaseDates {

using Date = std::chrono::system_clock::time_point;

// The text of a date, to the second.
std::string stringForDbFromDate(Date date);
// The date of a text; absent when the text does not match the form or names no real time.
std::optional<Date> dateFromDbString(const std::string& text);

}  // namespace BWDatabaseDates
