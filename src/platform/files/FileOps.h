// File operations of the application: folders, listings, attributes, removal, copies,
// moves that never replace an existing entry, free names and atomic writes.
//
// Nothing here follows a symbolic link that it finds inside a tree: listings, sizes,
// copies and removals treat a link as a link. Every operation reports failure by its
// result (and, where given, an error code); none throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::files {

using Path = std::filesystem::path;
using Clock = std::chrono::system_clock;

enum class FileType { Regular, Directory, Symlink, Other };

struct FileAttributes {
  FileType type = FileType::Other;
  std::uint64_t size = 0;  // bytes of a regular file (a link's own length for a link)
  Clock::time_point modified;
  Clock::time_point changed;               // status change
  std::optional<Clock::time_point> created;  // birth time where the file system keeps it
  unsigned permissions = 0;                // the mode bits 07777
};

// Existence without following a final symbolic link.
bool fileExists(const Path& path);
// Existence following links; isDirectory tells whether the entry found is a folder.
bool fileExists(const Path& path, bool* isDirectory);
bool isDirectory(const Path& path);

// Attributes of the entry itself (a link is not followed).
std::optional<FileAttributes> attributes(const Path& path);

// Creates the folder; with intermediates its missing parents too. An existing folder
// counts as success; an existing non-folder as failure.
bool createDirectory(const Path& path, bool intermediates, std::error_code* error = nullptr);

// Names of the entries directly in a folder, sorted; nullopt when it cannot be read.
std::optional<std::vector<std::string>> list(const Path& folder);
// Relative paths of every entry below the folder, depth first, sorted per level; links
// to folders are listed but not entered. nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> subpaths(const Path& folder);

// Sum of the sizes of the regular files below the folder (0 when it is missing).
std::uint64_t folderSize(const Path& folder);

// Removes a file, a link or a whole folder tree. A missing entry is not an error.
bool removeItem(const Path& path, std::error_code* error = nullptr);

// Moves (renames) source to target and never replaces an existing target: fails with
// EEXIST instead. Works for files and folders, also across file systems (copy, then
// remove the source).
bool moveNoReplace(const Path& source, const Path& target, std::error_code* error = nullptr);

// The i-th candidate name for target when target is taken: target itself for 0, then
// "stem (i).ext" beside it ("a.tar.gz" -> "a.tar (1).gz"). The stem is cut on a
// character boundary so that the name stays within 255 bytes.
Path numberedName(const Path& target, unsigned i);

// Whether a move flushes the folder it lands in before it returns. Unflushed, the new name
// may be lost by a crash (the entry then keeps its old name); a caller that defers the flush
// calls syncFolder on the target's folder before it relies on the new name.
enum class FolderSync { Now, Deferred };

// Moves source to target or, when target exists, to the first free numberedName; never
// replaces anything, even when another process takes names at the same time. The path
// the entry landed at, or nullopt (error set) when it could not be moved.
std::optional<Path> moveToFreeName(const Path& source, const Path& target,
                                   std::error_code* error = nullptr,
                                   FolderSync sync = FolderSync::Now);

// The numbering of moveToFreeName with the move itself given: move(candidate) answers 0 when
// the entry was moved there, EEXIST when that name is taken (the next is tried), or another
// errno value (the search ends with it).
std::optional<Path> moveToFreeNameWith(const Path& target,
                                       const std::function<int(const Path& candidate)>& move,
                                       std::error_code* error = nullptr);

// Flushes a folder's entries (names made, moved or removed in it) to the disk.
bool syncFolder(const Path& folder, std::error_code* error = nullptr);

// The part of a temporary file's name that no other name made now shares: "<pid>.<n>.<random>".
// The process id comes first, so that whoever cleans up leftovers can tell those of a process
// that is gone (a name's prefix says whose it is; this tag only keeps it apart).
std::string temporaryTag();

// Copies a file (bytes and mode) or a whole folder tree to target, which must not
// exist. A copied file appears complete or not at all.
bool copyItem(const Path& source, const Path& target, std::error_code* error = nullptr);

// The first of "<name>.<ext>", "<name>-1.<ext>", "<name>-2.<ext>", ... that does not
// exist in the folder (without ".<ext>" when ext is empty). Another process may take
// the name before it is used: create with moveNoReplace or writeAtomically, which
// fail rather than replace.
Path uniquePath(const Path& folder, const std::string& name, const std::string& ext);
// Splits a file name into base and extension ("a.tar.gz" -> "a.tar", "gz";
// ".profile" -> ".profile", "").
std::pair<std::string, std::string> splitName(const std::string& fileName);

enum class WriteMode { NoReplace, Replace };

// Writes the bytes to a temporary file beside the target, flushes it to disk and
// renames it into place: the target holds either its old content or all of the new.
// NoReplace fails with EEXIST when the target exists.
bool writeAtomically(const Path& target, const void* data, std::size_t size,
                     WriteMode mode = WriteMode::NoReplace, std::error_code* error = nullptr);
bool writeAtomically(const Path& target, const std::vector<std::uint8_t>& data,
                     WriteMode mode = WriteMode::NoReplace, std::error_code* error = nullptr);
bool writeAtomically(const Path& target, const std::string& data,
                     WriteMode mode = WriteMode::NoReplace, std::error_code* error = nullptr);

// Reads a regular file whole; nullopt when it cannot be read or is larger than maxBytes.
std::optional<std::vector<std::uint8_t>> readFile(const Path& path,
                                                  std::uint64_t maxBytes = UINT64_MAX);

// Whether path, once its links are resolved, is base itself or lies below it
// (both resolved; missing trailing parts are taken literally).
bool isWithin(const Path& path, const Path& base);

namespace detail {
// The move without replacing that is used where the kernel or file system lacks
// renameat2's RENAME_NOREPLACE; 0 or an errno value. Exposed for tests.
int renameNoReplaceFallback(const Path& source, const Path& target);
}  // namespace detail

}  // namespace platform::files
