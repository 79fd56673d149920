// File names and file operations of the core, on wide paths.
//
// Paths given to FileUtils may be absolute or in the application's stored form: every
// operation except createDirectories first converts its path with the conversion that
// the application installs (setPathConversions); without one, paths are used as given.
// No operation throws; failures become false, 0, -1 or an empty path as documented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sdk::common {

// The longest file name, in UTF-8 bytes, that the safe-name functions produce.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The longest name a received file or folder is stored under: while it arrives, its
// temporary file ("<name>.<n>.tmp") and the record of its offer beside it
// (".<name>.<n>.tmp.offer") must fit the file system's 255 bytes too.
inline constexpr std::size_t kMaxReceivedNameBytes = kMaxFileNameBytes - 15;

// The text after the last "/" when the path holds one, otherwise after the last "\",
// otherwise the whole path.
std::wstring getFileNameFromPath(const std::wstring& path);
// The folder of a "/"-separated path: the text before its last "/" ("/" for a name at the
// root), "." when it holds no "/".
std::wstring getFolderOfPath(const std::wstring& path);
// The last component cut before its last "." ("/x/.profile" gives the empty text).
std::wstring getFileNameWithoutExtension(const std::wstring& path);
// The text after the last "." of the whole argument, without the "."; empty when none.
std::wstring getFileExtension(const std::wstring& path);

// Reduces a name that may come from another device to one safe path component: valid
// UTF-8 (invalid text becomes U+FFFD), no "/", "\", NUL, other control characters or
// bidi controls (isControlOrBidi; each becomes "_"), no leading "." (so neither "." nor
// ".." nor a hidden name), at most maxBytes bytes (never more than kMaxFileNameBytes; a
// short extension is kept when the name is cut). A name that reduces to nothing, or to spaces
// and dots alone, gives the fallback, reduced the same way, or "unnamed". This is for names that
// arrive with content and must be stored whatever they are; a name that a client asks us to create
// is checked with isCleanName (DisplayText.h) and refused instead.
std::wstring toSafeFileName(const std::wstring& name, const std::wstring& fallback = L"unnamed",
                            std::size_t maxBytes = kMaxFileNameBytes);
// Why toSafeFileName (with the same bound) changes the name, in the words of a line about the
// file ("the name was too long: shortened"); empty when it keeps the name as it is.
std::string safeFileNameChange(const std::wstring& name, std::size_t maxBytes = kMaxFileNameBytes);
// True when toSafeFileName would leave the name as it is.
bool isSafeFileName(const std::wstring& name);

// Every "[", "\", "/", ":", "*", "?", "\"", "<", ">", "|", "]" and "&" becomes "_"; the
// result is then reduced to a safe path component (toSafeFileName).
std::wstring replaceIllegalFileNameChars(const std::wstring& name,
                                         std::size_t maxBytes = kMaxFileNameBytes);

bool equalsInt64(int64_t a, int64_t b);
// Forwards to FileUtils::isIgnoredPath.
bool isIgnoredPath(const std::wstring& path);

class FileUtils {
 public:
  using PathConversion = std::function<std::wstring(const std::wstring&)>;

  // Installs the application's conversions between stored and absolute paths. Each
  // must return an absolute path (or any path that is not in stored form) unchanged; an
  // empty function means no conversion. Safe to call while other threads use FileUtils.
  static void setPathConversions(PathConversion toAbsolute, PathConversion toRelative);

  // Both blank: "."; one blank: the other; otherwise a, "/" unless a ends with one, and
  // b without one leading "/". No file-system access.
  static std::wstring combinePath(const std::wstring& a, const std::wstring& b);
  // The path through the installed conversion; empty when the conversion gives nothing.
  static std::wstring getAbsolutePath(const std::wstring& path);
  static std::wstring getRelativePath(const std::wstring& path);

  static bool exists(const std::wstring& path);
  static bool isDirectory(const std::wstring& path);
  // Bytes of a file (following links); 0 for a folder, a missing file or any error.
  static int64_t getFileSize(const std::wstring& path);
  // Last modification in seconds since 1970; 0 on any error.
  static int64_t getLastModifiedTime(const std::wstring& path);
  // Bytes an unprivileged writer may still add to the file system that holds the path (or
  // its nearest existing folder); none when it cannot be asked.
  static std::optional<uint64_t> availableBytes(const std::wstring& path);
  // Sets the last modification time to the given seconds since 1970 (the full 64-bit
  // value; the access time is kept). Logs the outcome at level D.
  static bool setFileModified(const std::wstring& path, int64_t seconds);
  // The same for an open file.
  static bool setDescriptorModified(int fd, int64_t seconds);
  // Flushes a regular file's bytes to the disk (a link is not followed); 0, or the errno
  // value of the open or the flush that failed.
  static int syncFile(const std::wstring& path);
  // Opens the file (flags as open(2) takes them; mode when it is made) never through a link at
  // its last component; a descriptor, or -1 with errno set.
  static int openNoFollow(const std::wstring& path, int flags, unsigned mode = 0);
  // Renames, replacing an existing file at the target.
  static bool renameFile(const std::wstring& from, const std::wstring& to);
  // Removes a file or an empty folder; true only when something was removed.
  static bool removeFile(const std::wstring& path);
  // Creates the folder and its missing parents; the path is used as given (absolute).
  // True when the folder exists afterwards.
  static bool createDirectories(const std::wstring& path);
  // Creates the file or empties an existing one; false when it could not be opened.
  static bool createEmptyFile(const std::wstring& path);
  // -1 when the path is not a folder; otherwise the bytes of every file below it.
  // Links to folders are not followed, so a link cycle cannot trap the walk, and the
  // walk stops descending after kMaxDirectoryDepth levels. Entries that cannot be read
  // count 0; a folder that cannot be listed counts 0.
  static int64_t getDirectorySize(const std::wstring& path);
  // No path is ignored.
  static bool isIgnoredPath(const std::wstring& path);

  static constexpr int kMaxDirectoryDepth = 256;
};

}  // namespace sdk::common
