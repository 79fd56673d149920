// Unpacks a received zip, rar or 7z archive into a folder, refusing anything that could
// write outside that folder or fill the disk.
//
// The archive's kind comes from its extension ("zip", "rar", "7z", any case); a file whose
// content is of another kind fails. Names are read as UTF-8 (7z and rar store Unicode; a zip
// name that is not valid UTF-8 is read as GBK, the encoding older Chinese zip tools used).
// Every entry must be a plain file or folder with a relative name whose every component
// passes the caller's name check: absolute names, "..", links (symbolic or hard), devices,
// FIFOs, encrypted and unreadable entries fail the whole archive. What is written is bounded
// by the free space of the target's disk (less a reserve), by a multiple of the archive's own
// size (a zip bomb) and by a number of entries.
//
// The entries go into a new hidden folder beside the target; only when every entry was
// written is that folder renamed to the target, never replacing anything (a taken name gets
// the first free " (n)" name). On failure the folder is removed and nothing else changed;
// the archive itself is never touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace platform::archive {

enum class Format { Zip, Rar, SevenZip };

// The kind named by the path's extension (case ignored); none for any other extension.
std::optional<Format> formatForPath(const std::filesystem::path& archive);

struct Limits {
  // Left free on the target's disk after unpacking.
  std::uint64_t reserveBytes = 64ull << 20;
  // At most this many bytes written for each byte of the archive...
  double maxRatio = 200;
  // ...but always at least this many (a small archive of a few pictures is fine).
  std::uint64_t minimumAllowance = 16ull << 20;
  std::uint64_t maxEntries = 100000;
};

class ArchiveExtractor {
 public:
  explicit ArchiveExtractor(std::filesystem::path archive);

  // The folder to unpack into; by default the archive's path without its extension.
  void setDestinationPath(std::filesystem::path folder) { mDestination = std::move(folder); }
  void setLimits(const Limits& limits) { mLimits = limits; }
  // Each name component must pass it; without one every entry is refused.
  void setNameCheck(std::function<bool(std::string_view)> check) { mNameCheck = std::move(check); }
  // The mode every folder it makes is made with, the unpacked folder's own included (the
  // process's umask applies, as to any folder made).
  void setFolderMode(mode_t mode) { mFolderMode = mode; }

  // Unpacks on the calling thread. True on success.
  bool extract();

  // Why the last extraction failed (empty after a success). It names no entry: names come
  // from the archive's maker and are shown or logged only by a caller that escapes them.
  const std::string& error() const { return mError; }
  // The name of the entry the extraction failed on, as the archive holds it; empty when it
  // failed on the archive as a whole.
  const std::string& failedEntry() const { return mFailedEntry; }
  // Where the entries landed after a success (the destination, or its free-name variant).
  const std::filesystem::path& extractedTo() const { return mExtractedTo; }

 private:
  // Where the entries go and how much they may write, worked out before the archive is read.
  struct Plan {
    std::filesystem::path target;
    std::filesystem::path parent;
    std::uint64_t budget = 0;
    // Whether the budget is the disk's free space (else the archive's ratio).
    bool spaceBound = false;
  };

  // The steps of one extraction: the plan, the entries one by one into the folder `root`,
  // each file's bytes. Each is false with mError set (and mFailedEntry when the failure is
  // an entry's own: empty `entry`).
  bool run();
  std::optional<Plan> plan();
  bool unpackEntries(struct ::archive* a, Format format, const Plan& plan, int root);
  // A new hidden folder beside the target, made with the folder mode; none (mError set) when
  // no name could be made.
  std::optional<std::filesystem::path> makeUnpackingFolder(const Plan& plan);
  bool unpackFile(struct ::archive* a, struct ::archive_entry* entry, const std::string& name,
                  const Plan& plan, int file);
  bool failOn(const std::string& entry, std::string why);

  std::filesystem::path mArchive;
  std::filesystem::path mDestination;
  std::function<bool(std::string_view)> mNameCheck;
  mode_t mFolderMode = 0755;
  Limits mLimits;
  std::string mError;
  std::string mFailedEntry;
  std::filesystem::path mExtractedTo;
  std::uint64_t mEntries = 0;
  std::uint64_t mBytes = 0;
};

}  // namespace platform::archive
