// Change events of the network: a netlink socket subscribed to link, IPv4 address and IPv4
// route changes (IPv6 address changes too when asked) (and, where the machine has 802.11 support,
// to nl80211 connect and disconnect events), read on a thread of its own.
//
// One owner starts and stops the source; stop() joins the thread, and once it returns the
// handler is not called again. A burst of kernel messages (one `ip addr add` sends several)
// becomes one call: after the first message the thread waits until the socket has been quiet
// for the settle time (bounded by the longest settle time), then calls the handler once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>

namespace platform::net {

// Calls a handler after the system reported one or more network changes.
class ChangeEventSource {
 public:
  using Handler = std::function<void()>;
  virtual ~ChangeEventSource() = default;
  // Starts watching; false (and no thread) when the system's events cannot be watched.
  // Starting a running source changes nothing and answers true.
  virtual bool start(Handler changed) = 0;
  // Stops watching and waits for the handler to return. Called from the handler itself (or
  // when the handler drops the last owner) it lets the thread end by itself after the
  // handler returns.
  virtual void stop() = 0;
};

class NetlinkEventSource final : public ChangeEventSource {
 public:
  struct Options {
    std::chrono::milliseconds settle{40};
    std::chrono::milliseconds longestSettle{400};
    // Also IPv6 address changes: a new address, and one that stops being tentative.
    bool ipv6Addresses = false;
  };

  NetlinkEventSource();
  explicit NetlinkEventSource(Options options);
  ~NetlinkEventSource() override;
  NetlinkEventSource(const NetlinkEventSource&) = delete;
  NetlinkEventSource& operator=(const NetlinkEventSource&) = delete;

  bool start(Handler changed) override;
  void stop() override;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state, const Handler& changed);

  const Options mOptions;
  std::mutex mMutex;  // start and stop
  std::thread mThread;
  std::shared_ptr<State> mState;  // the running thread's sockets; the thread holds it too
};

}  // namespace platform::net
