// Finding nearby peers, behind one interface so that the application's finder runs the same
// on the link-local transport (beacons on link-local multicast, NearbyDiscovery.h) and on an
// in-process fake, where every transport made by one FakeNearbyNetwork sees the others at
// once and their sessions run over loopback (fast tests of everything above the discovery).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/multipeer/NearbyDiscovery.h"

namespace platform::multipeer {

class NearbyTransport {
 public:
  virtual ~NearbyTransport() = default;
  // The instance id this transport advertises; sessions made beside it use the same.
  virtual const std::string& instance() const = 0;
  // As NearbyAdvertiser::start and stop.
  virtual bool startAdvertising(const std::string& name, int port,
                                const std::map<std::string, std::string>& info) = 0;
  virtual void stopAdvertising() = 0;
  // As NearbyBrowser::start and stop: found once per instance, lost on bye or silence.
  virtual bool startBrowsing(NearbyBrowser::Handlers handlers) = 0;
  virtual void stopBrowsing() = 0;
};

// Beacons on link-local multicast, with the process's instance id.
std::unique_ptr<NearbyTransport> makeLinkLocalTransport(NearbySettings settings = {});

// An in-process neighbourhood. Each transport it makes has an instance id of its own, is found
// by the others' browsers at the loopback address, and is lost when it stops advertising or is
// destroyed. Handlers run on the network's own thread, as the real browser's run on its.
class FakeNearbyNetwork : public std::enable_shared_from_this<FakeNearbyNetwork> {
 public:
  static std::shared_ptr<FakeNearbyNetwork> create();
  ~FakeNearbyNetwork();
  std::unique_ptr<NearbyTransport> makeTransport();

  struct State;

 private:
  FakeNearbyNetwork();
  std::shared_ptr<State> mState;
};

}  // namespace platform::multipeer
