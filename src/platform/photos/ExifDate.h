// The moment a photo was taken, from its EXIF DateTimeOriginal.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::photos {

// Seconds since 1970 of the EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", read as UTC:
// EXIF keeps no zone) of a regular file; nullopt when the file carries none, carries an
// impossible date, or cannot be read. Reads at most the file's first megabyte.
std::optional<double> exifDateTimeOriginal(const std::filesystem::path& path);

// Exposed for tests: the seconds of an EXIF date text, nullopt when it is not one.
std::optional<double> parseExifDate(const char* text);

}  // namespace platform::photos
