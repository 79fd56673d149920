// The application's received-files store: the core's folders for received files are
// the received-files folders of BWUtils, in stored form ("NSDocumentDirectory:/..."),
// each created when first asked for. An empty answer means the application has none.
#pragma once

#include <string>

#include "core/channel/share/IRemoteFileStore.h"
#include "platform/files/FileOps.h"

namespace app {

class RemoteFileStoreImpl : public sdk::channel::IRemoteFileStore {
 public:
  std::wstring getRootDir() override;
  std::wstring getTempDir() override;
  // The temporary folder joined with the name reduced to one safe component.
  std::wstring getTempFilePath(const std::wstring& fileName) override;
  // The type's folder; the name is ignored.
  std::wstring getMediaDir(sdk::content::ContentType type, const std::wstring* name) override;
  std::wstring getThumbnailDir() override;
  // The thumbnail folder (for music the music folder's ".thumbnails") joined with the
  // lower-case MD5 of "<device id>_<item id>"; no extension.
  std::wstring getThumbnailPath(const std::wstring& deviceId, sdk::content::ContentType type,
                                const std::wstring& itemId) override;
  // The no-replace move of the platform (moveToFreeName) on the absolute paths.
  std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target) override;
  // The same move, leaving the folder's flush to syncReceivedFolder.
  std::wstring publishReceivedFileDeferred(const std::wstring& file,
                                           const std::wstring& target) override;
  // The no-replace naming below the base folder held open (through no link), or in the
  // target's checked folder for a path outside the bases; the folder's flush deferred.
  std::wstring nameReceivedFileDeferred(int file, const std::wstring& target) override;
  // In target's folder, made as a download's file without a name is.
  int makeReceivedFile(const std::wstring& target) override;
  // The platform's move that never replaces (moveNoReplace, which flushes the folder) on the
  // checked paths.
  int placeCacheFile(const std::wstring& file, const std::wstring& target) override;
  // Below the base folder held open, through no link; a path that passes through a link the
  // stored-path check allows (one that stays inside), or a plain absolute path, by its checked
  // path, still never through a link at its name.
  int openPartialFile(const std::wstring& temp, int flags, unsigned mode) override;
  bool namesReceivedFiles() override { return true; }
  bool syncReceivedFolder(const std::wstring& folder) override;

 private:
  static std::wstring publish(const std::wstring& file, const std::wstring& target,
                              platform::files::FolderSync sync);
};

}  // namespace app
