// Lazy migration of stored file paths: a table row may hold an absolute path inside the
// application home where the stored form ("NSDocumentDirectory:/...", "NSTemporaryDirectory:/...",
// "NSApplicationDirectory:/...") is wanted. When a reader meets such a path it asks for the
// stored form here; every row of the path columns that holds the same absolute text is then
// rewritten (one transaction on the database thread), so the tables converge on stored paths.
#pragma once

#include <optional>
#include <string>

class BWRelativePathAgent {
 public:
  // The stored form of a file path; rewrites item.file_path, media.file_path and
  // save.file_path rows holding the old text. A path that is already stored, lies outside
  // the application home, or is absent comes back unchanged and no statement runs. A rewrite
  // that fails (a missing table, a row that would collide with another) is skipped; the
  // caller still gets the stored form.
  static std::optional<std::string> updateFilePathToRelative(const std::optional<std::string>& path);
  // The same for thumbnail paths: item.thumbnail_path and media.thumb_path.
  static std::optional<std::string> updateThumbilePathToRelative(
      const std::optional<std::string>& path);

  // The stored form of an absolute path below the application home (Documents, tmp, or any
  // other folder of the home); any other text unchanged.
  static std::string relativePath(const std::string& path);
  // The absolute path of a stored path; any other text unchanged.
  static std::string absolutePath(const std::string& path);
};
