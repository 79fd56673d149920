// Nearby discovery without an IP network: an advertiser says hello with UDP beacons
// (NearbyBeacon.h) to a transient link-local multicast group, and a browser listens for
// them, on every interface with a usable link-local address (LinkLocalInterfaces.h).
// Beacons carry hop limit 1: they never leave the link.
//
// The advertiser says hello on start, every second and in answer to a browser's query,
// and bye on stop. The browser queries on start, reports each advertiser once per
// instance (heard on two interfaces it is still one peer), and reports it lost on its bye
// or after about 3.5 s of silence. Interfaces are read again when rtnetlink reports an
// address change (a link that comes up, an address that stops being tentative) and at
// every round of beacons; a new one gets a hello (or a query) at once.
//
// Each advertiser and browser owns one thread, started by start() and joined by stop()
// (and by the destructor). The browser's handlers run on that thread; once stop()
// returns they are not called again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::multipeer {

struct NearbySettings {
  // A transient group of link-local scope (ff12::/16) and a port of our own.
  std::string group = "ff12::b1d1:7e4b";
  std::uint16_t port = 47812;
  // When not empty, only these interfaces are used.
  std::vector<std::string> interfaces;
  std::chrono::milliseconds helloInterval{1000};
  // A peer not heard for this long is lost.
  std::chrono::milliseconds silence{3500};
  // The browser keeps at most this many peers; beacons of further instances are refused.
  std::size_t maxPeers = 256;
};

// The random id of this process's advertiser and browser, made once.
const std::string& nearbyInstanceId();

struct NearbyPeer {
  std::string instance;
  std::string name;
  int port = 0;
  std::map<std::string, std::string> info;
  std::string address;     // the link-local address it was last heard from, no scope
  unsigned interface = 0;  // the index of the interface it was heard on: the scope id
};

class NearbyAdvertiser {
 public:
  explicit NearbyAdvertiser(NearbySettings settings = {});
  ~NearbyAdvertiser();
  NearbyAdvertiser(const NearbyAdvertiser&) = delete;
  NearbyAdvertiser& operator=(const NearbyAdvertiser&) = delete;

  // Starts saying hello; false (with a log line saying why) when the hello would be no
  // valid beacon, no interface has a usable link-local address, or the socket cannot be
  // made. Starting a running advertiser answers false.
  bool start(const std::string& name, int port, const std::map<std::string, std::string>& info);
  // Says bye and joins the thread. Stopping a stopped advertiser does nothing.
  void stop();

 private:
  struct State;
  NearbySettings mSettings;
  std::unique_ptr<State> mState;
};

class NearbyBrowser {
 public:
  struct Handlers {
    std::function<void(const NearbyPeer&)> found;
    std::function<void(const std::string& instance)> lost;
  };

  explicit NearbyBrowser(NearbySettings settings = {});
  ~NearbyBrowser();
  NearbyBrowser(const NearbyBrowser&) = delete;
  NearbyBrowser& operator=(const NearbyBrowser&) = delete;

  // Starts listening; false (with a log line saying why) when no interface has a usable
  // link-local address or the socket cannot be made, or when already running.
  bool start(Handlers handlers);
  // Joins the thread; peers still known are not reported lost.
  void stop();

 private:
  struct State;
  NearbySettings mSettings;
  std::unique_ptr<State> mState;
};

}  // namespace platform::multipeer
