// The end of a received file's bytes, whichever transport carried them (the network's
// download tasks and the multipeer transport's downloads both come here): the mode the file
// is made with, and the step that makes a whole temporary file the received file. Where the
// bytes wait meanwhile and from where they resume is PartialFile's.
//
// The file's bytes reach the disk before its name does: a crash right after the name was
// given (and the file reported) never leaves that name on a file shorter than it was sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/content/ContentType.h"

namespace sdk::tasks {

class ReceivedFile {
 public:
  // The mode a received file is made with (before the process's umask): as any file the user
  // makes, readable by the user's other programs. The temporary file and the record of its
  // offer (PartialFile) are made with it too.
  static constexpr mode_t kMode = 0644;
  // The mode a received folder is made with (before the umask): an album's or a folder's own
  // folder, its members' folders, the folders a received archive is unpacked into. One mode
  // for all, as any folder the user makes: readable and searchable by the user's programs.
  static constexpr mode_t kFolderMode = 0755;
  // Makes the folder (an absolute path) and those missing above it with kFolderMode; whether
  // it is a folder now.
  static bool makeFolders(const std::string& folder);

  // Whether a received item of the type gets the modification time its offer gives (its
  // file's own); the others are dated by their arrival.
  static bool keepsModificationTime(sdk::content::ContentType type);

  // Whether `publish` flushes the file's bytes first, or its writer did already (a downloader
  // that flushed its descriptor before closing it).
  enum class Bytes { Flush, Flushed };
  // Whether the folder the file lands in is flushed now, or later with a batch of members
  // (RemoteFileStore::syncReceivedFolder before the members are reported).
  enum class Folder { FlushNow, Deferred };

  // Makes the whole temporary file `temp` the received file: its bytes flushed, its
  // modification time set (when `modified` is not 0), moved to `target` or, when that name is
  // taken, to the next free numbered name beside it (never replacing a file), and the record
  // of the offer beside the temporary file dropped. The path it landed at; empty when it
  // could not be done (the temporary file and its record then stay, for a resume), with
  // *result ERROR_CODE_NOT_ENOUGH_SPACE when the bytes could not be flushed and
  // ERROR_CODE_CANNOT_CREATE_FILE when the file could not be moved.
  static std::wstring publish(const std::wstring& temp, const std::wstring& target,
                              int64_t modified, Bytes bytes, Folder folder, int* result);

  // The temporary file of a thumbnail (this device's cache of a peer's picture of an item):
  // its cache file with ".tmp". A thumbnail is small and always fetched whole: never resumed,
  // so it has no record of an offer.
  static std::wstring thumbnailTempFor(const std::wstring& target);
  // Makes a whole thumbnail's temporary file its cache file: its bytes flushed (`bytes`), then
  // moved to `target` without replacing a file there. The cache's name is that of one version
  // of one item of one device, so a picture already there is this same picture: it is kept
  // and the new one dropped (a file there without a byte is no picture, left by a crash: it
  // goes and the name is taken). The temporary file is gone afterwards whatever happened.
  // ERROR_CODE_SUCCESS, ERROR_CODE_NOT_ENOUGH_SPACE when the bytes could not be flushed,
  // ERROR_CODE_CANNOT_CREATE_FILE when the file could not be moved.
  static int placeThumbnail(const std::wstring& temp, const std::wstring& target, Bytes bytes);
};

}  // namespace sdk::tasks
