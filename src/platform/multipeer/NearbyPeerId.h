// The identity of a remote nearby instance, interned: one object per instance id for the
// life of the process, so comparing two ids by pointer and by value agree, and an id
// found by the browser and one that invited this device are the same object when they are
// the same instance (for as long as one of them is held). The display name is the one first heard; where the instance was
// last heard (address, interface, port) changes as beacons and invitations arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::multipeer {

class NearbyPeerIdentity {
 public:
  struct Location {
    std::string address;     // link-local, without scope
    unsigned interface = 0;  // the scope id
    std::uint16_t port = 0;  // its session listener
  };

  const std::string& instance() const { return mInstance; }
  const std::string& displayName() const { return mName; }
  Location location() const;
  void setLocation(const Location& location);

  NearbyPeerIdentity(std::string instance, std::string name)
      : mInstance(std::move(instance)), mName(std::move(name)) {}

 private:
  const std::string mInstance;
  const std::string mName;
  mutable std::mutex mMutex;
  Location mLocation;  // guarded by mMutex
};

using NearbyPeerId = std::shared_ptr<NearbyPeerIdentity>;

// The one identity of `instance` while anyone holds it, made with `name` when none is held.
NearbyPeerId internNearbyPeer(const std::string& instance, const std::string& name);

}  // namespace platform::multipeer
