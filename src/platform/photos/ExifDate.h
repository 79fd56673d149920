// The moment a photo was taken, from its EXIF DateTimeOriginal.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::photos {

// Seconds since 1970 of the EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", read as UTC:
// EXIF keeps no zone) of a regular file; nullopt when the file carries none, carries an
// impossible date, or cannot be read. Reads at most the file's first megabyte.
std::optional<double> exifDateTimeOriginal(const std::filesystem::path& path);
// The same for the file of that name in an open folder (a folder descriptor, or AT_FDCWD
// with a path): a scan that opens each folder once saves a path lookup per file.
std::optional<double> exifDateTimeOriginalAt(int folderFd, const char* name);

// Exposed for tests: the seconds of an EXIF date text, nullopt when it is not one.
std::optional<double> parseExifDate(const char* text);

}  // namespace platform::photos
