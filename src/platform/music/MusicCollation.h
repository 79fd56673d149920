// The alphabetic index sections and the sort order of song names, album and artist
// titles, by the locale's collation (the user's locale unless one is named).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::music {

class MusicCollation {
 public:
  // localeName: an ICU locale id ("en", "zh_Hans"); empty for the process's default.
  explicit MusicCollation(const std::string& localeName = "");
  ~MusicCollation();
  MusicCollation(const MusicCollation&) = delete;
  MusicCollation& operator=(const MusicCollation&) = delete;

  // The index's section titles in order: the locale's letters, then "#" for every other
  // name (digits, symbols, other scripts, the empty name).
  const std::vector<std::string>& sectionTitles() const { return mTitles; }
  // The section a UTF-8 name falls into.
  std::size_t sectionOf(const std::string& name) const;
  // Negative, 0 or positive as a sorts before, with or after b.
  int compare(const std::string& a, const std::string& b) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  std::vector<std::string> mTitles;
};

}  // namespace platform::music
