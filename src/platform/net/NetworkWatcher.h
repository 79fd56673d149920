// The network state and its changes, for the application: read() gives the state now, and a
// started watcher calls its listener each time the state, as summarize() sees it, differs from
// the one it last reported. Each burst of system events is read once and compared once, so a
// re-read that finds the same address, netmask, gateway and network reports nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/net/NetlinkEvents.h"
#include "platform/net/NetworkState.h"

namespace platform::net {

// What the application watches; the watcher below is the system's, tests give their own.
class NetworkSource {
 public:
  using Listener = std::function<void(const NetworkSnapshot&)>;
  virtual ~NetworkSource() = default;
  virtual NetworkSnapshot read() = 0;
  // Starts calling the listener (on the watcher's own thread) with each changed state; false
  // when changes cannot be watched. Starting a running source changes nothing.
  virtual bool start(Listener listener) = 0;
  // Stops; once it returns the listener is not called again (see ChangeEventSource::stop).
  virtual void stop() = 0;
};

class NetworkWatcher final : public NetworkSource {
 public:
  using Reader = std::function<NetworkSnapshot()>;

  // The system's state (with the overrides stored in the standard user defaults, read at each
  // re-read) and netlink events.
  NetworkWatcher();
  NetworkWatcher(Reader reader, std::unique_ptr<ChangeEventSource> events);
  ~NetworkWatcher() override;
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  NetworkSnapshot read() override;
  // Reads the state as the baseline (not reported), then reports changes from it.
  bool start(Listener listener) override;
  void stop() override;

  // The reader of the system's state with the overrides of the standard user defaults.
  static Reader systemReader();

 private:
  void onEvent();

  const Reader mReader;
  const std::unique_ptr<ChangeEventSource> mEvents;
  std::mutex mMutex;
  Listener mListener;
  std::optional<NetworkSummary> mLast;
};

}  // namespace platform::net
