// Where received files go: the application decides the folders, the core asks for them
// through this interface, and the application puts each finished file in place. Every
// answer is a path (stored or absolute form), empty when the application has none.
#pragma once

#include <cerrno>
#include <string>

#include "core/common/FileUtils.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

class IRemoteFileStore {
 public:
  virtual ~IRemoteFileStore() = default;
  virtual std::wstring getRootDir() = 0;
  virtual std::wstring getTempDir() = 0;
  virtual std::wstring getTempFilePath(const std::wstring& fileName) = 0;
  // The folder for received items of the type; the name (the item's display name,
  // empty for collections) may be ignored.
  virtual std::wstring getMediaDir(sdk::content::ContentType type, const std::wstring* name) = 0;
  virtual std::wstring getThumbnailDir() = 0;
  // The thumbnail file of that item from that device, without extension.
  virtual std::wstring getThumbnailPath(const std::wstring& deviceId,
                                        sdk::content::ContentType type,
                                        const std::wstring& itemId) = 0;
  // Moves a finished received file (or folder) to target or, when target is taken, to the
  // first free numbered name beside it ("name (1).ext", ...): an earlier received file is
  // never replaced. The path it landed at, in the form of target (only the last component
  // may differ); empty when it could not be moved (the file then stays where it was).
  virtual std::wstring publishReceivedFile(const std::wstring& file,
                                           const std::wstring& target) = 0;
  // publishReceivedFile without flushing the folder the file lands in: a crash may still
  // take the new name away until syncReceivedFolder has flushed that folder. For callers
  // that put many files in place and flush each folder once. A store that cannot defer
  // flushes at once. A collection walk calls it from several threads at once.
  virtual std::wstring publishReceivedFileDeferred(const std::wstring& file,
                                                   const std::wstring& target) {
    return publishReceivedFile(file, target);
  }
  // Names a finished received file that has no name yet (an open descriptor of a file made
  // without one in target's folder) target or, when target is taken, the first free numbered
  // name beside it, as publishReceivedFileDeferred moves one: never replacing a file, the
  // folder's flush left to syncReceivedFolder. The path it landed at, in the form of target;
  // empty when it could not be named (a store that cannot name such files answers so). The
  // descriptor stays the caller's.
  virtual std::wstring nameReceivedFileDeferred(int file, const std::wstring& target) {
    (void)file;
    (void)target;
    return {};
  }
  // A new file without a name in target's folder, open for writing, for a received file that
  // nameReceivedFileDeferred names once it is whole and flushed; -1 with errno set where none
  // can be made (a store that makes none answers so).
  virtual int makeReceivedFile(const std::wstring& target) {
    (void)target;
    errno = EOPNOTSUPP;
    return -1;
  }
  // Moves a whole file of this device's own cache of a peer's pictures (a thumbnail, its bytes
  // flushed) to target, never replacing a file there, and flushes the folder it lands in. 0,
  // EEXIST when target is taken, or another errno value (the file then stays where it was). A
  // store that keeps no such cache answers ENOTSUP.
  virtual int placeCacheFile(const std::wstring& file, const std::wstring& target) {
    (void)file;
    (void)target;
    return ENOTSUP;
  }
  // Opens (flags as open(2) takes them, `mode` when it is made) the temporary file a received
  // file's bytes arrive in beside its target (PartialFile::tempFileFor), never through a link
  // at its name; a store that holds its base folders open opens it below them, through no
  // link at all. A descriptor, or -1 with errno set.
  virtual int openPartialFile(const std::wstring& temp, int flags, unsigned mode) {
    return sdk::common::FileUtils::openNoFollow(temp, flags, mode);
  }
  // Whether the store names such files (nameReceivedFileDeferred); without it, every received
  // file is downloaded under a temporary name and moved into place.
  virtual bool namesReceivedFiles() { return false; }
  // Flushes the names made in the folder to the disk; false when that failed.
  virtual bool syncReceivedFolder(const std::wstring& /*folder*/) { return true; }
};

}  // namespace sdk::channel
