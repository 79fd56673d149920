// The UDP receiver of discovery datagrams: an IPv4 socket bound to the presence port on
// every interface, read by a thread of its own. Each datagram whose text (up to its
// first zero byte) is valid UTF-8 reaches the listener as the sender's address and a
// general packet of the text, one at a time and only while a listener is set.
//
// The object owns its thread: start() starts it, stop() wakes it (a wake-up pipe beside
// the socket in poll) and joins it before closing the socket, and the destructor stops.
// A port that cannot be bound leaves the receiver silent (start() false).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/channel/discovery/DiscoveryReceiver.h"

class BWDiscoveryReceiver : public sdk::channel::IDiscoveryReceiverPlatform {
 public:
  explicit BWDiscoveryReceiver(uint32_t port);
  ~BWDiscoveryReceiver() override;
  BWDiscoveryReceiver(const BWDiscoveryReceiver&) = delete;
  BWDiscoveryReceiver& operator=(const BWDiscoveryReceiver&) = delete;

  // Installs the factory through which the core makes its one receiver, and the source
  // of the interfaces' directed broadcast addresses that discovery sends presences to
  // (read from the system at each round).
  static void install();

  // Replaces the listener (empty clears it); waits for a delivery under way.
  void setCppReceiver(std::shared_ptr<sdk::channel::DiscoveryPacketListener> listener) override;
  // Binds and starts receiving; true when receiving (also when it already was).
  bool start() override;
  // Stops receiving and closes the socket; start() may bind again afterwards.
  void stop() override;

  uint32_t port() const { return mPort.load(); }
  void setPort(uint32_t port) { mPort = port; }
  bool isRunning() const { return mRunning.load(); }
  // Datagrams read from the socket and handled (delivered or dropped) so far.
  std::size_t receivedCount() const { return mReceived.load(); }

 private:
  void receiveThread(int socketFd, int wakeFd);
  // Hands one datagram to the listener, if any.
  void deliver(const char* data, std::size_t size, const sockaddr_in& from);

  std::atomic<uint32_t> mPort;
  std::atomic<bool> mRunning{false};
  std::atomic<std::size_t> mReceived{0};
  std::mutex mListenerLock;
  std::shared_ptr<sdk::channel::DiscoveryPacketListener> mListener;

  std::mutex mLifecycleMutex;  // serialises start and stop
  int mSocket = -1;
  int mWakeFds[2] = {-1, -1};
  std::thread mThread;
};
