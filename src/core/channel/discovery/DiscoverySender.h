// Sends discovery datagrams: the text of a presence followed by one zero byte, to one
// address or by broadcast (to 255.255.255.255 or to a subnet's directed broadcast
// address), each on a fresh IPv4 UDP socket.
//
// Test guard: while BRINDLOW_UNDER_TEST is set and BRINDLOW_IN_NETNS is not (a test
// running in the machine's own network namespace), every broadcast is refused, limited
// or directed, and so is a datagram to any address outside 127.0.0.0/8; the refusal is
// logged at level E and returned as SendResult::Refused, so a test sees it. Outside
// tests nothing is refused.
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

  // The `error` arguments receive the system's error number of a failed send (0 when
  // the failure has none: a bad argument or a short send).
  SendResult sendDiscoveryBroadcast(const std::string& text, int port);
  // To a broadcast address (a subnet's directed broadcast, or 255.255.255.255): the
  // socket's broadcast option is set, without which the system refuses such a send.
  SendResult sendDiscoveryBroadcastTo(const std::string& address, int port,
                                      const std::string& text, int* error = nullptr);
  // The broadcast option is set only for exactly 255.255.255.255.
  SendResult sendDiscoveryDatagram(const std::string& address, int port,
                                   const std::string& text, int* error = nullptr);

  // After stop every send is refused, until resume. Safe from any thread.
  void stop();
  void resume();
  bool isStopped() const;

  // True when the environment marks a test outside a test network namespace.
  static bool underTestOutsideNetns();
  // The guard's verdict for one destination; `broadcast` marks a send with the
  // broadcast option (refused under the guard whatever the address).
  static bool destinationAllowed(const std::string& address, bool broadcast = false);
  // Number of datagrams sent by this process (each send takes the next tag).
  static unsigned long long sendCount();

 private:
  SendResult send(const std::string& address, int port, const std::string& text,
                  bool broadcast, int* error);

  std::atomic<bool> mStopped{false};
};

const char* toString(DiscoverySender::SendResult result);

}  // namespace sdk::channel
