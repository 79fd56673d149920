#include "platform/multipeer/NearbyPeerId.h"

#include <algorithm>
#include <map>

namespace platform::multipeer {

NearbyPeerIdentity::Location NearbyPeerIdentity::location() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLocation;
}

void NearbyPeerIdentity::setLocation(const Location& location) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLocation = location;
}

NearbyPeerId internNearbyPeer(const std::string& instance, const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<NearbyPeerIdentity>> known;
  static std::size_t pruneAt = 64;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = known[instance];
  NearbyPeerId id = slot.lock();
  if (!id) {
    id = std::make_shared<NearbyPeerIdentity>(instance, name);
    slot = id;
  }
  // Identities nobody holds any more are dropped now and then, so that a flood of made-up
  // instances does not grow the table for good.
  if (known.size() >= pruneAt) {
    std::erase_if(known, [](const auto& entry) { return entry.second.expired(); });
    pruneAt = std::max<std::size_t>(64, known.size() * 2);
  }
  return id;
}

}  // namespace platform::multipeer
