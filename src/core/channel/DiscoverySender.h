// Sends discovery datagrams: the text of a presence followed by one zero byte, to one
// address or by broadcast to 255.255.255.255, each on a fresh IPv4 UDP socket.
//
// Test guard: while BRINDLOW_UNDER_TEST is set and BRINDLOW_IN_NETNS is not (a test
// running in the machine's own network namespace), a broadcast is refused and so is
// a datagram to any address outside 127.0.0.0/8; the refusal is logged at level E and
// returned as SendResult::Refused, so a test sees it. Outside tests nothing is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace sdk::channel {

class DiscoverySender {
 public:
  static constexpr const char* kBroadcastAddress = "255.255.255.255";
  // Largest text that fits one IPv4 UDP datagram together with its zero byte.
  static constexpr std::size_t kMaxTextBytes = 65507 - 1;

  enum class SendResult {
    Sent,     // handed to the network stack
    Skipped,  // an address that is never sent to (0.x.y.z, 169.254.x.y)
    Refused,  // refused by the test guard, or the sender was stopped
    Failed,   // bad address, port or text size, or the socket failed
  };

  DiscoverySender();
  ~DiscoverySender();
  DiscoverySender(const DiscoverySender&) = delete;
  DiscoverySender& operator=(const DiscoverySender&) = delete;

  SendResult sendDiscoveryBroadcast(const std::string& text, int port);
  SendResult sendDiscoveryDatagram(const std::string& address, int port,
                                   const std::string& text);

  // After stop every send is refused. Safe from any thread.
  void stop();
  bool isStopped() const;

  // True when the environment marks a test outside a test network namespace.
  static bool underTestOutsideNetns();
  // The guard's verdict for one destination.
  static bool destinationAllowed(const std::string& address);
  // Number of datagrams sent by this process (each send takes the next tag).
  static unsigned long long sendCount();

 private:
  std::atomic<bool> mStopped{false};
};

const char* toString(DiscoverySender::SendResult result);

}  // namespace sdk::channel
