// The core's access to the registered received-files store. The store is borrowed: its
// owner keeps it alive while it is registered. Queries hold a shared lock while the
// store answers, so the store must not call back into this facade.
#pragma once

#include <string>

#include "core/channel/share/IRemoteFileStore.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

class RemoteFileStore {
 public:
  // Replaces the registered store (null unregisters: every query then answers empty).
  static void setRemoteFileStore(IRemoteFileStore* store);
  // Uninstalls `store` when it is still the installed one (a later channel's store stays).
  static void clearRemoteFileStore(const IRemoteFileStore* store);

  // The store's media folder of the type; empty without a store.
  static std::wstring getRemoteItemDir(sdk::content::ContentType type, const std::wstring* name);
  // The store's thumbnail path of the item; empty without a store.
  static std::wstring getRemoteItemThumbnail(const std::wstring* deviceId,
                                             sdk::content::ContentType type,
                                             const std::wstring* itemId);
  // The store's publishReceivedFile; empty (nothing moved) without a store.
  static std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target);
  // The store's publishReceivedFileDeferred and syncReceivedFolder; empty and false
  // without a store.
  static std::wstring publishReceivedFileDeferred(const std::wstring& file,
                                                  const std::wstring& target);
  static bool syncReceivedFolder(const std::wstring& folder);
  // The store's nameReceivedFileDeferred; empty without a store.
  static std::wstring nameReceivedFileDeferred(int file, const std::wstring& target);
  // The store's makeReceivedFile; -1 (errno EOPNOTSUPP) without a store.
  static int makeReceivedFile(const std::wstring& target);
  // The store's placeCacheFile; ENOTSUP without a store.
  static int placeCacheFile(const std::wstring& file, const std::wstring& target);
  // The store's openPartialFile; without a store, the file opened by its path, never through
  // a link at its name.
  static int openPartialFile(const std::wstring& temp, int flags, unsigned mode);
  // The store's namesReceivedFiles; false without a store.
  static bool namesReceivedFiles();
  static std::wstring getRootDir();
  static std::wstring getTempDir();
};

}  // namespace sdk::channel
