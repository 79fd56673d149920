// A folder held open by its descriptor, and the paths below it reached through that
// descriptor without following a link at any component.
//
// A path below a held folder is walked by the kernel from the folder itself: whatever the
// folder's own path leads to later (the folder moved away, something else made under its
// name), and whatever links lie below it, an open or a move through it stays inside the
// folder that was opened. Relative paths only; "..", an absolute path or a link at any
// component (the last included) never resolve.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace platform::files {

class HeldFolder {
 public:
  using Path = std::filesystem::path;

  // Opens the folder (its own path may pass through links: it is the caller's choice of
  // folder); null with error set when it is not a folder that can be opened.
  static std::shared_ptr<const HeldFolder> open(const Path& folder, std::error_code* error = nullptr);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  const Path& path() const { return mPath; }
  int fd() const { return mFd; }

  // Whether the folder's path still names the folder held (not moved away or replaced).
  bool stillAtPath() const;

  // How a relative path reaches below the folder.
  enum class Reach {
    Entry,    // every component exists and none is a link
    Missing,  // the components that exist are folders, none a link; the rest is missing
    Link,     // a component is a link (where it leads is not looked at)
    Outside,  // "..", an absolute path, or a component that is not a folder before the end
    Error,    // the walk failed otherwise (permission, I/O)
  };
  Reach reach(const Path& relative) const;

  // open(2) of the relative path below the folder with no link followed at any component;
  // -1 with errno set (ELOOP for a link, EXDEV for a path that would leave the folder).
  int openBelow(const Path& relative, int flags, mode_t mode = 0) const;

  // Moves one relative path to another below the folder, never replacing an existing
  // entry (EEXIST); neither path's folders may be links. 0 or an errno value.
  int renameBelowNoReplace(const Path& from, const Path& to) const;

  // Gives an open file without a name (opened with O_TMPFILE, without O_EXCL) the relative
  // path below the folder, never replacing an existing entry (EEXIST); the path's folders may
  // not be links. 0 or an errno value.
  int linkBelowNoReplace(int file, const Path& to) const;

 private:
  HeldFolder(Path path, int fd, dev_t device, ino_t inode);
  Path mPath;
  int mFd;
  dev_t mDevice;
  ino_t mInode;
};

using HeldFolderPtr = std::shared_ptr<const HeldFolder>;

namespace detail {
// The component-by-component walk used where the kernel lacks openat2; exposed for tests.
int openBelowByComponents(int folderFd, const std::filesystem::path& relative, int flags,
                          mode_t mode);
}  // namespace detail

}  // namespace platform::files
