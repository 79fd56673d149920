/*
 * Serves pictures by address, first from a list kept in order of use and otherwise through the
 * peer engine. A hit calls the completion before fetch returns and gives back an empty Cancel. A
 * miss completes from the engine's callbacks, which store the picture before handing it on; a
 * failure arrives as null and is not stored.
 */
#include "app/screens/station/BWStationImageSource.h"

#include "app/cloud/BWStationService.h"

BWStationImageSource::BWStationImageSource(std::shared_ptr<BWSharePeerEngine> engine)
    : mEngine(std::move(engine)) {}

void BWStationImageSource::installAsDefault() {
  auto& service = BWStationService::defaultStationService();
  // The aliasing constructor with an empty owner makes a pointer that does not own the engine, so
  // releasing the source never deletes the service's engine, which must outlive it.
  std::shared_ptr<BWSharePeerEngine> engine(std::shared_ptr<BWSharePeerEngine>{},
                                            &service.peerEngine());
  platform::ui::setDefaultImageSource(std::make_shared<BWStationImageSource>(engine));
}

BWStationImageSource::Cancel BWStationImageSource::fetch(const std::string& address,
                                                         Completion done) {
  for (auto it = mCache.begin(); it != mCache.end(); ++it) {
    if (it->first != address) continue;
    mCache.splice(mCache.begin(), mCache, it);
    if (done) done(mCache.front().second);
    return {};
  }
  // Held weakly, so a running download does not keep the source alive; the caller's completion
  // still runs if the source has gone.
  std::weak_ptr<BWStationImageSource> weak = shared_from_this();
  auto operation = mEngine->downloadPicture(
      address,
      [weak, address, done](const platform::Image& picture) {
        auto made = std::make_shared<platform::ui::UiImage>(picture, address);
        if (auto self = weak.lock()) self->remember(address, made);
        if (done) done(made);
      },
      [done](const BWError&) {
        if (done) done(nullptr);
      });
  return [operation] { operation->cancel(); };
}

void BWStationImageSource::remember(const std::string& address,
                                    std::shared_ptr<platform::ui::UiImage> picture) {
  // Two overlapping misses for one address both end here, so the earlier entry is erased to keep
  // addresses unique. A 17th address then drops the entry at the back, the least recently used.
  for (auto it = mCache.begin(); it != mCache.end(); ++it) {
    if (it->first == address) {
      mCache.erase(it);
      break;
    }
  }
  mCache.emplace_front(address, std::move(picture));
  if (mCache.size() > kCachedPictures) mCache.pop_back();
}
