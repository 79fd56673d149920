/*
 * Forwards queries to the one registered store, kept as a process-wide raw pointer beside a
 * reader-writer lock. Queries share the lock until the store has answered, so several threads may
 * ask at once, while registering and clearing take it alone and wait for answers in progress.
 * Without a store, every query but openPartialFile reports nothing or failure in the form its
 * return type allows: an empty path, false, -1 or an error number.
 */
#include "core/channel/share/RemoteFileStore.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "core/common/FileUtils.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
std::shared_mutex gStoreMutex;
IRemoteFileStore* gStore = nullptr;
}  // namespace

void RemoteFileStore::setRemoteFileStore(IRemoteFileStore* store) {
  BW_ASSERT(store, "a received-files store is set, not cleared");
  std::unique_lock lock(gStoreMutex);
  gStore = store;
}

void RemoteFileStore::clearRemoteFileStore(const IRemoteFileStore* store) {
  // The exclusive lock is granted only after running queries have left, so once this returns none
  // of them is still inside the store being cleared.
  std::unique_lock lock(gStoreMutex);
  // If A is registered and then B, a late clear of A finds B here and changes nothing.
  if (gStore == store) gStore = nullptr;
}

std::wstring RemoteFileStore::getRemoteItemDir(sdk::content::ContentType type,
                                               const std::wstring* name) {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->getMediaDir(type, name) : std::wstring();
}

std::wstring RemoteFileStore::getRemoteItemThumbnail(const std::wstring* deviceId,
                                                     sdk::content::ContentType type,
                                                     const std::wstring* itemId) {
  std::shared_lock lock(gStoreMutex);
  if (!gStore) return {};
  static const std::wstring kEmpty;
  // A null device or item id reaches the store as an empty string, so the store cannot tell the
  // two apart.
  return gStore->getThumbnailPath(deviceId ? *deviceId : kEmpty, type, itemId ? *itemId : kEmpty);
}

std::wstring RemoteFileStore::publishReceivedFile(const std::wstring& file,
                                                 const std::wstring& target) {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->publishReceivedFile(file, target) : std::wstring();
}

std::wstring RemoteFileStore::publishReceivedFileDeferred(const std::wstring& file,
                                                         const std::wstring& target) {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->publishReceivedFileDeferred(file, target) : std::wstring();
}

std::wstring RemoteFileStore::nameReceivedFileDeferred(int file, const std::wstring& target) {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->nameReceivedFileDeferred(file, target) : std::wstring();
}

int RemoteFileStore::makeReceivedFile(const std::wstring& target) {
  std::shared_lock lock(gStoreMutex);
  if (gStore) return gStore->makeReceivedFile(target);
  errno = EOPNOTSUPP;
  return -1;
}

int RemoteFileStore::placeCacheFile(const std::wstring& file, const std::wstring& target) {
  std::shared_lock lock(gStoreMutex);
  // The error number is the return value itself here, not left in errno as makeReceivedFile does.
  return gStore ? gStore->placeCacheFile(file, target) : ENOTSUP;
}

int RemoteFileStore::openPartialFile(const std::wstring& temp, int flags, unsigned mode) {
  std::shared_lock lock(gStoreMutex);
  if (gStore) return gStore->openPartialFile(temp, flags, mode);
  // Opening a partial file needs no store, so this query still works before one is registered or
  // after it is cleared.
  return sdk::common::FileUtils::openNoFollow(temp, flags, mode);
}

bool RemoteFileStore::namesReceivedFiles() {
  std::shared_lock lock(gStoreMutex);
  return gStore && gStore->namesReceivedFiles();
}

bool RemoteFileStore::syncReceivedFolder(const std::wstring& folder) {
  std::shared_lock lock(gStoreMutex);
  return gStore && gStore->syncReceivedFolder(folder);
}

std::wstring RemoteFileStore::getRootDir() {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->getRootDir() : std::wstring();
}

std::wstring RemoteFileStore::getTempDir() {
  std::shared_lock lock(gStoreMutex);
  return gStore ? gStore->getTempDir() : std::wstring();
}

}  // namespace sdk::channel
