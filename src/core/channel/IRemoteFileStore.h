// Where received files go: the application decides the folders, the core asks for them
// through this interface. Every answer is a path (stored or absolute form), empty when
// the application has none.
#pragma once

#include <string>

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
};

}  // namespace sdk::channel
