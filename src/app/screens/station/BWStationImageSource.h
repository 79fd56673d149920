// The pictures of image views loaded by address from the station: through the station's
// engine (so only the station itself is asked), the decoded pictures kept in a small cache of
// the most recently used, so paging back to a banner asks nothing again.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "app/cloud/BWSharePeerEngine.h"
#include "platform/ui/view/RemoteImage.h"

class BWStationImageSource : public platform::ui::ImageSource,
                             public std::enable_shared_from_this<BWStationImageSource> {
 public:
  static constexpr std::size_t kCachedPictures = 16;

  explicit BWStationImageSource(std::shared_ptr<BWSharePeerEngine> engine);
  Cancel fetch(const std::string& address, Completion done) override;

  // Installs a source over the default station service's engine as the process's default.
  static void installAsDefault();

 private:
  void remember(const std::string& address, std::shared_ptr<platform::ui::UiImage> picture);

  std::shared_ptr<BWSharePeerEngine> mEngine;
  // Most recently used first.
  std::list<std::pair<std::string, std::shared_ptr<platform::ui::UiImage>>> mCache;
};
