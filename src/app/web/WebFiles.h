// File-system safety of the web services: every path a client names is confined to the
// served folder, names beginning with "." can be refused in every component, and files
// appear under their final names only whole (written anonymously, synced, then linked or
// renamed into place).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace web {

namespace fs = std::filesystem;

enum class PathCheck { Inside, Outside, Hidden };

struct ResolvedPath {
  PathCheck check = PathCheck::Outside;
  fs::path absolute;  // the served folder joined with the normalised relative path
  bool isRoot = false;
  // Some component is longer than a file system keeps (255 bytes), or the whole path than
  // the system takes: such a path is Outside, as it cannot be looked at, yet it is the
  // client's mistake rather than a missing entry.
  bool tooLong = false;
};

class Sandbox {
 public:
  // `root` must exist; it is canonicalised once here.
  Sandbox(const fs::path& root, bool refuseHidden);

  const fs::path& root() const { return mRoot; }
  bool refuseHidden() const { return mRefuseHidden; }

  // A path relative to the served folder ("/" and "" name the folder itself; a leading "/"
  // is ignored). Outside: it climbs out, or a symbolic link on the way leads out. Hidden:
  // some component begins with "." while hidden names are refused.
  ResolvedPath resolve(std::string_view relative) const;
  // The same test for an absolute path (for example a unique name chosen next to a
  // resolved one).
  PathCheck check(const fs::path& absolute) const;
  // Whether the canonical form of `path` (symbolic links followed as far as it exists)
  // is the served folder or lies under it.
  bool contains(const fs::path& path) const;
  bool isHiddenName(std::string_view name) const;

 private:
  fs::path mRoot;
  bool mRefuseHidden;
};

// Makes a folder at the target or its first free numbered candidate (the " (N)" forms of
// platform::files::numberedName); the parents must exist.
std::optional<fs::path> createUniqueDirectory(const fs::path& target, std::error_code& error);

// A file being received. Its bytes go to an anonymous file in a folder (or, where the file
// system has no anonymous files, a hidden temporary name that is removed on failure);
// nothing appears under a visible name until publish, which syncs the data first.
class IncomingFile {
 public:
  static std::unique_ptr<IncomingFile> create(const fs::path& folder, std::error_code& error);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  bool write(const char* data, size_t size, std::error_code& error);
  uint64_t size() const { return mSize; }
  // Links the file at the target or its first free numbered candidate, never replacing.
  std::optional<fs::path> publishUnique(const fs::path& target, std::error_code& error);
  // Puts the file at the target, atomically replacing a file there.
  bool publishReplacing(const fs::path& target, std::error_code& error);

 private:
  IncomingFile() = default;
  bool sync(std::error_code& error);
  bool flush(std::error_code& error);
  std::unique_ptr<IncomingFile> copyInto(const fs::path& folder, std::error_code& error);

  int mFd = -1;
  fs::path mFolder;
  fs::path mTempName;  // set only for a named temporary file
  uint64_t mSize = 0;
  std::string mBuffer;
};

// Removes temporary files that an interrupted receive left in the folder.
void removeStaleTemporaries(const fs::path& folder);

}  // namespace web
